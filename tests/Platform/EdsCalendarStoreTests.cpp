// The desktop calendar store against a real Evolution Data Server on a private session
// bus, with events written into its built-in local calendar through libecal.
#include "Platform/linux/EdsCalendarStore.h"
#include "support/PrivateCalendarService.h"
#include "support/TestEnvironment.h"


#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

// Upper bound on each asynchronous answer from the store; fetchNow and the access tests wait this
// long, then record a failure instead of hanging the suite.
constexpr auto kAnswerWait = std::chrono::seconds(30);

// "20260101T090000" in the zone `offsetSeconds` east of UTC.
QString localStamp(const QDateTime& utc, int offsetSeconds)
{
    // Shifting the UTC instant by the offset and formatting without a trailing Z gives the
    // wall-clock time in that zone. For example, 00:00 UTC with 9 * 3600 gives 09:00. The event
    // text pairs this with a TZID, so the store must convert it back to the same instant.
    return utc.addSecs(offsetSeconds).toString(QStringLiteral("yyyyMMdd'T'HHmmss"));
}

// The trailing Z marks the stamp as UTC, so events written with it need no zone lookup.
QString utcStamp(const QDateTime& utc)
{
    return utc.toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
}

// The next whole minute, so the event's instants are whole seconds.
QDateTime wholeMinuteFromNow(int seconds)
{
    // setTime with only hour and minute sets seconds and milliseconds to zero. For example,
    // 10:17:42.5 becomes 10:17:00, so the result compares exactly with instants read back from
    // iCalendar text, which holds whole seconds.
    QDateTime now = QDateTime::currentDateTimeUtc().addSecs(seconds);
    now.setTime(QTime(now.time().hour(), now.time().minute()));
    return now;
}

// Turns the store's callback-style fetch into a blocking call. The promise is held through a
// shared_ptr captured by value, so it stays alive even if the callback fires after this function
// has returned on timeout.
CalendarStore::Snapshot fetchNow(CalendarStore& store, const QDateTime& from, const QDateTime& to)
{
    auto answer = std::make_shared<std::promise<CalendarStore::Snapshot>>();
    std::future<CalendarStore::Snapshot> answered = answer->get_future();
    store.fetch(from, to, [answer](CalendarStore::Snapshot snapshot) { answer->set_value(std::move(snapshot)); });
    // On timeout the test is marked failed but carries on with an empty Snapshot, so the caller's
    // later checks fail on missing data instead of blocking.
    if (answered.wait_for(kAnswerWait) != std::future_status::ready) {
        ADD_FAILURE() << "the store did not answer in time";
        return {};
    }
    return answered.get();
}

// Linear search that returns a pointer into snapshot.occurrences. The pointer is valid only while
// that snapshot lives, and when an event has several occurrences the first one in list order is
// returned.
const CalendarOccurrence* find(const CalendarStore::Snapshot& snapshot, const QString& eventID)
{
    for (const CalendarOccurrence& occurrence : snapshot.occurrences) {
        if (occurrence.eventID == eventID)
            return &occurrence;
    }
    return nullptr;
}

// Each test starts with the shared service's built-in calendar turned on and emptied, whatever an
// earlier test left behind. The test is skipped when the service is not installed.
class EdsCalendarStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!PrivateCalendarService::installed())
            GTEST_SKIP() << "Evolution Data Server is not installed (scripts/install-deps)";
        QString whyNot;
        service = PrivateCalendarService::shared(&whyNot);
        // whyNot carries the reason the shared service could not be started into the failure
        // message.
        ASSERT_NE(service, nullptr) << whyNot.toStdString();
        ASSERT_TRUE(service->setBuiltinCalendarEnabled(true));
        ASSERT_TRUE(service->removeAllEvents());
    }

    PrivateCalendarService* service = nullptr;
    // As a fixture member, the store is built before SetUp runs, so it exists even in a skipped
    // test.
    EdsCalendarStore store;
};

TEST_F(EdsCalendarStoreTest, ReadsAnEventWithItsZoneResolvedTextsAndAttendees)
{
    const QDateTime start = wholeMinuteFromNow(3600);
    // The times are written as Asia/Seoul wall-clock time, nine hours ahead of UTC, so the store
    // has to resolve the TZID. The first attendee has a CN and is ACCEPTED; the second has no CN
    // and is DECLINED, so both the name and the declined flag are covered.
    const QString uid = service->addEvent(QStringLiteral("BEGIN:VEVENT\r\n"
                                                         "UID:planning-1@example.com\r\n"
                                                         "DTSTAMP:20260101T000000Z\r\n"
                                                         "DTSTART;TZID=Asia/Seoul:%1\r\n"
                                                         "DTEND;TZID=Asia/Seoul:%2\r\n"
                                                         "SUMMARY:Planning\r\n"
                                                         "LOCATION:Room 4\r\n"
                                                         "DESCRIPTION:Agenda first\r\n"
                                                         "URL:https://example.com/agenda\r\n"
                                                         "ATTENDEE;CN=Ann Lee;PARTSTAT=ACCEPTED:mailto:ann@example.com\r\n"
                                                         "ATTENDEE;PARTSTAT=DECLINED:mailto:bob@example.com\r\n"
                                                         "END:VEVENT")
                                              .arg(localStamp(start, 9 * 3600), localStamp(start.addSecs(1800), 9 * 3600)));
    // addEvent answers with the UID the calendar stored; equality shows it kept the UID given in
    // the text.
    ASSERT_EQ(uid, QStringLiteral("planning-1@example.com"));

    const CalendarStore::Snapshot snapshot = fetchNow(store, start.addSecs(-7200), start.addSecs(7200));
    EXPECT_TRUE(snapshot.accessible);
    EXPECT_GE(snapshot.calendarCount, 1);
    const CalendarOccurrence* event = find(snapshot, uid);
    ASSERT_NE(event, nullptr);
    // The built-in calendar's ID, since SetUp enabled that calendar and this event was written
    // there.
    EXPECT_EQ(event->calendarID, PrivateCalendarService::builtinCalendarID());
    // Equal to the UTC start only if the nine-hour shift added by localStamp was undone through
    // the TZID.
    EXPECT_EQ(event->startsAt, start);
    EXPECT_EQ(event->endsAt, start.addSecs(1800));
    EXPECT_FALSE(event->allDay);
    EXPECT_FALSE(event->cancelled);
    EXPECT_EQ(event->title, QStringLiteral("Planning"));
    EXPECT_EQ(event->location, QStringLiteral("Room 4"));
    EXPECT_EQ(event->notes, QStringLiteral("Agenda first"));
    EXPECT_EQ(event->url, QStringLiteral("https://example.com/agenda"));
    ASSERT_EQ(event->attendees.size(), 2u);
    // The third field is false for ACCEPTED and true for DECLINED. A missing CN gives nullopt
    // rather than an empty name, and attendees keep their order from the text.
    EXPECT_EQ(event->attendees[0], (CalendarAttendee { QStringLiteral("mailto:ann@example.com"), QStringLiteral("Ann Lee"), false }));
    EXPECT_EQ(event->attendees[1], (CalendarAttendee { QStringLiteral("mailto:bob@example.com"), std::nullopt, true }));
}

TEST_F(EdsCalendarStoreTest, ExpandsARepeatingEventAndLeavesOutEventsOutsideTheWindow)
{
    const QDateTime start = wholeMinuteFromNow(3600);
    // A weekly rule with no end, given a DURATION instead of a DTEND.
    ASSERT_FALSE(service
                     ->addEvent(QStringLiteral("BEGIN:VEVENT\r\nUID:weekly@example.com\r\nDTSTAMP:20260101T000000Z\r\n"
                                               "DTSTART:%1\r\nDURATION:PT30M\r\nRRULE:FREQ=WEEKLY\r\nSUMMARY:Weekly\r\n"
                                               "END:VEVENT")
                                    .arg(utcStamp(start)))
                     .isEmpty());
    // A one-off event 30 days ahead, far outside the fetched window.
    ASSERT_FALSE(service
                     ->addEvent(QStringLiteral("BEGIN:VEVENT\r\nUID:later@example.com\r\nDTSTAMP:20260101T000000Z\r\n"
                                               "DTSTART:%1\r\nDTEND:%2\r\nSUMMARY:Later\r\nEND:VEVENT")
                                    .arg(utcStamp(start.addDays(30)), utcStamp(start.addDays(30).addSecs(600))))
                     .isEmpty());

    // The window runs from a minute before start to eight days after it, so it holds exactly two
    // weekly occurrences: start and start + 7 days. The +14 day occurrence and the 30-day event
    // fall outside.
    const CalendarStore::Snapshot snapshot = fetchNow(store, start.addSecs(-60), start.addDays(8));
    QList<QDateTime> starts;
    for (const CalendarOccurrence& occurrence : snapshot.occurrences) {
        EXPECT_EQ(occurrence.eventID, QStringLiteral("weekly@example.com"));
        // Every expanded occurrence keeps the 30-minute DURATION, which is 1800 seconds.
        EXPECT_EQ(occurrence.endsAt, occurrence.startsAt.addSecs(1800));
        starts.append(occurrence.startsAt);
    }
    // Sorted because the test does not rely on the order the store lists occurrences in.
    std::sort(starts.begin(), starts.end());
    EXPECT_EQ(starts, QList<QDateTime>({ start, start.addDays(7) }));
}

TEST_F(EdsCalendarStoreTest, MarksAllDayCancelledAndOpenEndedEvents)
{
    const QDateTime start = wholeMinuteFromNow(3600);
    // The all-day event spans this UTC date and the next; its DTEND date is exclusive, two days
    // on.
    const QDate today = QDateTime::currentDateTimeUtc().date();
    ASSERT_TRUE(service->addEvents(
        { QStringLiteral("BEGIN:VEVENT\r\nUID:allday\r\nDTSTAMP:20260101T000000Z\r\nDTSTART;VALUE=DATE:%1\r\n"
                         "DTEND;VALUE=DATE:%2\r\nSUMMARY:Offsite\r\nEND:VEVENT")
              .arg(today.toString(QStringLiteral("yyyyMMdd")), today.addDays(2).toString(QStringLiteral("yyyyMMdd"))),
          QStringLiteral("BEGIN:VEVENT\r\nUID:cancelled\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:%1\r\nDTEND:%2\r\n"
                         "STATUS:CANCELLED\r\nEND:VEVENT")
              .arg(utcStamp(start), utcStamp(start.addSecs(600))),
          QStringLiteral("BEGIN:VEVENT\r\nUID:open\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:%1\r\nEND:VEVENT")
              .arg(utcStamp(start)) }));

    const CalendarStore::Snapshot snapshot = fetchNow(store, start.addSecs(-600), start.addSecs(600));
    const CalendarOccurrence* allDay = find(snapshot, QStringLiteral("allday"));
    const CalendarOccurrence* cancelled = find(snapshot, QStringLiteral("cancelled"));
    const CalendarOccurrence* open = find(snapshot, QStringLiteral("open"));
    // A cancelled event is still listed in the snapshot; it is only marked.
    ASSERT_TRUE(allDay && cancelled && open);
    EXPECT_TRUE(allDay->allDay);
    EXPECT_FALSE(cancelled->allDay);
    EXPECT_TRUE(cancelled->cancelled);
    EXPECT_FALSE(open->cancelled);
    EXPECT_EQ(open->startsAt, start);
    // With no DTEND the end stays empty rather than being set to the start.
    EXPECT_FALSE(open->endsAt.has_value());
    // A missing SUMMARY gives no title at all rather than an empty string.
    EXPECT_FALSE(open->title.has_value());
}

TEST_F(EdsCalendarStoreTest, TheUsersAddressesIncludeTheMailIdentities)
{
    ASSERT_TRUE(service->addMailIdentity(QStringLiteral("Pat.Doe@Example.org")));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The identity may reach the store only after a while, so full fetches are repeated for up to
    // 20 s. The mixed-case spelling must come back unchanged.
    EXPECT_TRUE(TestEnvironment::waitUntil(
        [&] { return fetchNow(store, now, now.addSecs(60)).userAddresses.contains(QStringLiteral("Pat.Doe@Example.org")); },
        20000));
}

TEST_F(EdsCalendarStoreTest, ATurnedOffCalendarIsNeitherCountedNorRead)
{
    const QDateTime start = wholeMinuteFromNow(3600);
    ASSERT_FALSE(service
                     ->addEvent(QStringLiteral("BEGIN:VEVENT\r\nUID:hidden\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:%1\r\n"
                                               "DTEND:%2\r\nEND:VEVENT")
                                    .arg(utcStamp(start), utcStamp(start.addSecs(600))))
                     .isEmpty());
    // Shows the event is readable while its calendar is on, and fixes the calendar count to
    // compare against.
    const CalendarStore::Snapshot before = fetchNow(store, start.addSecs(-60), start.addSecs(60));
    ASSERT_NE(find(before, QStringLiteral("hidden")), nullptr);

    ASSERT_TRUE(service->setBuiltinCalendarEnabled(false));
    CalendarStore::Snapshot after;
    // Turning a calendar off takes effect in the store after a delay, so fetches repeat until
    // exactly one calendar fewer is counted.
    EXPECT_TRUE(TestEnvironment::waitUntil(
        [&] {
            after = fetchNow(store, start.addSecs(-60), start.addSecs(60));
            return after.calendarCount == before.calendarCount - 1;
        },
        20000));
    EXPECT_EQ(find(after, QStringLiteral("hidden")), nullptr);
    // Turns the shared calendar back on; EXPECT rather than ASSERT, so a failure here is recorded
    // without cutting the test short.
    EXPECT_TRUE(service->setBuiltinCalendarEnabled(true));
}

TEST_F(EdsCalendarStoreTest, NoticesAddedAndRemovedEventsOnlyWhileWatching)
{
    // Atomic because the change callback may run on a thread other than the test's while the test
    // reads the count.
    std::atomic<int> notices = 0;
    store.setOnChanged([&notices] { ++notices; });
    const QDateTime now = QDateTime::currentDateTimeUtc();
    fetchNow(store, now, now.addSecs(60));
    store.startWatching();
    // The view is open once a call queued after it has been answered.
    fetchNow(store, now, now.addSecs(60));

    const QString uid = service->addEvent(
        QStringLiteral("BEGIN:VEVENT\r\nUID:noticed\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:%1\r\nDTEND:%2\r\nEND:VEVENT")
            .arg(utcStamp(now.addSecs(3600)), utcStamp(now.addSecs(4200))));
    ASSERT_FALSE(uid.isEmpty());
    // Any notice at all counts, since one write may produce more than one.
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return notices > 0; }, 10000));

    // The removal is checked by a rise over this count, because adding may already have produced
    // several notices.
    const int afterAdding = notices;
    ASSERT_TRUE(service->removeEvent(uid));
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return notices > afterAdding; }, 10000));

    store.stopWatching();
    // The fetch is queued after stopWatching, so once it is answered the stop has taken effect
    // before the baseline is read.
    fetchNow(store, now, now.addSecs(60));
    const int afterStopping = notices;
    ASSERT_FALSE(service->addEvent(QStringLiteral("BEGIN:VEVENT\r\nUID:unnoticed\r\nDTSTAMP:20260101T000000Z\r\n"
                                                  "DTSTART:%1\r\nDTEND:%2\r\nEND:VEVENT")
                                       .arg(utcStamp(now.addSecs(3600)), utcStamp(now.addSecs(4200))))
                     .isEmpty());
    // A round trip through the worker after the write: a notice would have come by now.
    fetchNow(store, now, now.addSecs(60));
    // Extra time for any notice still in flight before the count is compared.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(notices, afterStopping);
    // Clears the callback before `notices` goes out of scope; the store is a fixture member that
    // outlives this body, so a late notice could otherwise write to a dead local.
    store.setOnChanged({});
}

TEST_F(EdsCalendarStoreTest, AnAccessRequestReachesTheRegistry)
{
    auto answer = std::make_shared<std::promise<CalendarStore::AccessAnswer>>();
    std::future<CalendarStore::AccessAnswer> answered = answer->get_future();
    store.requestAccess([answer](CalendarStore::AccessAnswer value) { answer->set_value(value); });
    ASSERT_EQ(answered.wait_for(kAnswerWait), std::future_status::ready);
    // Against the private service the registry grants access.
    EXPECT_EQ(answered.get(), CalendarStore::AccessAnswer::granted);
}

// Without a calendar service on the session bus: nothing is accessible and an access
// request fails, both in good time.
TEST(EdsCalendarStoreWithoutService, AnswersNotAccessibleAndFailsTheRequest)
{
    // Once the private service has started, this process already talks to its bus, so the check
    // below would not show a missing service.
    if (PrivateCalendarService::started())
        GTEST_SKIP() << "this process's session bus is the private calendar service's (run the test alone)";
    // Points the session bus at a socket path that does not exist, before the store is built, so
    // the store cannot reach any calendar service.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/pv-no-session-bus");
    EdsCalendarStore store;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The store must answer within kAnswerWait with an inaccessible, empty snapshot rather than
    // hang on the missing bus.
    const CalendarStore::Snapshot snapshot = fetchNow(store, now, now.addSecs(60));
    EXPECT_FALSE(snapshot.accessible);
    EXPECT_EQ(snapshot.calendarCount, 0);
    EXPECT_TRUE(snapshot.occurrences.empty());

    auto answer = std::make_shared<std::promise<CalendarStore::AccessAnswer>>();
    std::future<CalendarStore::AccessAnswer> answered = answer->get_future();
    store.requestAccess([answer](CalendarStore::AccessAnswer value) { answer->set_value(value); });
    ASSERT_EQ(answered.wait_for(kAnswerWait), std::future_status::ready);
    // With no service the request answers failed, not granted.
    EXPECT_EQ(answered.get(), CalendarStore::AccessAnswer::failed);
}

} // namespace
