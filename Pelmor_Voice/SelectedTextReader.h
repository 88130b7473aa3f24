#pragma once

#include "Platform/Pasteboard.h"
#include "Platform/RunningApplication.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>

class AccessibilityReader;
class PermissionProbe;
class Scheduler;
class SyntheticKeyboard;
class Workspace;

// Reads the text the user has selected in another application, so a tidy can work on
// the selection instead of the clipboard. In turn: the focused field's selection over
// the accessibility bus, the X primary selection while the target owns it, and a
// synthetic copy (Control-C) read back from the clipboard. The copy is never sent to a
// terminal emulator, where Control-C would interrupt the running program. No selection
// answers nothing, not an error: the caller then uses the clipboard's text.
//
// The reader leaves the clipboard as the copy made it; saving and restoring it is the
// caller's. Main thread; every wait is asynchronous.
class SelectedTextReader {
public:
    enum class Failure {
        permission, // accessibility is off
        secureField, // the focused field is a password field
        focusChanged, // the target stopped being frontmost, or modifiers stayed held
        copyFailed, // the copy could not be sent, or gave no text
    };

    class Error final : public std::exception {
    public:
        explicit Error(Failure failure)
            : m_failure(failure)
        {
        }
        Failure failure() const { return m_failure; }
        const char* what() const noexcept override;

    private:
        Failure m_failure;
    };

    // How long the target application's accessibility may take to name its focus.
    static constexpr double applicationTimeoutSeconds = 0.2;
    // How long the focused field may take to answer.
    static constexpr double fieldTimeoutSeconds = 1.0;
    static constexpr double pollStepSeconds = 0.025;
    // Steps of waiting for held modifiers (1 s), and for the copy to arrive (750 ms).
    static constexpr int modifierWaitSteps = 40;
    static constexpr int copyWaitSteps = 30;

    // `ownProcessID`: this process (reads from it answer nothing); 0 takes the real one.
    SelectedTextReader(Scheduler& scheduler, PermissionProbe& probe, AccessibilityReader& accessibility,
                       SyntheticKeyboard& keyboard, Workspace& workspace, qint64 ownProcessID = 0);

    // The selection in `target`, nothing when it has none; throws `Error`.
    QCoro::Task<std::optional<QString>> read(std::optional<RunningApplication> target, Pasteboard& pasteboard);

    bool hasPrompted() const { return m_prompted; }

    // The clipboard's plain text; nothing when it holds files or no text.
    static std::optional<QString> pasteboardPlainText(Pasteboard& pasteboard);
    static std::optional<QString> plainText(const PasteboardSnapshot& snapshot);

private:
    bool isFrontmost(qint64 processID);

    Scheduler& m_scheduler;
    PermissionProbe& m_probe;
    AccessibilityReader& m_accessibility;
    SyntheticKeyboard& m_keyboard;
    Workspace& m_workspace;
    qint64 m_ownProcessID;
    bool m_prompted = false;
};
