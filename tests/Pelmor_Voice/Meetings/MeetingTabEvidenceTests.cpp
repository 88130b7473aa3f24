// Browser tabs and web-app names as call evidence, on fake accessibility trees.
#include "Pelmor_Voice/MeetingDetectionReader.h"

#include "Platform/fake/FakeAccessibleWindowTree.h"
#include "Platform/fake/FakeAppIdentityResolver.h"
#include "Platform/fake/FakeInstalledWebApps.h"
#include "Platform/fake/FakeProcessAudioActivity.h"
#include "Platform/fake/FakeWindowList.h"
#include "Platform/fake/TestLogSink.h"

#include <QElapsedTimer>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

using Node = AccessibleTreeNode;
using Kind = AccessibleTreeNode::Kind;

// Key under which the reader records the browser process 100 in lastLoggedCorroboration; the log
// test sees it as key=100:browser.
const QString kChromeKey = QStringLiteral("100:browser");
// Tab title the tests expect to count as call evidence; its code part is also checked never to
// reach the log.
const QString kMeetTab = QStringLiteral("Meet - abc-defg-hij");

// Fixture with a browser process 100 owning one displayed window and a child 101 listed with the
// only audio stream; the tests change the fakes after the reader exists and expect the next read
// to see it.
class MeetingTabEvidenceTest : public ::testing::Test {
protected:
    MeetingTabEvidenceTest()
    {
        // Chrome 100 with its recording helper 101.
        m_processes->add(100, { QStringLiteral("chrome"), 1, QStringLiteral("chrome") });
        m_processes->add(101, { QStringLiteral("chrome"), 100, QStringLiteral("chrome") });
        // The only stream is listed for helper 101, while every call ID the tests expect is built
        // on 100.
        m_audio->setStreams({ { 101, 0, {}, true, false } });
        m_windows->setWindows({ { 0x400001, 100, QStringLiteral("Inbox - Google Chrome"), QStringLiteral("google-chrome"), {} } });
    }

    // Built on first use, so a test or table row can set up or replace fakes first; resetting
    // m_reader makes the next call build a reader over the current shared pointers.
    MeetingDetectionReader& reader()
    {
        if (!m_reader)
            m_reader = std::make_unique<MeetingDetectionReader>(m_audio, m_processes, m_windows, 4242, m_tree, m_webApps);
        return *m_reader;
    }
    // A missing snapshot fails the test but still yields an empty one, so later checks see no
    // observations instead of throwing.
    MeetingDetectionSnapshot read()
    {
        const auto snapshot = reader().snapshot();
        EXPECT_TRUE(snapshot.has_value());
        return snapshot.value_or(MeetingDetectionSnapshot {});
    }
    // The corroboration state last logged for the browser key, compared with names such as
    // matched_tab.
    QString state() { return reader().lastLoggedCorroboration().value(kChromeKey); }

    // A browser window: frame, a panel, the tab strip with `tabs`, and the page.
    void browserWindow(const QString& name, const QStringList& tabs)
    {
        // Depths: frame 0, panel 1, strip 2, tabs 3, with the document /page beside the strip.
        m_tree->setWindows(100, { FakeAccessibleWindowTree::node(QStringLiteral("/frame"), Kind::other, name) });
        m_tree->setChildren(QStringLiteral("/frame"), { FakeAccessibleWindowTree::node(QStringLiteral("/panel")) });
        m_tree->setChildren(QStringLiteral("/panel"), { FakeAccessibleWindowTree::node(QStringLiteral("/strip")),
                                                        FakeAccessibleWindowTree::node(QStringLiteral("/page"), Kind::document) });
        // Tab ids are "/tab/" plus the title, so they stay distinct while the titles differ.
        std::vector<Node> tabNodes;
        for (const QString& tab : tabs)
            tabNodes.push_back(FakeAccessibleWindowTree::node(QStringLiteral("/tab/") + tab, Kind::pageTab, tab));
        m_tree->setChildren(QStringLiteral("/strip"), tabNodes);
    }

    std::shared_ptr<FakeProcessAudioActivity> m_audio = std::make_shared<FakeProcessAudioActivity>();
    std::shared_ptr<FakeAppIdentityResolver> m_processes = std::make_shared<FakeAppIdentityResolver>();
    std::shared_ptr<FakeWindowList> m_windows = std::make_shared<FakeWindowList>();
    std::shared_ptr<FakeAccessibleWindowTree> m_tree = std::make_shared<FakeAccessibleWindowTree>();
    std::shared_ptr<FakeInstalledWebApps> m_webApps = std::make_shared<FakeInstalledWebApps>();
    std::unique_ptr<MeetingDetectionReader> m_reader;
};

} // namespace

TEST_F(MeetingTabEvidenceTest, AMeetTabBehindAnotherTabIsTheCallOfItsWindow)
{
    // The Meet tab sits behind Inbox, so the frame's name is not the tab title, yet the tab still
    // counts.
    browserWindow(QStringLiteral("Inbox - Google Chrome"), { QStringLiteral("Inbox"), kMeetTab });
    const MeetingDetectionSnapshot snapshot = read();
    // One observation; its ID ends with 0x400001, the displayed window whose title equals the
    // accessible frame's name, and the tab title replaces the frame's as the candidate title.
    ASSERT_EQ(snapshot.observations.size(), 1u);
    // The window the display shows under that title names the call.
    EXPECT_EQ(snapshot.observations[0].callID, QStringLiteral("com.google.Chrome:100:%1").arg(0x400001));
    EXPECT_EQ(snapshot.observations[0].candidate.windowTitle, kMeetTab);
    EXPECT_EQ(state(), QStringLiteral("matched_tab"));

    // Without a displayed window of that title, the accessible window names it, the same on every tick.
    m_windows->setWindows({});
    // With the display list empty the ID gets another suffix, and the second read must give the
    // same ID, so it stays stable across ticks.
    const QString first = read().observations.at(0).callID;
    EXPECT_TRUE(first.startsWith(QStringLiteral("com.google.Chrome:100:")));
    EXPECT_NE(first, QStringLiteral("com.google.Chrome:100:%1").arg(0x400001));
    EXPECT_EQ(read().observations.at(0).callID, first);
}

TEST_F(MeetingTabEvidenceTest, TabsWithoutACallAndPageContentAreNoEvidence)
{
    // None of these three titles counts as a call, not even the one naming only the meeting
    // service.
    browserWindow(QStringLiteral("Inbox - Google Chrome"),
                  { QStringLiteral("Inbox"), QStringLiteral("Google Calendar - Week of 3 March"), QStringLiteral("Google Meet") });
    // A call link inside the page is page content, never a tab.
    m_tree->setChildren(QStringLiteral("/page"), { FakeAccessibleWindowTree::node(QStringLiteral("/link"), Kind::pageTab, kMeetTab) });
    EXPECT_TRUE(read().observations.empty());
    // The state logged when the one accessible window yields no call.
    EXPECT_EQ(state(), QStringLiteral("no_match_windows_1"));
}

TEST_F(MeetingTabEvidenceTest, TheWalkKeepsToItsBounds)
{
    struct Row {
        const char* what;
        int depthOfStrip;   // levels of panels between the frame and the tab strip
        int elementsBefore; // leaf elements ahead of the strip, under the frame
        bool found;
    };
    // The frame is depth 0; a tab under a strip at depth d is at d + 1.
    const std::vector<Row> rows {
        { "a tab at depth 18", 17, 0, true },
        { "a tab at depth 19", 18, 0, false },
        { "61 elements before the tab", 1, 59, true },
        { "300 elements before the tabs", 1, 600, false },
    };
    // Each row starts from a new tree and a reset reader, since the reader was built with the
    // previous m_tree and replacing the pointer alone would not reach it.
    for (const Row& row : rows) {
        m_tree = std::make_shared<FakeAccessibleWindowTree>();
        m_reader.reset();
        m_tree->setWindows(100, { FakeAccessibleWindowTree::node(QStringLiteral("/frame"), Kind::other, QStringLiteral("Inbox")) });
        std::vector<Node> top;
        // Leaves ahead of the strip, in groups of 59 under panels of their own.
        for (int group = 0; group * 59 < row.elementsBefore; ++group) {
            const QString panel = QStringLiteral("/filler%1").arg(group);
            top.push_back(FakeAccessibleWindowTree::node(panel));
            std::vector<Node> leaves;
            for (int leaf = 0; leaf < std::min(59, row.elementsBefore - group * 59); ++leaf)
                leaves.push_back(FakeAccessibleWindowTree::node(panel + QStringLiteral("/%1").arg(leaf)));
            m_tree->setChildren(panel, leaves);
        }
        // /chain0 is depth 1; the loop adds /chain1 to /chain(d−1), so the last parent is at depth
        // d and the tab at d + 1, e.g. 17 gives 18, and d = 1 puts the tab at depth 2 under
        // /chain0.
        QString parent = QStringLiteral("/chain0");
        top.push_back(FakeAccessibleWindowTree::node(parent));
        m_tree->setChildren(QStringLiteral("/frame"), top);
        for (int level = 1; level < row.depthOfStrip; ++level) {
            const QString child = QStringLiteral("/chain%1").arg(level);
            m_tree->setChildren(parent, { FakeAccessibleWindowTree::node(child) });
            parent = child;
        }
        m_tree->setChildren(parent, { FakeAccessibleWindowTree::node(QStringLiteral("/tab"), Kind::pageTab, kMeetTab) });
        // The frame is named plain Inbox and the tab is the only pageTab, so an observation
        // appears only if the walk reaches it within its limits.
        EXPECT_EQ(read().observations.size(), row.found ? 1u : 0u) << row.what;
    }
}

TEST_F(MeetingTabEvidenceTest, NoAccessibilityIsLoggedOncePerChangeOfState)
{
    // Captures log lines by category for the rest of this test.
    const auto log = TestLogSink::install();
    browserWindow(QStringLiteral("Inbox - Google Chrome"), { kMeetTab });
    // Both reads with the tree unavailable find nothing, and only one ax_untrusted line may
    // result.
    m_tree->setUnavailable(true);
    EXPECT_TRUE(read().observations.empty());
    EXPECT_TRUE(read().observations.empty());
    EXPECT_EQ(state(), QStringLiteral("ax_untrusted"));
    m_tree->setUnavailable(false);
    // Once access returns the tab matches on both reads, again with a single line for the change.
    EXPECT_EQ(read().observations.size(), 1u);
    EXPECT_EQ(read().observations.size(), 1u);
    const QStringList expected { QStringLiteral("corroboration key=100:browser state=ax_untrusted"),
                                 QStringLiteral("corroboration key=100:browser state=matched_tab") };
    QStringList lines;
    for (const QString& line : log->lines(QStringLiteral("meetings")))
        lines.append(line.section(QLatin1Char(' '), 0, 2));
    EXPECT_EQ(lines, expected);
    for (const QString& line : log->lines(QStringLiteral("meetings")))
        EXPECT_FALSE(line.contains(QStringLiteral("abc-defg-hij"))) << "titles stay out of the log";
}

TEST_F(MeetingTabEvidenceTest, AHungBrowserCostsOneBudgetPerTick)
{
    // Eight windows of 60 panels each, every answer slower than the walk waits.
    std::vector<Node> windows;
    // 8 frames and 480 panels make 488 nodes; at 60 ms per answer a full walk would take about 29
    // s, so the limits below show the walk stops at the budget.
    for (int window = 0; window < 8; ++window) {
        const QString frame = QStringLiteral("/frame%1").arg(window);
        windows.push_back(FakeAccessibleWindowTree::node(frame, Kind::other, QStringLiteral("Inbox")));
        std::vector<Node> panels;
        for (int panel = 0; panel < 60; ++panel)
            panels.push_back(FakeAccessibleWindowTree::node(frame + QStringLiteral("/%1").arg(panel)));
        m_tree->setChildren(frame, panels);
    }
    m_tree->setWindows(100, windows);
    m_tree->setAnswerDelay(std::chrono::milliseconds(60));
    // A budget of 0.3, matched by the 300 ms in the elapsed-time check.
    reader().setAccessibilityBudget(0.3);

    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_TRUE(read().observations.empty());
    // One budget and at most one question's worth beyond it.
    EXPECT_LT(elapsed.elapsed(), 300 + 150);
    // Fewer than 12 tree calls: at 60 ms each, 12 calls alone would take 720 ms.
    EXPECT_LT(m_tree->callCount(), 12);

    // The next tick has a budget of its own.
    m_tree->setAnswerDelay(std::chrono::milliseconds(0));
    // /frame0 now holds only a tab, answered at once; finding it with the same reader and budget
    // shows the spent budget does not carry into this tick.
    m_tree->setChildren(QStringLiteral("/frame0"), { FakeAccessibleWindowTree::node(QStringLiteral("/t"), Kind::pageTab, kMeetTab) });
    EXPECT_EQ(read().observations.size(), 1u);
}

TEST_F(MeetingTabEvidenceTest, AWebAppIsKnownByItsLaunchersName)
{
    struct Row {
        const char* what;
        QString title;
        std::optional<QString> launcherName;
        std::optional<QString> evidenceTitle; // absent: no call
    };
    const std::vector<Row> rows {
        { "a meeting app named by its launcher, titled otherwise", QStringLiteral("Team room"),
          QStringLiteral("Zoom Workplace"), QStringLiteral("Team room") },
        { "an untitled meeting app takes its launcher's name", QString(), QStringLiteral("Webex"), QStringLiteral("Webex") },
        { "a launcher naming no meeting app", QStringLiteral("Zoom Meeting"), QStringLiteral("Music"),
          QStringLiteral("Zoom Meeting") },
        { "another app, no launcher", QStringLiteral("Spotify"), std::nullopt, std::nullopt },
        { "a launcher's name goes before the title", QStringLiteral("Google Meet"), QStringLiteral("Music"), std::nullopt },
    };
    for (const Row& row : rows) {
        m_reader.reset();
        // New web apps and a new reader per row; m_windows is changed in place, so it needs no new
        // object.
        m_webApps = std::make_shared<FakeInstalledWebApps>();
        // Keyed by the same letters the window class carries after crx_.
        if (row.launcherName)
            m_webApps->setName(QStringLiteral("abcdefgh"), *row.launcherName);
        // The accessible tree is empty here, so only the web-app path can produce evidence.
        m_windows->setWindows({ { 0x700002, 100, row.title, QStringLiteral("crx_abcdefgh"), {} } });
        const MeetingDetectionSnapshot snapshot = read();
        // A row without evidenceTitle expects no observation at all and skips the checks below.
        if (!row.evidenceTitle) {
            EXPECT_TRUE(snapshot.observations.empty()) << row.what;
            continue;
        }
        ASSERT_EQ(snapshot.observations.size(), 1u) << row.what;
        // Web-app calls carry a pwa: segment before the display window id, unlike tab calls.
        EXPECT_EQ(snapshot.observations[0].callID, QStringLiteral("com.google.Chrome:100:pwa:%1").arg(0x700002)) << row.what;
        // The window title when there is one, the launcher's name for the untitled window.
        EXPECT_EQ(snapshot.observations[0].candidate.windowTitle, *row.evidenceTitle) << row.what;
        EXPECT_EQ(state(), QStringLiteral("matched_pwa")) << row.what;
    }
}
