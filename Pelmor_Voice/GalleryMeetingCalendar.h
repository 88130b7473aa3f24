#pragma once

#include "Pelmor_Voice/MeetingCalendarProviding.h"

// The screenshot gallery's desktop calendar: it keeps the handlers it is given and never
// calls them, so no meeting and no status ever arrives; asking for access asks the system
// for nothing. Main thread only.
class GalleryMeetingCalendar final : public MeetingCalendarProviding {
public:
    EventsHandler onEvents() const override { return m_onEvents; }
    void setOnEvents(EventsHandler handler) override { m_onEvents = std::move(handler); }
    StatusHandler onStatus() const override { return m_onStatus; }
    void setOnStatus(StatusHandler handler) override { m_onStatus = std::move(handler); }

    void start() override {}
    void stop() override {}
    QCoro::Task<void> requestAccess() override { co_return; }

private:
    EventsHandler m_onEvents;
    StatusHandler m_onStatus;
};
