// Hands-free dictation from outside the program itself: a later copy hands the cursor
// link or `--start-dictation` over (or a command's launcher starts one), the running copy
// listens, a spoken phrase comes through a null-sink microphone, and after the quiet the
// text lands in another application's field.
#include "AppSession.h"
#include "PasteTargetProcess.h"
#include "WindowManager.h"

#include "LocalMeetingEngine/support/AwaitTask.h"
#include "Pelmor_Voice/AuthService.h"
#include "Pelmor_Voice/HandsFreeCommand.h"
#include "Platform/BuildSettings.h"
#include "Platform/fake/FakeFileManager.h"
#include "Platform/linux/XdgLauncherStore.h"
#include "Platform/Defaults.h"
#include "Platform/QtScheduler.h"
#include "Platform/TaskHandle.h"
#include "Platform/linux/X11Workspace.h"
#include "Platform/linux/KeychainSecretStore.h"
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
#include <QScopeGuard>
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
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs an X display (run under scripts/test)";
        if (QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty())
            GTEST_SKIP() << "espeak-ng is missing";
        QString whyNot;
        if (!session.start(&whyNot))
            GTEST_SKIP() << "no private session: " << whyNot.toStdString();
        if (!pulse.start(&whyNot))
            GTEST_SKIP() << "no sound server: " << whyNot.toStdString();
    }

    // A signed-in session against the loopback backend, as an earlier run left it.
    void signIn()
    {
        const QJsonObject consent { { "version", "V1" }, { "required", false } };
        const QJsonObject user { { "id", "u1" }, { "email", "ada@example.com" } };
        server.respond("POST", backend.path(QStringLiteral("api/auth/token")),
                       ScriptedResponse::json(200, QJsonObject { { "access_token", "a1" },
                                                                 { "refresh_token", "r2" },
                                                                 { "expires_in", 3600 },
                                                                 { "user", user },
                                                                 { "consent", consent } }));
        server.respond("GET", backend.path(QStringLiteral("api/consent")), ScriptedResponse::json(200, consent));
        backend.answerSessionGrant({ ScriptedResponse::json(200, EngineBackendRoutes::grantFor(speech.url())) });
        {
            Defaults settings(session.settingsFile());
            settings.setData("profile", QJsonDocument(user).toJson(QJsonDocument::Compact));
            settings.setString("acceptedConsent", "u1|V1");
            settings.setBool("onboardingCompleted", true);
            settings.setBool("soundsEnabled", false);
            ASSERT_TRUE(settings.flush());
        }
        const QByteArray runBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SESSION_BUS_ADDRESS", session.busAddress().toUtf8());
        const auto restoreBus = qScopeGuard([&] { qputenv("DBUS_SESSION_BUS_ADDRESS", runBus); });
        KeychainSecretStore keychain(AuthService::keychainServiceName(), QtScheduler::main());
        auto seed = TaskHandle<SecretStore::WriteResult>::spawn(QtScheduler::main(), [&](CancellationToken) {
            return keychain.write(QStringLiteral("refresh_token"), QStringLiteral("r1"));
        });
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return seed.isFinished(); }, 10000));
        ASSERT_TRUE(seed.finishedValue().ok) << seed.finishedValue().error.toStdString();
    }

    void dictateFromOutside(const std::function<void()>& trigger, const QString& source);

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = session.environment();
        environment.insert(QStringLiteral("PULSE_SERVER"), pulse.address());
        environment.insert(QStringLiteral("PELMOR_VOICE_API_BASE_URL"), backend.baseURL().toString());
        environment.insert(QStringLiteral("PELMOR_VOICE_LOG_STDERR"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return environment;
    }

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
    signIn();
    speech.setTranscripts({ { QStringLiteral("note"), QStringLiteral(" this down") } });
    backend.answerRewrite({ EngineBackendRoutes::rewriteStream({ QStringLiteral("Note"), QStringLiteral(" this down.") }) });

    QTemporaryDir fixtures;
    const QString spoken = fixtures.filePath(QStringLiteral("spoken.wav"));
    QProcess speak;
    speak.start(QStringLiteral("espeak-ng"), { QStringLiteral("-w"), spoken, QStringLiteral("note this down please") });
    ASSERT_TRUE(speak.waitForFinished(10000) && speak.exitCode() == 0);

    PasteTargetProcess target;
    ASSERT_TRUE(target.start());
    target.send("focus plain");
    ASSERT_TRUE(target.waitFor("focused plain").has_value());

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

    QProcess player;
    player.start(QStringLiteral("paplay"),
                 { QStringLiteral("--server=") + pulse.address(), QStringLiteral("-d"), QStringLiteral("mic"), spoken });
    ASSERT_TRUE(player.waitForStarted(5000));
    TestEnvironment::waitUntil([&] { return player.state() == QProcess::NotRunning; }, 10000);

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
            QProcess gio;
            gio.setProcessEnvironment(environment());
            // The launched copy inherits gio's output, which must outlive gio: a pipe
            // closed behind it would end the copy at its first log line.
            gio.setStandardOutputFile(QProcess::nullDevice());
            gio.setStandardErrorFile(QProcess::nullDevice());
            gio.start(QStringLiteral("gio"), { QStringLiteral("launch"), launcher });
            ASSERT_TRUE(gio.waitForFinished(15000));
            EXPECT_EQ(gio.exitCode(), 0);
        },
        QStringLiteral("command"));
}

TEST_F(WakeLinkDesktop, ATargetsLinkEndsAtTheOnDeviceEndPhraseAndPressesReturn)
{
    signIn();
    speech.setTranscripts({ { QStringLiteral("note"), QStringLiteral(" this down") } });
    backend.answerRewrite({ EngineBackendRoutes::rewriteStream({ QStringLiteral("Note"), QStringLiteral(" this down.") }) });

    QTemporaryDir fixtures;
    const QString spoken = fixtures.filePath(QStringLiteral("spoken.wav"));
    QProcess speak;
    speak.start(QStringLiteral("espeak-ng"), { QStringLiteral("-w"), spoken, QStringLiteral("note this down please") });
    ASSERT_TRUE(speak.waitForFinished(10000) && speak.exitCode() == 0);

    PasteTargetProcess target;
    ASSERT_TRUE(target.start());
    target.send("focus plain");
    ASSERT_TRUE(target.waitFor("focused plain").has_value());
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
