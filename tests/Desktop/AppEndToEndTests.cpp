// The program itself on a desktop of the test's own: a signed-in session against the
// loopback backend, a null sink standing in for the microphone, a separate window with a
// focused field, and the trigger held through XTest.
#include "AppSession.h"
#include "DesktopPrerequisites.h"
#include "PasteTargetProcess.h"
#include "SavedAccount.h"
#include "ScopedSessionBus.h"

#include "Platform/Defaults.h"
#include "support/EngineBackendRoutes.h"
#include "support/LoopbackServer.h"
#include "support/PrivatePulseServer.h"
#include "support/RealtimeSTTService.h"
#include "support/TestEnvironment.h"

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

QString spokenFixture()
{
    return QStringLiteral(PV_SOURCE_DIR "/tests/DictationEngine/EndToEnd/fixtures/spoken-turn.wav");
}

// The engine's states in the program's log, in order: "state=listening hud=listening".
QStringList engineStates(AppSession::Program& program)
{
    return program.restOfLines(QStringLiteral("app info: engine_state "));
}

class AppDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const auto missing = DesktopPrerequisites::missingDisplayOrTool())
            GTEST_SKIP() << *missing;
        if (const auto failed = DesktopPrerequisites::startSession(session))
            GTEST_SKIP() << *failed;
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
    const QJsonObject user { { "id", "u1" }, { "email", "ada@example.com" } };
    SavedAccount::answerRenewal(server, backend, user);
    backend.answerSessionGrant({ ScriptedResponse::json(200, EngineBackendRoutes::grantFor(speech.url())) });
    speech.setTranscripts({ { QStringLiteral("hello"), QStringLiteral(" there") } });
    backend.answerRewrite({ EngineBackendRoutes::rewriteStream({ QStringLiteral("Hello"), QStringLiteral(" there.") }) });

    // The session an earlier run left: the user in the settings, the refresh token in the
    // keyring of this session's bus (this process's secret-service connection is made here,
    // on that bus).
    {
        Defaults settings(session.settingsFile());
        SavedAccount::writeProfile(settings, user);
        settings.setBool("onboardingCompleted", true);
        settings.setBool("soundsEnabled", false);
        ASSERT_TRUE(settings.flush());
    }
    const ScopedSessionBus onSessionBus(session);
    ASSERT_TRUE(SavedAccount::storeRefreshToken());

    // The application the text goes to, its field focused.
    PasteTargetProcess target;
    ASSERT_TRUE(target.start());
    ASSERT_TRUE(target.focus("plain"));

    AppSession::Program program(session.programEnvironment(pulse.address(), backend.baseURL()), {});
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
    ASSERT_TRUE(pulse.playIntoMic(spokenFixture()));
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
    const QProcessEnvironment environment = session.programEnvironment();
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
