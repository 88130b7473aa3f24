// The program signed out with no model: the status menu's "Download the local model…" on a
// real tray installs the model from a loopback hub (a rigged test-shaped checkpoint and
// random speaker bundles), and the next local turn types what that model hears into a
// separate window.
#include "AppSession.h"
#include "DesktopPrerequisites.h"
#include "DesktopProcess.h"
#include "PasteTargetProcess.h"

#include "Platform/Defaults.h"
#include "support/LoopbackServer.h"
#include "support/ModelHubRoutes.h"
#include "support/PrivatePulseServer.h"
#include "support/PublishedModels.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

// Xlib last: its macros clash with the names above.
#include "TrayWindows.h"
#include "support/X11TestClient.h"

#include <X11/keysym.h>

#if defined(PV_APP_EXECUTABLE)

namespace {

const QString kSpoken = QStringLiteral("hello there");

QString spokenFixture()
{
    return QStringLiteral(PV_SOURCE_DIR "/tests/DictationEngine/EndToEnd/fixtures/spoken-turn.wav");
}

class AppLocalModelSetup : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const auto missing = DesktopPrerequisites::missingDisplayOrTool({ "openbox", "tint2" }))
            GTEST_SKIP() << *missing;
        if (const auto failed = DesktopPrerequisites::startSession(session, &pulse))
            GTEST_SKIP() << *failed;
        if (!QFile::exists(spokenFixture()))
            GTEST_SKIP() << "the spoken fixture is missing";
        ASSERT_TRUE(x.isOpen());

        // Signed out, onboarding done; screen terms off, so no vocabulary prompt moves the
        // rigged model's answer.
        Defaults settings(session.settingsFile());
        settings.setBool("onboardingCompleted", true);
        settings.setBool("soundsEnabled", false);
        settings.setBool("useScreenContext", false);
        ASSERT_TRUE(settings.flush());

        ASSERT_TRUE(server.isListening());
        PublishedModels::publish(hub, kSpoken);

        ASSERT_TRUE(windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")}));
        QFile config(folder.filePath(QStringLiteral("tint2rc")));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write("panel_items = S\npanel_size = 100% 34\npanel_position = top center horizontal\n"
                     "panel_layer = top\nwm_menu = 0\nautohide = 0\nsystray_icon_size = 22\n");
        config.close();
        ASSERT_TRUE(panel.start(QStringLiteral("tint2"), {QStringLiteral("-c"), config.fileName()}));
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return TrayWindows::trayRunning(x.display()); }, 10000));
    }

    // Keeps a picture of the screen when PV_TRAY_SHOTS names a folder (for a person to look at).
    static void keep(const QString& name)
    {
        const QString shots = qEnvironmentVariable("PV_TRAY_SHOTS");
        if (shots.isEmpty() || !QDir().mkpath(shots) || QStandardPaths::findExecutable(QStringLiteral("import")).isEmpty())
            return;
        QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                                     shots + QLatin1Char('/') + name + QStringLiteral(".png")});
    }

    void openTheMenu(const TrayWindows::PlacedWindow& icon)
    {
        x.moveTo(icon.geometry.center().x(), icon.geometry.center().y());
        x.click(1);
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return TrayWindows::openMenu(x.display()).has_value(); }, 5000));
        QThread::msleep(300);
    }

    QString modelFolder() const { return session.applicationSupportFolder() + QStringLiteral("/MeetingModels"); }

    AppSession session;
    PrivatePulseServer pulse;
    QTemporaryDir folder;
    LoopbackServer server;
    ModelHubRoutes hub{server};
    X11TestClient x{qgetenv("DISPLAY")};
    DesktopProcess windowManager;
    DesktopProcess panel;
};

} // namespace

TEST_F(AppLocalModelSetup, TheMenusDownloadInstallsTheModelAndTheNextLocalTurnTypesWhatItHeard)
{
    QProcessEnvironment environment = session.programEnvironment(pulse.address());
    environment.insert(QStringLiteral("PELMOR_VOICE_MODEL_HUB_URL"), hub.endpoint().toString());
    AppSession::Program program(environment, {});
    ASSERT_TRUE(program.waitForLine(QStringLiteral("app info: launch_finished local_mode=true signed_in=false"), 20000))
        << program.log().toStdString();
    std::optional<TrayWindows::PlacedWindow> icon;
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return (icon = TrayWindows::trayIcon(x.display())).has_value(); }, 15000))
        << program.log().toStdString();
    EXPECT_FALSE(QFile::exists(modelFolder() + QStringLiteral("/ready.json")));

    // The menu opens on the mark; its first item is the download (the header takes no keys).
    // The weights pause halfway, so the setup is seen under way.
    const QByteArray weights = PublishedModels::whisperFiles(kSpoken).value(QStringLiteral("model.safetensors"));
    hub.stallFileAfter(WhisperMeetingTranscriber::whisperModelRepository(), QStringLiteral("model.safetensors"),
                       weights.size() / 2, 3000);
    openTheMenu(*icon);
    keep(QStringLiteral("local-model-menu"));
    x.tap(XK_Down);
    x.tap(XK_Return);
    QThread::msleep(800);
    openTheMenu(*icon);
    keep(QStringLiteral("local-model-menu-while-preparing"));
    x.tap(XK_Escape);

    ASSERT_TRUE(TestEnvironment::waitUntil(
        [&] {
            return QFile::exists(modelFolder() + QStringLiteral("/ready.json"))
                && QDir(modelFolder() + QStringLiteral("/Speakers")).exists();
        },
        60000))
        << program.log().toStdString();
    EXPECT_FALSE(server.requests().isEmpty());
    EXPECT_FALSE(program.log().contains(QStringLiteral("local_models_not_prepared"))) << program.log().toStdString();

    // A turn in another window, in local mode, with the model just installed.
    PasteTargetProcess target;
    ASSERT_TRUE(target.start());
    ASSERT_TRUE(target.focus("plain"));
    QThread::msleep(500);
    x.key(XK_Control_L, true);
    QThread::msleep(600);
    EXPECT_TRUE(pulse.playIntoMic(spokenFixture()));
    QThread::msleep(400);
    x.key(XK_Control_L, false);
    EXPECT_TRUE(target.waitForText(kSpoken, 40000)) << "field: " << target.lastText().toStdString() << "\n"
                                                    << program.log().toStdString();
    EXPECT_EQ(program.terminate(), std::optional<int>(0));
}

#endif
