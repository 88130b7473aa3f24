// The system calendar source over a scripted store in virtual time: what it delivers and
// when, and how one calendar occurrence becomes a meeting.
#include "LocalMeetingEngine/support/AwaitTask.h"
#include "Pelmor_Voice/CalendarStatusTexts.h"
#include "Pelmor_Voice/MeetingCalendar.h"
#include "Platform/fake/FakeCalendarStore.h"
#include "Platform/fake/FakeScheduler.h"

#include <gtest/gtest.h>

namespace {

// A fixed start, so that conversions in virtual time do not depend on the real clock.
const QDateTime kStart(QDate(2026, 1, 1), QTime(9, 1), Qt::UTC);

// Builds an occurrence that becomes a meeting as it stands: 30 minutes long, with a Meet link in
// the location and calendar "work". Each test changes one field to test one rule.
CalendarOccurrence callAt(const QDateTime& start, const QString& eventID = QStringLiteral("standup"))
{
    CalendarOccurrence occurrence;
    occurrence.calendarID = QStringLiteral("work");
    occurrence.eventID = eventID;
    occurrence.startsAt = start;
    occurrence.endsAt = start.addSecs(1800);
    occurrence.title = QStringLiteral("Standup");
    occurrence.location = QStringLiteral("https://meet.google.com/abc-defg-hij");
    return occurrence;
}

// One delivery as the coordinator sees it: "status:<text>" or "events:<count>".
class MeetingCalendarSource : public ::testing::Test {
protected:
    // The journal keeps the order in which statuses and lists arrive, so the tests can check that
    // a status always comes before its list.
    MeetingCalendarSource()
    {
        source.setOnStatus([this](const QString& status) { journal << QStringLiteral("status:") + status; });
        source.setOnEvents([this](const std::vector<CalendarMeeting>& meetings) {
            journal << QStringLiteral("events:%1").arg(meetings.size());
            lastMeetings = meetings;
        });
    }

    FakeScheduler scheduler;
    std::shared_ptr<FakeCalendarStore> store = std::make_shared<FakeCalendarStore>();
    // Declared after scheduler and store, so it is built from both and destroyed before either.
    MeetingCalendar source { store, scheduler };
    QStringList journal;
    std::vector<CalendarMeeting> lastMeetings;
};

TEST_F(MeetingCalendarSource, StartingTwiceMakesOneTimerOneSubscriptionAndOneRefresh)
{
    // Two start() calls before runPending must still add up to one timer, one watch and one fetch.
    store->snapshot().occurrences = { callAt(kStart) };
    source.start();
    source.start();
    scheduler.runPending();

    EXPECT_EQ(scheduler.pendingTimers(), 1);
    EXPECT_EQ(store->watchStarts(), 1);
    EXPECT_EQ(store->fetchCount(), 1);
    EXPECT_EQ(journal, QStringList({ QStringLiteral("status:") + CalendarStatusTexts::connected(), QStringLiteral("events:1") }));
    ASSERT_EQ(store->windows().size(), 1u);
    const QDateTime now = scheduler.clock().now();
    // The lookup window reaches from two minutes back (now minus 120 s) to one day ahead (now plus
    // 86400 s), so a meeting that has just begun still counts.
    EXPECT_EQ(store->windows()[0].from, now.addSecs(-120));
    EXPECT_EQ(store->windows()[0].to, now.addSecs(86400));
}

TEST_F(MeetingCalendarSource, RefreshesEveryTwentySecondsWhileStarted)
{
    source.start();
    scheduler.advance(60);
    // One fetch at start plus ticks at 20, 40 and 60 seconds gives 4.
    EXPECT_EQ(store->fetchCount(), 4);
    source.stop();
    scheduler.advance(60);
    EXPECT_EQ(store->fetchCount(), 4);
    // Stopping removes the periodic timer, so no further fetches come however far time advances.
    EXPECT_EQ(scheduler.pendingTimers(), 0);
}

TEST_F(MeetingCalendarSource, StoppingWhenStoppedDeliversAnEmptyListAndNoStatus)
{
    // Stopping a source that was never started still resets the store and delivers one empty list,
    // with no status and no fetch.
    source.stop();
    scheduler.runPending();
    EXPECT_EQ(journal, QStringList({ QStringLiteral("events:0") }));
    EXPECT_EQ(store->resets(), 1);
    EXPECT_EQ(store->fetchCount(), 0);
}

struct StoreState {
    const char* name;
    bool accessible;
    int calendarCount;
    QString status;

    friend void PrintTo(const StoreState& state, std::ostream* out) { *out << state.name; }
};

class MeetingCalendarStoreStates : public MeetingCalendarSource, public ::testing::WithParamInterface<StoreState> { };

// The status always comes first. The occurrence reaches the list only when the store reports
// connected; in the other states the list is empty.
TEST_P(MeetingCalendarStoreStates, SendTheirStatusBeforeTheList)
{
    // Designated initializers must follow the snapshot's member order.
    store->setSnapshot({ .accessible = GetParam().accessible,
                         .calendarCount = GetParam().calendarCount,
                         .occurrences = { callAt(kStart) },
                         .userAddresses = {} });
    source.start();
    scheduler.runPending();
    const int expectedEvents = GetParam().status == CalendarStatusTexts::connected() ? 1 : 0;
    EXPECT_EQ(journal, QStringList({ QStringLiteral("status:") + GetParam().status,
                                     QStringLiteral("events:%1").arg(expectedEvents) }));
}

INSTANTIATE_TEST_SUITE_P(
    Table, MeetingCalendarStoreStates,
    ::testing::Values(StoreState { "NoAccess", false, 1, CalendarStatusTexts::accessMissing() },
                      StoreState { "NoCalendars", true, 0, CalendarStatusTexts::noCalendars() },
                      StoreState { "Connected", true, 2, CalendarStatusTexts::connected() }),
    [](const ::testing::TestParamInfo<StoreState>& info) { return std::string(info.param.name); });

struct AccessCase {
    const char* name;
    CalendarStore::AccessAnswer answer;
    bool accessibleAfter;
    QStringList journal;

    friend void PrintTo(const AccessCase& example, std::ostream* out) { *out << example.name; }
};

class MeetingCalendarAccessRequests : public MeetingCalendarSource, public ::testing::WithParamInterface<AccessCase> { };

// A failed request reports notGranted and sends no list. Refused and granted requests report the
// status for the store's access state, followed by a list. Exactly one request goes to the store
// in every case.
TEST_P(MeetingCalendarAccessRequests, ReportTheirOutcome)
{
    store->setAccessAnswer(GetParam().answer);
    store->snapshot().accessible = GetParam().accessibleAfter;
    awaitTask(source.requestAccess());
    scheduler.runPending();
    EXPECT_EQ(store->accessRequests(), 1);
    EXPECT_EQ(journal, GetParam().journal);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MeetingCalendarAccessRequests,
    ::testing::Values(
        AccessCase { "Failed", CalendarStore::AccessAnswer::failed, false,
                     { QStringLiteral("status:") + CalendarStatusTexts::notGranted() } },
        AccessCase { "Refused", CalendarStore::AccessAnswer::refused, false,
                     { QStringLiteral("status:") + CalendarStatusTexts::accessMissing(), QStringLiteral("events:0") } },
        AccessCase { "Granted", CalendarStore::AccessAnswer::granted, true,
                     { QStringLiteral("status:") + CalendarStatusTexts::connected(), QStringLiteral("events:0") } }),
    [](const ::testing::TestParamInfo<AccessCase>& info) { return std::string(info.param.name); });

TEST_F(MeetingCalendarSource, ARefreshThatEndsAfterStopDeliversNothing)
{
    // Held fetches stay unanswered until releaseFetch, which lets a lookup end after a stop or a
    // restart.
    store->setHoldsFetches(true);
    store->snapshot().occurrences = { callAt(kStart) };
    source.start();
    source.stop();
    ASSERT_TRUE(store->releaseFetch());
    scheduler.runPending();
    // The only entry is the empty list from stop; the answer of the released fetch never reaches
    // the journal.
    EXPECT_EQ(journal, QStringList({ QStringLiteral("events:0") }));
}

TEST_F(MeetingCalendarSource, ARefreshThatEndsAfterARestartDeliversNothing)
{
    store->setHoldsFetches(true);
    source.start();
    source.stop();
    store->snapshot().occurrences = { callAt(kStart) };
    source.start();
    // One held fetch comes from the first run and one from the restarted run.
    ASSERT_EQ(store->heldFetches(), 2);
    // The snapshot is changed between releases so that each held fetch answers with different
    // contents, and the journal shows which answer got through.
    store->snapshot().occurrences = {};
    ASSERT_TRUE(store->releaseFetch()); // the stopped one: answers with no meetings, dropped
    store->snapshot().occurrences = { callAt(kStart) };
    ASSERT_TRUE(store->releaseFetch());
    scheduler.runPending();
    // The stop's empty list, then the connected status and the restarted run's single meeting.
    // Nothing comes from the fetch that belonged to the stopped run.
    EXPECT_EQ(journal, QStringList({ QStringLiteral("events:0"), QStringLiteral("status:") + CalendarStatusTexts::connected(),
                                     QStringLiteral("events:1") }));
}

TEST_F(MeetingCalendarSource, RefreshesAskedForWhileOneRunsFoldIntoOneMore)
{
    store->setHoldsFetches(true);
    source.start();
    for (int i = 0; i < 5; ++i) {
        source.refresh();
        store->emitChanged();
        scheduler.runPending();
    }
    // Five refreshes and five change notices while a lookup is held start no second fetch.
    EXPECT_EQ(store->fetchCount(), 1);
    ASSERT_TRUE(store->releaseFetch());
    scheduler.runPending();
    // The follow-up waits for the change spacing after the first lookup began.
    scheduler.advance(MeetingCalendar::changeSpacingSeconds);
    EXPECT_EQ(store->fetchCount(), 2);
    ASSERT_TRUE(store->releaseFetch());
    scheduler.advance(5);
    // All five requests were used up by that one follow-up, so nothing more is fetched.
    EXPECT_EQ(store->fetchCount(), 2);
}

TEST_F(MeetingCalendarSource, ABurstOfChangeNoticesCostsAtMostTwoLookups)
{
    source.start();
    scheduler.runPending();
    ASSERT_EQ(store->fetchCount(), 1);
    // Five quiet seconds come first, so the burst does not run into the spacing after the first
    // lookup.
    scheduler.advance(5);
    // Thirty notices 0.03 s apart, about 0.9 s in all.
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(store->emitChanged());
        scheduler.advance(0.03);
    }
    scheduler.advance(MeetingCalendar::changeSpacingSeconds);
    // The burst costs two lookups on top of the first, 3 in total, not thirty.
    EXPECT_EQ(store->fetchCount(), 3);
    // A single later change is looked up at once.
    scheduler.advance(5);
    store->emitChanged();
    scheduler.runPending();
    EXPECT_EQ(store->fetchCount(), 4);
}

TEST_F(MeetingCalendarSource, ChangeNoticesThatArriveAfterStopAreIgnored)
{
    source.start();
    scheduler.runPending();
    scheduler.advance(5);
    // A notice on its way to the main thread when the source stops.
    ASSERT_TRUE(store->emitChanged());
    source.stop();
    scheduler.advance(60);
    EXPECT_EQ(store->fetchCount(), 1);
    EXPECT_FALSE(store->isWatching());
    // Stopping ends the watch exactly once.
    EXPECT_EQ(store->watchStops(), 1);
}

// One occurrence against the user's addresses: a meeting, or none.
TEST(MeetingCalendarConversion, SkipsAllDayCancelledDeclinedAndOpenEndedEvents)
{
    // The user's addresses differ in case from the attendee addresses below, so matching ignores
    // case in both the local part and the domain.
    const QStringList me { QStringLiteral("me@example.com"), QStringLiteral("Me.Too@Example.com") };
    // Builds an otherwise valid meeting where Ann has accepted and the given address has declined.
    // Only a decline by one of the user's addresses should drop the meeting.
    auto declinedBy = [&](const QString& address) {
        CalendarOccurrence occurrence = callAt(kStart);
        occurrence.attendees = { { QStringLiteral("mailto:ann@example.com"), QStringLiteral("Ann"), false },
                                 { address, std::nullopt, true } };
        return occurrence;
    };
    CalendarOccurrence allDay = callAt(kStart);
    allDay.allDay = true;
    CalendarOccurrence cancelled = callAt(kStart);
    cancelled.cancelled = true;
    CalendarOccurrence openEnded = callAt(kStart);
    openEnded.endsAt.reset();
    CalendarOccurrence noLink = callAt(kStart);
    // A location with a plain web page link but no video-call link produces no meeting.
    noLink.location = QStringLiteral("Room 4, https://example.com/rooms/4");

    EXPECT_TRUE(MeetingCalendar::meeting(callAt(kStart), me));
    EXPECT_FALSE(MeetingCalendar::meeting(allDay, me));
    EXPECT_FALSE(MeetingCalendar::meeting(cancelled, me));
    EXPECT_FALSE(MeetingCalendar::meeting(openEnded, me));
    EXPECT_FALSE(MeetingCalendar::meeting(noLink, me));
    EXPECT_FALSE(MeetingCalendar::meeting(declinedBy(QStringLiteral("mailto:me@example.com")), me));
    EXPECT_FALSE(MeetingCalendar::meeting(declinedBy(QStringLiteral("MAILTO:ME.TOO@example.COM")), me));
    // A decline by someone else keeps the meeting.
    EXPECT_TRUE(MeetingCalendar::meeting(declinedBy(QStringLiteral("mailto:bob@example.com")), me));
}

TEST(MeetingCalendarConversion, ListsTheAttendeesWhoHaveNotDeclined)
{
    CalendarOccurrence occurrence = callAt(kStart);
    // Declined attendees (cy) are left out. Others show their name when it is not empty, and
    // otherwise their address without "mailto:". An empty name (di) falls back to the address just
    // like a missing one (bob).
    occurrence.attendees = { { QStringLiteral("mailto:ann@example.com"), QStringLiteral("Ann Lee"), false },
                             { QStringLiteral("mailto:bob@example.com"), std::nullopt, false },
                             { QStringLiteral("mailto:cy@example.com"), QStringLiteral("Cy"), true },
                             { QStringLiteral("mailto:di@example.com"), QString(), false } };
    // An empty address list means no decline can belong to the user.
    const std::optional<CalendarMeeting> meeting = MeetingCalendar::meeting(occurrence, {});
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->attendees, QStringList({ QStringLiteral("Ann Lee"), QStringLiteral("bob@example.com"),
                                                QStringLiteral("di@example.com") }));
}

TEST(MeetingCalendarConversion, TakesTheLinkFromUrlThenLocationThenNotes)
{
    CalendarOccurrence occurrence = callAt(kStart);
    // The url holds no video link and the location holds no link at all, so the link in the notes
    // is taken, query string included.
    occurrence.url = QStringLiteral("https://example.com/agenda");
    occurrence.location = QStringLiteral("Room 4");
    occurrence.notes = QStringLiteral("Join: https://us02web.zoom.us/j/123456?pwd=x");
    std::optional<CalendarMeeting> meeting = MeetingCalendar::meeting(occurrence, {});
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->videoURL, QUrl(QStringLiteral("https://us02web.zoom.us/j/123456?pwd=x")));

    // When url and location both hold video links, url wins.
    occurrence.url = QStringLiteral("https://teams.microsoft.com/l/meetup-join/1");
    occurrence.location = QStringLiteral("https://meet.google.com/abc-defg-hij");
    meeting = MeetingCalendar::meeting(occurrence, {});
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->videoURL.host(), QStringLiteral("teams.microsoft.com"));
}

TEST(MeetingCalendarConversion, AnEmptyTitleBecomesScheduledMeetingAndSpacesStay)
{
    CalendarOccurrence occurrence = callAt(kStart);
    occurrence.title = QString();
    // An empty title and a missing title both become "Scheduled meeting".
    EXPECT_EQ(MeetingCalendar::meeting(occurrence, {})->title, QStringLiteral("Scheduled meeting"));
    occurrence.title.reset();
    EXPECT_EQ(MeetingCalendar::meeting(occurrence, {})->title, QStringLiteral("Scheduled meeting"));
    occurrence.title = QStringLiteral("   ");
    // A title made only of spaces is kept as it is, not trimmed.
    EXPECT_EQ(MeetingCalendar::meeting(occurrence, {})->title, QStringLiteral("   "));
}

TEST(MeetingCalendarConversion, TheIdentifierNamesCalendarEventAndStart)
{
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1709290800, Qt::UTC);
    // The form is calendar/event:seconds.tenths. Adding 500 ms turns ".0" into ".5".
    EXPECT_EQ(MeetingCalendar::identifier(QStringLiteral("work"), QStringLiteral("abc@x"), start),
              QStringLiteral("work/abc@x:1709290800.0"));
    EXPECT_EQ(MeetingCalendar::identifier(QStringLiteral("work"), QStringLiteral("abc@x"), start.addMSecs(500)),
              QStringLiteral("work/abc@x:1709290800.5"));
    const std::optional<CalendarMeeting> meeting = MeetingCalendar::meeting(callAt(start), {});
    ASSERT_TRUE(meeting);
    // The meeting id is built from callAt's "work" calendar and "standup" event.
    EXPECT_EQ(meeting->id, QStringLiteral("work/standup:1709290800.0"));
    EXPECT_EQ(meeting->startsAt, start);
    EXPECT_EQ(meeting->endsAt, start.addSecs(1800));
}

} // namespace
