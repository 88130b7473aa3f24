// The program's anonymous statistics end to end: a signed-in session against the loopback
// backend, one real dictation into another application, and the statistics switched on
// (or not) in the settings file.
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
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>

// Xlib last: its macros clash with the names above.
#include "support/X11TestClient.h"

#include <X11/keysym.h>

#if defined(PV_APP_EXECUTABLE)

namespace {

// Runs once with the anonymous statistics setting written on and once without it; a missing
// display, tool or session piece skips the test instead of failing it.
class AppStatisticsDesktop : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (const auto missing = DesktopPrerequisites::missingDisplayOrTool())
            GTEST_SKIP() << *missing;
        if (const auto failed = DesktopPrerequisites::startSession(session))
            GTEST_SKIP() << *failed;
    }

    // Built before SetUp with accessibility on by default; startSession brings up its bus,
    // accessibility bus and keyring.
    AppSession session;
};

} // namespace

TEST_P(AppStatisticsDesktop, ADictationIsReportedOnlyWhenStatisticsAreOn)
{
    // True writes "anonymousStatsEnabled"; false leaves the key out entirely, so the off case
    // depends on the setting being off when it is absent.
    const bool statisticsOn = GetParam();
    // The private sound server is what carries the spoken fixture into the program's microphone.
    PrivatePulseServer pulse;
    QString whyNot;
    if (!pulse.start(&whyNot))
        GTEST_SKIP() << "no sound server: " << whyNot.toStdString();
    const QString spoken = QStringLiteral(PV_SOURCE_DIR "/tests/DictationEngine/EndToEnd/fixtures/spoken-turn.wav");
    if (!QFile::exists(spoken))
        GTEST_SKIP() << "the spoken fixture is missing";

    // One loopback server hosts the backend routes and the realtime speech service; the stats
    // route answers 200 with an empty object, and the session grant points the program at the
    // speech service's URL.
    LoopbackServer server;
    EngineBackendRoutes backend(server);
    RealtimeSTTService speech(server);
    const QString statsPath = backend.path(QStringLiteral("api/stats"));
    server.respond("POST", statsPath, ScriptedResponse::json(200, QJsonObject {}));
    const QJsonObject user { { "id", "u1" }, { "email", "ada@example.com" } };
    SavedAccount::answerRenewal(server, backend, user);
    backend.answerSessionGrant({ ScriptedResponse::json(200, EngineBackendRoutes::grantFor(speech.url())) });
    speech.setTranscripts({ { QStringLiteral("hello"), QStringLiteral(" there") } });
    // The pasted text comes from this rewrite stream, "Hello there.", not from the raw transcript
    // "hello there".
    backend.answerRewrite({ EngineBackendRoutes::rewriteStream({ QStringLiteral("Hello"), QStringLiteral(" there.") }) });

    {
        // Written in its own block so the settings are flushed to disk before the program starts
        // and reads them.
        Defaults settings(session.settingsFile());
        SavedAccount::writeProfile(settings, user);
        settings.setBool("onboardingCompleted", true);
        settings.setBool("soundsEnabled", false);
        if (statisticsOn)
            settings.setBool("anonymousStatsEnabled", true);
        ASSERT_TRUE(settings.flush());
    }
    const ScopedSessionBus onSessionBus(session);
    // Stored after the session bus is scoped in, so the refresh token lands in the private
    // session's keyring, where the signed-in program looks for it.
    ASSERT_TRUE(SavedAccount::storeRefreshToken());

    PasteTargetProcess target;
    ASSERT_TRUE(target.start());
    ASSERT_TRUE(target.focus("plain"));

    // No arguments, so the real engine runs, against the loopback backend and the private sound
    // server.
    AppSession::Program program(session.programEnvironment(pulse.address(), backend.baseURL()), {});
    ASSERT_TRUE(program.waitForLine(QStringLiteral("app info: launch_finished"), 20000)) << program.log().toStdString();
    // The program opens one speech session before any dictation; the short pause lets it settle
    // before keys arrive.
    ASSERT_TRUE(speech.waitForSessions(1, 15000)) << program.log().toStdString();
    QThread::msleep(300);

    X11TestClient keys(qgetenv("DISPLAY"));
    ASSERT_TRUE(keys.isOpen());
    // Control_L is held across the fixture: 500 ms before it plays and 400 ms after, so the whole
    // utterance falls inside the held key.
    keys.key(XK_Control_L, true);
    QThread::msleep(500);
    ASSERT_TRUE(pulse.playIntoMic(spoken));
    QThread::msleep(400);
    keys.key(XK_Control_L, false);
    ASSERT_TRUE(target.waitForText(QStringLiteral("Hello there."), 20000)) << program.log().toStdString();
    // The read-back's record follows the first one; the turn is still counted once.
    TestEnvironment::waitUntil([&] { return program.log().contains(QStringLiteral("outcome=pasted")); }, 10000);

    if (statisticsOn) {
        // With statistics on, two documents are expected: one for the launch and one for the
        // dictation.
        ASSERT_TRUE(server.waitForRequests(statsPath, 2, 10000)) << program.log().toStdString();
        // Anything more would come now: the delivery's second record must not count again.
        TestEnvironment::waitUntil([&] { return server.requests(statsPath).size() > 2; }, 1000);
        QList<QJsonObject> documents;
        for (const RecordedRequest& request : server.requests(statsPath)) {
            // The account is signed in, yet no statistics request may carry an Authorization
            // header.
            EXPECT_FALSE(request.hasHeader("Authorization"));
            documents.append(request.json().object());
        }
        ASSERT_EQ(documents.size(), 2) << program.log().toStdString();
        // Arrival order is not fixed, so the launch document is the one with "first_launch" and
        // the other is the dictation.
        const QJsonObject launch = documents[0].contains("first_launch") ? documents[0] : documents[1];
        const QJsonObject dictation = documents[0].contains("first_launch") ? documents[1] : documents[0];
        EXPECT_EQ(launch.value("first_launch"), QJsonValue(true));
        EXPECT_EQ(launch.value("platform").toString(), "linux");
        EXPECT_EQ(dictation.value("dictation_count"), QJsonValue(1));
        EXPECT_EQ(dictation.value("first_dictation"), QJsonValue(true));
        EXPECT_EQ(dictation.value("mode").toString(), "pro");
        EXPECT_TRUE(dictation.contains("latency_bucket")) << "the turn's latency is known";
        EXPECT_EQ(launch.value("install_id"), dictation.value("install_id"));
    } else {
        // A two-second window in which any statistics request would show up; afterwards none may
        // have arrived.
        TestEnvironment::waitUntil([&] { return !server.requests(statsPath).isEmpty(); }, 2000);
        EXPECT_TRUE(server.requests(statsPath).isEmpty());
    }
    // Ten seconds by default; the program must exit with status 0 after SIGTERM.
    EXPECT_EQ(program.terminate(), std::optional<int>(0));
}

INSTANTIATE_TEST_SUITE_P(OnAndOff, AppStatisticsDesktop, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("StatisticsOn") : std::string("StatisticsOff");
                         });

#endif
