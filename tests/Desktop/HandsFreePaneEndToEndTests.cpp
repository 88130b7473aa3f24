// The hands-free page in the program itself, as a new user reaches it: a signed-in guest
// walks onboarding to its last page (openbox managing the display, a null-sink
// microphone, the loopback backend), opens the page from the hands-free card there,
// presses Test in the page's own window and speaks; the words arrive in the live
// transcript, typed nowhere, and the test passes. A second test is stopped while it
// listens, without a Return. A command added on the page gets a launcher that the desktop
// starts, and its row tests it in the page.
#include "AccessibleTree.h"
#include "AppSession.h"
#include "DesktopPrerequisites.h"
#include "DesktopWindows.h"
#include "OnboardingPages.h"
#include "PasteTargetProcess.h"
#include "SavedAccount.h"
#include "ScopedSessionBus.h"
#include "WindowManager.h"

#include "Platform/Defaults.h"
#include "support/EngineBackendRoutes.h"
#include "support/LoopbackServer.h"
#include "support/PrivatePulseServer.h"
#include "support/RealtimeSTTService.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <functional>

#include <gtest/gtest.h>

#if defined(PV_APP_EXECUTABLE)

namespace {

using namespace DesktopWindows;

class HandsFreePaneDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const auto missing
            = DesktopPrerequisites::missingDisplayOrTool({ "xdotool", "import", "paplay", "espeak-ng", "xclip" }))
            GTEST_SKIP() << *missing;
        if (const auto failed = DesktopPrerequisites::startSession(session, &pulse))
            GTEST_SKIP() << *failed;
        if (!windowManager.start())
            GTEST_SKIP() << "needs openbox";
    }

    // A signed-in guest (no writing sources or voice cards to set up) whose onboarding is
    // not finished, against the loopback backend.
    void signInAsGuest()
    {
        const QJsonObject user { { "id", "u1" }, { "email", "guest@example.com" }, { "guest", true } };
        SavedAccount::answerRenewal(server, backend, user);
        backend.answerSessionGrant({ ScriptedResponse::json(200, EngineBackendRoutes::grantFor(speech.url())) });
        {
            Defaults settings(session.settingsFile());
            SavedAccount::writeProfile(settings, user);
            settings.setBool("soundsEnabled", false);
            settings.setString("uiLanguage", "en");
            ASSERT_TRUE(settings.flush());
        }
        const ScopedSessionBus onSessionBus(session);
        ASSERT_TRUE(SavedAccount::storeRefreshToken());
    }

    QProcessEnvironment environment() const { return session.programEnvironment(pulse.address(), backend.baseURL()); }

    // "note this down please" as espeak-ng says it.
    void recordTheNote()
    {
        ASSERT_EQ(QProcess::execute(QStringLiteral("espeak-ng"),
                                    { QStringLiteral("-w"), spokenNote(), QStringLiteral("note this down please") }),
                  0);
    }
    // Plays the note into the microphone; this thread waits for its end.
    void playTheNote()
    {
        runTool(QStringLiteral("paplay"),
                { QStringLiteral("--server=") + pulse.address(), QStringLiteral("-d"), QStringLiteral("mic"), spokenNote() });
    }
    QString spokenNote() const { return fixtures.filePath(QStringLiteral("spoken.wav")); }

    // Scrolls whatever is under the middle of the window to its end.
    void scrollToEnd(const QString& window, int midY)
    {
        runTool(QStringLiteral("xdotool"), { QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                                         QStringLiteral("300"), QString::number(midY) });
        for (int wheel = 0; wheel < 40; ++wheel)
            runTool(QStringLiteral("xdotool"), { QStringLiteral("click"), QStringLiteral("5") });
        QThread::msleep(300);
    }
    void keep(const QImage& image, const QString& name)
    {
        if (const QString folder = qEnvironmentVariable("PV_VIEW_SNAPSHOT_DIR"); !folder.isEmpty()) {
            QDir().mkpath(folder);
            image.save(QDir(folder).filePath(name));
        }
    }
    // The filled face of the one primary button in view (the live test's Test): the one
    // block of ink rows, each at least 50 wide, no further apart than the title is high, as high as a
    // button. Rounded corners and the title make no two rows alike, so rows are joined by
    // overlap, not by equal columns.
    static std::optional<QRect> primaryFace(const QImage& image)
    {
        QList<QRect> rows = inkRuns(image, 0, image.height(), 50);
        QList<QRect> blocks;
        for (const QRect& row : rows) {
            auto joined = std::find_if(blocks.begin(), blocks.end(), [&](const QRect& block) {
                return block.bottom() + 16 >= row.top() && block.left() <= row.right() && row.left() <= block.right();
            });
            if (joined != blocks.end())
                *joined = joined->united(row);
            else
                blocks.append(row);
        }
        blocks.removeIf([](const QRect& block) { return block.height() < 25 || block.height() > 60 || block.width() > 240; });
        if (blocks.size() != 1)
            return std::nullopt;
        return blocks.first();
    }
    // The leftmost ghost button's top edge between rows `top` and `bottom`.
    static std::optional<QRect> leftmostOutline(const QImage& image, int top, int bottom)
    {
        QList<QRect> edges = inkRuns(image, top, bottom, 40);
        edges.removeIf([](const QRect& edge) { return edge.height() > 4; });
        if (edges.isEmpty())
            return std::nullopt;
        std::sort(edges.begin(), edges.end(),
                  [](const QRect& a, const QRect& b) { return std::pair(a.left(), a.top()) < std::pair(b.left(), b.top()); });
        return edges.first();
    }

    // Onboarding to its last page (the microphone hears speech, Continue on the keys, Skip
    // the try-it step), then the hands-free card there opens the page's window.
    void walkToThePane(AppSession::Program& program, std::optional<QString>& pane)
    {
        // 1. Onboarding to its last page: the microphone hears speech, Continue on the keys,
        // Skip the try-it step.
        std::optional<QString> onboarding;
        ASSERT_NO_FATAL_FAILURE(OnboardingPages::walkFromMicToTryIt(program, [this] { playTheNote(); }, onboarding));
        QThread::msleep(400);
        {
            const QImage page = windowImage(*onboarding);
            QList<QRect> footer = inkRuns(page, page.height() - 60, page.height() - 40, 30);
            footer.removeIf([](const QRect& edge) { return edge.height() > 4; });
            // Back at the leading end, Skip the outline nearest the trailing end (Continue is filled).
            std::sort(footer.begin(), footer.end(), [](const QRect& a, const QRect& b) { return a.left() < b.left(); });
            ASSERT_FALSE(footer.isEmpty()) << "no Skip button";
            ASSERT_GT(footer.last().left(), page.width() / 2) << "no Skip button";
            clickAt(*onboarding, QPoint(footer.last().center().x(), footer.last().top() + 12));
        }
        ASSERT_TRUE(OnboardingPages::waitForPage(program, QStringLiteral("done"))) << program.log().toStdString();

        // 2. The hands-free card at the foot of the page: its button is the lowest outline. It
        //    opens the settings window (titled like onboarding) on the hands-free pane.
        QThread::msleep(400);
        scrollToEnd(*onboarding, 400);
        const QImage done = windowImage(*onboarding);
        keep(done, QStringLiteral("handsfree-e2e-done.png"));
        QList<QRect> outlines = inkRuns(done, 100, done.height() - 80, 40);
        outlines.removeIf([&](const QRect& edge) { return edge.height() > 4 || edge.left() < done.width() / 2; });
        std::sort(outlines.begin(), outlines.end(), [](const QRect& a, const QRect& b) { return a.top() < b.top(); });
        ASSERT_FALSE(outlines.isEmpty()) << "no card button";
        // The lowest edge is the button's bottom; its middle is half a button higher.
        const QRect setUpBottom = outlines.last();
        clickAt(*onboarding, QPoint(setUpBottom.center().x(), setUpBottom.top() - 16));
        ASSERT_TRUE(TestEnvironment::waitUntil(
            [&] { return (pane = visibleWindowNamed(QStringLiteral("Pelmor Roduv"), onboarding)).has_value(); }, 5000))
            << program.log().toStdString();
    }

    AppSession session;
    PrivatePulseServer pulse;
    WindowManager windowManager;
    QTemporaryDir fixtures;
    LoopbackServer server;
    EngineBackendRoutes backend { server };
    RealtimeSTTService speech { server };
};

} // namespace

TEST_F(HandsFreePaneDesktop, TheDoneStepsCardOpensThePaneWhoseTestHearsTheUserAndTypesNowhere)
{
    signInAsGuest();
    speech.setTranscripts({ { QStringLiteral("note"), QStringLiteral(" this down") } });
    backend.answerRewrite({ EngineBackendRoutes::rewriteStream({ QStringLiteral("Note"), QStringLiteral(" this down.") }) });
    ASSERT_NO_FATAL_FAILURE(recordTheNote());

    AppSession::Program program(environment(), {});
    ASSERT_TRUE(program.waitForLine(QStringLiteral("app info: launch_finished local_mode=false signed_in=true"), 20000))
        << program.log().toStdString();

    std::optional<QString> pane;
    ASSERT_NO_FATAL_FAILURE(walkToThePane(program, pane));

    // 3. Test, then speak: the turn runs at the cursor of the page's own window.
    QThread::msleep(500);
    scrollToEnd(*pane, 300);
    QImage page = windowImage(*pane);
    keep(page, QStringLiteral("handsfree-e2e-pane.png"));
    std::optional<QRect> test = primaryFace(page);
    ASSERT_TRUE(test.has_value()) << "no Test button";
    clickAt(*pane, test->center());
    ASSERT_TRUE(program.waitForLine(QStringLiteral("wake default: wake_cursor_started source=settings_test"), 10000))
        << program.log().toStdString();
    ASSERT_TRUE(program.waitForLine(QStringLiteral("wake info: live_test_phase phase=listening"), 10000))
        << program.log().toStdString();
    QThread::msleep(300);
    playTheNote();
    EXPECT_TRUE(program.waitForLine(QStringLiteral("wake default: wake_finish reason=silence cursor=true submit=false"),
                                    15000))
        << program.log().toStdString();
    ASSERT_TRUE(program.waitForLine(QStringLiteral("wake info: live_test_phase phase=succeeded chars=15"), 20000))
        << program.log().toStdString();
    page = windowImage(*pane);
    keep(page, QStringLiteral("handsfree-e2e-succeeded.png"));

    // The transcript holds the words once: copied out of it, another application reads them.
    test = primaryFace(page);
    ASSERT_TRUE(test.has_value());
    clickAt(*pane, QPoint(test->center().x() + 120, test->top() - 60));
    pressKey(*pane, QStringLiteral("ctrl+a"));
    pressKey(*pane, QStringLiteral("ctrl+c"));
    EXPECT_TRUE(TestEnvironment::waitUntil(
        [&] {
            return runTool(QStringLiteral("xclip"), { QStringLiteral("-o"), QStringLiteral("-selection"),
                                                  QStringLiteral("clipboard") })
                == QStringLiteral("Note this down.");
        },
        5000));

    // 4. A second test stopped while it listens: no Return.
    clickAt(*pane, test->center());
    ASSERT_TRUE(program.waitForLine(QStringLiteral("wake info: live_test_phase phase=listening"), 10000))
        << program.log().toStdString();
    QThread::msleep(500);
    page = windowImage(*pane);
    keep(page, QStringLiteral("handsfree-e2e-listening.png"));
    // Stop stands where Test stood, moved down by the listening row at most.
    const std::optional<QRect> stop = leftmostOutline(page, test->top() - 10, test->bottom() + 90);
    ASSERT_TRUE(stop.has_value()) << "no Stop button";
    clickAt(*pane, QPoint(stop->center().x(), stop->top() + 12));
    EXPECT_TRUE(program.waitForLine(QStringLiteral("wake default: wake_finish reason=manual_stop cursor=true submit=false"),
                                    10000))
        << program.log().toStdString();

    EXPECT_EQ(program.terminate(), std::optional<int>(0));
    EXPECT_TRUE(speech.problems().isEmpty()) << speech.problems().join('\n').toStdString();
}

// The commands editor, driven as a screen reader does (its buttons over AT-SPI): a cursor
// command added on the page gets a valid launcher; the desktop starting that launcher
// (GIO) dictates at the cursor of another application's field; the row's Test dictates
// into the page itself.
TEST_F(HandsFreePaneDesktop, ACommandAddedOnThePageLaunchesThroughGioAndItsRowTestsIt)
{
    for (const char* tool : { "gio", "desktop-file-validate" }) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << "needs " << tool;
    }
    signInAsGuest();
    speech.setTranscripts({ { QStringLiteral("note"), QStringLiteral(" this down") } });
    // The launcher's turn, then the row's test, which ends with the command's end word.
    backend.answerRewrite({ EngineBackendRoutes::rewriteStream({ QStringLiteral("Note"), QStringLiteral(" this down.") }),
                            EngineBackendRoutes::rewriteStream({ QStringLiteral("Note this down"),
                                                                 QStringLiteral(" 입력완료") }) });
    ASSERT_NO_FATAL_FAILURE(recordTheNote());

    PasteTargetProcess target;
    ASSERT_TRUE(target.start());
    ASSERT_TRUE(target.focus("plain"));

    AppSession::Program program(environment(), {});
    ASSERT_TRUE(program.waitForLine(QStringLiteral("app info: launch_finished local_mode=false signed_in=true"), 20000))
        << program.log().toStdString();
    std::optional<QString> pane;
    ASSERT_NO_FATAL_FAILURE(walkToThePane(program, pane));
    QThread::msleep(500);

    // 1. Add a command, Add launcher with the form as it opens: a cursor command.
    AccessibleTree tree(session.busAddress());
    ASSERT_TRUE(tree.isConnected());
    const QString section = QStringLiteral("Your commands");
    const auto button = [&](const QString& name, const QString& description) {
        std::optional<AccessibleTree::Node> found;
        TestEnvironment::waitUntil(
            [&] {
                found = tree.find([&](const AccessibleTree::Info& info) {
                    return info.role == AccessibleTree::pushButton && info.name == name
                        && info.description == description;
                });
                return found.has_value() && tree.isEnabled(*found);
            },
            5000);
        return found;
    };
    const std::optional<AccessibleTree::Node> add = button(QStringLiteral("Add a command"), section);
    ASSERT_TRUE(add.has_value()) << "no Add a command button";
    ASSERT_TRUE(tree.press(*add));
    const std::optional<AccessibleTree::Node> addLauncher = button(QStringLiteral("Add launcher"), section);
    ASSERT_TRUE(addLauncher.has_value()) << "no Add launcher button in the form";
    ASSERT_TRUE(tree.press(*addLauncher));
    ASSERT_TRUE(program.waitForLine(QStringLiteral("wake default: command_added destination=cursor"), 10000))
        << program.log().toStdString();
    QThread::msleep(300);
    keep(windowImage(*pane), QStringLiteral("handsfree-e2e-command-added.png"));

    const QDir applications(session.home() + QStringLiteral("/.local/share/applications"));
    const QStringList launchers
        = applications.entryList({ QStringLiteral("*.launcher-command-*.desktop") }, QDir::Files);
    ASSERT_EQ(launchers.size(), 1) << applications.entryList().join(u' ').toStdString();
    const QString launcher = applications.filePath(launchers.first());
    {
        QProcess validate;
        validate.start(QStringLiteral("desktop-file-validate"), { launcher });
        ASSERT_TRUE(validate.waitForFinished(10000));
        const QString complaints = QString::fromUtf8(validate.readAllStandardOutput() + validate.readAllStandardError());
        EXPECT_EQ(validate.exitCode(), 0) << complaints.toStdString();
        EXPECT_FALSE(complaints.contains(QStringLiteral("error:"))) << complaints.toStdString();
    }

    // 2. The desktop starts the launcher while the other application has the focus.
    const QStringList targetWindows = visibleWindowsOf(target.processID());
    ASSERT_FALSE(targetWindows.isEmpty());
    activateWindow(targetWindows.first());
    QThread::msleep(500);
    const std::optional<int> gio = launchThroughGio(environment(), launcher);
    ASSERT_TRUE(gio.has_value());
    EXPECT_EQ(*gio, 0);
    ASSERT_TRUE(program.waitForLine(QStringLiteral("wake default: wake_cursor_started source=command"), 10000))
        << program.log().toStdString();
    ASSERT_TRUE(TestEnvironment::waitUntil(
        [&] { return program.log().contains(QStringLiteral("engine_state state=listening hud=listening")); }, 5000))
        << program.log().toStdString();
    QThread::msleep(300);
    playTheNote();
    EXPECT_TRUE(program.waitForLine(QStringLiteral("wake default: wake_finish reason=silence cursor=true submit=false"),
                                    15000))
        << program.log().toStdString();
    EXPECT_TRUE(target.waitForText(QStringLiteral("Note this down."), 20000))
        << "field: " << target.lastText().toStdString() << "\n"
        << program.log().toStdString();

    // 3. The row's Test, with the page in front: the words land in the page.
    activateWindow(*pane);
    QThread::msleep(500);
    const std::optional<AccessibleTree::Node> test = button(QStringLiteral("Test"), QStringLiteral("Take a note"));
    ASSERT_TRUE(test.has_value()) << "no Test button on the command's row";
    ASSERT_TRUE(tree.press(*test));
    ASSERT_TRUE(program.waitForLine(QStringLiteral("wake default: wake_cursor_started source=settings_test"), 10000))
        << program.log().toStdString();
    ASSERT_TRUE(program.waitForLine(QStringLiteral("wake info: live_test_phase phase=listening"), 10000))
        << program.log().toStdString();
    QThread::msleep(300);
    keep(windowImage(*pane), QStringLiteral("handsfree-e2e-command-listening.png"));
    playTheNote();
    // The words arrive in the page, after the quiet.
    EXPECT_TRUE(program.waitForLine(QStringLiteral("wake info: live_test_phase phase=succeeded chars="), 25000))
        << program.log().toStdString();
    keep(windowImage(*pane), QStringLiteral("handsfree-e2e-command-tested.png"));
    // Nothing more was typed into the other application.
    EXPECT_EQ(target.lastText(), QStringLiteral("Note this down."));

    EXPECT_EQ(program.terminate(), std::optional<int>(0));
    EXPECT_TRUE(speech.problems().isEmpty()) << speech.problems().join('\n').toStdString();
}

#endif
