// The system calendar source over a real Evolution Data Server on a private session bus:
// iCalendar events written through libecal become meetings (or not), and changes arrive
// without waiting for the 20 s tick.
#include "Pelmor_Voice/CalendarStatusTexts.h"
#include "Pelmor_Voice/MeetingCalendar.h"
#include "Platform/QtScheduler.h"
#include "Platform/SystemClock.h"
#include "Platform/linux/EdsCalendarStore.h"
#include "support/PrivateCalendarService.h"
#include "support/TestEnvironment.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace {

// Formats a UTC moment in the iCalendar UTC form, for example 2026-01-01 09:01:00 UTC gives
// "20260101T090100Z". The 'Z' is literal text, so a non-UTC argument would be written out with the
// wrong meaning, and milliseconds are dropped.
QString utcStamp(const QDateTime& utc)
{
    return utc.toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
}

QDateTime wholeMinuteFromNow(int seconds)
{
    QDateTime now = QDateTime::currentDateTimeUtc().addSecs(seconds);
    now.setTime(QTime(now.time().hour(), now.time().minute()));
    return now;
}

// Runs a real MeetingCalendar over EdsCalendarStore, driven by a QtScheduler on the system clock,
// against one calendar service that all the tests share.
class MeetingCalendarOnEds : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A machine without Evolution Data Server skips these tests instead of failing them.
        if (!PrivateCalendarService::installed())
            GTEST_SKIP() << "Evolution Data Server is not installed (scripts/install-deps)";
        QString whyNot;
        // Returns null when the service cannot be brought up and puts the reason into whyNot,
        // which the assertion below prints.
        service = PrivateCalendarService::shared(&whyNot);
        ASSERT_NE(service, nullptr) << whyNot.toStdString();
        ASSERT_TRUE(service->setBuiltinCalendarEnabled(true));
        // The service is shared between tests, so events left behind by an earlier test would
        // otherwise show up in this test's lists.
        ASSERT_TRUE(service->removeAllEvents());
        // source is declared after scheduler, so C++ destroys it first and it never outlives the
        // scheduler it was given.
        source = std::make_unique<MeetingCalendar>(std::make_shared<EdsCalendarStore>(), scheduler);
        // Both callbacks capture this and only record what arrives, so the tests can inspect the
        // statuses, the delivery count and the latest list.
        source->setOnStatus([this](const QString& status) { statuses << status; });
        source->setOnEvents([this](const std::vector<CalendarMeeting>& meetings) {
            ++deliveries;
            lastMeetings = meetings;
        });
    }

    // Starts the source and waits for its first list.
    bool startAndWaitForFirstList()
    {
        source->start();
        // Succeeds on the first delivery of any list, including an empty one, or fails once the
        // 30000 limit has passed.
        return TestEnvironment::waitUntil([this] { return deliveries > 0; }, 30000);
    }

    // Returns the first meeting in the latest list with exactly this title, or null. The pointer
    // refers into lastMeetings and is no longer valid once the next delivery replaces that vector.
    const CalendarMeeting* meetingTitled(const QString& title) const
    {
        for (const CalendarMeeting& meeting : lastMeetings) {
            if (meeting.title == title)
                return &meeting;
        }
        return nullptr;
    }

    PrivateCalendarService* service = nullptr;
    QtScheduler scheduler { SystemClock::shared() };
    std::unique_ptr<MeetingCalendar> source;
    QStringList statuses;
    // Counts onEvents calls, empty lists included, so a test can tell "nothing delivered" apart
    // from "an empty list delivered".
    int deliveries = 0;
    std::vector<CalendarMeeting> lastMeetings;
};

// One iCalendar event and the meetings it becomes. "%START" and "%END" stand for the event's
// start and end in UTC an hour from now, "%SEOUL" for that start in Seoul time (UTC+9),
// "%TODAY" and "%TOMORROW" for dates, "%AGO" and "%AGOEND" for a start a minute ago and its end.
struct ConversionCase {
    const char* name;
    QString body;       // the event's properties besides UID, DTSTAMP, and DTSTART/DTEND when `timed`
    bool timed;         // add DTSTART and DTEND in UTC
    int meetings;       // how many it becomes
    QString title;      // of the first
    QString link;       // of the first
    QStringList attendees;

    // Lets googletest print only the case name when it reports this parameter.
    friend void PrintTo(const ConversionCase& example, std::ostream* out) { *out << example.name; }
};

class MeetingCalendarOnEdsConversion : public MeetingCalendarOnEds, public ::testing::WithParamInterface<ConversionCase> { };

TEST_P(MeetingCalendarOnEdsConversion, BecomesTheRightMeetings)
{
    const ConversionCase& example = GetParam();
    // One hour ahead keeps the event inside the source's look-ahead window. The whole minute keeps
    // the round trip through iCalendar exact.
    const QDateTime start = wholeMinuteFromNow(3600);
    ASSERT_TRUE(service->addMailIdentity(QStringLiteral("Me@Example.com")));
    QString body = example.body;
    // %AGOEND is replaced before %AGO because "%AGO" is a prefix of it; the other order would
    // leave "END" after the stamp. %AGOEND is now plus 1740 s, which is a minute ago plus 30
    // minutes. %SEOUL is start plus 9 hours without a 'Z', so together with TZID=Asia/Seoul it
    // names the same instant as start.
    body.replace(QStringLiteral("%START"), utcStamp(start))
        .replace(QStringLiteral("%END"), utcStamp(start.addSecs(1800)))
        .replace(QStringLiteral("%SEOUL"), start.addSecs(9 * 3600).toString(QStringLiteral("yyyyMMdd'T'HHmmss")))
        .replace(QStringLiteral("%TODAY"), start.date().toString(QStringLiteral("yyyyMMdd")))
        .replace(QStringLiteral("%TOMORROW"), start.date().addDays(1).toString(QStringLiteral("yyyyMMdd")))
        .replace(QStringLiteral("%AGOEND"), utcStamp(QDateTime::currentDateTimeUtc().addSecs(1740)))
        .replace(QStringLiteral("%AGO"), utcStamp(QDateTime::currentDateTimeUtc().addSecs(-60)));
    // Putting the case name in the UID gives every case its own event, and the id check below
    // relies on the "case-" prefix.
    QString event = QStringLiteral("BEGIN:VEVENT\r\nUID:case-%1@example.com\r\nDTSTAMP:20260101T000000Z\r\n")
                        .arg(QString::fromLatin1(example.name));
    // Untimed cases carry their own DTSTART and DTEND lines in the body: all-day, recurring, zoned
    // or missing an end.
    if (example.timed)
        event += QStringLiteral("DTSTART:%1\r\nDTEND:%2\r\n").arg(utcStamp(start), utcStamp(start.addSecs(1800)));
    // The body's last property has no line break of its own, so CRLF is added before END:VEVENT.
    event += body + QStringLiteral("\r\nEND:VEVENT");
    // An empty UID means the service did not store the event. The event text is printed so that a
    // rejected case can be read.
    ASSERT_FALSE(service->addEvent(event).isEmpty()) << event.toStdString();

    ASSERT_TRUE(startAndWaitForFirstList());
    ASSERT_EQ(int(lastMeetings.size()), example.meetings);
    // The connected status must come first even when the event produces no meeting.
    EXPECT_EQ(statuses.value(0), CalendarStatusTexts::connected());
    if (example.meetings == 0)
        return;
    const CalendarMeeting& first = lastMeetings.front();
    EXPECT_EQ(first.title, example.title);
    EXPECT_EQ(first.videoURL.toString(), example.link);
    EXPECT_EQ(first.attendees, example.attendees);
    // The id begins with the calendar, a slash and the event UID, which is the identifier form
    // checked in MeetingCalendarTests.
    EXPECT_TRUE(first.id.startsWith(PrivateCalendarService::builtinCalendarID() + QStringLiteral("/case-")));
    // Only the zoned case checks the start, to prove that Seoul local time plus TZID resolves to
    // the UTC start.
    if (QString::fromLatin1(example.name) == QLatin1String("SeoulTime")) {
        EXPECT_EQ(first.startsAt, start);
    }
    // The recurring case's two occurrences share a UID, so they may differ only in the start part
    // of their ids.
    if (example.meetings == 2) {
        EXPECT_NE(lastMeetings[0].id, lastMeetings[1].id);
    }
}

const QString kMeet = QStringLiteral("https://meet.google.com/abc-defg-hij");

// AllDay, Cancelled, DeclinedByMe and NoEnd produce no meeting. In OthersDeclined, bob is left out
// because he declined, Ann is shown by her CN, and cy by the bare address. In LinkInNotes, the
// agenda URL is skipped in favour of the video link in DESCRIPTION. DailyTwiceInTheWindow began 60
// s ago and ends in 29 minutes, so today's occurrence is still in the window, and tomorrow's falls
// 86340 s ahead, inside the day-long window.
INSTANTIATE_TEST_SUITE_P(
    Table, MeetingCalendarOnEdsConversion,
    ::testing::Values(
        ConversionCase { "AllDay",
                         QStringLiteral("DTSTART;VALUE=DATE:%TODAY\r\nDTEND;VALUE=DATE:%TOMORROW\r\nLOCATION:") + kMeet,
                         false, 0, {}, {}, {} },
        ConversionCase { "Cancelled", QStringLiteral("STATUS:CANCELLED\r\nLOCATION:") + kMeet, true, 0, {}, {}, {} },
        ConversionCase { "DeclinedByMe",
                         QStringLiteral("SUMMARY:Sync\r\nLOCATION:") + kMeet
                             + QStringLiteral("\r\nATTENDEE;PARTSTAT=DECLINED:mailto:me@EXAMPLE.com"),
                         true, 0, {}, {}, {} },
        ConversionCase { "OthersDeclined",
                         QStringLiteral("SUMMARY:Sync\r\nLOCATION:") + kMeet
                             + QStringLiteral("\r\nATTENDEE;CN=Ann;PARTSTAT=ACCEPTED:mailto:ann@example.com"
                                              "\r\nATTENDEE;PARTSTAT=DECLINED:mailto:bob@example.com"
                                              "\r\nATTENDEE;PARTSTAT=NEEDS-ACTION:mailto:cy@example.com"),
                         true, 1, QStringLiteral("Sync"), kMeet,
                         { QStringLiteral("Ann"), QStringLiteral("cy@example.com") } },
        ConversionCase { "LinkInNotes",
                         QStringLiteral("SUMMARY:Review\r\nURL:https://example.com/agenda\r\n"
                                        "DESCRIPTION:Join https://us02web.zoom.us/j/123456"),
                         true, 1, QStringLiteral("Review"), QStringLiteral("https://us02web.zoom.us/j/123456"), {} },
        // A title of spaces alone does not survive iCalendar parsing (trailing blanks are
        // dropped), so it is a case of the conversion over records only.
        ConversionCase { "EmptySummary", QStringLiteral("SUMMARY:\r\nLOCATION:") + kMeet, true, 1,
                         QStringLiteral("Scheduled meeting"), kMeet, {} },
        ConversionCase { "DailyTwiceInTheWindow",
                         QStringLiteral("SUMMARY:Daily\r\nDTSTART:%AGO\r\nDTEND:%AGOEND\r\nRRULE:FREQ=DAILY\r\nLOCATION:")
                             + kMeet,
                         false, 2, QStringLiteral("Daily"), kMeet, {} },
        ConversionCase { "SeoulTime",
                         QStringLiteral("SUMMARY:Seoul\r\nDTSTART;TZID=Asia/Seoul:%SEOUL\r\nDURATION:PT30M\r\nLOCATION:")
                             + kMeet,
                         false, 1, QStringLiteral("Seoul"), kMeet, {} },
        ConversionCase { "NoEnd", QStringLiteral("SUMMARY:Open\r\nDTSTART:%START\r\nLOCATION:") + kMeet, false, 0, {}, {},
                         {} }),
    [](const ::testing::TestParamInfo<ConversionCase>& info) { return std::string(info.param.name); });

TEST_F(MeetingCalendarOnEds, ANewEventArrivesThroughTheChangeNoticeAndARemovedOneGoes)
{
    // The calendar was emptied in SetUp, so the first list must be empty.
    ASSERT_TRUE(startAndWaitForFirstList());
    EXPECT_TRUE(lastMeetings.empty());
    // Well within the first 20 s tick: what arrives came through the change notice.
    QElapsedTimer elapsed;
    // Timing starts before the add, so the checks below measure from the change itself.
    elapsed.start();
    // A minute ahead puts the event well inside the window.
    const QDateTime start = wholeMinuteFromNow(60);
    const QString uid = service->addEvent(
        QStringLiteral("BEGIN:VEVENT\r\nUID:arrives\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:%1\r\nDTEND:%2\r\n"
                       "SUMMARY:Design review\r\nLOCATION:https://meet.google.com/abc-defg-hij\r\nEND:VEVENT")
            .arg(utcStamp(start), utcStamp(start.addSecs(1800))));
    ASSERT_FALSE(uid.isEmpty());
    // meetingTitled's pointer converts to bool, so the wait ends as soon as the new meeting
    // appears in a delivered list.
    EXPECT_TRUE(TestEnvironment::waitUntil([this] { return meetingTitled(QStringLiteral("Design review")); }, 15000));
    EXPECT_LT(elapsed.elapsed(), 15000);

    ASSERT_TRUE(service->removeEvent(uid));
    EXPECT_TRUE(TestEnvironment::waitUntil([this] { return lastMeetings.empty(); }, 15000));
    // The removal must also be seen in less than one refresh interval counted from the add, so the
    // two changes cannot have been picked up by waiting for the periodic timer.
    EXPECT_LT(elapsed.elapsed(), MeetingCalendar::refreshIntervalSeconds * 1000);
}

TEST_F(MeetingCalendarOnEds, RefreshesAskedForDuringALookupMakeOneMore)
{
    // start() begins a lookup at once, so every refresh() after it is asked for while that lookup
    // is still running.
    source->start();
    for (int i = 0; i < 10; ++i)
        source->refresh();
    ASSERT_TRUE(TestEnvironment::waitUntil([this] { return deliveries >= 2; }, 30000));
    // Nothing further is on its way.
    TestEnvironment::waitUntil([] { return false; }, 1500);
    // Ten requests during one lookup fold into exactly one follow-up: two lookups and two
    // deliveries in all.
    EXPECT_EQ(source->refreshCount(), 2);
    EXPECT_EQ(deliveries, 2);
}

TEST_F(MeetingCalendarOnEds, StoppingWhileALookupRunsKeepsTheSourceSilent)
{
    const QDateTime start = wholeMinuteFromNow(60);
    ASSERT_FALSE(service
                     ->addEvent(QStringLiteral("BEGIN:VEVENT\r\nUID:silent\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:%1\r\n"
                                               "DTEND:%2\r\nLOCATION:https://meet.google.com/abc-defg-hij\r\nEND:VEVENT")
                                    .arg(utcStamp(start), utcStamp(start.addSecs(1800))))
                     .isEmpty());
    // Stop comes right after start, while the first lookup, which would find the "silent" event,
    // is still running.
    source->start();
    source->stop();
    // The one delivery has already happened by the time stop() returns. It is the empty list that
    // stopping sends.
    ASSERT_EQ(deliveries, 1);
    TestEnvironment::waitUntil([] { return false; }, 2000);
    EXPECT_EQ(deliveries, 1);
    // No meeting and no status means the lookup that finished after stop was dropped completely.
    EXPECT_TRUE(lastMeetings.empty());
    EXPECT_TRUE(statuses.isEmpty());
}

} // namespace
