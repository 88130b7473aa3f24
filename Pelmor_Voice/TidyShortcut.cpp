#include "Pelmor_Voice/TidyShortcut.h"

#include "Platform/Defaults.h"
#include "Platform/Json.h"
#include "Platform/KeyboardLayout.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <limits>

namespace {

std::optional<quint32> unsignedMember(const QJsonObject& object, const QString& key)
{
    const std::optional<qint64> number = Json::int64(object, key);
    if (!number || *number < 0 || *number > qint64(std::numeric_limits<quint32>::max()))
        return std::nullopt;
    return quint32(*number);
}

std::optional<QJsonDocument> parsed(const QByteArray& bytes)
{
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    return document;
}

} // namespace

QList<TidyShortcut> TidyShortcut::loadAll(const Defaults& defaults)
{
    if (defaults.contains(listKey())) {
        if (auto list = listFromJsonBytes(defaults.dataValue(listKey())))
            return *list;
    }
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
    if (*this == reserved())
        return true;
    if (keyCode > std::numeric_limits<quint16>::max())
        return true;
    const QString identity = TriggerKind::key(quint16(keyCode), modifiers, DictationMode::bilingual).gestureID();
    for (const TriggerKind& trigger : triggers) {
        if (trigger.gestureID() == identity)
            return true;
    }
    return false;
}

QKeySequence TidyShortcut::menuKeySequence(KeyboardLayout* layout) const
{
    // The special keys by their Qt key; every other key by the text it types.
    static const QHash<QString, Qt::Key> specialKeys {
        { QStringLiteral("Space"), Qt::Key_Space },    { QStringLiteral("↩"), Qt::Key_Return },
        { QStringLiteral("⇥"), Qt::Key_Tab },          { QStringLiteral("⌫"), Qt::Key_Backspace },
        { QStringLiteral("⎋"), Qt::Key_Escape },       { QStringLiteral("←"), Qt::Key_Left },
        { QStringLiteral("→"), Qt::Key_Right },        { QStringLiteral("↑"), Qt::Key_Up },
        { QStringLiteral("↓"), Qt::Key_Down },
    };
    const QString name = keyName(keyCode, layout);
    int key = 0;
    if (const auto special = specialKeys.constFind(name); special != specialKeys.constEnd()) {
        key = *special;
    } else if (name.size() > 1 && name.startsWith(QLatin1Char('F'))) {
        bool ok = false;
        const int number = name.mid(1).toInt(&ok);
        if (ok && number >= 1 && number <= 35)
            key = Qt::Key_F1 + number - 1;
    } else if (name != QStringLiteral("?")) {
        const QString upper = name.toUpper();
        if (upper.size() == 1)
            key = upper.at(0).unicode();
    }
    if (key == 0)
        return {};
    Qt::KeyboardModifiers menuModifiers;
    if (modifiers & modifierControl)
        menuModifiers |= Qt::ControlModifier;
    if (modifiers & modifierOption)
        menuModifiers |= Qt::AltModifier;
    if (modifiers & modifierShift)
        menuModifiers |= Qt::ShiftModifier;
    if (modifiers & modifierCommand)
        menuModifiers |= Qt::MetaModifier;
    return QKeySequence(QKeyCombination(menuModifiers, Qt::Key(key)));
}

QJsonObject TidyShortcut::toJson() const
{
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
    return qHashMulti(seed, shortcut.keyCode, shortcut.modifiers);
}

QString keyName(quint32 keyCode, KeyboardLayout* layout)
{
    static const QHash<quint32, QString> names {
        { 49, QStringLiteral("Space") }, { 36, QStringLiteral("↩") },  { 48, QStringLiteral("⇥") },
        { 51, QStringLiteral("⌫") },     { 53, QStringLiteral("⎋") },  { 122, QStringLiteral("F1") },
        { 120, QStringLiteral("F2") },   { 99, QStringLiteral("F3") }, { 118, QStringLiteral("F4") },
        { 96, QStringLiteral("F5") },    { 97, QStringLiteral("F6") }, { 98, QStringLiteral("F7") },
        { 100, QStringLiteral("F8") },   { 101, QStringLiteral("F9") }, { 109, QStringLiteral("F10") },
        { 103, QStringLiteral("F11") },  { 111, QStringLiteral("F12") }, { 105, QStringLiteral("F13") },
        { 107, QStringLiteral("F14") },  { 113, QStringLiteral("F15") }, { 106, QStringLiteral("F16") },
        { 64, QStringLiteral("F17") },   { 79, QStringLiteral("F18") }, { 80, QStringLiteral("F19") },
        { 123, QStringLiteral("←") },    { 124, QStringLiteral("→") }, { 126, QStringLiteral("↑") },
        { 125, QStringLiteral("↓") },
    };
    if (const auto found = names.constFind(keyCode); found != names.constEnd())
        return *found;
    const QString unknown = QStringLiteral("?");
    if (!layout || keyCode > std::numeric_limits<quint16>::max())
        return unknown;
    const std::optional<QString> typed = layout->typedText(quint16(keyCode), 4);
    return typed && !typed->isEmpty() ? *typed : unknown;
}
