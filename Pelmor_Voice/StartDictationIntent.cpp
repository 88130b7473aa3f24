/*
 * Recognises the start-dictation request and passes it to the hands-free bridge. It also finds the
 * desktop's keyboard-shortcut settings.
 */
#include "Pelmor_Voice/StartDictationIntent.h"

#include "Pelmor_Voice/HandsFreeCursorBridge.h"

bool StartDictationIntent::isRequested(const QStringList& arguments)
{
    // Searching from index 1 skips the program name. {"app", "--start-dictation"} gives 1, which
    // is true; the option alone, at index 0, gives -1.
    return arguments.indexOf(commandLineOption(), 1) > 0;
}

void StartDictationIntent::perform(HandsFreeCursorBridge& bridge)
{
    bridge.recordTrigger(triggerSource());
    if (bridge.onTrigger)
        bridge.onTrigger(triggerSource());
}

SettingsLink keyboardShortcutSettingsLink(DesktopKind desktop)
{
    const QString help = QStringLiteral("handsfree.help.keyboardShortcuts");
    // Only GNOME and KDE get a settings command; other desktops get the help key alone.
    if (desktop == DesktopKind::gnome)
        return { QStringLiteral("gnome-control-center"), { QStringLiteral("keyboard") }, help };
    if (desktop == DesktopKind::kde)
        return { QStringLiteral("systemsettings"), { QStringLiteral("kcm_keys") }, help };
    return { {}, {}, help };
}

bool openVocalShortcutsSettings(SettingsLauncher& launcher)
{
    return PermissionMonitor::openSettingsLink(keyboardShortcutSettingsLink(PermissionMonitor::currentDesktop()),
                                               launcher);
}
