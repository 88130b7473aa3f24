// The settings' general pane on the test's X server, in a window of its own: each switch
// is flipped with XTest clicks (xdotool) as a user would, and the settings file is read
// back from disk; the engine stand-in hears each change. The test binary runs from the
// build folder, so its start-at-login switch stores the choice and never writes an
// autostart entry (and removes one left behind).
// GoogleTest first: Xlib's macros would break its headers.
#include <gtest/gtest.h>

#include "Pelmor_Voice/App/RecordingEngine.h"

#include "Pelmor_Voice/APIClient.h"
#include "Pelmor_Voice/AppIdentity.h"
#include "Pelmor_Voice/AuthService.h"
#include "Pelmor_Voice/GeneralPane.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/LoginItemSwitch.h"
#include "Pelmor_Voice/MiniSwitch.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/PermissionMonitor.h"
#include "Pelmor_Voice/SettingsToggleRow.h"
#include "Pelmor_Voice/UserProfile.h"
#include "Platform/Defaults.h"
#include "Platform/QtScheduler.h"
#include "Platform/fake/FakePermissionProbe.h"
#include "Platform/fake/FakeSecretStore.h"
#include "Platform/fake/FakeWebAuthSession.h"
#include "Platform/linux/XdgAutostartLoginItem.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Runs xdotool and waits up to ten seconds for it; its exit status and output are ignored, so a
// click that goes nowhere only shows up as the caller's wait for the switch to change timing out.
void xdotool(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    process.waitForFinished(10000);
}

// Builds a real settings store in a temporary folder and an OnboardingModel over fakes and a
// RecordingEngine that writes each call into log. Each test calls showPane once and then flips
// rows through the X server.
class GeneralPaneDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both skips happen before anything is built, so TearDown may run with model still null.
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs an X display (run under scripts/test)";
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "needs xdotool";
        settingsPath = folder.filePath(QStringLiteral("settings.json"));
        autostart = folder.filePath(QStringLiteral("autostart"));
        defaults = std::make_unique<Defaults>(settingsPath);
        // The language key is stored before the store is handed to Localization, so the pane is
        // built in English.
        defaults->setString(Localization::settingKey(), QStringLiteral("en"));
        Localization::setDefaults(defaults.get());
        secrets = std::make_unique<FakeSecretStore>(QtScheduler::main());
        auth = std::make_unique<AuthService>(AuthService::Collaborators {
            QtScheduler::main(), *defaults, *secrets, webSessions.factory(), [](const QUrl&) { return false; } });
        api = std::make_unique<APIClient>(*auth);
        monitor = std::make_unique<PermissionMonitor>(probe, QtScheduler::main(), [](Permission) {}, nullptr);
        model = std::make_unique<OnboardingModel>(*auth, *api, *monitor, engine, *defaults, nullptr);
    }

    void TearDown() override
    {
        // The scroll area owns the pane through setWidget, so resetting it first deletes the pane
        // while the model it points at still exists.
        window.reset();
        if (model)
            model->stop();
        // Localization keeps a pointer to the fixture's store, which is destroyed with the
        // fixture, so it is cleared here.
        Localization::setDefaults(nullptr);
    }

    void showPane(std::shared_ptr<LoginItemSwitch> loginItem)
    {
        GeneralPaneDependencies deps;
        deps.model = model.get();
        deps.loginItem = std::move(loginItem);
        deps.onAutoInstallUpdatesChange = [this](bool on) { autoUpdates.append(on); };
        deps.stats.defaults = defaults.get();
        // Not deleted here: setWidget hands the pane to the scroll area, so the pane member is
        // valid only while window lives.
        auto* pane = new GeneralPane(deps);
        window = std::make_unique<QScrollArea>();
        window->setWindowTitle(QStringLiteral("General pane walk"));
        window->setWidgetResizable(true);
        window->setWidget(pane);
        window->setGeometry(0, 0, 700, 900);
        window->show();
        // The window must be exposed before any click, because flip turns widget positions into
        // screen coordinates.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        this->pane = pane;
    }

    // Clicks the row's switch through the X server, as the user's mouse.
    void flip(SettingsToggleRow* row)
    {
        ASSERT_NE(row, nullptr);
        // Scrolls the switch into view with a 40-pixel margin; processEvents then applies the
        // scroll, so mapToGlobal reads the switch's new place on screen.
        window->ensureWidgetVisible(row->toggle(), 0, 40);
        QCoreApplication::processEvents();
        // The wait below passes on any change from this value, so a click that lands off the
        // switch fails within five seconds.
        const bool before = row->isOn();
        const QPoint centre = row->toggle()->mapToGlobal(row->toggle()->rect().center());
        xdotool({ QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()), QStringLiteral("click"),
                  QStringLiteral("1") });
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return row->isOn() != before; }, 5000))
            << "the click did not reach the switch";
    }

    // The settings file as a fresh store reads it from disk.
    std::unique_ptr<Defaults> onDisk()
    {
        // Flushing first lets a second store, which reads only the file, see what the pane just
        // wrote.
        defaults->flush();
        return std::make_unique<Defaults>(settingsPath);
    }

    QTemporaryDir folder;
    QString settingsPath;
    QString autostart;
    std::unique_ptr<Defaults> defaults;
    std::unique_ptr<FakeSecretStore> secrets;
    FakeWebAuthSessions webSessions;
    std::unique_ptr<AuthService> auth;
    std::unique_ptr<APIClient> api;
    FakePermissionProbe probe;
    std::unique_ptr<PermissionMonitor> monitor;
    // Declared before engine because members are built in declaration order and engine is built
    // from log.
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    RecordingEngine engine { log };
    // Declared after everything it uses, so it is destroyed before them.
    std::unique_ptr<OnboardingModel> model;
    std::unique_ptr<QScrollArea> window;
    GeneralPane* pane = nullptr;
    QList<bool> autoUpdates;
};

} // namespace

TEST_F(GeneralPaneDesktop, EachSwitchFlippedByTheMouseIsStoredOnDiskAndHandedToTheEngine)
{
    // Signs a profile in; the pane must then report cloud dictation in use before the rows are
    // flipped.
    auth->setPreviewSession(UserProfile { QStringLiteral("u1"), QStringLiteral("ada@example.com"), {}, {}, std::nullopt });
    auto item = std::make_shared<XdgAutostartLoginItem>(QStringLiteral("ca.pelmorable.pelmor-voice"),
                                                        QStringLiteral("Pelmor Roduv"),
                                                        QCoreApplication::applicationFilePath(), autostart);
    auto loginSwitch = std::make_shared<LoginItemSwitch>(
        item, LoginItemSwitch::Build { [] { return AppIdentity::isLoginItemEligibleBuild(); },
                                       QStringLiteral("ca.pelmorable.pelmor-voice"),
                                       QCoreApplication::applicationFilePath() });
    // If this build counted as eligible, the switch would write a real autostart entry and the
    // checks at the end would fail.
    ASSERT_FALSE(AppIdentity::isLoginItemEligibleBuild()) << "the test runs from the build folder";
    // Starts off, so one flip stores true as the first case expects.
    defaults->setBool(QStringLiteral("openAtLogin"), false);
    showPane(loginSwitch);
    ASSERT_TRUE(pane->cloudDictationInUse());

    struct Case {
        SettingsToggleRow* row;
        QString key;
        bool after;
        QString engineCall;
    };
    // Each case gives the row, its settings key, the value after one flip, and the one engine call
    // it must cause, or none. For example, the sounds row flipped once stores soundsEnabled as
    // false and logs exactly engine.setSoundsEnabled:false.
    const QList<Case> cases = {
        { pane->openAtLoginRow(), QStringLiteral("openAtLogin"), true, {} },
        { pane->autoUpdateRow(), QStringLiteral("automaticUpdates"), false, {} },
        { pane->soundsRow(), QStringLiteral("soundsEnabled"), false, QStringLiteral("engine.setSoundsEnabled:false") },
        { pane->clipboardRow(), QStringLiteral("keepTranscriptOnClipboard"), false,
          QStringLiteral("engine.setKeepTranscriptOnClipboard:false") },
        { pane->screenContextRow(), QStringLiteral("useScreenContext"), true,
          QStringLiteral("engine.setUseScreenContext:true") },
        { pane->recentContextRow(), QStringLiteral("useRecentContext"), false,
          QStringLiteral("engine.setUseRecentContext:false") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        // Only calls logged after this point are compared, so each case sees just what its own
        // flip caused.
        const qsizetype before = log->calls().size();
        flip(c.row);
        const std::unique_ptr<Defaults> file = onDisk();
        // The key must be stored as a bool, not as some other type that boolValue could still
        // read.
        ASSERT_TRUE(file->type(c.key) == Defaults::Type::Bool);
        EXPECT_EQ(file->boolValue(c.key), c.after);
        const QStringList heard = log->calls().mid(before);
        if (c.engineCall.isEmpty())
            EXPECT_TRUE(heard.isEmpty());
        else
            EXPECT_EQ(heard, QStringList { c.engineCall });
    }
    // Across all six flips, only the auto-update row reached the callback, and only once, with
    // false.
    EXPECT_EQ(autoUpdates, QList<bool> { false });

    // Flipped twice: the channel is stored as the string beta, then back as stable.
    flip(pane->betaRow());
    EXPECT_EQ(onDisk()->stringValue(QStringLiteral("updateChannel")), QStringLiteral("beta"));
    flip(pane->betaRow());
    EXPECT_EQ(onDisk()->stringValue(QStringLiteral("updateChannel")), QStringLiteral("stable"));

    // Start at login was switched on: this copy is not installed, so no entry was written.
    loginSwitch->settled().waitForFinished();
    EXPECT_FALSE(QFileInfo::exists(item->entryPath()));
    // The whole folder is checked, so an entry written under any other name also fails.
    EXPECT_TRUE(QDir(autostart).entryList(QDir::Files).isEmpty());
}

TEST_F(GeneralPaneDesktop, ABuildFolderCopyRemovesAnAutostartEntryLeftBehind)
{
    auto item = std::make_shared<XdgAutostartLoginItem>(QStringLiteral("ca.pelmorable.pelmor-voice"),
                                                        QStringLiteral("Pelmor Roduv"),
                                                        QCoreApplication::applicationFilePath(), autostart);
    // Writes an entry before any switch exists, standing for one left by an installed copy.
    item->registerItem(); // an earlier installed copy's entry
    ASSERT_TRUE(QFileInfo::exists(item->entryPath()));
    auto loginSwitch = std::make_shared<LoginItemSwitch>(
        item, LoginItemSwitch::Build { [] { return AppIdentity::isLoginItemEligibleBuild(); },
                                       QStringLiteral("ca.pelmorable.pelmor-voice"),
                                       QCoreApplication::applicationFilePath() });
    defaults->setBool(QStringLiteral("openAtLogin"), false);
    showPane(loginSwitch);
    // Switching on from a build-folder copy stores the choice and deletes the existing entry, as
    // the two checks below expect.
    flip(pane->openAtLoginRow());
    loginSwitch->settled().waitForFinished();
    EXPECT_TRUE(onDisk()->boolValue(QStringLiteral("openAtLogin")));
    EXPECT_FALSE(QFileInfo::exists(item->entryPath()));
}
