// The known meeting applications and the titles that show a call.
#include "Pelmor_Voice/MeetingAppIdentity.h"
#include "Pelmor_Voice/MeetingTitleRules.h"

#include <gtest/gtest.h>

using namespace MeetingTitleRules;

TEST(MeetingAppIdentity, MapsLinuxIdentitiesToTheirApplication)
{
    struct Row {
        QString identifier;
        QString owner; // empty: no known application
    };
    // Lookup ignores case, as ZOOM shows, and knows several spellings per application. Near misses
    // get nothing: zoom-client, com.microsoft.teams2, Safari's identifier, parec and the empty
    // string all give no application.
    const std::vector<Row> rows {
        { QStringLiteral("us.zoom.Zoom"), QStringLiteral("us.zoom.Zoom") },
        { QStringLiteral("ZOOM"), QStringLiteral("us.zoom.Zoom") },
        { QStringLiteral("slack"), QStringLiteral("com.slack.Slack") },
        { QStringLiteral("com.slack.Slack"), QStringLiteral("com.slack.Slack") },
        { QStringLiteral("google-chrome"), QStringLiteral("com.google.Chrome") },
        { QStringLiteral("chrome"), QStringLiteral("com.google.Chrome") },
        { QStringLiteral("com.google.Chrome.app.kjgfgldnnfoeklkmfkjfagphfepbbdan"), QStringLiteral("com.google.Chrome") },
        { QStringLiteral("com.google.chromeXYZ"), {} },
        { QStringLiteral("msedge"), QStringLiteral("com.microsoft.Edge") },
        { QStringLiteral("firefox-esr"), QStringLiteral("org.mozilla.firefox") },
        { QStringLiteral("brave"), QStringLiteral("com.brave.Browser") },
        { QStringLiteral("vivaldi-bin"), QStringLiteral("com.vivaldi.Vivaldi") },
        { QStringLiteral("zoom-client"), {} },
        { QStringLiteral("com.microsoft.teams2"), {} },
        { QStringLiteral("com.apple.Safari"), {} },
        { QStringLiteral("parec"), {} },
        { QString(), {} },
    };
    for (const Row& row : rows) {
        const auto identity = MeetingAppIdentity::lookup(row.identifier);
        EXPECT_EQ(identity ? identity->candidate.bundleID : QString(), row.owner) << row.identifier.toStdString();
        // None of the rows that resolve comes back with a window title.
        if (identity) {
            EXPECT_FALSE(identity->candidate.windowTitle.has_value());
        }
    }
    EXPECT_EQ(MeetingAppIdentity::lookup(QStringLiteral("zoom"))->candidate.appName, QStringLiteral("Zoom"));
    EXPECT_EQ(MeetingAppIdentity::lookup(QStringLiteral("zoom"))->kind, MeetingAppKind::zoom);
    EXPECT_EQ(MeetingAppIdentity::lookup(QStringLiteral("firefox"))->kind, MeetingAppKind::browser);
    // Pins the identity table at 13 entries, so adding or removing an application must update this
    // count.
    EXPECT_EQ(MeetingAppIdentity::table().size(), 13u);
}

TEST(MeetingTitleRules, TellCallsFromOtherTitlesPerKind)
{
    struct Row {
        QString title;
        MeetingAppKind kind;
        bool matches;
    };
    // Browser titles match only when they show a call: Meet followed by a hyphen, en dash or em
    // dash, even after a prefix separated by a dot, or the Teams, Zoom or Meet recording titles.
    // Calendar, settings, bare Google Meet and Gmail titles do not match. Slack needs Huddle
    // somewhere in the title, ignoring surrounding whitespace. FaceTime needs more than the bare
    // name.
    const std::vector<Row> rows {
        { QStringLiteral("Meet - abc-defg-hij"), MeetingAppKind::browser, true },
        { QStringLiteral("Meet - abc-defg-hij - Google Chrome"), MeetingAppKind::browser, true },
        { QStringLiteral("Meet - abc-defg-hij \u2014 Mozilla Firefox"), MeetingAppKind::browser, true },
        { QStringLiteral("Meet \u2013 abc-defg-hij"), MeetingAppKind::browser, true },
        { QStringLiteral("Standup \u00b7 Meet - abc-defg-hij"), MeetingAppKind::browser, true },
        { QStringLiteral("Standup \u22c5 Meet \u2014 abc"), MeetingAppKind::browser, true },
        { QStringLiteral("Google Calendar - Week of 3 March"), MeetingAppKind::browser, false },
        { QStringLiteral("Google Meet settings"), MeetingAppKind::browser, false },
        { QStringLiteral("Google Meet"), MeetingAppKind::browser, false },
        { QStringLiteral("Google Meet - Camera or microphone recording"), MeetingAppKind::browser, true },
        { QStringLiteral("Weekly sync | Microsoft Teams"), MeetingAppKind::browser, true },
        { QStringLiteral("Zoom Meeting"), MeetingAppKind::browser, true },
        { QStringLiteral("Inbox - Gmail \u2014 Mozilla Firefox"), MeetingAppKind::browser, false },
        { QStringLiteral("Huddle"), MeetingAppKind::slack, true },
        { QStringLiteral("  Huddle with the design team\n"), MeetingAppKind::slack, true },
        { QStringLiteral("Design - Huddle"), MeetingAppKind::slack, true },
        { QStringLiteral("#general"), MeetingAppKind::slack, false },
        { QStringLiteral("FaceTime"), MeetingAppKind::faceTime, false },
        { QStringLiteral("FaceTime Video"), MeetingAppKind::faceTime, true },
        { QString(), MeetingAppKind::zoom, true },
        { QStringLiteral("anything"), MeetingAppKind::teams, true },
    };
    // Zoom and Teams titles are not inspected at all, so both the empty title and an arbitrary one
    // match.
    for (const Row& row : rows)
        EXPECT_EQ(matchesMeetingWindow(row.title, row.kind), row.matches) << row.title.toStdString();
}

TEST(MeetingTitleRules, KnowMeetingWebAppsByIdentifierOrName)
{
    // The Chrome app identifier here is recognised whatever its case, even with no name. Otherwise
    // the trimmed application name decides, and an unknown or missing name gives no meeting app.
    EXPECT_TRUE(isMeetingPWA(std::nullopt, QStringLiteral("com.google.Chrome.app.KJGFGLDNNFOEKLKMFKJFAGPHFEPBBDAN")));
    EXPECT_TRUE(isMeetingPWA(QStringLiteral(" Zoom "), QStringLiteral("com.google.Chrome.app.x")));
    EXPECT_TRUE(isMeetingPWA(QStringLiteral("Webex Meetings"), QStringLiteral("com.google.Chrome.app.x")));
    EXPECT_FALSE(isMeetingPWA(QStringLiteral("Spotify"), QStringLiteral("com.google.Chrome.app.x")));
    EXPECT_FALSE(isMeetingPWA(std::nullopt, QStringLiteral("com.google.Chrome.app.x")));
}
