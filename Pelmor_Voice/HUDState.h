#pragma once

#include <QString>

#include <variant>

// What the button of an error HUD asks the application to do.
enum class HUDAction {
    close,                   // nothing: the HUD only dismisses itself
    reconnect,               // nothing: the HUD only dismisses itself
    microphoneSettings,      // open the microphone privacy settings
    accessibilitySettings,   // open the accessibility settings
    retryTranscription,      // retry the first saved dictation recording with audio
    openLocalModel,          // set up the on-device model
    openWhatsNew,            // show the release notes of the new version
    openDiagnosticsSettings, // open the settings at the general pane
    openAccount,             // open the settings at the account pane (sign in)
};

QString rawValue(HUDAction action);

// What the dictation HUD shows. Two states are equal when they are the same case with
// equal payloads.
struct HUDState {
    // A dictation turn is starting; `connecting` while the realtime connection is set up.
    struct Preparing {
        QString mode;
        bool connecting = false;
        bool operator==(const Preparing&) const = default;
    };
    // The microphone is recording. The level bars show whatever `meter` says.
    struct Listening {
        QString mode;
        bool meter = true;
        bool operator==(const Listening&) const = default;
    };
    // The recording ended and the text is being produced.
    struct Processing {
        QString mode;
        bool operator==(const Processing&) const = default;
    };
    // A failure message with the one action offered for it.
    struct Error {
        QString text;
        HUDAction action = HUDAction::close;
        bool operator==(const Error&) const = default;
    };
    // The application was updated to `version`.
    struct Updated {
        QString version;
        bool operator==(const Updated&) const = default;
    };
    struct Hidden { bool operator==(const Hidden&) const = default; };        // nothing shown; the initial state
    struct Done { bool operator==(const Done&) const = default; };            // the text was delivered
    struct Copied { bool operator==(const Copied&) const = default; };        // a text was put on the clipboard
    struct Pending { bool operator==(const Pending&) const = default; };      // a transcript was held back
    struct Tidying { bool operator==(const Tidying&) const = default; };      // the clipboard tidy runs
    struct Tidied { bool operator==(const Tidied&) const = default; };        // the tidy replaced the text
    struct TidyUnchanged { bool operator==(const TidyUnchanged&) const = default; };
    struct TidyRestored { bool operator==(const TidyRestored&) const = default; };
    struct DiagnosticsNotice { bool operator==(const DiagnosticsNotice&) const = default; };

    // The cases in declaration order; `Kind` follows the same order.
    using Value = std::variant<Preparing, Listening, Processing, Error, Updated, Hidden, Done, Copied, Pending,
                               Tidying, Tidied, TidyUnchanged, TidyRestored, DiagnosticsNotice>;
    enum class Kind {
        preparing,
        listening,
        processing,
        error,
        updated,
        hidden,
        done,
        copied,
        pending,
        tidying,
        tidied,
        tidyUnchanged,
        tidyRestored,
        diagnosticsNotice,
    };

    Value value = Hidden{};

    HUDState() = default;
    template <typename Case>
        requires std::is_constructible_v<Value, Case>
    HUDState(Case c) : value(std::move(c))
    {
    }

    static HUDState preparing(QString mode, bool connecting) { return Preparing{std::move(mode), connecting}; }
    static HUDState listening(QString mode, bool meter) { return Listening{std::move(mode), meter}; }
    static HUDState processing(QString mode) { return Processing{std::move(mode)}; }
    static HUDState error(QString text, HUDAction action) { return Error{std::move(text), action}; }
    static HUDState updated(QString version) { return Updated{std::move(version)}; }
    static HUDState hidden() { return Hidden{}; }
    static HUDState done() { return Done{}; }
    static HUDState copied() { return Copied{}; }
    static HUDState pending() { return Pending{}; }
    static HUDState tidying() { return Tidying{}; }
    static HUDState tidied() { return Tidied{}; }
    static HUDState tidyUnchanged() { return TidyUnchanged{}; }
    static HUDState tidyRestored() { return TidyRestored{}; }
    static HUDState diagnosticsNotice() { return DiagnosticsNotice{}; }

    Kind kind() const { return Kind(value.index()); }
    template <typename Case>
    const Case* as() const
    {
        return std::get_if<Case>(&value);
    }
    // The case's name ("preparing", "tidyUnchanged", ...), for logs and file names.
    QString caseName() const;
    // What an idle engine leaves on screen: this state when it is a notice the engine did
    // not raise (an update, the tidy's states, the diagnostics notice), else hidden.
    HUDState keptOrHidden() const;

    bool operator==(const HUDState&) const = default;
};
