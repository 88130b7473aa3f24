// The bug report window of the program itself: opened from the status menu as a
// StatusNotifier host opens it, brought forward again with what was typed, sent by a
// signed-in user to the loopback backend with the token and the trail, and replaced by a
// fresh form once closed.
#include "AppSession.h"
#include "DesktopPrerequisites.h"
#include "DesktopWindows.h"
#include "SavedAccount.h"
#include "ScopedSessionBus.h"
#include "TrayMenuHost.h"

#include "Platform/Defaults.h"
#include "support/AppBackendRoutes.h"
#include "support/LoopbackServer.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#if defined(PV_APP_EXECUTABLE)

namespace {

using namespace DesktopWindows;

// Fixture holding a private session and a StatusNotifier host on its bus, so the program's status
// menu can be clicked; each test starts `program` itself.
class FeedbackWindowDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        // xdotool is required because windows are found, focused, typed into and keyed through it.
        if (const auto missing = DesktopPrerequisites::missingDisplayOrTool({ "xdotool" }))
            GTEST_SKIP() << *missing;
        if (const auto failed = DesktopPrerequisites::startSession(session))
            GTEST_SKIP() << *failed;
        // The tray host is registered on the session's bus before any test starts the program.
        ASSERT_TRUE(tray.start(session.busAddress(), QStringLiteral("feedback-host")));
    }

    // Clicks the status menu's item as a StatusNotifier host does.
    void clickMenuItem(const QString& label)
    {
        // `program` must already be running here, since a failure message reads its log.
        ASSERT_TRUE(tray.clickMenuItem(label)) << program->log().toStdString();
    }

    // The one visible report window, once it shows.
    QString reportWindow()
    {
        QStringList windows;
        // `windows` is assigned inside the lambda so the last search's list survives the wait;
        // after a timeout it is empty and value(0) gives an empty string, which the callers check.
        EXPECT_TRUE(TestEnvironment::waitUntil(
            [&] { return !(windows = visibleWindowsNamed(QStringLiteral("Report a problem"))).isEmpty(); }, 15000))
            << program->log().toStdString();
        // An EXPECT, not an ASSERT: more than one window fails the test but still returns the
        // first for the steps that follow.
        EXPECT_EQ(windows.size(), 1) << "one report window";
        return windows.value(0);
    }

    void typeInto(const QString& window, const QString& text)
    {
        // The window is activated and then focused with --sync before typing so the keys reach it;
        // xdotool waits 20 ms between keys.
        activateWindow(window);
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
    }

    AppSession session;
    TrayMenuHost tray;
    std::unique_ptr<AppSession::Program> program;
};

} // namespace

TEST_F(FeedbackWindowDesktop, TheMenuItemOpensOneFormThatSendsWithTheTokenAndTheTrail)
{
    LoopbackServer server;
    AppBackendRoutes backend(server);
    const QJsonObject user{{"id", "u1"}, {"email", "ada@example.com"}};
    SavedAccount::answerRenewal(server, backend, user);
    // The feedback path answers every post with 201 and an empty object, so each send the test
    // makes succeeds.
    server.respond("POST", backend.path(QStringLiteral("api/feedback")), ScriptedResponse::json(201, QJsonObject{}));
    {
        // The block writes and flushes the settings before the program starts, including the
        // English interface the labels and window title matched below rely on.
        Defaults settings(session.settingsFile());
        SavedAccount::writeProfile(settings, user);
        settings.setBool("onboardingCompleted", true);
        settings.setBool("soundsEnabled", false);
        settings.setString("uiLanguage", "en");
        ASSERT_TRUE(settings.flush());
    }
    // Held to the end of the test: the keyring write and the program started below both go to the
    // session's bus.
    const ScopedSessionBus onSessionBus(session);
    ASSERT_TRUE(SavedAccount::storeRefreshToken());

    // An empty sound address and --mock-engine: this test needs no speech path.
    program = std::make_unique<AppSession::Program>(session.programEnvironment({}, backend.baseURL()),
                                                    QStringList{QStringLiteral("--mock-engine")});
    ASSERT_TRUE(program->waitForLine(QStringLiteral("app info: launch_finished"), 20000)) << program->log().toStdString();

    clickMenuItem(QStringLiteral("Report a problem…"));
    const QString first = reportWindow();
    ASSERT_FALSE(first.isEmpty());
    QThread::msleep(400);
    typeInto(first, QStringLiteral("The HUD stays up"));

    // Again from the menu: the same window, with what was typed.
    clickMenuItem(QStringLiteral("Report a problem…"));
    QThread::msleep(400);
    // An equal id shows the second click raised the existing window instead of opening another
    // one.
    EXPECT_EQ(reportWindow(), first);
    typeInto(first, QStringLiteral(" after I let go."));
    // The address was filled from the account; tick the trail and send.
    xdotool({QStringLiteral("key"), QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("space"),
             QStringLiteral("Tab"), QStringLiteral("space")});

    const QString feedback = backend.path(QStringLiteral("api/feedback"));
    // Waits for exactly one post, so a second send from the first form would fail the wait.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return server.requests(feedback).size() == 1; }, 15000))
        << program->log().toStdString();
    const RecordedRequest request = server.requests(feedback).first();
    EXPECT_EQ(request.header("authorization"), "Bearer a1");
    const QJsonObject body = request.json().object();
    // The message joins both typings, showing the reopened window kept the first text.
    EXPECT_EQ(body.value("message").toString(), QStringLiteral("The HUD stays up after I let go."));
    EXPECT_EQ(body.value("contact_email").toString(), QStringLiteral("ada@example.com"));
    EXPECT_TRUE(body.value("attach_logs").toBool());
    EXPECT_TRUE(body.value("logs").toString().contains(QStringLiteral("\"app_launch\""))) << "the user's trail";
    EXPECT_FALSE(body.contains("install_id"));
    // Only when PV_VIEW_SNAPSHOT_DIR is set is a picture of the sent form saved there, after a 300
    // ms pause.
    const QString shots = qEnvironmentVariable("PV_VIEW_SNAPSHOT_DIR");
    if (!shots.isEmpty()) {
        QThread::msleep(300);
        runTool(QStringLiteral("import"), {QStringLiteral("-window"), first,
                                       QDir(shots).filePath(QStringLiteral("program-feedback-sent.png"))});
    }

    // Closed, then asked for again: a fresh form under a new report id.
    ASSERT_TRUE(closeWindow(first));
    // The new form is asked for only once no report window is visible, so reportWindow cannot pick
    // up the one being closed.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return visibleWindowsNamed(QStringLiteral("Report a problem")).isEmpty(); },
                                           10000));
    clickMenuItem(QStringLiteral("Report a problem…"));
    const QString second = reportWindow();
    ASSERT_FALSE(second.isEmpty());
    QThread::msleep(400);
    typeInto(second, QStringLiteral("Second report"));
    // Three Tabs pass the trail box without ticking it before space sends, so this post carries no
    // logs.
    xdotool({QStringLiteral("key"), QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"),
             QStringLiteral("space")});
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return server.requests(feedback).size() == 2; }, 15000))
        << program->log().toStdString();
    const QJsonObject again = server.requests(feedback).last().json().object();
    EXPECT_EQ(again.value("message").toString(), QStringLiteral("Second report")) << "nothing left from before";
    // A different id shows the second form is a new report, not a resend of the first.
    EXPECT_NE(again.value("id").toString(), body.value("id").toString());
    EXPECT_FALSE(again.contains("logs"));
    // The program must end with exit status 0 when terminated.
    EXPECT_EQ(program->terminate(), std::optional<int>(0));
}

#endif
