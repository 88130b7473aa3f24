// Browser tab evidence read over the run's accessibility bus from a real application with
// a tab strip, and what a missing bus or an application that never answers costs a tick.
#include "ForeignApplication.h"

#include "Pelmor_Voice/MeetingDetectionReader.h"
#include "Platform/fake/FakeAppIdentityResolver.h"
#include "Platform/fake/FakeProcessAudioActivity.h"
#include "Platform/fake/TestLogSink.h"
#include "Platform/linux/AtspiAccessibleWindowTree.h"
#include "Platform/linux/X11WindowList.h"
#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <gtest/gtest.h>

namespace {

// The window's own title names no meeting, so a call can only come from the tab title kMeetTab.
const QString kWindowTitle = QStringLiteral("Inbox - Google Chrome");
const QString kMeetTab = QStringLiteral("Meet - abc-defg-hij");

class MeetingTabsOverAtspi : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs the test's X server (run under scripts/test)";
        // The bus probe gets three seconds; without an answer every test here is skipped rather
        // than failed.
        if (!AtspiAccessibleWindowTree().isAvailable(QDeadlineTimer(3000)))
            GTEST_SKIP() << "needs the accessibility bus (run under scripts/test)";
    }

    // A reader that takes `processID` for a browser recording the microphone.
    std::unique_ptr<MeetingDetectionReader> browserReader(qint64 processID, std::shared_ptr<AccessibleWindowTree> tree)
    {
        auto processes = std::make_shared<FakeAppIdentityResolver>();
        // Gives the process the chrome identity, which the first test expects to surface as the
        // com.google.Chrome bundle ID.
        processes->add(processID, { QStringLiteral("chrome"), 1, QStringLiteral("chrome") });
        auto audio = std::make_shared<FakeProcessAudioActivity>();
        // This single stream for processID is what makes the reader list the process as an active
        // microphone owner, one owner as the second test checks.
        audio->setStreams({ { processID, 0, {}, true, false } });
        // The reader gets the real X11 window list, so the window IDs inside call IDs are the
        // display's own.
        return std::make_unique<MeetingDetectionReader>(audio, processes, std::make_shared<X11WindowList>(),
                                                        qint64(QCoreApplication::applicationPid()), std::move(tree));
    }
};

} // namespace

TEST_F(MeetingTabsOverAtspi, AMeetTabInAnotherApplicationsTabStripIsACall)
{
    // The helper's arguments are the window title, then its tab titles; of these, only the Meet
    // tab should become a call.
    ForeignApplication browser(QStringLiteral(PV_TABBED_WINDOW_APP), { kWindowTitle, QStringLiteral("Inbox"), kMeetTab });
    ASSERT_TRUE(browser.start());
    // Waiting for "ready" on the helper's output keeps the bus queries from racing the window's
    // creation.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return browser.output().contains("ready\n"); }, 10000));
    auto tree = std::make_shared<AtspiAccessibleWindowTree>();
    // It joins the bus a moment after its window shows.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return tree->windows(browser.processID(), 8, QDeadlineTimer(500)).has_value(); },
                                           10000));

    const auto reader = browserReader(browser.processID(), tree);
    const std::optional<MeetingDetectionSnapshot> snapshot = reader->snapshot();
    ASSERT_TRUE(snapshot);
    // Exactly one observation: neither the Inbox tab nor the window title yields a call.
    ASSERT_EQ(snapshot->observations.size(), 1u);
    const MeetingObservation& call = snapshot->observations[0];
    EXPECT_EQ(call.candidate.bundleID, QStringLiteral("com.google.Chrome"));
    EXPECT_EQ(call.candidate.windowTitle, kMeetTab);
    // Corroboration is keyed by process ID plus ":browser"; for process 4242 the key is
    // "4242:browser", expected here to hold "matched_tab".
    EXPECT_EQ(reader->lastLoggedCorroboration().value(QString::number(browser.processID()) + QStringLiteral(":browser")),
              QStringLiteral("matched_tab"));
    // Named by the window the display shows, as a call in the window's own title would be.
    const std::optional<std::vector<WindowInfo>> windows = X11WindowList().windows();
    ASSERT_TRUE(windows);
    QStringList shown;
    // Builds the expected call ID from the display's window with the browser's title: bundle ID,
    // process ID and window ID, e.g. "com.google.Chrome:4242:<windowID>".
    for (const WindowInfo& window : *windows) {
        if (window.processID == browser.processID() && window.title == kWindowTitle)
            shown.append(QStringLiteral("com.google.Chrome:%1:%2").arg(browser.processID()).arg(window.windowID));
    }
    // Comparing whole lists also requires exactly one matching window on the display.
    EXPECT_EQ(shown, QStringList { call.callID });
}

TEST_F(MeetingTabsOverAtspi, WithoutTheBusABrowserIsUntrustedOnceUntilItChanges)
{
    ForeignApplication browser(QStringLiteral(PV_TABBED_WINDOW_APP), { kWindowTitle, kMeetTab });
    ASSERT_TRUE(browser.start());
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return browser.output().contains("ready\n"); }, 10000));
    // The sink is installed before the reader exists, so every line the reader logs is captured.
    const auto log = TestLogSink::install();
    const auto reader =
        browserReader(browser.processID(), std::make_shared<AtspiAccessibleWindowTree>(QStringLiteral("unix:path=/nonexistent/pv-a11y")));
    // Two ticks with nothing changed: the untrusted state must be logged once, not once per tick.
    for (int tick = 0; tick < 2; ++tick) {
        const std::optional<MeetingDetectionSnapshot> snapshot = reader->snapshot();
        ASSERT_TRUE(snapshot);
        // No call without tab evidence, yet the stream still counts the browser as a microphone
        // owner.
        EXPECT_TRUE(snapshot->observations.empty());
        EXPECT_EQ(snapshot->activeMicrophoneOwners.size(), 1u);
    }
    const QString line = QStringLiteral("corroboration key=%1:browser state=ax_untrusted").arg(browser.processID());
    EXPECT_EQ(log->lines(QStringLiteral("meetings")).filter(line).size(), 1);
}

TEST_F(MeetingTabsOverAtspi, AnApplicationThatNeverAnswersCostsATickAtMostItsBudget)
{
    // Asks the session bus's org.a11y.Bus service for the accessibility bus address, waiting up to
    // three seconds.
    const QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                            QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    const QDBusMessage address = QDBusConnection::sessionBus().call(ask, QDBus::Block, 3000);
    ASSERT_EQ(address.type(), QDBusMessage::ReplyMessage);
    // The stalled helper is handed that address so it registers on the same bus the default tree
    // reads.
    ForeignApplication stalled(QStringLiteral(PV_STALLED_ACCESSIBLE_APP), { address.arguments().value(0).toString() });
    ASSERT_TRUE(stalled.start());
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return stalled.output().contains("registered\n"); }, 10000));
    // It must still be registered when the reader runs, so the reader really has to wait on it.
    ASSERT_FALSE(stalled.output().contains("unregistered"));

    const auto reader = browserReader(stalled.processID(), std::make_shared<AtspiAccessibleWindowTree>());
    for (int tick = 0; tick < 2; ++tick) {
        QElapsedTimer elapsed;
        elapsed.start();
        const std::optional<MeetingDetectionSnapshot> snapshot = reader->snapshot();
        ASSERT_TRUE(snapshot);
        EXPECT_TRUE(snapshot->observations.empty());
        // Each tick must end within the budget plus 200 ms of slack; a budget of 1.5 s would allow
        // under 1700 ms.
        EXPECT_LT(elapsed.elapsed(), qint64(MeetingDetectionReader::accessibilityBudgetSeconds * 1000) + 200) << tick;
    }
}
