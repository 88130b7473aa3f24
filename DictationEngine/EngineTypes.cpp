/*
 * Converts the engine's mode, modifier-key and delivery-outcome enums to and from their raw-string
 * and JSON forms, and gives errors, states and notices their text and localization keys. Parsing
 * scans a fixed array of cases and compares each case's `rawValue`, so each switch and its case
 * array must list the same cases. `EngineError` compares details, and maps codes to keys, only for
 * its network and server kinds. State names and notice keys are looked up by variant index, so
 * those arrays must follow the variants' alternative order.
 */
#include "DictationEngine/EngineTypes.h"

namespace {

template<typename Enum, std::size_t Count>
std::optional<Enum> fromRaw(const std::array<Enum, Count>& cases, const QString& raw)
{
    // This is a linear, case-sensitive search. For example, "english" parses to the english mode,
    // while "English" or an empty string gives nullopt.
    for (Enum value : cases) {
        if (rawValue(value) == raw)
            return value;
    }
    return std::nullopt;
}

template<typename Enum, std::size_t Count>
std::optional<Enum> fromJsonString(const std::array<Enum, Count>& cases, const QJsonValue& value)
{
    // Numbers, null and missing values give nullopt and are not converted.
    if (!value.isString())
        return std::nullopt;
    return fromRaw(cases, value.toString());
}

// Any mode left out of this array could never be parsed.
constexpr std::array<DictationMode, 2> allModes { DictationMode::bilingual, DictationMode::english };
constexpr std::array<DeliveryOutcome, 3> allOutcomes { DeliveryOutcome::pasted, DeliveryOutcome::unconfirmed,
                                                       DeliveryOutcome::failed };

} // namespace

QString rawValue(DictationMode mode)
{
    switch (mode) {
    case DictationMode::bilingual:
        return QStringLiteral("bilingual");
    case DictationMode::english:
        return QStringLiteral("english");
    }
    // The `return` after `Q_UNREACHABLE` gives every path a value.
    Q_UNREACHABLE();
    return {};
}

std::optional<DictationMode> dictationModeFromRawValue(const QString& raw) { return fromRaw(allModes, raw); }
QJsonValue toJson(DictationMode mode) { return rawValue(mode); }
std::optional<DictationMode> dictationModeFromJson(const QJsonValue& value) { return fromJsonString(allModes, value); }

const std::array<ModifierKey, 7>& allModifierKeys()
{
    // This order is the order `allModifierKeys` returns; the static storage keeps the returned
    // reference valid.
    static constexpr std::array<ModifierKey, 7> keys {
        ModifierKey::fn,    ModifierKey::control,     ModifierKey::option,       ModifierKey::command,
        ModifierKey::shift, ModifierKey::rightOption, ModifierKey::rightCommand,
    };
    return keys;
}

QString rawValue(ModifierKey key)
{
    switch (key) {
    case ModifierKey::fn:
        return QStringLiteral("fn");
    case ModifierKey::control:
        return QStringLiteral("control");
    case ModifierKey::option:
        return QStringLiteral("option");
    case ModifierKey::command:
        return QStringLiteral("command");
    case ModifierKey::shift:
        return QStringLiteral("shift");
    case ModifierKey::rightOption:
        return QStringLiteral("rightOption");
    case ModifierKey::rightCommand:
        return QStringLiteral("rightCommand");
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<ModifierKey> modifierKeyFromRawValue(const QString& raw) { return fromRaw(allModifierKeys(), raw); }
QJsonValue toJson(ModifierKey key) { return rawValue(key); }
std::optional<ModifierKey> modifierKeyFromJson(const QJsonValue& value)
{
    return fromJsonString(allModifierKeys(), value);
}

QString rawValue(DeliveryOutcome outcome)
{
    switch (outcome) {
    case DeliveryOutcome::pasted:
        return QStringLiteral("pasted");
    case DeliveryOutcome::unconfirmed:
        return QStringLiteral("unconfirmed");
    case DeliveryOutcome::failed:
        return QStringLiteral("failed");
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<DeliveryOutcome> deliveryOutcomeFromRawValue(const QString& raw) { return fromRaw(allOutcomes, raw); }
QJsonValue toJson(DeliveryOutcome outcome) { return rawValue(outcome); }
std::optional<DeliveryOutcome> deliveryOutcomeFromJson(const QJsonValue& value)
{
    return fromJsonString(allOutcomes, value);
}

// EngineError

EngineError::EngineError(Kind kind, QString detail)
    : m_kind(kind)
    , m_detail(std::move(detail))
{
    // The UTF-8 form of the description is computed once, here.
    m_utf8 = description().toUtf8();
}

bool EngineError::operator==(const EngineError& other) const
{
    if (m_kind != other.m_kind)
        return false;
    // For example, two tooShort errors with different details are equal, but network("a") and
    // network("b") are not.
    if (m_kind == Kind::network || m_kind == Kind::server)
        return m_detail == other.m_detail;
    return true;
}

QString EngineError::description() const
{
    auto quoted = [this](const char* name) {
        // For example, a server error with detail timeout reads server("timeout"); the detail is
        // not escaped.
        return QStringLiteral("%1(\"%2\")").arg(QLatin1String(name), m_detail);
    };
    switch (m_kind) {
    case Kind::network:
        return quoted("network");
    case Kind::server:
        return quoted("server");
    case Kind::notSignedIn:
        return QStringLiteral("notSignedIn");
    case Kind::microphoneDenied:
        return QStringLiteral("microphoneDenied");
    case Kind::accessibilityMissing:
        return QStringLiteral("accessibilityMissing");
    case Kind::inputMonitoringMissing:
        return QStringLiteral("inputMonitoringMissing");
    case Kind::noSpeech:
        return QStringLiteral("noSpeech");
    case Kind::tooShort:
        return QStringLiteral("tooShort");
    case Kind::quotaExceeded:
        return QStringLiteral("quotaExceeded");
    }
    Q_UNREACHABLE();
    return {};
}

namespace {

const QString& couldNotFinishKey()
{
    static const QString key = QStringLiteral("error.couldNotFinish");
    return key;
}

// Server codes with a message of their own; compared exactly, first match wins.
std::optional<QString> serverCodeKey(const QString& code)
{
    static const std::array<std::pair<QLatin1String, QLatin1String>, 7> keys { {
        { QLatin1String("audio_saved"), QLatin1String("dictation.audioSaved") },
        { QLatin1String("audio_partial_saved"), QLatin1String("dictation.partialSaved") },
        { QLatin1String("interrupted_saved"), QLatin1String("dictation.interruptedSaved") },
        { QLatin1String("local_empty_saved"), QLatin1String("dictation.localEmptySaved") },
        { QLatin1String("local_storage_unavailable"), QLatin1String("dictation.storageUnavailable") },
        { QLatin1String("local_model_missing"), QLatin1String("dictation.localModelMissing") },
        { QLatin1String("secure_field"), QLatin1String("error.password") },
    } };
    // Codes must match exactly. For example, "secure_field" maps to "error.password", while
    // "Secure_field" gets no key of its own.
    for (const auto& [known, key] : keys) {
        if (code == known)
            return QString(key);
    }
    return std::nullopt;
}

} // namespace

QString EngineError::localizationKey() const
{
    switch (m_kind) {
    case Kind::network:
        return QStringLiteral("error.connectionLost");
    case Kind::server:
        // An unknown server code falls back to the generic couldNotFinish key.
        return serverCodeKey(m_detail).value_or(couldNotFinishKey());
    case Kind::notSignedIn:
        return couldNotFinishKey();
    case Kind::microphoneDenied:
        return QStringLiteral("error.micPermission");
    case Kind::accessibilityMissing:
    case Kind::inputMonitoringMissing:
        return QStringLiteral("error.axPermission");
    case Kind::noSpeech:
        return QStringLiteral("error.noSpeech");
    case Kind::tooShort:
        return QStringLiteral("error.tooShort");
    case Kind::quotaExceeded:
        return QStringLiteral("error.quota");
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<QString> EngineError::localizationArgument() const
{
    // Only errors with the generic key carry an argument: notSignedIn, and server errors with an
    // unknown code. For example, server("boom") gets key error.couldNotFinish with the argument
    // server("boom").
    if (localizationKey() == couldNotFinishKey())
        return description();
    return std::nullopt;
}

// EngineState

std::optional<DictationMode> EngineState::mode() const
{
    // Only these three states carry a mode; every other state gives nullopt.
    if (const auto* state = as<Preparing>())
        return state->mode;
    if (const auto* state = as<Listening>())
        return state->mode;
    if (const auto* state = as<Processing>())
        return state->mode;
    return std::nullopt;
}

QString EngineState::name() const
{
    static const std::array<QLatin1String, std::variant_size_v<Value>> names {
        QLatin1String("idle"),       QLatin1String("connecting"), QLatin1String("preparing"),
        QLatin1String("listening"),  QLatin1String("processing"), QLatin1String("pasted"),
        QLatin1String("held"),       QLatin1String("failed"),
    };
    // The index follows the variant's alternatives, so index 0 gives "idle" and index 4 gives
    // "processing".
    return names[m_value.index()];
}

// DictationNotice

QString DictationNotice::localizationKey() const
{
    static const std::array<QLatin1String, std::variant_size_v<Value>> keys {
        QLatin1String("dictation.finishingSoon"), QLatin1String("dictation.recordingLocally"),
        QLatin1String("dictation.retrying"),      QLatin1String("dictation.saveFailed"),
        QLatin1String("dictation.audioSaved"),    QLatin1String("dictation.recoveredHeld"),
    };
    // Lookup is by alternative index as well; for example, the third alternative, index 2, gives
    // "dictation.retrying".
    return keys[m_value.index()];
}
