#pragma once

#include "Platform/AccessibleElement.h"
#include "Platform/RunningApplication.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <variant>

// Delivery of text into the focused field of another application, as the engine
// uses it. `Paster` implements it; its nested types are reached as `Paster::Target`
// and so on. Main thread only.
class EnginePaster {
public:
    // Where a turn's text goes, captured when the turn begins.
    struct Target {
        std::optional<RunningApplication> app; // the frontmost application then
        std::optional<AccessibleElement> element; // its focused element; never ours
        bool operator==(const Target&) const = default;
    };

    // The last paste whose caret position was known, for the correction watch.
    struct Insertion {
        AccessibleElement element;
        qsizetype location = 0; // caret before the paste, in UTF-16 units of the field's value
        QString text; // exactly as pasted, spacing included
        bool operator==(const Insertion&) const = default;
    };

    // The immediate answer of an insertion.
    class InsertResult {
    public:
        // On the clipboard and the paste chord sent; the completion follows exactly once.
        struct Pasted {
            bool operator==(const Pasted&) const = default;
        };
        // The field is a password field; nothing was written.
        struct SecureField {
            bool operator==(const SecureField&) const = default;
        };
        // Our own window is frontmost and was the target; nothing was written.
        struct OwnWindow {
            bool operator==(const OwnWindow&) const = default;
        };
        // Nothing was written: "focus_or_accessibility", "field_changed" or "not_text_field".
        struct Refused {
            QString reason;
            bool operator==(const Refused&) const = default;
        };
        using Value = std::variant<Pasted, SecureField, OwnWindow, Refused>;

        InsertResult(Value value)
            : m_value(std::move(value))
        {
        }
        static InsertResult pasted() { return Value(Pasted {}); }
        static InsertResult secureField() { return Value(SecureField {}); }
        static InsertResult ownWindow() { return Value(OwnWindow {}); }
        static InsertResult refused(QString reason) { return Value(Refused { std::move(reason) }); }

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
        bool operator==(const InsertResult&) const = default;

    private:
        Value m_value;
    };

    // The outcome of reading the field back after a paste.
    enum class Check {
        confirmed, // the text now shows in the field
        unconfirmed, // the field could not be read back
        failed, // the text did not show after the last check
    };
    using Completion = std::function<void(Check)>;

    virtual ~EnginePaster() = default;

    // The frontmost application and, unless it is this program, its focused element.
    // Asynchronous because the focused element comes from the accessibility bus, which
    // is never waited for on the main thread.
    virtual QCoro::Task<Target> captureTarget() = 0;
    // The same for an application the caller has just read (a press reads the frontmost
    // application once and hands it on). Here: `captureTarget()`.
    virtual QCoro::Task<Target> captureTargetOf(std::optional<RunningApplication> app);
    // Pastes `text` into `target`; answers once the field's checks are made (and, for
    // `Pasted`, the paste chord is sent). For `Pasted` the completion runs once, later,
    // on the main thread after the clipboard has settled; for every other answer never.
    virtual QCoro::Task<InsertResult> insert(QString text, Target target, Completion completion) = 0;
    // The field's text, absent for password fields or when it cannot be read.
    virtual QCoro::Task<std::optional<QString>> fieldValue(AccessibleElement element, float timeoutSeconds) = 0;
    // Types `text` into whatever has the keyboard focus; ends when every event is posted.
    virtual QCoro::Task<void> typeUnicode(QString text) = 0;

    virtual std::optional<Insertion> lastInsertion() const = 0;
    // After a confirmed paste, leave the transcript on the clipboard instead of
    // restoring what was there before.
    virtual bool keepTranscriptOnClipboard() const = 0;
    virtual void setKeepTranscriptOnClipboard(bool keep) = 0;
};

// The log word of a check outcome: "confirmed", "unconfirmed", "failed".
QString checkName(EnginePaster::Check check);
