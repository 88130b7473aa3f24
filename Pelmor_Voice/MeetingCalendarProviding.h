#pragma once

#include "Pelmor_Voice/CalendarMeeting.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <vector>

// A calendar source the meeting coordinator drives: the system calendar, or the gallery's
// canned one. Used on the main thread; the callbacks are called there.
class MeetingCalendarProviding {
public:
    using EventsHandler = std::function<void(const std::vector<CalendarMeeting>& meetings)>;
    using StatusHandler = std::function<void(const QString& status)>;

    virtual ~MeetingCalendarProviding() = default;

    // Receives the complete current list each time it is recomputed; empty: no meetings.
    virtual EventsHandler onEvents() const = 0;
    virtual void setOnEvents(EventsHandler handler) = 0;
    // Receives a short sentence for the user (connected, access missing, …).
    virtual StatusHandler onStatus() const = 0;
    virtual void setOnStatus(StatusHandler handler) = 0;

    // Begins watching and delivering lists; harmless when started.
    virtual void start() = 0;
    // Stops watching and delivers an empty list; harmless when stopped.
    virtual void stop() = 0;
    // Asks the user for calendar access; the outcome arrives through the two callbacks.
    virtual QCoro::Task<void> requestAccess() = 0;
};
