#pragma once

#include <QJsonValue>
#include <QString>

#include <array>
#include <exception>
#include <optional>
#include <variant>

// The small values that cross the engine's boundary with the application: modes,
// modifier keys, states, errors, notices and diagnostic events. None of them carries
// text for the user; the application looks its texts up by the keys given here.

// The dictation mode of a turn.
enum class DictationMode {
    bilingual, // Korean and English kept as spoken
    english, // the result is rendered in English
};

QString rawValue(DictationMode mode);
// Exact raw values only ("English" is no mode).
std::optional<DictationMode> dictationModeFromRawValue(const QString& raw);
QJsonValue toJson(DictationMode mode);
// A JSON string holding a raw value; anything else is no mode.
std::optional<DictationMode> dictationModeFromJson(const QJsonValue& value);

// A modifier key as triggers name it. A held right-hand Option key counts as both
// `option` and `rightOption`; likewise for Command.
enum class ModifierKey {
    fn,
    control,
    option,
    command,
    shift,
    rightOption,
    rightCommand,
};

// All seven keys, in declaration order.
const std::array<ModifierKey, 7>& allModifierKeys();
QString rawValue(ModifierKey key);
std::optional<ModifierKey> modifierKeyFromRawValue(const QString& raw);
QJsonValue toJson(ModifierKey key);
std::optional<ModifierKey> modifierKeyFromJson(const QJsonValue& value);

// How a delivery ended.
enum class DeliveryOutcome {
    pasted, // the text reached the target field
    unconfirmed, // the paste was sent but could not be confirmed
    failed, // the text was not delivered
};

QString rawValue(DeliveryOutcome outcome);
std::optional<DeliveryOutcome> deliveryOutcomeFromRawValue(const QString& raw);
QJsonValue toJson(DeliveryOutcome outcome);
std::optional<DeliveryOutcome> deliveryOutcomeFromJson(const QJsonValue& value);

// Why a turn or the engine's start failed. Thrown by the start, carried by
// `EngineState::Failed`.
class EngineError final : public std::exception {
public:
    enum class Kind {
        network, // a network failure, with a short snake_case reason
        server, // the turn ended without a result, with a snake_case code naming why
        notSignedIn,
        microphoneDenied,
        accessibilityMissing,
        inputMonitoringMissing,
        noSpeech,
        tooShort,
        quotaExceeded,
    };

    static EngineError network(QString reason) { return EngineError(Kind::network, std::move(reason)); }
    static EngineError server(QString code) { return EngineError(Kind::server, std::move(code)); }
    static EngineError notSignedIn() { return EngineError(Kind::notSignedIn); }
    static EngineError microphoneDenied() { return EngineError(Kind::microphoneDenied); }
    static EngineError accessibilityMissing() { return EngineError(Kind::accessibilityMissing); }
    static EngineError inputMonitoringMissing() { return EngineError(Kind::inputMonitoringMissing); }
    static EngineError noSpeech() { return EngineError(Kind::noSpeech); }
    static EngineError tooShort() { return EngineError(Kind::tooShort); }
    static EngineError quotaExceeded() { return EngineError(Kind::quotaExceeded); }

    Kind kind() const { return m_kind; }
    // The reason of `network` or the code of `server`; empty for the other cases.
    const QString& detail() const { return m_detail; }

    // Same case and, for `network` and `server`, the same text.
    bool operator==(const EngineError& other) const;

    // The case name, with the text in parentheses and quotes for `network` and
    // `server`: server("audio_saved"). Shown inside "error.couldNotFinish".
    QString description() const;
    const char* what() const noexcept override { return m_utf8.constData(); }

    // The string-table key of the message the HUD shows for this error.
    QString localizationKey() const;
    // The one argument of that message, when it takes one (the description).
    std::optional<QString> localizationArgument() const;

private:
    explicit EngineError(Kind kind, QString detail = {});

    Kind m_kind;
    QString m_detail;
    QByteArray m_utf8;
};

// The engine's state as the application sees it.
class EngineState {
public:
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    struct Connecting {
        bool operator==(const Connecting&) const = default;
    };
    // Never reported by this engine: a turn goes straight to `Listening`.
    struct Preparing {
        DictationMode mode;
        bool operator==(const Preparing&) const = default;
    };
    struct Listening {
        DictationMode mode;
        bool operator==(const Listening&) const = default;
    };
    struct Processing {
        DictationMode mode;
        bool operator==(const Processing&) const = default;
    };
    // The text that was inserted into the target.
    struct Pasted {
        QString text;
        bool operator==(const Pasted&) const = default;
    };
    // The text that was not inserted and was left on the clipboard instead.
    struct Held {
        QString text;
        bool operator==(const Held&) const = default;
    };
    struct Failed {
        EngineError error;
        bool operator==(const Failed&) const = default;
    };
    using Value = std::variant<Idle, Connecting, Preparing, Listening, Processing, Pasted, Held, Failed>;

    EngineState() = default; // idle
    EngineState(Value value)
        : m_value(std::move(value))
    {
    }

    static EngineState idle() { return Value(Idle {}); }
    static EngineState connecting() { return Value(Connecting {}); }
    static EngineState preparing(DictationMode mode) { return Value(Preparing { mode }); }
    static EngineState listening(DictationMode mode) { return Value(Listening { mode }); }
    static EngineState processing(DictationMode mode) { return Value(Processing { mode }); }
    static EngineState pasted(QString text) { return Value(Pasted { std::move(text) }); }
    static EngineState held(QString text) { return Value(Held { std::move(text) }); }
    static EngineState failed(EngineError error) { return Value(Failed { std::move(error) }); }

    const Value& value() const { return m_value; }
    template<typename Case>
    bool is() const
    {
        return std::holds_alternative<Case>(m_value);
    }
    template<typename Case>
    const Case* as() const
    {
        return std::get_if<Case>(&m_value);
    }

    // The mode of the turn in progress, for the three turn states.
    std::optional<DictationMode> mode() const;
    // The case name, for log lines: "idle", "listening", …
    QString name() const;

    bool operator==(const EngineState& other) const = default;

private:
    Value m_value;
};

// A notice shown while a turn records or recovers. The engine hands it over as an
// optional value: absent clears the notice.
class DictationNotice {
public:
    // Recording stops at the maximum length in this many seconds.
    struct FinishingSoon {
        int seconds = 0;
        bool operator==(const FinishingSoon&) const = default;
    };
    // The connection is interrupted; the turn keeps recording on the device.
    struct RecordingLocally {
        bool operator==(const RecordingLocally&) const = default;
    };
    // A saved turn is being transcribed again.
    struct Retrying {
        bool operator==(const Retrying&) const = default;
    };
    // The turn's audio could not be saved for recovery.
    struct SaveFailed {
        bool operator==(const SaveFailed&) const = default;
    };
    // The turn's audio is saved and can be retried later.
    struct RecoveryAvailable {
        bool operator==(const RecoveryAvailable&) const = default;
    };
    // A recovered turn's text was held rather than pasted.
    struct RecoveredHeld {
        bool operator==(const RecoveredHeld&) const = default;
    };
    using Value = std::variant<FinishingSoon, RecordingLocally, Retrying, SaveFailed, RecoveryAvailable, RecoveredHeld>;

    DictationNotice(Value value)
        : m_value(std::move(value))
    {
    }

    static DictationNotice finishingSoon(int seconds) { return Value(FinishingSoon { seconds }); }
    static DictationNotice recordingLocally() { return Value(RecordingLocally {}); }
    static DictationNotice retrying() { return Value(Retrying {}); }
    static DictationNotice saveFailed() { return Value(SaveFailed {}); }
    static DictationNotice recoveryAvailable() { return Value(RecoveryAvailable {}); }
    static DictationNotice recoveredHeld() { return Value(RecoveredHeld {}); }

    const Value& value() const { return m_value; }
    template<typename Case>
    bool is() const
    {
        return std::holds_alternative<Case>(m_value);
    }
    template<typename Case>
    const Case* as() const
    {
        return std::get_if<Case>(&m_value);
    }

    // The string-table key of the notice's text; "dictation.finishingSoon" is
    // formatted with the seconds.
    QString localizationKey() const;

    bool operator==(const DictationNotice& other) const = default;

private:
    Value m_value;
};

// One diagnostic event for the application's breadcrumbs. Latencies and durations
// are milliseconds.
struct DiagnosticEvent {
    QString name; // snake_case event name
    std::optional<QString> turnID;
    std::optional<double> durationMS;
    std::optional<double> latencyMS;
    std::optional<QString> errorCode; // a failure code

    DiagnosticEvent(QString name, std::optional<QString> turnID = std::nullopt,
                    std::optional<double> durationMS = std::nullopt, std::optional<double> latencyMS = std::nullopt,
                    std::optional<QString> errorCode = std::nullopt)
        : name(std::move(name))
        , turnID(std::move(turnID))
        , durationMS(durationMS)
        , latencyMS(latencyMS)
        , errorCode(std::move(errorCode))
    {
    }
};
