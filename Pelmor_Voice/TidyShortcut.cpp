/*
 * Stores the tidy shortcuts as JSON in the Defaults store and checks them against the dictation
 * triggers. loadAll reads the list key first, then an off switch, then a single shortcut, and
 * falls back to the built-in list. saveAll always writes the list key, so later loads take the
 * first branch. Parsing goes through fromJson for each element, and any bad element makes the
 * whole input unreadable.
 */
#include "Pelmor_Voice/TidyShortcut.h"

#include "Pelmor_Voice/KeyNames.h"
#include "Platform/Defaults.h"
#include "Platform/Json.h"

#include <QHashFunctions>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <limits>

namespace {

std::optional<quint32> unsignedMember(const QJsonObject& object, const QString& key)
{
    const std::optional<qint64> number = Json::int64(object, key);
    // Accepts 0 through 4294967295; a missing, negative or larger value gives nothing.
    if (!number || *number < 0 || *number > qint64(std::numeric_limits<quint32>::max()))
        return std::nullopt;
    return quint32(*number);
}

std::optional<QJsonDocument> parsed(const QByteArray& bytes)
{
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // Any parse error gives nothing, so callers treat malformed bytes like a missing value.
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    return document;
}

} // namespace

QList<TidyShortcut> TidyShortcut::loadAll(const Defaults& defaults)
{
    if (defaults.contains(listKey())) {
        // A stored empty list returns empty. A stored list that cannot be read falls through to
        // the keys below instead of returning the defaults at once.
        if (auto list = listFromJsonBytes(defaults.dataValue(listKey())))
            return *list;
    }
    // With the off switch set, the single shortcut and the defaults are not consulted.
    if (defaults.boolValue(offKey()))
        return {};
    if (defaults.contains(singleKey())) {
        if (auto single = fromJsonBytes(defaults.dataValue(singleKey())))
            return { *single };
    }
    return defaultList();
}

void TidyShortcut::saveAll(const QList<TidyShortcut>& shortcuts, Defaults& defaults)
{
    defaults.setData(listKey(), listToJsonBytes(shortcuts));
}

bool TidyShortcut::collides(const QList<TriggerKind>& triggers) const
{
    // The reserved shortcut always counts as taken.
    if (*this == reserved())
        return true;
    // Trigger keys take 16-bit codes, so a larger code is treated as colliding.
    if (keyCode > std::numeric_limits<quint16>::max())
        return true;
    // Builds a key trigger with the same key code and modifiers; a collision is any trigger in the
    // list with the same gestureID.
    const QString identity = TriggerKind::key(quint16(keyCode), modifiers, DictationMode::bilingual).gestureID();
    for (const TriggerKind& trigger : triggers) {
        if (trigger.gestureID() == identity)
            return true;
    }
    return false;
}

QKeySequence TidyShortcut::menuKeySequence(KeyboardLayout* layout) const
{
    const QString name = keyName(keyCode, layout);
    // A key known only by its number has no key Qt could show.
    if (name == QStringLiteral("?") || name.startsWith(QStringLiteral("Key ")))
        return {};
    QString text;
    if (modifiers & modifierControl)
        text += QStringLiteral("Ctrl+");
    if (modifiers & modifierOption)
        text += QStringLiteral("Alt+");
    if (modifiers & modifierShift)
        text += QStringLiteral("Shift+");
    if (modifiers & modifierCommand)
        text += QStringLiteral("Meta+");
    // Modifiers are written in the order Ctrl, Alt, Shift, Meta before the lower-cased key name,
    // giving text such as "Ctrl+Shift+a".
    const QKeySequence sequence = QKeySequence::fromString(text + name.toLower(), QKeySequence::PortableText);
    // Anything Qt reads as more than one key, or as an unknown key, yields an empty sequence.
    if (sequence.count() != 1 || sequence[0].key() == Qt::Key_unknown)
        return {};
    return sequence;
}

QJsonObject TidyShortcut::toJson() const
{
    // Both fields are written as JSON numbers, which fromJson reads back through unsignedMember.
    return QJsonObject { { QStringLiteral("keyCode"), qint64(keyCode) }, { QStringLiteral("modifiers"), qint64(modifiers) } };
}

std::optional<TidyShortcut> TidyShortcut::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto keyCode = unsignedMember(object, QStringLiteral("keyCode"));
    const auto modifiers = unsignedMember(object, QStringLiteral("modifiers"));
    if (!keyCode || !modifiers)
        return std::nullopt;
    return TidyShortcut { *keyCode, *modifiers };
}

QByteArray TidyShortcut::listToJsonBytes(const QList<TidyShortcut>& shortcuts)
{
    QJsonArray array;
    for (const TidyShortcut& shortcut : shortcuts)
        array.append(shortcut.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<TidyShortcut>> TidyShortcut::listFromJsonBytes(const QByteArray& bytes)
{
    const auto document = parsed(bytes);
    if (!document || !document->isArray())
        return std::nullopt;
    QList<TidyShortcut> shortcuts;
    for (const QJsonValue& element : document->array()) {
        const auto shortcut = fromJson(element);
        // One bad element rejects the whole list rather than being skipped.
        if (!shortcut)
            return std::nullopt;
        shortcuts.append(*shortcut);
    }
    return shortcuts;
}

std::optional<TidyShortcut> TidyShortcut::fromJsonBytes(const QByteArray& bytes)
{
    const auto document = parsed(bytes);
    if (!document || !document->isObject())
        return std::nullopt;
    return fromJson(document->object());
}

size_t qHash(const TidyShortcut& shortcut, size_t seed)
{
    // Combines both fields with the seed.
    return qHashMulti(seed, shortcut.keyCode, shortcut.modifiers);
}
