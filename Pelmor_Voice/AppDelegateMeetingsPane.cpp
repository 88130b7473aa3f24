// The settings window's meetings pane over the application's own objects.
#include "Pelmor_Voice/AppDelegate.h"

#include "Pelmor_Voice/MeetingCoordinator.h"
#include "Pelmor_Voice/MeetingSettingsView.h"

MeetingSettingsDependencies AppDelegate::meetingSettingsDependencies()
{
    MeetingSettingsDependencies deps;
    deps.coordinator = m_meetingCoordinator.get();
    deps.scheduler = &m_scheduler;
    return deps;
}
