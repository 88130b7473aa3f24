/*
 * Turns desktop calendar snapshots into the list of upcoming video meetings and a status sentence
 * for the user. The store's change callback, the timers and the posted results capture only a weak
 * copy of m_self, so work that comes back after destruction finds it expired and does nothing.
 * `refresh` asks the store for a time window. The store's callback converts the snapshot with
 * `deliveryFor` and posts the result to the scheduler. There, `deliver` checks the generation
 * before calling the handlers. m_running, m_pending and m_followUp fold overlapping requests into
 * one follow-up and space the refreshes that change notices cause.
 */
#include "Pelmor_Voice/MeetingCalendar.h"

#include "Pelmor_Voice/CalendarStatusTexts.h"
#include "Pelmor_Voice/MeetingLink.h"
#include "Platform/Clock.h"

#include <QCoro/QCoroFuture>
#include <QPromise>

#include <charconv>

namespace {

// Removes every "mailto:" in any letter case, not only a leading one.
QString withoutMailto(const QString& address)
{
    QString result = address;
    return result.remove(QStringLiteral("mailto:"), Qt::CaseInsensitive);
}

bool isUserAddress(const QString& address, const QStringList& userAddresses)
{
    // The address is trimmed after the prefix is removed. An empty result never matches, even if
    // `userAddresses` holds an empty string.
    const QString bare = withoutMailto(address).trimmed();
    return !bare.isEmpty() && userAddresses.contains(bare, Qt::CaseInsensitive);
}

} // namespace

MeetingCalendar::MeetingCalendar(std::shared_ptr<CalendarStore> store, Scheduler& scheduler)
    : m_store(std::move(store))
    , m_scheduler(scheduler)
    , m_self(std::make_shared<MeetingCalendar*>(this))
{
    std::weak_ptr<MeetingCalendar*> weak = m_self;
    Scheduler* mainScheduler = &m_scheduler;
    m_store->setOnChanged([weak, mainScheduler] {
        // The notice is re-posted through the scheduler, so `storeChanged` runs there and not in
        // the store's callback.
        mainScheduler->post([weak] {
            if (const auto self = weak.lock())
                (*self)->storeChanged();
        });
    });
}

MeetingCalendar::~MeetingCalendar()
{
    // Timers are cancelled and the change callback is detached so nothing new is scheduled. Work
    // already posted is stopped by the weak pointer, which expires once the members are destroyed
    // after this body.
    if (m_timer)
        m_scheduler.cancel(*m_timer);
    cancelFollowUp();
    m_store->setOnChanged({});
}

void MeetingCalendar::start()
{
    if (m_timer)
        return;
    std::weak_ptr<MeetingCalendar*> weak = m_self;
    // A tick that lands while a lookup runs is folded by `refresh` into m_pending.
    m_timer = m_scheduler.every(refreshIntervalSeconds, [weak] {
        if (const auto self = weak.lock())
            (*self)->refresh();
    });
    // Watching first: a change between the lookup and the view's start still arrives.
    m_store->startWatching();
    m_watching = true;
    // The first lookup happens now rather than after the first 20 s interval.
    refresh();
}

void MeetingCalendar::stop()
{
    if (m_timer)
        m_scheduler.cancel(*m_timer);
    m_timer.reset();
    cancelFollowUp();
    if (m_watching)
        m_store->stopWatching();
    m_watching = false;
    m_store->reset();
    // Moving the generation makes any fetch already out deliver nothing. m_running is cleared here
    // because that fetch's `deliver`, which would clear it, now returns early.
    ++m_generation;
    m_running = false;
    m_pending = false;
    // The empty list is delivered synchronously, so views clear at once.
    if (m_onEvents)
        m_onEvents({});
}

QCoro::Task<void> MeetingCalendar::requestAccess()
{
    struct Outcome {
        CalendarStore::AccessAnswer answer = CalendarStore::AccessAnswer::failed;
        QPromise<void> done;
    };
    auto outcome = std::make_shared<Outcome>();
    // The promise is started so its future stays unfinished until the store's callback records the
    // answer and finishes it, which resumes this coroutine.
    outcome->done.start();
    QFuture<void> answered = outcome->done.future();
    m_store->requestAccess([outcome](CalendarStore::AccessAnswer answer) {
        outcome->answer = answer;
        outcome->done.finish();
    });
    // The weak pointer is taken before suspending. The object may be destroyed while the user
    // answers, and it is checked before any member is touched.
    std::weak_ptr<MeetingCalendar*> weak = m_self;
    co_await answered;
    const auto self = weak.lock();
    if (!self)
        co_return;
    // Only "failed" reports not granted. Any other answer goes on to a refresh, whose snapshot
    // carries the real status.
    if (outcome->answer == CalendarStore::AccessAnswer::failed) {
        if (m_onStatus)
            m_onStatus(CalendarStatusTexts::notGranted());
        co_return;
    }
    refresh();
}

void MeetingCalendar::refresh()
{
    // However many calls arrive during a lookup, they leave one m_pending flag and so cost one
    // more lookup.
    if (m_running) {
        m_pending = true;
        return;
    }
    // This lookup answers every change noticed so far.
    cancelFollowUp();
    m_running = true;
    ++m_refreshCount;
    // The start time is recorded before the fetch, so spacing counts from when a lookup began, not
    // from when it ended.
    m_lastStartUptime = m_scheduler.clock().uptime();

    const QDateTime now = m_scheduler.clock().now();
    // `deliver` compares this value with m_generation. A `stop` in between moves m_generation, and
    // the result is dropped.
    const quint64 generation = m_generation;
    std::weak_ptr<MeetingCalendar*> weak = m_self;
    Scheduler* mainScheduler = &m_scheduler;
    // The window runs from 120 s before now to 86400 s after. At 10:00:00 it spans 09:58:00 to
    // 10:00:00 the next day.
    m_store->fetch(now.addMSecs(qint64(-lookBackSeconds * 1000)), now.addMSecs(qint64(lookAheadSeconds * 1000)),
                   [weak, mainScheduler, generation](CalendarStore::Snapshot snapshot) {
                       // On the store's thread: the conversion stays off the main thread.
                       Delivery delivery = deliveryFor(snapshot);
                       mainScheduler->post([weak, generation, delivery = std::move(delivery)] {
                           if (const auto self = weak.lock())
                               (*self)->deliver(generation, delivery);
                       });
                   });
}

MeetingCalendar::Delivery MeetingCalendar::deliveryFor(const CalendarStore::Snapshot& snapshot)
{
    // Access is checked before the calendar count, so an inaccessible store reports access missing
    // even when it has no calendars.
    if (!snapshot.accessible)
        return { CalendarStatusTexts::accessMissing(), {} };
    if (snapshot.calendarCount == 0)
        return { CalendarStatusTexts::noCalendars(), {} };
    Delivery delivery { CalendarStatusTexts::connected(), {} };
    for (const CalendarOccurrence& occurrence : snapshot.occurrences) {
        if (std::optional<CalendarMeeting> found = meeting(occurrence, snapshot.userAddresses))
            delivery.meetings.push_back(std::move(*found));
    }
    return delivery;
}

void MeetingCalendar::deliver(quint64 generation, const Delivery& delivery)
{
    if (generation != m_generation)
        return; // stopped since: a stopped source stays silent
    m_running = false;
    if (m_onStatus)
        m_onStatus(delivery.status);
    if (m_onEvents)
        m_onEvents(delivery.meetings);
    // The callbacks may have stopped the source.
    if (generation == m_generation && m_pending) {
        m_pending = false;
        requestSpacedRefresh();
    }
}

void MeetingCalendar::storeChanged()
{
    // m_timer doubles as the started flag, so change notices before `start` or after `stop` are
    // ignored.
    if (!m_timer)
        return;
    requestSpacedRefresh();
}

void MeetingCalendar::requestSpacedRefresh()
{
    if (m_running) {
        m_pending = true;
        return;
    }
    // A follow-up is already scheduled and will cover this change too.
    if (m_followUp)
        return;
    const double uptime = m_scheduler.clock().uptime();
    // With the last start at uptime 100.0 and now at 100.3, the wait is 0.7 s. Before any lookup
    // has started, the wait is 0 and the refresh runs at once.
    const double wait = m_lastStartUptime ? *m_lastStartUptime + changeSpacingSeconds - uptime : 0;
    if (wait <= 0) {
        refresh();
        return;
    }
    std::weak_ptr<MeetingCalendar*> weak = m_self;
    // The callback clears m_followUp before calling `refresh`, so `refresh`'s `cancelFollowUp`
    // does not cancel the timer that is firing.
    m_followUp = m_scheduler.after(wait, [weak] {
        if (const auto self = weak.lock()) {
            (*self)->m_followUp.reset();
            (*self)->refresh();
        }
    });
}

void MeetingCalendar::cancelFollowUp()
{
    if (m_followUp)
        m_scheduler.cancel(*m_followUp);
    m_followUp.reset();
}

std::optional<CalendarMeeting> MeetingCalendar::meeting(const CalendarOccurrence& occurrence,
                                                        const QStringList& userAddresses)
{
    if (occurrence.allDay || occurrence.cancelled)
        return std::nullopt;
    for (const CalendarAttendee& attendee : occurrence.attendees) {
        // A declined attendee who is not the user does not drop the meeting; they are only left
        // out of the attendee list below.
        if (attendee.declined && isUserAddress(attendee.address, userAddresses))
            return std::nullopt;
    }
    // An occurrence without an end is dropped, because a meeting needs both a start and an end.
    if (!occurrence.startsAt.isValid() || !occurrence.endsAt || !occurrence.endsAt->isValid())
        return std::nullopt;

    QStringList searched;
    // URL, location and notes are joined with newlines in that order, so `meetingLink` searches
    // them as one text; absent parts are skipped.
    for (const std::optional<QString>& part : { occurrence.url, occurrence.location, occurrence.notes }) {
        if (part)
            searched.append(*part);
    }
    const std::optional<QUrl> link = meetingLink(searched.join(QLatin1Char('\n')));
    if (!link)
        return std::nullopt;

    CalendarMeeting meeting;
    meeting.id = identifier(occurrence.calendarID, occurrence.eventID, occurrence.startsAt);
    // An absent or empty title becomes the fixed text "Scheduled meeting".
    meeting.title = occurrence.title && !occurrence.title->isEmpty() ? *occurrence.title
                                                                     : QStringLiteral("Scheduled meeting");
    for (const CalendarAttendee& attendee : occurrence.attendees) {
        if (!attendee.declined)
            meeting.attendees.append(attendee.name && !attendee.name->isEmpty() ? *attendee.name
                                                                             : withoutMailto(attendee.address));
    }
    meeting.startsAt = occurrence.startsAt;
    meeting.endsAt = *occurrence.endsAt;
    meeting.videoURL = *link;
    return meeting;
}

QString MeetingCalendar::identifier(const QString& calendarID, const QString& eventID, const QDateTime& startsAt)
{
    // Shortest exact decimal, always with a fraction, as "1709290800.0".
    const double seconds = double(startsAt.toMSecsSinceEpoch()) / 1000.0;
    char digits[64];
    const auto written = std::to_chars(digits, digits + sizeof digits, seconds, std::chars_format::fixed);
    QString number = QString::fromLatin1(digits, int(written.ptr - digits));
    // Fixed format prints whole seconds without a point ("1709290800"), so ".0" is appended.
    if (!number.contains(QLatin1Char('.')))
        number += QStringLiteral(".0");
    // Calendar "work", event "e1" starting at 1709290800 s gives "work/e1:1709290800.0".
    return calendarID + QLatin1Char('/') + eventID + QLatin1Char(':') + number;
}
