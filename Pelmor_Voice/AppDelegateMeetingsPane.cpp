// The settings window's meetings pane over the application's own objects.
#include "Pelmor_Voice/AppDelegate.h"

#include "Pelmor_Voice/GoogleCalendarSettingsView.h"
#include "Pelmor_Voice/GoogleMeetingCalendarProviding.h"
#include "Pelmor_Voice/MeetingCoordinator.h"
#include "Pelmor_Voice/MeetingSettingsView.h"

MeetingSettingsDependencies AppDelegate::meetingSettingsDependencies()
{
    MeetingSettingsDependencies deps;
    deps.coordinator = m_meetingCoordinator.get();
    deps.scheduler = &m_scheduler;
    // The Google Calendar section follows the coordinator's source, which the application
    // owns for as long as it runs.
    if (m_meetingCoordinator && m_meetingCoordinator->googleCalendar()) {
        GoogleMeetingCalendarProviding* google = m_meetingCoordinator->googleCalendar();
        Scheduler* scheduler = &m_scheduler;
        deps.googleCalendarSection = [google, scheduler] {
            return new GoogleCalendarSettingsView(*google, scheduler->clock());
        };
    }
    return deps;
}
