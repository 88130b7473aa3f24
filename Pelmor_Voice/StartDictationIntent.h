#pragma once

#include "Pelmor_Voice/PermissionMonitor.h"

#include <QString>
#include <QStringList>

class HandsFreeCursorBridge;
class SettingsLauncher;

// The one action the desktop can ask of us: start hands-free dictation at the text cursor.
// It reaches the program as `--start-dictation` (the desktop entry's action runs that), or
// as the StartDictation() bus call; both end in `perform`. Main thread.
class StartDictationIntent {
public:
    StartDictationIntent() = delete;

    static QString commandLineOption() { return QStringLiteral("--start-dictation"); }
    // Whether the launch arguments (program first) ask for it.
    static bool isRequested(const QStringList& arguments);
    // Records the "app_intent" trigger on `bridge`, then passes it to the bridge's
    // `onTrigger` when the application has set one. Returns at once; it does not wait for
    // dictation, and a refusal is the application's to show.
    static void perform(HandsFreeCursorBridge& bridge);
    static QString triggerSource() { return QStringLiteral("app_intent"); }
};

// Where the user binds a key to `--start-dictation` or to a command's launcher: the desktop's
// keyboard-shortcut settings, or a help text where the desktop has none we can open.
SettingsLink keyboardShortcutSettingsLink(DesktopKind desktop);
// Opens those settings for the current desktop; false when there is only the help text
// (`keyboardShortcutSettingsLink(...).helpKey`) or the settings did not start.
bool openVocalShortcutsSettings(SettingsLauncher& launcher);
