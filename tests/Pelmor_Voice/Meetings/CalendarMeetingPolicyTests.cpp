/*
 * Tests how CalendarMeetingPolicy picks the calendar meeting to offer, how CalendarMeeting builds
 * its key, and how meetingLink pulls a join link out of free text. Policy cases place meetings at
 * millisecond offsets from one fixed instant, so each offset reads directly as before or after the
 * moment of choice. The policy keeps state between calls: dismiss records a key, next skips
 * meetings that share a recorded key and drops entries whose meeting has ended. The tests read
 * that state through the public dismissed member.
 */
#include "Pelmor_Voice/CalendarMeeting.h"
#include "Pelmor_Voice/CalendarMeetingPolicy.h"
#include "Pelmor_Voice/MeetingLink.h"

#include <gtest/gtest.h>

namespace {

const QDateTime now = QDateTime::fromString(QStringLiteral("2026-03-02T10:00:00.000Z"), Qt::ISODateWithMs);

// Uses the id for both of the first two fields and leaves the third empty. The links are identical
// unless a test passes its own, so keys differ only where a test needs them to.
CalendarMeeting meeting(const QString& id, qint64 startOffsetMs, qint64 endOffsetMs,
                        const QString& link = QStringLiteral("https://zoom.us/j/1"))
{
    return CalendarMeeting{id, id, {}, now.addMSecs(startOffsetMs), now.addMSecs(endOffsetMs), QUrl(link)};
}

// The policy is passed by reference, so dismissals and pruning carry over from one call to the
// next.
std::optional<QString> chosenID(CalendarMeetingPolicy& policy, const std::vector<CalendarMeeting>& meetings,
                                const QDateTime& at = now)
{
    const std::optional<CalendarMeeting> chosen = policy.next(meetings, at);
    return chosen ? std::optional<QString>(chosen->id) : std::nullopt;
}

} // namespace

TEST(CalendarMeetingPolicy, TheStartWindowIsInclusiveToTheMillisecondAndTheEndMustBeLater)
{
    struct Case {
        qint64 startMs;
        qint64 endMs;
        bool chosen;
    };
    // The rows probe both edges of the start window and the end edge. A start 120000 ms ahead or
    // behind is taken, while 120001 ahead or 121000 behind is not. An end equal to now is
    // rejected, and an end 1 ms later is accepted.
    const Case cases[] = {
        {120'000, 3'600'000, true},    // starts in exactly two minutes
        {120'001, 3'600'000, false},   // one millisecond later
        {-120'000, 3'600'000, true},   // started exactly two minutes ago
        {-121'000, 3'600'000, false},  // 121 s ago
        {-60'000, 0, false},           // ends now
        {-60'000, 1, true},            // ends a millisecond from now
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.startMs << " " << c.endMs);
        CalendarMeetingPolicy policy;
        EXPECT_EQ(chosenID(policy, {meeting("m", c.startMs, c.endMs)}).has_value(), c.chosen);
    }
}

TEST(CalendarMeetingPolicy, EarliestStartWinsAndEqualStartsKeepListOrder)
{
    CalendarMeetingPolicy policy;
    // too-early starts ten minutes ahead, outside the window, so it never competes. late is
    // eligible, but it starts 60 s after the tied pair.
    const std::vector<CalendarMeeting> meetings{
        meeting("late", 60'000, 3'600'000, "https://zoom.us/j/1"),
        meeting("first-of-equals", 0, 3'600'000, "https://zoom.us/j/2"),
        meeting("second-of-equals", 0, 3'600'000, "https://zoom.us/j/3"),
        meeting("too-early", 600'000, 3'600'000, "https://zoom.us/j/4"),
    };
    EXPECT_EQ(chosenID(policy, meetings), "first-of-equals");
    // Only the first three, reversed. With starts still tied, list position decides the winner.
    std::vector<CalendarMeeting> reversed{meetings[2], meetings[1], meetings[0]};
    EXPECT_EQ(chosenID(policy, reversed), "second-of-equals");
}

TEST(CalendarMeetingPolicy, ADismissalHidesTheMeetingUntilItsEndThenGoes)
{
    CalendarMeetingPolicy policy;
    const CalendarMeeting dismissed = meeting("a", 0, 100'000, "https://zoom.us/j/1");
    // Another source's record of the same call at the same start second shares its key.
    CalendarMeeting sameCall = meeting("b-from-google", 0, 100'000, "https://zoom.us/j/1?pwd=other");
    const CalendarMeeting other = meeting("other", 30'000, 200'000, "https://zoom.us/j/2");
    // sameCall differs from the dismissed meeting only by id and link query. The key ignores the
    // query, so this one dismissal hides both records, and other, starting 30 s ahead, wins.
    policy.dismiss(dismissed);

    EXPECT_EQ(chosenID(policy, {dismissed, sameCall, other}), "other");
    // At 99999 ms the dismissed call still has 1 ms left. other started 69999 ms earlier, which is
    // still inside the window.
    EXPECT_EQ(chosenID(policy, {dismissed, sameCall, other}, now.addMSecs(99'999)), "other");
    EXPECT_TRUE(policy.dismissed.contains(dismissed.key()));
    // The first choice at or after its end forgets the entry.
    EXPECT_EQ(chosenID(policy, {other}, now.addMSecs(100'000)), "other");
    // The entry is pruned even though a is absent from the list, so pruning depends on the
    // recorded end.
    EXPECT_FALSE(policy.dismissed.contains(dismissed.key()));
}

TEST(CalendarMeetingPolicy, AnEmptyListYieldsNothingAndStillPrunes)
{
    CalendarMeetingPolicy policy;
    // gone ended 1 ms before now, and later uses its own link so the two keys differ.
    policy.dismiss(meeting("gone", -600'000, -1));
    policy.dismiss(meeting("later", 0, 100'000, "https://zoom.us/j/2"));
    EXPECT_FALSE(chosenID(policy, {}));
    EXPECT_EQ(policy.dismissed.size(), 1);
    EXPECT_TRUE(policy.dismissed.contains(meeting("later", 0, 100'000, "https://zoom.us/j/2").key()));
}

TEST(CalendarMeetingKey, HostPathAndStartSecondMakeTheKey)
{
    const QDateTime start = QDateTime::fromString(QStringLiteral("2024-05-01T10:00:00.900Z"), Qt::ISODateWithMs);
    struct Case {
        QString link;
        QDateTime startsAt;
        QString key;
    };
    // A key is the lowercased host and path, decoded and without query or fragment, then a colon,
    // then the start in whole epoch seconds. The seconds truncate toward zero: -1500 ms gives -1,
    // not -2.
    const Case cases[] = {
        {"https://Zoom.US/j/1?pwd=a", start, "zoom.us/j/1:1714557600"},
        {"https://zoom.us/j/1?pwd=b#x", start.addMSecs(99), "zoom.us/j/1:1714557600"},      // query, fragment, same second
        {"https://zoom.us/j/caf%C3%A9%20room", start, "zoom.us/j/café room:1714557600"},    // decoded path
        {"https://zoom.us/j/1", QDateTime::fromString("1969-12-31T23:59:59.000Z", Qt::ISODateWithMs), "zoom.us/j/1:-1"},
        {"https://zoom.us/j/1", QDateTime::fromString("1969-12-31T23:59:58.500Z", Qt::ISODateWithMs), "zoom.us/j/1:-1"},
        {"https://zoom.us/j/1", QDateTime::fromString("1969-12-31T23:59:58.000Z", Qt::ISODateWithMs), "zoom.us/j/1:-2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link.toStdString());
        const CalendarMeeting m{"id", "t", {}, c.startsAt, c.startsAt.addSecs(3600), QUrl(c.link)};
        EXPECT_EQ(m.key(), c.key);
    }
    const CalendarMeeting a{"one", "A", {"x"}, start, start.addSecs(60), QUrl("https://zoom.us/j/1?pwd=a")};
    const CalendarMeeting b{"two", "B", {}, start.addMSecs(50), start.addSecs(7200), QUrl("https://zoom.us/j/1?pwd=b")};
    // a and b differ in every field except the link host, the path and the start second. They
    // share a key, but operator== still tells them apart.
    EXPECT_EQ(a.key(), b.key());
    EXPECT_FALSE(a == b);
}

TEST(MeetingLinkFinder, TakesTheFirstQualifyingLinkInTextOrder)
{
    struct Case {
        QString text;
        QString link; // empty: none
    };
    // The first qualifying link in text order wins. It needs a lowercase https scheme, a meeting
    // host or a subdomain of one, and a path beyond a bare slash. Trailing dots, brackets and HTML
    // quoting are cut off.
    const Case cases[] = {
        {"http://zoom.us/j/1 then https://zoom.us/j/2", "https://zoom.us/j/2"},
        {"HTTPS://zoom.us/j/1 then https://zoom.us/j/2", "https://zoom.us/j/2"},
        {"https://xzoom.us/j/1 https://meet.google.com/abc-defg-hij", "https://meet.google.com/abc-defg-hij"},
        {"https://zoom.us/ https://zoom.us https://teams.microsoft.com/l/meetup-join/1",
         "https://teams.microsoft.com/l/meetup-join/1"},
        {"https://sub.zoom.us/j/99", "https://sub.zoom.us/j/99"},
        {"<a href=\"https://zoom.us/j/5?pwd=x\">Join</a>", "https://zoom.us/j/5?pwd=x"},
        {"Join at https://zoom.us/j/6.", "https://zoom.us/j/6"},
        {"(https://zoom.us/j/7)", "https://zoom.us/j/7"},
        {"회의 링크: https://meet.google.com/kor-ean-abc 입니다", "https://meet.google.com/kor-ean-abc"},
        {"회의 <https://zoom.com/j/8> 참석", "https://zoom.com/j/8"},
        {"https://webex.com/meet/a https://zoom.us/j/1", "https://webex.com/meet/a"},
        {"https://teams.live.com/meet/1 https://facetime.apple.com/join#v=1", "https://teams.live.com/meet/1"},
        {"http://zoom.us/j/1 http://meet.google.com/x", ""},
        {"no links here", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const std::optional<QUrl> link = meetingLink(c.text);
        if (c.link.isEmpty()) {
            // gtest evaluates the streamed message only on failure, that is, only when link holds
            // a value.
            EXPECT_FALSE(link) << link->toString().toStdString();
        } else {
            ASSERT_TRUE(link);
            EXPECT_EQ(link->toString(), QUrl(c.link).toString());
        }
    }
}
