// The settings window of the program itself, walked under openbox: opened from the status
// menu as a StatusNotifier host opens it (over the menu's D-Bus export), every sidebar row
// clicked through XTest, then closed and opened again on the pane shown last. The menu's
// meeting settings open it on the meetings pane, whose switch and meeting button work as
// a screen reader presses them.
#include "AccessibleTree.h"
#include "AppSession.h"
#include "DesktopPrerequisites.h"
#include "DesktopWindows.h"
#include "TrayMenuHost.h"
#include "WindowManager.h"

#include "Platform/Defaults.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#if defined(PV_APP_EXECUTABLE)

namespace {

using namespace DesktopWindows;

// The selected sidebar row's ink fill (#1B2233 in the light appearance) down the column
// `x`: its first and last row of pixels.
std::optional<std::pair<int, int>> highlightedRow(const QImage& image, int x)
{
    std::optional<int> top;
    int bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const QColor c = image.pixelColor(x, y);
        const bool ink = std::abs(c.red() - 0x1B) + std::abs(c.green() - 0x22) + std::abs(c.blue() - 0x33) < 20;
        if (ink && !top)
            top = y;
        if (ink)
            bottom = y;
        else if (top && y > bottom + 1)
            break;
    }
    if (!top)
        return std::nullopt;
    return std::pair { *top, bottom };
}

class SettingsWindowDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const auto missing = DesktopPrerequisites::missingDisplayOrTool({ "xdotool", "import" }))
            GTEST_SKIP() << *missing;
        if (const auto failed = DesktopPrerequisites::startSession(session))
            GTEST_SKIP() << *failed;
        if (!windowManager.start())
            GTEST_SKIP() << "needs openbox";
        ASSERT_TRUE(tray.start(session.busAddress(), QStringLiteral("settings-host")));
    }

    // Signed out with onboarding done, in English, and silent.
    void startProgram()
    {
        {
            Defaults settings(session.settingsFile());
            settings.setBool("onboardingCompleted", true);
            settings.setBool("soundsEnabled", false);
            settings.setString("uiLanguage", "en");
            ASSERT_TRUE(settings.flush());
        }
        program = std::make_unique<AppSession::Program>(session.programEnvironment(),
                                                        QStringList { QStringLiteral("--mock-engine") });
        ASSERT_TRUE(program->waitForLine(QStringLiteral("app info: launch_finished"), 20000)) << program->log().toStdString();
    }

    void clickMenuItem(const QString& label)
    {
        ASSERT_TRUE(tray.clickMenuItem(label)) << program->log().toStdString();
    }

    // The program's log lines telling that `pane` was shown.
    qsizetype shown(const QString& pane)
    {
        return program->lines(QStringLiteral("settings info: settings_pane pane=") + pane).size();
    }
    // The visible window of the program at least 800 wide: the settings window (820 wide;
    // the onboarding window, which may be open too, is 760).
    std::optional<QString> settingsWindow()
    {
        for (const QString& window : visibleWindowsOf(program->process().processId())) {
            const QString geometry = runTool(QStringLiteral("xdotool"), { QStringLiteral("getwindowgeometry"), window });
            const qsizetype at = geometry.indexOf(QStringLiteral("Geometry: "));
            if (at < 0)
                continue;
            const QStringList size = geometry.mid(at + 10).section(u'\n', 0, 0).split(u'x');
            if (size.size() == 2 && size[0].toInt() >= 800 && size[1].toInt() >= 520)
                return window;
        }
        return std::nullopt;
    }

    AppSession session;
    WindowManager windowManager;
    TrayMenuHost tray;
    std::unique_ptr<AppSession::Program> program;
};

} // namespace

TEST_F(SettingsWindowDesktop, TheMenuOpensItEveryRowSelectsItsPaneAndItReopensWhereItWas)
{
    ASSERT_NO_FATAL_FAILURE(startProgram());

    clickMenuItem(QStringLiteral("Settings…"));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return shown("account") == 1; }, 15000)) << program->log().toStdString();
    std::optional<QString> window;
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return (window = settingsWindow()).has_value(); }, 10000))
        << "no settings window on screen";

    // The account row is the one filled. The fill's middle down a column inside its rounded
    // corners is the row's middle; the keys row's gives the pitch of the rows.
    const auto middle = [&](const QString& shownWindow) -> std::optional<int> {
        const std::optional<std::pair<int, int>> fill = highlightedRow(windowImage(shownWindow), 14);
        if (!fill)
            return std::nullopt;
        return (fill->first + fill->second) / 2;
    };
    std::optional<int> account;
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return (account = middle(*window)).has_value(); }, 10000));
    const std::optional<std::pair<int, int>> fill = highlightedRow(windowImage(*window), 14);
    ASSERT_TRUE(fill.has_value());
    const int guessedPitch = fill->second - fill->first + 1 + 8;
    clickAt(*window, QPoint(100, *account + guessedPitch));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return shown("keys") == 1; }, 10000)) << program->log().toStdString();
    QThread::msleep(300);
    const std::optional<int> keys = middle(*window);
    ASSERT_TRUE(keys.has_value());
    const int pitch = *keys - *account;
    ASSERT_GE(pitch, 20);
    ASSERT_LE(pitch, 60);

    const QString shots = qEnvironmentVariable("PV_VIEW_SNAPSHOT_DIR");
    const QStringList panes = { "voice", "words", "account", "keys" };
    const QList<int> indices = { 2, 3, 0, 1 };
    for (qsizetype index = 0; index < panes.size(); ++index) {
        const QString& pane = panes[index];
        SCOPED_TRACE(pane.toStdString());
        const qsizetype before = shown(pane);
        clickAt(*window, QPoint(100, *account + indices[index] * pitch));
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return shown(pane) == before + 1; }, 10000))
            << program->log().toStdString();
        QThread::msleep(300);
        const QImage image = windowImage(*window);
        const std::optional<int> now = middle(*window);
        ASSERT_TRUE(now.has_value());
        EXPECT_NEAR(*now, *account + indices[index] * pitch, 2) << "the clicked row is the one filled";
        if (!shots.isEmpty())
            image.save(QDir(shots).filePath(QStringLiteral("program-settings-%1.png").arg(pane)));
    }

    // A click on the pane already shown changes nothing.
    const qsizetype keysShows = shown("keys");
    clickAt(*window, QPoint(100, *account + pitch));
    QThread::msleep(500);
    EXPECT_EQ(shown("keys"), keysShows);

    // Closed on the voice pane, it opens there again.
    const qsizetype voiceShows = shown("voice");
    clickAt(*window, QPoint(100, *account + 2 * pitch));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return shown("voice") == voiceShows + 1; }, 10000));
    ASSERT_TRUE(closeWindow(*window));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !settingsWindow().has_value(); }, 10000));
    clickMenuItem(QStringLiteral("Settings…"));
    std::optional<QString> reopened;
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return (reopened = settingsWindow()).has_value(); }, 10000));
    QThread::msleep(300);
    EXPECT_EQ(shown("voice"), voiceShows + 1) << "the same window, its pane kept";
    const std::optional<int> again = middle(*reopened);
    ASSERT_TRUE(again.has_value());
    EXPECT_NEAR(*again, *account + 2 * pitch, 2);
    EXPECT_EQ(program->terminate(), std::optional<int>(0));
}

TEST_F(SettingsWindowDesktop, TheMeetingSettingsCommandOpensTheMeetingsPaneWhoseControlsWork)
{
    ASSERT_NO_FATAL_FAILURE(startProgram());

    clickMenuItem(QStringLiteral("Meeting settings…"));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return shown("meetings") == 1; }, 15000)) << program->log().toStdString();
    std::optional<QString> window;
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return (window = settingsWindow()).has_value(); }, 10000))
        << "no settings window on screen";
    QThread::msleep(300);
    if (const QString shots = qEnvironmentVariable("PV_VIEW_SNAPSHOT_DIR"); !shots.isEmpty())
        windowImage(*window).save(QDir(shots).filePath(QStringLiteral("program-settings-meetings.png")));

    AccessibleTree tree(session.busAddress());
    ASSERT_TRUE(tree.isConnected());
    const auto control = [&](const QString& name, std::optional<quint32> role) {
        std::optional<AccessibleTree::Node> found;
        TestEnvironment::waitUntil(
            [&] {
                found = tree.find([&](const AccessibleTree::Info& info) {
                    return info.name == name && (!role || info.role == *role);
                });
                return found.has_value() && tree.isEnabled(*found);
            },
            10000);
        return found;
    };

    // Automatic start, switched on, is stored.
    const std::optional<AccessibleTree::Node> autoStart
        = control(QStringLiteral("Start recording automatically when a call is detected"), std::nullopt);
    ASSERT_TRUE(autoStart.has_value()) << "no automatic start switch";
    ASSERT_TRUE(tree.press(*autoStart));
    EXPECT_TRUE(TestEnvironment::waitUntil(
        [&] { return Defaults(session.settingsFile()).boolValue("meetingAutoStartEnabled", false); }, 10000))
        << "the setting is stored";

    // "Start a meeting" brings the invitation card (and the settings window steps aside).
    const std::optional<AccessibleTree::Node> start = control(QStringLiteral("Start a meeting"), AccessibleTree::pushButton);
    ASSERT_TRUE(start.has_value()) << "no Start a meeting button";
    ASSERT_TRUE(tree.press(*start));
    EXPECT_TRUE(control(QStringLiteral("Start recording"), AccessibleTree::pushButton).has_value())
        << "no invitation card";
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !settingsWindow().has_value(); }, 10000));
    EXPECT_EQ(program->terminate(), std::optional<int>(0));
}

#endif
