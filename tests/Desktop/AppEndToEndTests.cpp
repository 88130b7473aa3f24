// The program itself on a desktop of the test's own: a signed-in session against the
// loopback backend, a null sink standing in for the microphone, a separate window with a
// focused field, and the trigger held through XTest.
#include "AppSession.h"
#include "PasteTargetProcess.h"

#include "Pelmor_Voice/AuthService.h"
#include "Platform/Defaults.h"
#include "Platform/QtScheduler.h"
#include "Platform/TaskHandle.h"
#include "Platform/linux/KeychainSecretStore.h"
#include "support/EngineBackendRoutes.h"
#include "support/LoopbackServer.h"
#include "support/PrivatePulseServer.h"
#include "support/RealtimeSTTService.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QThread>

#include <gtest/gtest.h>

// Xlib last: its macros clash with the names above.
#include "support/X11TestClient.h"

#include <X11/keysym.h>

#if defined(PV_APP_EXECUTABLE)

namespace {

QString spokenFixture()
{
    return QStringLiteral(PV_SOURCE_DIR "/tests/DictationEngine/EndToEnd/fixtures/spoken-turn.wav");
}

// The events of the program's log with their fields, in order: "engine_state state=listening hud=listening".
QStringList engineStates(AppSession::Program& program)
{
    QStringList states;
    for (const QString& line : program.lines(QStringLiteral("app info: engine_state ")))
        states.append(line.mid(QStringLiteral("app info: engine_state ").size()).trimmed());
    return states;
}

class AppDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs an X display (run under scripts/test)";
        QString whyNot;
        if (!session.start(&whyNot))
            GTEST_SKIP() << "no private session: " << whyNot.toStdString();
    }

    AppSession session;
};

} // namespace

TEST_F(AppDesktop, HoldingTheTriggerTypesTheSpokenTextIntoAnotherApplication)
{
    PrivatePulseServer pulse;
    QString whyNot;
    if (!pulse.start(&whyNot))
        GTEST_SKIP() << "no sound server: " << whyNot.toStdString();
    if (!QFile::exists(spokenFixture()))
        GTEST_SKIP() << "the spoken fixture is missing";

    // The backend: the account's token renewal and consent, the speech grant, the realtime
    // speech service and the rewrite.
    LoopbackServer server;
    EngineBackendRoutes backend(server);
    RealtimeSTTService speech(server);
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
    speech.setTranscripts({ { QStringLiteral("hello"), QStringLiteral(" there") } });
    backend.answerRewrite({ EngineBackendRoutes::rewriteStream({ QStringLiteral("Hello"), QStringLiteral(" there.") }) });

    // The session an earlier run left: the user in the settings, the refresh token in the
    // keyring of this session's bus (this process's secret-service connection is made here,
    // on that bus).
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

    // The application the text goes to, its field focused.
    PasteTargetProcess target;
    ASSERT_TRUE(target.start());
    target.send("focus plain");
    ASSERT_TRUE(target.waitFor("focused plain").has_value());

    QProcessEnvironment environment = session.environment();
    environment.insert(QStringLiteral("PULSE_SERVER"), pulse.address());
    environment.insert(QStringLiteral("PELMOR_VOICE_API_BASE_URL"), backend.baseURL().toString());
    environment.insert(QStringLiteral("PELMOR_VOICE_LOG_STDERR"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    AppSession::Program program(environment, {});
    ASSERT_TRUE(program.waitForLine(QStringLiteral("app info: launch_finished local_mode=false signed_in=true"), 20000))
        << program.log().toStdString();
    // The engine warms its speech connection when it starts.
    ASSERT_TRUE(speech.waitForSessions(1, 15000)) << program.log().toStdString();
    QThread::msleep(300);

    // Hold Control (the default bilingual trigger), speak into the microphone, release.
    X11TestClient keys(qgetenv("DISPLAY"));
    ASSERT_TRUE(keys.isOpen());
    keys.key(XK_Control_L, true);
    ASSERT_TRUE(TestEnvironment::waitUntil(
        [&] { return engineStates(program).contains(QStringLiteral("state=listening hud=listening")); }, 5000))
        << program.log().toStdString();
    QProcess player;
    player.start(QStringLiteral("paplay"), { QStringLiteral("--server=") + pulse.address(), QStringLiteral("-d"),
                                            QStringLiteral("mic"), spokenFixture() });
    ASSERT_TRUE(player.waitForStarted(5000));
    TestEnvironment::waitUntil([&] { return player.state() == QProcess::NotRunning; }, 10000);
    QThread::msleep(400);
    keys.key(XK_Control_L, false);

    // The rewrite lands in the other application's field.
    EXPECT_TRUE(target.waitForText(QStringLiteral("Hello there."), 20000))
        << "field: " << target.lastText().toStdString() << "\n"
        << program.log().toStdString();

    // The HUD followed the turn: recording, then writing, then done.
    ASSERT_TRUE(TestEnvironment::waitUntil(
        [&] { return engineStates(program).contains(QStringLiteral("state=pasted hud=done")); }, 10000))
        << program.log().toStdString();
    const QStringList states = engineStates(program);
    const qsizetype listening = states.indexOf(QStringLiteral("state=listening hud=listening"));
    const qsizetype processing = states.indexOf(QStringLiteral("state=processing hud=processing"));
    const qsizetype pasted = states.indexOf(QStringLiteral("state=pasted hud=done"));
    EXPECT_TRUE(listening >= 0 && listening < processing && processing < pasted) << states.join(", ").toStdString();

    // The paste was read back from the target's field: after the record sent before the
    // paste ("unconfirmed"), the outcome of the read-back.
    EXPECT_TRUE(TestEnvironment::waitUntil(
        [&] { return program.log().contains(QStringLiteral("outcome=pasted")); }, 10000))
        << program.log().toStdString();

    // The delivery is kept in the recent transcripts, once.
    const QString recentFile = session.applicationSupportFolder() + QStringLiteral("/recent-transcripts.json");
    QJsonArray recent;
    ASSERT_TRUE(TestEnvironment::waitUntil(
        [&] {
            QFile file(recentFile);
            if (!file.open(QIODevice::ReadOnly))
                return false;
            recent = QJsonDocument::fromJson(file.readAll()).array();
            // The read-back's record replaces the one kept before the paste.
            return !recent.isEmpty()
                && recent[0].toObject().value(QStringLiteral("outcome")).toString() == QStringLiteral("pasted");
        },
        10000));
    ASSERT_EQ(recent.size(), 1);
    EXPECT_EQ(recent[0].toObject().value(QStringLiteral("text")).toString(), QStringLiteral("Hello there."));

    // SIGTERM runs the quit sequence once and the program ends normally.
    EXPECT_EQ(program.terminate(), std::optional<int>(0));
    EXPECT_EQ(program.lines(QStringLiteral("app default: quit_sequence")).size(), 1);
    EXPECT_TRUE(speech.problems().isEmpty()) << speech.problems().join('\n').toStdString();
}

TEST_F(AppDesktop, ASecondCopyHandsItsURLToTheFirstAndEnds)
{
    QProcessEnvironment environment = session.environment();
    environment.insert(QStringLiteral("PELMOR_VOICE_LOG_STDERR"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    AppSession::Program first(environment, { QStringLiteral("--mock-engine") });
    ASSERT_TRUE(first.waitForLine(QStringLiteral("app info: launch_finished"), 20000)) << first.log().toStdString();

    AppSession::Program second(environment, { QStringLiteral("--mock-engine"), QStringLiteral("pelmorvoice://wake") });
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return second.process().state() == QProcess::NotRunning; }, 15000))
        << second.log().toStdString();
    EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process().exitCode(), 0);
    EXPECT_EQ(second.lines(QStringLiteral("app default: handed_over_to_running_copy urls=1 answered=true")).size(), 1)
        << second.log().toStdString();
    EXPECT_TRUE(second.lines(QStringLiteral("app info: launch_finished")).isEmpty());
    EXPECT_TRUE(second.lines(QStringLiteral("app default: quit_sequence")).isEmpty()) << "no quit work of its own";

    EXPECT_TRUE(first.waitForLine(QStringLiteral("app info: single_instance_activated urls=1"), 5000))
        << first.log().toStdString();
    EXPECT_EQ(first.terminate(), std::optional<int>(0));
    EXPECT_EQ(first.lines(QStringLiteral("app default: quit_sequence")).size(), 1);
}

#endif
