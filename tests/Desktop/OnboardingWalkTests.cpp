// The onboarding window of the program itself, walked as a new user walks it: signed out,
// openbox managing the display, a null sink for the microphone and the accessibility bus
// with accessibility switched off. The window opens at launch; Start locally; the
// Accessibility button grants within two seconds; speech played into the sink is heard;
// Skip and Continue lead through the later steps; on the last page the statistics are
// switched on and an address subscribed (against a loopback backend); Finish stores the
// completion and closes the window.
#include "AppSession.h"
#include "DesktopPrerequisites.h"
#include "DesktopWindows.h"
#include "OnboardingPages.h"
#include "WindowManager.h"

#include "Platform/Defaults.h"
#include "support/LoopbackServer.h"
#include "support/PrivatePulseServer.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#if defined(PV_APP_EXECUTABLE)

namespace {

using namespace DesktopWindows;
using namespace OnboardingPages;

class OnboardingWalk : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const auto missing = DesktopPrerequisites::missingDisplayOrTool({ "xdotool", "import", "paplay" }))
            GTEST_SKIP() << *missing;
        if (const auto failed = DesktopPrerequisites::startSession(session, &pulse))
            GTEST_SKIP() << *failed;
        if (!windowManager.start())
            GTEST_SKIP() << "needs openbox";
    }

    // The footer's ghost button just left of the primary one (Skip), in window coordinates.
    std::optional<QPoint> skipButton(const QString& window)
    {
        const QImage image = windowImage(window);
        // Outlines of the footer's buttons: their top edges, at least 30 units long.
        QList<QRect> runs = inkRuns(image, image.height() - 60, image.height() - 40, 30);
        std::sort(runs.begin(), runs.end(), [](const QRect& a, const QRect& b) { return a.left() < b.left(); });
        // Back at the leading end, Skip and the primary button at the trailing end.
        if (runs.size() < 2)
            return std::nullopt;
        const QRect skip = runs[runs.size() - 2];
        if (skip.left() < image.width() / 2)
            return std::nullopt;
        return QPoint(skip.center().x(), skip.top() + 12);
    }

    AppSession session { false };
    PrivatePulseServer pulse;
    WindowManager windowManager;
};

} // namespace

TEST_F(OnboardingWalk, ANewUserWalksFromStartLocallyToFinish)
{
    {
        Defaults settings(session.settingsFile());
        settings.setBool("soundsEnabled", false);
        settings.setString("uiLanguage", "en");
        ASSERT_TRUE(settings.flush());
    }
    // A backend for the last page's statistics and subscription only; the user starts locally.
    LoopbackServer server;
    const QString subscribePath = QStringLiteral("/v1/api/updates/subscribe");
    server.respond("POST", QStringLiteral("/v1/api/stats"), ScriptedResponse::json(200, QJsonObject {}));
    server.respond("POST", subscribePath, ScriptedResponse::json(200, QJsonObject { { "ok", true } }));
    AppSession::Program program(session.programEnvironment(pulse.address(), server.url(QStringLiteral("/v1"))), {});

    // 1. The window opens at launch on the sign-in step; Start locally (Return).
    ASSERT_TRUE(waitForPage(program, QStringLiteral("signIn"), 20000)) << program.log().toStdString();
    std::optional<QString> window;
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return (window = visibleWindowNamed("Pelmor Roduv")).has_value(); },
                                           10000));
    const QString geometry = runTool(QStringLiteral("xdotool"), { QStringLiteral("getwindowgeometry"), *window });
    EXPECT_TRUE(geometry.contains(QStringLiteral("760x600"))) << geometry.toStdString();
    pressKey(*window, QStringLiteral("Return"));
    ASSERT_TRUE(waitForPage(program, QStringLiteral("permissions"))) << program.log().toStdString();

    // 2. Accessibility is off: Continue does nothing until the card's button switched it on.
    QThread::msleep(500);
    pressKey(*window, QStringLiteral("Return"));
    QThread::msleep(300);
    EXPECT_FALSE(program.log().contains(QStringLiteral("onboarding_page step=mic")));
    const QImage permissions = windowImage(*window);
    // The only filled button on the page: the focused card's (the microphone is there).
    QList<QRect> faces = inkRuns(permissions, 120, permissions.height() - 70, 100);
    ASSERT_FALSE(faces.isEmpty()) << "no card button";
    std::sort(faces.begin(), faces.end(), [](const QRect& a, const QRect& b) { return a.height() > b.height(); });
    QElapsedTimer sinceClick;
    sinceClick.start();
    clickAt(*window, faces.first().center());
    bool moved = false;
    while (!moved && sinceClick.elapsed() < 2000) {
        QThread::msleep(200);
        pressKey(*window, QStringLiteral("Return"));
        moved = TestEnvironment::waitUntil(
            [&] { return program.log().contains(QStringLiteral("onboarding_page step=mic")); }, 100);
    }
    EXPECT_TRUE(moved) << "Continue enabled within 2 s of the click\n" << program.log().toStdString();
    ASSERT_TRUE(waitForPage(program, QStringLiteral("mic")));

    // 3. Speech played into the microphone is heard: Continue leads on.
    QTemporaryDir folder;
    QString speech = QStringLiteral(PV_SOURCE_DIR "/tests/DictationEngine/EndToEnd/fixtures/spoken-turn.wav");
    if (!QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty()) {
        speech = folder.filePath(QStringLiteral("phrase.wav"));
        runTool(QStringLiteral("espeak-ng"), { QStringLiteral("-w"), speech, QStringLiteral("Testing the microphone, one two three.") });
    }
    ASSERT_TRUE(QFile::exists(speech));
    QThread::msleep(800);
    pressKey(*window, QStringLiteral("Return"));
    QThread::msleep(300);
    EXPECT_FALSE(program.log().contains(QStringLiteral("onboarding_page step=keys"))) << "nothing heard yet";
    runTool(QStringLiteral("paplay"), { QStringLiteral("--server=") + pulse.address(), QStringLiteral("-d"),
                                    QStringLiteral("mic"), speech });
    ASSERT_TRUE(continueOnceHeard(program, *window)) << program.log().toStdString();

    // 4. Continue on the keys, Skip the on-device model and the try-it step.
    pressKey(*window, QStringLiteral("Return"));
    ASSERT_TRUE(waitForPage(program, QStringLiteral("localModel")));
    for (const QString& next : { QStringLiteral("tryIt"), QStringLiteral("done") }) {
        QThread::msleep(300);
        const std::optional<QPoint> skip = skipButton(*window);
        ASSERT_TRUE(skip.has_value()) << "no Skip button before " << next.toStdString();
        clickAt(*window, *skip);
        ASSERT_TRUE(waitForPage(program, next)) << program.log().toStdString();
    }

    // 5. The last page: from the footer's Finish, Tab reaches the statistics switch (Space
    // turns them on), then the e-mail field and the consent box; Subscribe sends the address.
    QThread::msleep(400);
    pressKey(*window, QStringLiteral("Tab"));
    pressKey(*window, QStringLiteral("space"));
    ASSERT_TRUE(program.waitForLine(QStringLiteral("stats info: stats_choice enabled=true"), 5000))
        << program.log().toStdString();
    EXPECT_TRUE(server.waitForRequests(QStringLiteral("/v1/api/stats"), 1, 10000)) << "the first launch, now allowed";
    pressKey(*window, QStringLiteral("Tab"));
    runTool(QStringLiteral("xdotool"), { QStringLiteral("type"), QStringLiteral("--window"), *window,
                                     QStringLiteral("ada@example.com") });
    pressKey(*window, QStringLiteral("Tab"));
    pressKey(*window, QStringLiteral("space"));
    // Back to Subscribe, which the ticked consent enabled.
    pressKey(*window, QStringLiteral("shift+Tab"));
    pressKey(*window, QStringLiteral("space"));
    ASSERT_TRUE(server.waitForRequests(subscribePath, 1, 10000)) << program.log().toStdString();
    EXPECT_EQ(server.lastRequest(subscribePath)->json().object().value(QStringLiteral("email")).toString(),
              QStringLiteral("ada@example.com"));
    ASSERT_TRUE(program.waitForLine(QStringLiteral("updates info: product_updates_subscribed source=onboarding_done"), 5000))
        << program.log().toStdString();
    EXPECT_FALSE(program.log().contains(QStringLiteral("onboarding_window_closed")));
    EXPECT_FALSE(program.log().contains(QStringLiteral("ada@example.com"))) << "the address is never logged";

    // Finish (the footer's filled button) stores the completion and closes the window.
    const QImage done = windowImage(*window);
    // Set PV_VIEW_SNAPSHOT_DIR to keep the last page as the program drew it.
    if (const QString keep = qEnvironmentVariable("PV_VIEW_SNAPSHOT_DIR"); !keep.isEmpty()) {
        QDir().mkpath(keep);
        done.save(QDir(keep).filePath(QStringLiteral("walk-done.png")));
    }
    QList<QRect> footerRuns = inkRuns(done, done.height() - 60, done.height() - 30, 60);
    std::sort(footerRuns.begin(), footerRuns.end(), [](const QRect& a, const QRect& b) { return a.height() > b.height(); });
    ASSERT_FALSE(footerRuns.isEmpty()) << "no Finish button";
    clickAt(*window, footerRuns.first().center());
    ASSERT_TRUE(program.waitForLine(QStringLiteral("app info: onboarding_window_closed"), 5000))
        << program.log().toStdString();
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !visibleWindowNamed("Pelmor Roduv").has_value(); }, 3000));
    EXPECT_TRUE(TestEnvironment::waitUntil(
        [&] { return Defaults(session.settingsFile()).boolValue(QStringLiteral("onboardingCompleted")); }, 3000));
    const Defaults stored(session.settingsFile());
    EXPECT_TRUE(stored.boolValue(QStringLiteral("anonymousStatsEnabled")));
    EXPECT_TRUE(stored.boolValue(QStringLiteral("diagUserChoice")));
    EXPECT_TRUE(stored.boolValue(QStringLiteral("productUpdatesSubscribed")));
    EXPECT_EQ(program.terminate(), std::optional<int>(0));
}

#endif
