// The try-it page of the program itself: a signed-in guest (no writing sources) walks from
// the microphone check past the keys to the try-it page on a desktop with openbox, against
// the loopback backend, a null sink standing in for the microphone and a separate
// application with a focused field. Holding Control (XTest) while the spoken fixture plays
// puts the transcript into the page's try area and nowhere else; with the window closed,
// the next turn is pasted into the other application.
#include "AppSession.h"
#include "MainLoopTask.h"
#include "DesktopPrerequisites.h"
#include "DesktopWindows.h"
#include "OnboardingPages.h"
#include "PasteTargetProcess.h"
#include "SavedAccount.h"
#include "ScopedSessionBus.h"
#include "WindowManager.h"

#include "Platform/Defaults.h"
#include "Platform/QtScheduler.h"
#include "Platform/TaskHandle.h"
#include "Platform/linux/AtspiAccessibilityReader.h"
#include "support/EngineBackendRoutes.h"
#include "support/LoopbackServer.h"
#include "support/PrivatePulseServer.h"
#include "support/RealtimeSTTService.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>

// Xlib last: its macros clash with the names above.
#include "support/X11TestClient.h"

#include <X11/keysym.h>

#if defined(PV_APP_EXECUTABLE)

namespace {

using namespace DesktopWindows;

QString spokenFixture()
{
    return QStringLiteral(PV_SOURCE_DIR "/tests/DictationEngine/EndToEnd/fixtures/spoken-turn.wav");
}

class OnboardingTryIt : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const auto missing = DesktopPrerequisites::missingDisplayOrTool({ "xdotool", "paplay" }))
            GTEST_SKIP() << *missing;
        if (!QFile::exists(spokenFixture()))
            GTEST_SKIP() << "the spoken fixture is missing";
        if (const auto failed = DesktopPrerequisites::startSession(session, &pulse))
            GTEST_SKIP() << *failed;
        if (!windowManager.start())
            GTEST_SKIP() << "needs openbox";
    }

    void play(const QString& file)
    {
        runTool(QStringLiteral("paplay"), { QStringLiteral("--server=") + pulse.address(), QStringLiteral("-d"),
                                            QStringLiteral("mic"), file });
    }
    // Holds Control (the default dictation trigger) while the fixture plays.
    void dictate(AppSession::Program& program, qsizetype listeningBefore)
    {
        X11TestClient keys(qgetenv("DISPLAY"));
        ASSERT_TRUE(keys.isOpen());
        keys.key(XK_Control_L, true);
        const bool listening = TestEnvironment::waitUntil(
            [&] {
                return program.lines(QStringLiteral("app info: engine_state state=listening")).size() > listeningBefore;
            },
            5000);
        if (listening) {
            play(spokenFixture());
            QThread::msleep(400);
        }
        keys.key(XK_Control_L, false);
        ASSERT_TRUE(listening) << program.log().toStdString();
    }
    QJsonArray recentTranscripts() const
    {
        QFile file(session.applicationSupportFolder() + QStringLiteral("/recent-transcripts.json"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).array();
    }
    bool recentHolds(const QString& text) const
    {
        for (const QJsonValue& entry : recentTranscripts()) {
            if (entry.toObject().value(QStringLiteral("text")).toString() == text)
                return true;
        }
        return false;
    }

    AppSession session;
    PrivatePulseServer pulse;
    WindowManager windowManager;
};

} // namespace

TEST_F(OnboardingTryIt, TheFirstDictationLandsInTheTryAreaThenInTheOtherApplication)
{
    LoopbackServer server;
    EngineBackendRoutes backend(server);
    RealtimeSTTService speech(server);
    // A guest has no writing sources: the steps after the keys are the try-it page and the end.
    const QJsonObject user { { "id", "u1" }, { "email", "ada@example.com" }, { "guest", true } };
    SavedAccount::answerRenewal(server, backend, user);
    const ScriptedResponse grant = ScriptedResponse::json(200, EngineBackendRoutes::grantFor(speech.url()));
    backend.answerSessionGrant({ grant, grant, grant, grant });
    speech.setTranscripts({ { QStringLiteral("hello"), QStringLiteral(" there") } });
    const ScriptedResponse rewrite = EngineBackendRoutes::rewriteStream({ QStringLiteral("Hello"), QStringLiteral(" there.") });
    backend.answerRewrite({ rewrite, rewrite });

    // An earlier run signed the guest in; onboarding is still to be done.
    {
        Defaults settings(session.settingsFile());
        SavedAccount::writeProfile(settings, user);
        settings.setBool("soundsEnabled", false);
        settings.setString("uiLanguage", "en");
        ASSERT_TRUE(settings.flush());
    }
    // The program's accessibility bus is found through this session's bus.
    const ScopedSessionBus onSessionBus(session, ScopedSessionBus::AccessibilityBus::fromSessionBus);
    ASSERT_TRUE(SavedAccount::storeRefreshToken());

    // The other application, its field focused.
    PasteTargetProcess target;
    ASSERT_TRUE(target.start());
    ASSERT_TRUE(target.focus("plain"));

    AppSession::Program program(session.programEnvironment(pulse.address(), backend.baseURL()), {});
    ASSERT_TRUE(program.waitForLine(QStringLiteral("app info: launch_finished local_mode=false signed_in=true"), 20000))
        << program.log().toStdString();

    // The walk: speech heard on the microphone page, Continue on the keys, and the try-it page.
    std::optional<QString> window;
    ASSERT_NO_FATAL_FAILURE(OnboardingPages::walkFromMicToTryIt(program, [&] { play(spokenFixture()); }, window));
    ASSERT_TRUE(speech.waitForSessions(1, 15000)) << program.log().toStdString();
    activateWindow(*window);
    QThread::msleep(500);

    // 1. The onboarding window in front at the try-it page: the text lands in the try area.
    dictate(program, 0);
    ASSERT_TRUE(TestEnvironment::waitUntil(
        [&] { return program.log().contains(QStringLiteral("try_text_appended")); }, 20000))
        << program.log().toStdString();
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return recentHolds(QStringLiteral("Hello there.")); }, 10000))
        << "the turn is kept among the recent transcripts";
    AtspiAccessibilityReader reader(QtScheduler::main());
    std::optional<AccessibleElement> area;
    ASSERT_TRUE(TestEnvironment::waitUntil(
        [&] {
            area = awaitOnMainLoop<std::optional<AccessibleElement>>([&] {
                             return reader.findElement(program.process().processId(), QStringLiteral("text"),
                                                       QStringLiteral("Try it"), 1.0);
                   }).value_or(std::nullopt);
            return area.has_value();
        },
        10000))
        << "the try area on the accessibility bus";
    const std::optional<AccessibleFieldReading> reading
        = awaitOnMainLoop<AccessibleFieldReading>([&] { return reader.readField(*area, AccessibilityReader::Value, 1.0); });
    ASSERT_TRUE(reading.has_value());
    EXPECT_EQ(reading->value, std::optional<QString>(QStringLiteral("Hello there.")));
    EXPECT_FALSE(target.waitForText(QStringLiteral("Hello there."), 1000)) << "the other application receives nothing";
    EXPECT_TRUE(target.lastText().isEmpty()) << target.lastText().toStdString();
    // Set PV_VIEW_SNAPSHOT_DIR to keep the page as the program drew it.
    if (const QString keep = qEnvironmentVariable("PV_VIEW_SNAPSHOT_DIR"); !keep.isEmpty()) {
        QDir().mkpath(keep);
        runTool(QStringLiteral("import"), { QStringLiteral("-window"), *window, QDir(keep).filePath("tryit-delivered.png") });
    }

    // 2. The window closed and the other application in front: the next turn is pasted there.
    ASSERT_TRUE(closeWindow(*window));
    ASSERT_TRUE(program.waitForLine(QStringLiteral("app info: onboarding_window_closed"), 5000))
        << program.log().toStdString();
    // With no tray on this display the program shows its no-tray notice about 10 s after the
    // status item goes up; let it come first so it cannot take the focus mid-turn.
    program.waitForLine(QStringLiteral("status_item_no_tray"), 15000);
    const QStringList others = visibleWindowsOf(target.processID());
    ASSERT_FALSE(others.isEmpty());
    activateWindow(others.first());
    ASSERT_TRUE(target.focus("plain"));
    QThread::msleep(500);
    const qsizetype listenedBefore = program.lines(QStringLiteral("app info: engine_state state=listening")).size();
    dictate(program, listenedBefore);
    EXPECT_TRUE(target.waitForText(QStringLiteral("Hello there."), 20000))
        << "field: " << target.lastText().toStdString() << "\n"
        << program.log().toStdString();
    EXPECT_EQ(program.log().count(QStringLiteral("try_text_appended")), 1) << "the closed window's area took nothing";
    EXPECT_EQ(program.terminate(), std::optional<int>(0));
}

#endif
