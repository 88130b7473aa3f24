#pragma once

#include "Pelmor_Voice/MeetingCalendarProviding.h"
#include "Platform/CalendarStore.h"
#include "Platform/Scheduler.h"

#include <memory>
#include <optional>

// The desktop calendar as a meeting source: the video meetings of the coming 24 hours,
// with a status sentence, every 20 s and soon after the calendar changes.
//
// Main thread only. The store looks up and this source converts off the main thread;
// results come back through the scheduler's `post`. A refresh asked for while one runs is
// folded into one more after it, and refreshes caused by change notices start at most once
// per `changeSpacingSeconds`, so a bulk import costs two lookups, not one per event. A
// refresh that ends after `stop()` delivers nothing.
class MeetingCalendar final : public MeetingCalendarProviding {
public:
    static constexpr double refreshIntervalSeconds = 20;
    static constexpr double lookBackSeconds = 120;
    static constexpr double lookAheadSeconds = 86400;
    static constexpr double changeSpacingSeconds = 1;

    MeetingCalendar(std::shared_ptr<CalendarStore> store, Scheduler& scheduler);
    ~MeetingCalendar() override;
    MeetingCalendar(const MeetingCalendar&) = delete;
    MeetingCalendar& operator=(const MeetingCalendar&) = delete;

    EventsHandler onEvents() const override { return m_onEvents; }
    void setOnEvents(EventsHandler handler) override { m_onEvents = std::move(handler); }
    StatusHandler onStatus() const override { return m_onStatus; }
    void setOnStatus(StatusHandler handler) override { m_onStatus = std::move(handler); }

    void start() override;
    void stop() override;
    QCoro::Task<void> requestAccess() override;

    // Looks the window up again and delivers status and list; folded into the running
    // refresh's follow-up when one runs.
    void refresh();

    // The meeting an occurrence stands for, or none: all-day, cancelled, declined by the
    // user (one of `userAddresses`, letter case aside), without an end, or without a
    // video-call link. Pure; any thread.
    static std::optional<CalendarMeeting> meeting(const CalendarOccurrence& occurrence, const QStringList& userAddresses);
    // "<calendar>/<event>:<start seconds>", the seconds always with a fraction ("1709290800.0").
    static QString identifier(const QString& calendarID, const QString& eventID, const QDateTime& startsAt);

    bool isStarted() const { return m_timer.has_value(); }
    // Lookups asked of the store so far.
    int refreshCount() const { return m_refreshCount; }

private:
    struct Delivery {
        QString status;
        std::vector<CalendarMeeting> meetings;
    };
    static Delivery deliveryFor(const CalendarStore::Snapshot& snapshot);
    void deliver(quint64 generation, const Delivery& delivery);
    void storeChanged();
    // A refresh at the earliest `changeSpacingSeconds` after the last one began.
    void requestSpacedRefresh();
    void cancelFollowUp();

    std::shared_ptr<CalendarStore> m_store;
    Scheduler& m_scheduler;
    // Handed (weakly) to work that comes back later.
    std::shared_ptr<MeetingCalendar*> m_self;

    EventsHandler m_onEvents;
    StatusHandler m_onStatus;
    std::optional<Scheduler::TimerId> m_timer;
    std::optional<Scheduler::TimerId> m_followUp;
    bool m_watching = false;
    // Moves at every stop: a lookup begun under another generation delivers nothing.
    quint64 m_generation = 0;
    bool m_running = false;
    bool m_pending = false;
    std::optional<double> m_lastStartUptime;
    int m_refreshCount = 0;
};
