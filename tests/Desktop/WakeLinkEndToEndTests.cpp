// Hands-free dictation from outside the program itself: a later copy hands the cursor
// link or `--start-dictation` over (or a command's launcher starts one), the running copy
// listens, a spoken phrase comes through a null-sink microphone, and after the quiet the
// text lands in another application's field.
#include "AppSession.h"
#include "DesktopPrerequisites.h"
#include "DesktopWindows.h"
#include "PasteTargetProcess.h"
#include "SavedAccount.h"
#include "ScopedSessionBus.h"
#include "WindowManager.h"

#include "LocalMeetingEngine/support/AwaitTask.h"
#include "Pelmor_Voice/HandsFreeCommand.h"
#include "Platform/BuildSettings.h"
#include "Platform/fake/FakeFileManager.h"
#include "Platform/linux/XdgLauncherStore.h"
#include "Platform/Defaults.h"
#include "Platform/linux/X11Workspace.h"
#include "support/EngineBackendRoutes.h"
#include "support/LoopbackServer.h"
#include "support/PrivatePulseServer.h"
#include "support/RealtimeSTTService.h"
#include "support/RiggedWakeModel.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <functional>

#include <gtest/gtest.h>

#if defined(PV_APP_EXECUTABLE)

namespace {

class WakeLinkDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const auto missing = DesktopPrerequisites::missingDisplayOrTool({ "espeak-ng" }))
            GTEST_SKIP() << *missing;
        if (const auto failed = DesktopPrerequisites::startSession(session, &pulse))
            GTEST_SKIP() << *failed;
    }

    // A signed-in session against the loopback backend, as an earlier run left it.
    void signIn()
    {
        const QJsonObject user { { "id", "u1" }, { "email", "ada@example.com" } };
        SavedAccount::answerRenewal(server, backend, user);
        backend.answerSessionGrant({ ScriptedResponse::json(200, EngineBackendRoutes::grantFor(speech.url())) });
        {
            Defaults settings(session.settingsFile());
            SavedAccount::writeProfile(settings, user);
            settings.setBool("onboardingCompleted", true);
            settings.setBool("soundsEnabled", false);
            ASSERT_TRUE(settings.flush());
        }
        const ScopedSessionBus onSessionBus(session);
        ASSERT_TRUE(SavedAccount::storeRefreshToken());
    }

    // Signs in; the backend hears "note this down" and writes "Note this down.", and
    // `spoken` holds the phrase as espeak-ng says it.
    void signInForANote(const QString& spoken)
    {
        signIn();
        speech.setTranscripts({ { QStringLiteral("note"), QStringLiteral(" this down") } });
        backend.answerRewrite({ EngineBackendRoutes::rewriteStream({ QStringLiteral("Note"), QStringLiteral(" this down.") }) });
        QProcess speak;
        speak.start(QStringLiteral("espeak-ng"), { QStringLiteral("-w"), spoken, QStringLiteral("note this down please") });
        ASSERT_TRUE(speak.waitForFinished(10000) && speak.exitCode() == 0);
    }

    void dictateFromOutside(const std::function<void()>& trigger, const QString& source);

    QProcessEnvironment environment() const { return session.programEnvironment(pulse.address(), backend.baseURL()); }

    AppSession session;
    PrivatePulseServer pulse;
    LoopbackServer server;
    EngineBackendRoutes backend { server };
    RealtimeSTTService speech { server };
};

} // namespace

// Signs in, starts the program, runs `trigger` (a later copy of some kind) and expects a
// hands-free turn from `source` whose spoken text lands in another application's field
// after the quiet.
void WakeLinkDesktop::dictateFromOutside(const std::function<void()>& trigger, const QString& source)
{
    QTemporaryDir fixtures;
    const QString spoken = fixtures.filePath(QStringLiteral("spoken.wav"));
    ASSERT_NO_FATAL_FAILURE(signInForANote(spoken));

    PasteTargetProcess target;
    ASSERT_TRUE(target.start());
    ASSERT_TRUE(target.focus("plain"));

    AppSession::Program program(environment(), {});
    ASSERT_TRUE(program.waitForLine(QStringLiteral("app info: launch_finished local_mode=false signed_in=true"), 20000))
        << program.log().toStdString();
    ASSERT_TRUE(speech.waitForSessions(1, 15000)) << program.log().toStdString();
    QThread::msleep(300);

    trigger();

    // The HUD listens for the hands-free turn.
    ASSERT_TRUE(program.waitForLine(QStringLiteral("wake default: wake_cursor_started source=") + source, 10000))
        << program.log().toStdString();
    ASSERT_TRUE(TestEnvironment::waitUntil(
        [&] { return program.log().contains(QStringLiteral("engine_state state=listening hud=listening")); }, 5000))
        << program.log().toStdString();

    ASSERT_TRUE(pulse.playIntoMic(spoken));

    // After the quiet the turn ends by itself, and the text lands without a Return.
    EXPECT_TRUE(program.waitForLine(QStringLiteral("wake default: wake_finish reason=silence cursor=true submit=false"),
                                    15000))
        << program.log().toStdString();
    EXPECT_TRUE(target.waitForText(QStringLiteral("Note this down."), 20000))
        << "field: " << target.lastText().toStdString() << "\n"
        << program.log().toStdString();
    EXPECT_FALSE(target.waitFor("return", 1500).has_value()) << "no Return was pressed";

    EXPECT_EQ(program.terminate(), std::optional<int>(0));
    EXPECT_TRUE(speech.problems().isEmpty()) << speech.problems().join('\n').toStdString();
}

TEST_F(WakeLinkDesktop, TheCursorLinkOfALaterCopyDictatesIntoTheFocusedFieldAfterTheQuiet)
{
    dictateFromOutside(
        [&] {
            // A later copy hands the cursor link over and ends.
            AppSession::Program second(environment(), { QStringLiteral("--mock-engine"),
                                                        QStringLiteral("pelmorvoice://wake/cursor") });
            ASSERT_TRUE(TestEnvironment::waitUntil([&] { return second.process().state() == QProcess::NotRunning; }, 15000));
            EXPECT_EQ(second.process().exitCode(), 0) << second.log().toStdString();
        },
        QStringLiteral("url"));
}

// On a desktop with a window manager, as the user has it (the helper window is the
// active one).
TEST_F(WakeLinkDesktop, StartDictationInALaterCopyDictatesAtTheCursor)
{
    WindowManager windowManager;
    if (!windowManager.start())
        GTEST_SKIP() << "openbox is missing";
    dictateFromOutside(
        [&] {
            AppSession::Program second(environment(), { QStringLiteral("--mock-engine"), QStringLiteral("--start-dictation") });
            ASSERT_TRUE(TestEnvironment::waitUntil([&] { return second.process().state() == QProcess::NotRunning; }, 15000));
            EXPECT_EQ(second.process().exitCode(), 0) << second.log().toStdString();
        },
        QStringLiteral("app_intent"));
}

// The launcher the commands editor makes, started the way a desktop starts it (GIO).
TEST_F(WakeLinkDesktop, ACommandsLauncherStartedThroughGioDictatesForThatCommand)
{
    if (QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty())
        GTEST_SKIP() << "gio is missing (libglib2.0-bin)";
    WindowManager windowManager;
    if (!windowManager.start())
        GTEST_SKIP() << "openbox is missing";
    HandsFreeCommand command;
    command.id = QUuid::createUuid();
    {
        Defaults settings(session.settingsFile());
        HandsFreeCommand::save({ command }, settings);
        ASSERT_TRUE(settings.flush());
    }
    XdgLauncherStore launchers(BuildSettings::current().identifier, QStringLiteral(PV_APP_EXECUTABLE),
                               std::make_shared<FakeFileManager>(),
                               session.home() + QStringLiteral("/.local/share/applications"));
    const QString launcher = awaitTask(HandsFreeCommand::makeSignedShortcut(launchers, QStringLiteral("Pelmor Roduv test"),
                                                                           command.wakeURL()));
    dictateFromOutside(
        [&] {
            const std::optional<int> gio = DesktopWindows::launchThroughGio(environment(), launcher);
            ASSERT_TRUE(gio.has_value());
            EXPECT_EQ(*gio, 0);
        },
        QStringLiteral("command"));
}

TEST_F(WakeLinkDesktop, ATargetsLinkEndsAtTheOnDeviceEndPhraseAndPressesReturn)
{
    QTemporaryDir fixtures;
    const QString spoken = fixtures.filePath(QStringLiteral("spoken.wav"));
    ASSERT_NO_FATAL_FAILURE(signInForANote(spoken));

    PasteTargetProcess target;
    ASSERT_TRUE(target.start());
    ASSERT_TRUE(target.focus("plain"));
    // The target's identifier as the workspace reports it.
    X11Workspace workspace;
    std::optional<QString> identifier;
    ASSERT_TRUE(TestEnvironment::waitUntil([&] {
        for (const RunningApplication& app : workspace.runningApplications()) {
            if (app.processID == target.processID())
                identifier = app.identifier;
        }
        return identifier.has_value();
    }));

    // The small model, rigged to hear the end phrase whatever is said, and the target.
    const QString support = session.applicationSupportFolder();
    ASSERT_TRUE(writeRiggedWakeModel(support + QStringLiteral("/MeetingModels"), QStringLiteral("입력완료")));
    QFile targets(support + QStringLiteral("/wake-targets.json"));
    ASSERT_TRUE(targets.open(QIODevice::WriteOnly));
    targets.write(QJsonDocument(QJsonObject { { "targets", QJsonArray { QJsonObject {
                                                             { "id", "notes" }, { "bundleID", *identifier } } } } })
                      .toJson());
    targets.close();
    {
        Defaults settings(session.settingsFile());
        settings.setBool("wakeEnabled", true);
        settings.setBool("wakeDeveloperEnabled", true);
        // A prompt would shift the rigged rows.
        settings.setBool("wakeHints", false);
        ASSERT_TRUE(settings.flush());
    }

    AppSession::Program program(environment(), {});
    ASSERT_TRUE(program.waitForLine(QStringLiteral("app info: launch_finished local_mode=false signed_in=true"), 20000))
        << program.log().toStdString();
    ASSERT_TRUE(speech.waitForSessions(1, 15000)) << program.log().toStdString();
    QThread::msleep(300);

    AppSession::Program second(environment(), { QStringLiteral("--mock-engine"), QStringLiteral("pelmorvoice://wake/notes") });
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return second.process().state() == QProcess::NotRunning; }, 15000));
    ASSERT_TRUE(TestEnvironment::waitUntil(
        [&] { return program.log().contains(QStringLiteral("engine_state state=listening hud=listening")); }, 10000))
        << program.log().toStdString();
    EXPECT_TRUE(program.waitForLine(QStringLiteral("wake default: wake_recognizer_loaded variant=openai_whisper-tiny"), 20000))
        << program.log().toStdString();

    QProcess player;
    player.start(QStringLiteral("paplay"),
                 { QStringLiteral("--server=") + pulse.address(), QStringLiteral("-d"), QStringLiteral("mic"), spoken });
    ASSERT_TRUE(player.waitForStarted(5000));

    // The end phrase ends the turn at once; the text lands and Return follows.
    EXPECT_TRUE(program.waitForLine(QStringLiteral("wake default: wake_finish reason=end_phrase cursor=false submit=true"),
                                    15000))
        << program.log().toStdString();
    EXPECT_TRUE(target.waitForText(QStringLiteral("Note this down."), 20000))
        << "field: " << target.lastText().toStdString() << "\n"
        << program.log().toStdString();
    EXPECT_TRUE(target.waitFor("return", 10000).has_value()) << program.log().toStdString();
    TestEnvironment::waitUntil([&] { return player.state() == QProcess::NotRunning; }, 10000);

    EXPECT_EQ(program.terminate(), std::optional<int>(0));
}

#endif
