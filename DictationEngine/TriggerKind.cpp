/*
 * Reads and writes triggers as JSON objects with exactly one member, named after the case, that
 * holds the payload. `decode` checks this wrapper, then a PayloadReader fetches each payload
 * member and throws TriggerDecodingError with that member's path on the first fault. Lists decode
 * element by element, with each path starting at "[n]", and one bad element throws for the whole
 * list. `gestureID` and `qHash` derive keys from a trigger's payload.
 */
#include "DictationEngine/TriggerKind.h"

#include "Platform/Json.h"

#include <QHash>
#include <QJsonDocument>

#include <algorithm>
#include <array>

// The path is joined with dots, so a list element's bad key code reads "[2].key.keyCode: Number
// out of range." and an empty path gives "top level: Expected an array.".
TriggerDecodingError::TriggerDecodingError(QStringList codingPath, QString description)
    : m_codingPath(std::move(codingPath))
    , m_description(std::move(description))
{
    const QString where = m_codingPath.isEmpty() ? QStringLiteral("top level") : m_codingPath.join(QLatin1Char('.'));
    m_utf8 = QStringLiteral("%1: %2").arg(where, m_description).toUtf8();
}

namespace {

// Shared by `toJson` and `decode`, so both sides name the cases alike.
const QString controlHoldKey = QStringLiteral("controlHold");
const QString modifierHoldKey = QStringLiteral("modifierHold");
const QString mouseButtonKey = QStringLiteral("mouseButton");
const QString keyKey = QStringLiteral("key");

// Reads one case's payload members, failing with the member's path.
class PayloadReader {
public:
    PayloadReader(QStringList path, QJsonObject object)
        : m_path(std::move(path))
        , m_object(std::move(object))
    {
    }

    // A missing member fails first, a non-string next, and then a string that
    // `dictationModeFromRawValue` does not know.
    DictationMode mode() const
    {
        const QJsonValue value = required(QStringLiteral("mode"));
        if (!value.isString())
            fail(QStringLiteral("mode"), QStringLiteral("Expected a string."));
        const auto mode = dictationModeFromRawValue(value.toString());
        if (!mode)
            fail(QStringLiteral("mode"), QStringLiteral("Not a dictation mode."));
        return *mode;
    }

    // Bounds are inclusive: with a maximum of 0xFFFF, 65535 passes and 65536 fails with "Number
    // out of range.".
    qint64 integer(const QString& key, qint64 minimum, qint64 maximum) const
    {
        const auto number = Json::int64(required(key));
        if (!number)
            fail(key, QStringLiteral("Expected an integer."));
        if (*number < minimum || *number > maximum)
            fail(key, QStringLiteral("Number out of range."));
        return *number;
    }

    // An empty array gives an empty list. A bad element's path ends in its index, for example
    // modifierHold.keys.[1].
    QList<ModifierKey> keys() const
    {
        const QString name = QStringLiteral("keys");
        const QJsonValue value = required(name);
        if (!value.isArray())
            fail(name, QStringLiteral("Expected an array."));
        QList<ModifierKey> keys;
        const QJsonArray array = value.toArray();
        for (qsizetype index = 0; index < array.size(); ++index) {
            const auto key = modifierKeyFromJson(array.at(index));
            if (!key)
                fail(name, QStringLiteral("Not a modifier key."), index);
            keys.append(*key);
        }
        return keys;
    }

private:
    // Only an absent member fails here. A member present as null is returned, and the caller's
    // type check must refuse it.
    QJsonValue required(const QString& key) const
    {
        const QJsonValue value = m_object.value(key);
        if (value.isUndefined())
            fail(key, QStringLiteral("No value associated with this key."));
        return value;
    }

    // Being noreturn lets callers go on using the value after a failed check without an else
    // branch.
    [[noreturn]] void fail(const QString& key, const QString& description, qsizetype index = -1) const
    {
        QStringList path = m_path;
        path.append(key);
        if (index >= 0)
            path.append(QStringLiteral("[%1]").arg(index));
        throw TriggerDecodingError(path, description);
    }

    QStringList m_path;
    QJsonObject m_object;
};

// Checks run outside in: an object, then exactly one case member (other members are ignored), then
// an object payload, then the payload's members.
TriggerKind decode(const QJsonValue& value, const QStringList& path)
{
    if (!value.isObject())
        throw TriggerDecodingError(path, QStringLiteral("Expected an object."));
    const QJsonObject object = value.toObject();

    const std::array<QString, 4> caseNames { controlHoldKey, modifierHoldKey, mouseButtonKey, keyKey };
    QString found;
    int count = 0;
    for (const QString& name : caseNames) {
        if (object.contains(name)) {
            found = name;
            ++count;
        }
    }
    // With {"key":{},"mouseButton":{}} the count is 2, and the fault is reported at `path` itself,
    // not at either member.
    if (count != 1)
        throw TriggerDecodingError(path, QStringLiteral("Invalid number of keys found, expected one."));

    QStringList payloadPath = path;
    payloadPath.append(found);
    const QJsonValue payload = object.value(found);
    if (!payload.isObject())
        throw TriggerDecodingError(payloadPath, QStringLiteral("Expected an object."));
    const PayloadReader reader(payloadPath, payload.toObject());

    // Hold times and button numbers take any qint64. Only key payloads are bounded.
    constexpr qint64 int64Min = std::numeric_limits<qint64>::min();
    constexpr qint64 int64Max = std::numeric_limits<qint64>::max();
    // Each case reads its members in a fixed order, in separate statements where needed, so with
    // several bad members the one reported is always the same.
    if (found == controlHoldKey) {
        const DictationMode mode = reader.mode();
        return TriggerKind::controlHold(mode, reader.integer(QStringLiteral("holdMilliseconds"), int64Min, int64Max));
    }
    if (found == modifierHoldKey) {
        QList<ModifierKey> keys = reader.keys();
        const DictationMode mode = reader.mode();
        const qint64 hold = reader.integer(QStringLiteral("holdMilliseconds"), int64Min, int64Max);
        return TriggerKind::modifierHold(std::move(keys), mode, hold);
    }
    if (found == mouseButtonKey) {
        const qint64 number = reader.integer(QStringLiteral("number"), int64Min, int64Max);
        return TriggerKind::mouseButton(number, reader.mode());
    }
    // The range checks make these narrowing casts lossless.
    const auto keyCode = quint16(reader.integer(QStringLiteral("keyCode"), 0, 0xFFFF));
    const auto modifiers = quint32(reader.integer(QStringLiteral("modifiers"), 0, 0xFFFFFFFFLL));
    return TriggerKind::key(keyCode, modifiers, reader.mode());
}

} // namespace

// Every case has a `mode` member, so a single generic lambda reads it.
DictationMode TriggerKind::mode() const
{
    return std::visit([](const auto& trigger) { return trigger.mode; }, m_value);
}

// Copies the whole payload and changes only `mode`. Keys, hold time, button number and key code
// stay as they were.
TriggerKind TriggerKind::withMode(DictationMode mode) const
{
    Value changed = m_value;
    std::visit([mode](auto& trigger) { trigger.mode = mode; }, changed);
    return changed;
}

// ControlHold gives one ID whatever its hold time or mode. Key gives the decimal key code and
// mask, so key code 9 with modifierCommand|modifierControl (0x1100) gives "key:9:4352".
QString TriggerKind::gestureID() const
{
    if (is<ControlHold>())
        return QStringLiteral("mod:control");
    // Sorting gives the same ID for the same keys listed in any order, although `==` on
    // ModifierHold still counts the order.
    if (const auto* hold = as<ModifierHold>()) {
        QStringList names;
        for (ModifierKey key : hold->keys)
            names.append(rawValue(key));
        // Plain code-unit order of the raw values; duplicates stay.
        std::sort(names.begin(), names.end());
        return QStringLiteral("mod:") + names.join(QLatin1Char('+'));
    }
    if (const auto* button = as<MouseButton>())
        return QStringLiteral("mouse:%1").arg(button->number);
    // The three other cases have already returned, so `std::get` cannot throw here.
    const auto& key = std::get<Key>(m_value);
    return QStringLiteral("key:%1:%2").arg(key.keyCode).arg(key.modifiers);
}

// Member names and types match what `decode` reads, so `fromJson(toJson())` returns the trigger.
QJsonObject TriggerKind::toJson() const
{
    if (const auto* hold = as<ControlHold>()) {
        return { { controlHoldKey,
                   QJsonObject { { QStringLiteral("mode"), ::toJson(hold->mode) },
                                 { QStringLiteral("holdMilliseconds"), hold->holdMilliseconds } } } };
    }
    if (const auto* hold = as<ModifierHold>()) {
        QJsonArray keys;
        for (ModifierKey key : hold->keys)
            keys.append(::toJson(key));
        return { { modifierHoldKey,
                   QJsonObject { { QStringLiteral("keys"), keys },
                                 { QStringLiteral("mode"), ::toJson(hold->mode) },
                                 { QStringLiteral("holdMilliseconds"), hold->holdMilliseconds } } } };
    }
    if (const auto* button = as<MouseButton>()) {
        return { { mouseButtonKey,
                   QJsonObject { { QStringLiteral("number"), button->number },
                                 { QStringLiteral("mode"), ::toJson(button->mode) } } } };
    }
    const auto& key = std::get<Key>(m_value);
    // The mask is widened to qint64 so a value above 0x7FFFFFFF is written as its positive number
    // and stays within decode's range of 0 to 0xFFFFFFFF.
    return { { keyKey,
               QJsonObject { { QStringLiteral("keyCode"), int(key.keyCode) },
                             { QStringLiteral("modifiers"), qint64(key.modifiers) },
                             { QStringLiteral("mode"), ::toJson(key.mode) } } } };
}

// The empty path makes faults on a single trigger start at the case name.
TriggerKind TriggerKind::fromJson(const QJsonValue& value) { return decode(value, {}); }

QJsonArray TriggerKind::listToJson(const QList<TriggerKind>& triggers)
{
    QJsonArray array;
    for (const TriggerKind& trigger : triggers)
        array.append(trigger.toJson());
    return array;
}

QByteArray TriggerKind::listToJsonBytes(const QList<TriggerKind>& triggers)
{
    return QJsonDocument(listToJson(triggers)).toJson(QJsonDocument::Compact);
}

QList<TriggerKind> TriggerKind::listFromJson(const QJsonValue& value)
{
    if (!value.isArray())
        throw TriggerDecodingError({}, QStringLiteral("Expected an array."));
    QList<TriggerKind> triggers;
    const QJsonArray array = value.toArray();
    // Each element's path begins with its index, so faults read "[3].mouseButton.number".
    for (qsizetype index = 0; index < array.size(); ++index)
        triggers.append(decode(array.at(index), { QStringLiteral("[%1]").arg(index) }));
    return triggers;
}

QList<TriggerKind> TriggerKind::listFromJsonBytes(const QByteArray& bytes)
{
    // A parse failure and a document that is not an array both fail at the top level, before any
    // element is read.
    QJsonParseError parseError {};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw TriggerDecodingError({}, QStringLiteral("The data is not valid JSON."));
    if (!document.isArray())
        throw TriggerDecodingError({}, QStringLiteral("Expected an array."));
    return listFromJson(document.array());
}

const QList<TriggerKind>& TriggerKind::defaultTriggers()
{
    // Built on the first call and shared after that. Both entries hold for 180 ms.
    static const QList<TriggerKind> triggers {
        modifierHold({ ModifierKey::control }, DictationMode::bilingual, 180),
        modifierHold({ ModifierKey::control, ModifierKey::shift }, DictationMode::english, 180),
    };
    return triggers;
}

size_t qHash(const TriggerKind& trigger, size_t seed)
{
    // Equal triggers have equal JSON forms, so hashing the form agrees with equality.
    const QByteArray form = QJsonDocument(trigger.toJson()).toJson(QJsonDocument::Compact);
    return qHash(form, seed);
}
