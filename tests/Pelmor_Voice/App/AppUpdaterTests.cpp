// Software updates in the running application: whether the updater exists, the menu's
// check, the quit install and the relaunch, and the Linux updater against a loopback feed.
#include "Pelmor_Voice/App/AppHarness.h"
#include "Pelmor_Voice/Menu/ShellTestDoubles.h"
#include "Pelmor_Voice/ShellTestSupport.h"

#include "Pelmor_Voice/AppIdentity.h"
#include "Pelmor_Voice/HUD.h"
#include "Pelmor_Voice/HUDPanel.h"
#include "Pelmor_Voice/LaunchedVersion.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/RuntimeActivityMarker.h"
#include "Pelmor_Voice/SoftwareUpdaterFactory.h"
#include "Pelmor_Voice/StatusMenu.h"
#include "Pelmor_Voice/StatusMenuController.h"
#include "Pelmor_Voice/StoredEngineSettings.h"
#include "Pelmor_Voice/UpdateDialogs.h"
#include "Pelmor_Voice/UpdateReminder.h"
#include "Platform/BuildSettings.h"
#include "Platform/Defaults.h"
#include "Platform/fake/FakePasteboard.h"
#include "Platform/fake/FakeSoftwareUpdater.h"
#include "Platform/fake/FakeWorkspace.h"
#include "Platform/linux/SignedFeedSoftwareUpdater.h"
#include "support/LoopbackServer.h"
#include "support/UpdateTestKit.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Returns the first visible action whose text equals `title`, or nullptr. A hidden item therefore
// counts as absent.
QAction* menuAction(const QMenu* menu, const QString& title)
{
    for (QAction* action : menu->actions()) {
        if (action->isVisible() && action->text() == title)
            return action;
    }
    return nullptr;
}

// Collects only visible top-level message boxes that carry the update dialogs' object name. Any
// other message box is ignored.
QList<QMessageBox*> updateWindows()
{
    QList<QMessageBox*> found;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->objectName() == UpdateDialogs::objectName()
            && box->isVisible())
            found.append(box);
    }
    return found;
}

void closeUpdateWindows()
{
    for (QMessageBox* box : updateWindows())
        box->close();
    // Sends any deferred deletions queued while the boxes closed, so deleted boxes are gone before
    // the next lookup.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Fixture for updater tests. `launch` builds the delegate, creates and installs the status menu
// controller on it before the launch runs, and returns the controller. Tests that need an updater
// set `app.updater` before calling it.
class AppUpdater : public ::testing::Test {
protected:
    StatusMenuController& launch()
    {
        app.installHooks = false;
        AppDelegate& delegate = app.make();
        // The controller needs the delegate from `make()`. It is installed before `launch()` so
        // that its menu exists while the launch starts the updater.
        controller = std::make_unique<StatusMenuController>(delegate, pasteboard, workspace);
        controller->install();
        EXPECT_TRUE(app.launch());
        return *controller;
    }
    // Null when the menu has no visible item titled with the localized "menu.updates" text. The
    // tests read that as "no updater".
    QAction* checkItem() const { return menuAction(controller->menu().menu(), localized("menu.updates")); }
    // A background cycle staged `version`, ended, and the reconnecting check offered it
    // again (stage 2) with its reply pending.
    void stageAndReconnect(FakeSoftwareUpdater& updater, const QString& version)
    {
        // Order matters: the quit-install notice, then the end of the scheduled cycle, then a new
        // cycle whose staged offer is left unanswered, which the reminder must hold.
        updater.delegate.willInstallOnQuit(version);
        updater.finishCycle(SoftwareUpdater::CheckKind::scheduled);
        ASSERT_EQ(updater.checks, QList<SoftwareUpdater::CheckKind>{ SoftwareUpdater::CheckKind::scheduled });
        updater.inCycle = true;
        updater.offer({ .displayVersion = version, .build = 2, .stage = SoftwareUpdater::stagedStage });
        ASSERT_TRUE(app.delegate->updateReminder().hasPendingStagedReply());
    }
    // Runs virtual time in 0.1 s steps until the program asks to exit, or `seconds` pass;
    // then gives the marker's worker thread real time to finish the last quit step.
    bool advanceUntilExit(double seconds)
    {
        // There are at most `seconds * 10` virtual steps of 0.1 s, for example 60 for 6 s or 51
        // for 5.1 s. The loop stops early once an exit is recorded. The final spin waits up to
        // 2000 ms of real time.
        for (int step = 0; step < int(seconds * 10) && app.exits.isEmpty(); ++step)
            app.auth.advance(0.1);
        return app.spinUntil([&] { return !app.exits.isEmpty(); }, 2000);
    }

    ShellTestSupport::LanguageScope language;
    AppHarness app;
    FakePasteboard pasteboard;
    FakeWorkspace workspace;
    std::unique_ptr<StatusMenuController> controller;
};

} // namespace

// Each unusable public key (empty, a placeholder, text that is not base64, or a key cut to 31
// bytes) gives no updater. A generated key with the same feed URL gives one.
TEST(SoftwareUpdaterFactory, KeysThatLeaveUpdatesOffMakeNoUpdater)
{
    QTemporaryDir home;
    Defaults defaults(home.filePath(QStringLiteral("settings.json")));
    FakeScheduler scheduler;
    const UpdateTestKit::KeyPair keys = UpdateTestKit::KeyPair::generate();
    BuildSettings build = BuildSettings::current();
    // A non-empty feed URL is set once, so only the key changes from case to case.
    build.updateFeedURL = QStringLiteral("https://updates.example/appcast.xml");
    const QList<std::pair<const char*, QString>> off{
        { "empty", QString() },
        { "placeholder", QStringLiteral("REPLACE_ME") },
        { "bad base64", QStringLiteral("%%%not-base64%%%") },
        { "31 bytes", QString::fromLatin1(keys.publicKey.left(31).toBase64()) },
    };
    for (const auto& [name, key] : off) {
        SCOPED_TRACE(name);
        build.updatePublicKey = key;
        EXPECT_EQ(SoftwareUpdaterFactory::make(build, scheduler, defaults, QStringLiteral("/usr/bin/pelmor-voice"),
                                               home.path(), home.filePath(QStringLiteral("cache"))),
                  nullptr);
    }
    build.updatePublicKey = keys.publicKeyBase64();
    EXPECT_NE(SoftwareUpdaterFactory::make(build, scheduler, defaults, QStringLiteral("/usr/bin/pelmor-voice"),
                                           home.path(), home.filePath(QStringLiteral("cache"))),
              nullptr);
}

// The same factory gives an updater for each path, but only a run through the per-user layout's
// `current/bin` path reports that it can install.
TEST(SoftwareUpdaterFactory, OnlyARunFromThePerUserLayoutInstalls)
{
    QTemporaryDir home;
    Defaults defaults(home.filePath(QStringLiteral("settings.json")));
    FakeScheduler scheduler;
    BuildSettings build = BuildSettings::current();
    build.updateFeedURL = QStringLiteral("https://updates.example/appcast.xml");
    build.updatePublicKey = UpdateTestKit::KeyPair::generate().publicKeyBase64();
    const QString root = home.filePath(QStringLiteral(".local/lib/pelmor-voice"));
    const QString launcher = root + QStringLiteral("/versions/7/bin/pelmor-voice");
    const QString buildFolder = home.filePath(QStringLiteral("src/build/Pelmor_Voice/pelmor-voice"));
    // Both files are created empty so that each path exists on disk. The build-folder case then
    // differs from the per-user one only by where it lives.
    for (const QString& path : { launcher, buildFolder }) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
    }
    ::symlink("versions/7", QFile::encodeName(root + QStringLiteral("/current")).constData());

    const QList<std::tuple<const char*, QString, bool>> cases{
        { "per-user install", root + QStringLiteral("/current/bin/pelmor-voice"), true },
        { "system install", QStringLiteral("/usr/bin/pelmor-voice"), false },
        { "build folder", buildFolder, false },
    };
    for (const auto& [name, executable, installs] : cases) {
        SCOPED_TRACE(name);
        auto updater = SoftwareUpdaterFactory::make(build, scheduler, defaults, executable, home.path(),
                                                    home.filePath(QStringLiteral("cache")));
        ASSERT_NE(updater, nullptr);
        EXPECT_EQ(updater->canInstallUpdates(), installs);
    }
}

// No stored channel gives no URL. Only the exact string "beta" gives one, because "Beta" fails, so
// the comparison is case-sensitive. An empty beta origin always gives none.
TEST(AppDelegateUpdates, TheBetaFeedOnlyForTheExactBetaChannel)
{
    QTemporaryDir home;
    Defaults defaults(home.filePath(QStringLiteral("settings.json")));
    const QString origin = QStringLiteral("https://beta.example/");
    EXPECT_EQ(AppDelegate::betaFeedURL(defaults, origin), std::nullopt);
    const QList<std::pair<QString, bool>> channels{
        { QStringLiteral("beta"), true }, { QStringLiteral("Beta"), false }, { QStringLiteral("stable"), false } };
    for (const auto& [channel, beta] : channels) {
        defaults.setString(SoftwareUpdater::updateChannelKey(), channel);
        EXPECT_EQ(AppDelegate::betaFeedURL(defaults, origin).has_value(), beta) << channel.toStdString();
    }
    defaults.setString(SoftwareUpdater::updateChannelKey(), QStringLiteral("beta"));
    EXPECT_EQ(AppDelegate::betaFeedURL(defaults, origin), QUrl(QStringLiteral("https://beta.example/appcast-beta.xml")));
    EXPECT_EQ(AppDelegate::betaFeedURL(defaults, QString()), std::nullopt) << "no beta origin in this build";
}

TEST_F(AppUpdater, WithoutAnUpdaterTheMenuHasNoCheckForUpdates)
{
    launch();
    EXPECT_EQ(app.delegate->updater(), nullptr);
    EXPECT_EQ(checkItem(), nullptr);
}

// The launch starts the updater once, and the menu item asks for a single user-initiated check.
TEST_F(AppUpdater, TheLaunchStartsTheUpdaterAndTheMenuChecksAsTheUser)
{
    auto updater = std::make_shared<FakeSoftwareUpdater>();
    app.updater = updater;
    launch();
    EXPECT_EQ(updater->starts, 1);
    ASSERT_EQ(app.delegate->updater(), updater.get());
    QAction* item = checkItem();
    ASSERT_NE(item, nullptr);
    item->trigger();
    EXPECT_EQ(updater->checks, QList<SoftwareUpdater::CheckKind>{ SoftwareUpdater::CheckKind::userInitiated });
}

TEST_F(AppUpdater, AnUpdaterThatFailsToStartLeavesUpdatesOff)
{
    // A start error makes the delegate drop the updater, so the app behaves as if none were given.
    auto updater = std::make_shared<FakeSoftwareUpdater>();
    updater->startError = QStringLiteral("no feed");
    app.updater = updater;
    launch();
    EXPECT_EQ(app.delegate->updater(), nullptr);
    EXPECT_EQ(checkItem(), nullptr);
}

TEST_F(AppUpdater, QuitInstallsTheStagedUpdateAndARelaunchFreesTheNameBeforeStarting)
{
    auto updater = std::make_shared<FakeSoftwareUpdater>();
    app.updater = updater;
    launch();
    ASSERT_TRUE(updater->delegate.relaunch);
    // The relaunch callback runs the quit path with the given executable path.
    updater->delegate.relaunch(QStringLiteral("/home/u/.local/lib/pelmor-voice/current/bin/pelmor-voice"));
    ASSERT_TRUE(app.spinUntil([&] { return !app.exits.isEmpty(); }));
    EXPECT_EQ(updater->quitInstalls, 1);
    EXPECT_EQ(app.detached, QStringList{ QStringLiteral("/home/u/.local/lib/pelmor-voice/current/bin/pelmor-voice") });
    const QStringList calls = app.log->calls();
    // `indexOf` returns -1 for a missing entry. With `released` known to be at least 0, a missing
    // "startDetached" fails the first comparison and a missing "exit" fails the second. The order
    // is: release the instance name, start the new process, then exit.
    const qsizetype released = calls.indexOf(QStringLiteral("instance.release"));
    ASSERT_GE(released, 0);
    EXPECT_LT(released, calls.indexOf(QStringLiteral("startDetached")));
    EXPECT_LT(calls.indexOf(QStringLiteral("startDetached")), calls.indexOf(QStringLiteral("exit")));
}

TEST_F(AppUpdater, APlainQuitNeitherReleasesTheNameNorStartsAnything)
{
    auto updater = std::make_shared<FakeSoftwareUpdater>();
    app.updater = updater;
    launch();
    app.delegate->requestQuit();
    ASSERT_TRUE(app.spinUntil([&] { return !app.exits.isEmpty(); }));
    // A plain quit still runs the updater's quit install once. It only skips the relaunch steps.
    EXPECT_EQ(updater->quitInstalls, 1);
    EXPECT_TRUE(app.detached.isEmpty());
    EXPECT_FALSE(app.log->contains(QStringLiteral("instance.release")));
}

// The Linux updater in the program: "Check for updates" against a loopback feed signed
// with a key made here shows the offer of the new version, or "up to date".
TEST_F(AppUpdater, CheckForUpdatesShowsTheNewVersionOrUpToDate)
{
    // The feed is served over loopback and signed with a key pair made here, and the updater is
    // configured to trust only that key.
    LoopbackServer server;
    const UpdateTestKit::KeyPair keys = UpdateTestKit::KeyPair::generate();
    const BuildSettings& build = BuildSettings::current();
    SignedFeedSoftwareUpdater::Configuration config;
    config.feedURL = server.url(QStringLiteral("/appcast.xml"));
    config.publicKey = keys.publicKey;
    config.identifier = build.identifier;
    config.shortVersion = build.shortVersion;
    // The build string is turned into a number, so the offered item below is exactly one build
    // newer.
    config.build = build.build.toLongLong();
    config.stagingFolder = app.folder.filePath(QStringLiteral("Updates"));
    auto updater = std::make_shared<SignedFeedSoftwareUpdater>(config, app.auth.scheduler, *app.auth.defaults);
    app.updater = updater;
    launch();
    ASSERT_NE(checkItem(), nullptr);

    // These bytes only supply the offer's length and signature. No response is set for the archive
    // path here, so the offer must appear without a download.
    const QByteArray archive = "not fetched before the user chooses";
    const UpdateFeedItem newer{ .build = config.build + 1,
                                .shortVersion = QStringLiteral("99.1"),
                                .architecture = config.architecture,
                                .url = server.url(QStringLiteral("/pv.tar.gz")),
                                .length = archive.size(),
                                .signature = keys.sign(archive) };
    server.respond(QStringLiteral("GET"), QStringLiteral("/appcast.xml"), 200, UpdateTestKit::feed({ newer }));
    checkItem()->trigger();
    // The check runs over the network and the signature path, so this waits up to 10 s of real
    // time for the offer window.
    ASSERT_TRUE(app.spinUntil([] { return !updateWindows().isEmpty(); }, 10000));
    QMessageBox* offer = updateWindows().constFirst();
    EXPECT_TRUE(offer->informativeText().contains(QStringLiteral("99.1")));
    QStringList buttons;
    for (QAbstractButton* button : offer->buttons())
        buttons.append(button->text());
    EXPECT_TRUE(buttons.contains(localized("update.dialog.skip")));
    EXPECT_TRUE(buttons.contains(localized("update.dialog.later")));
    // The test executable is not under a per-user layout, so the offer has no install button, as
    // in the factory test above.
    EXPECT_FALSE(buttons.contains(localized("update.dialog.install"))) << "a test run is not a per-user install";
    closeUpdateWindows();
    // Closing the offer counts as "Later" and ends the cycle. A second check started while the
    // cycle is still running would not reach a new window.
    ASSERT_TRUE(app.spinUntil([&] { return !updater->isInUpdateCycle(); }, 5000)) << "closing answers Later";

    // An empty signed feed has nothing newer, so the next check answers "up to date".
    server.respond(QStringLiteral("GET"), QStringLiteral("/appcast.xml"), 200, UpdateTestKit::feed({}));
    checkItem()->trigger();
    ASSERT_TRUE(app.spinUntil([] { return !updateWindows().isEmpty(); }, 10000));
    EXPECT_EQ(updateWindows().constFirst()->text(), localized("update.upToDate.title"));
    closeUpdateWindows();
}

TEST_F(AppUpdater, AStagedVersionShowsUpdateReadyAndInstallsOnceTheUserIsIdle)
{
    auto updater = std::make_shared<FakeSoftwareUpdater>();
    app.updater = updater;
    // A user past onboarding: its window would otherwise be open and hold the update back.
    app.auth.defaults->setBool(StoredEngineSettings::onboardingCompletedKey(), true);
    launch();
    stageAndReconnect(*updater, QStringLiteral("2.0"));
    QAction* item = controller->menu().updateItem();
    EXPECT_TRUE(item->isVisible());
    // The menu item carries the staged version in its localized text.
    EXPECT_EQ(item->text(), localized(QStringLiteral("menu.updateReady"), QStringLiteral("2.0")));
    EXPECT_TRUE(updater->replies.isEmpty()) << "the user is not idle yet";

    // The idle reading is set above a threshold and time moves 31 s, one second past the next
    // check. That check sends the single install reply.
    app.idleTime->seconds = 301;
    app.auth.advance(31); // the next idle check, 30 s after the offer
    EXPECT_EQ(updater->replies, QList<SoftwareUpdater::Choice>{ SoftwareUpdater::Choice::install });
}

TEST_F(AppUpdater, ABackgroundOfferIsAnnouncedAndItsNotificationShowsTheWindow)
{
    auto updater = std::make_shared<FakeSoftwareUpdater>();
    app.updater = updater;
    // A user past onboarding: its window would otherwise be open and hold the update back.
    app.auth.defaults->setBool(StoredEngineSettings::onboardingCompletedKey(), true);
    launch();
    updater->offer({ .displayVersion = QStringLiteral("2.1"), .build = 3 });
    // The spin's result is not asserted; the size check that follows catches a missing
    // notification.
    app.spinUntil([&] { return !app.notifier->posted.isEmpty(); });
    ASSERT_EQ(app.notifier->posted.size(), 1);
    EXPECT_TRUE(updateWindows().isEmpty()) << "no window takes the focus";
    QAction* item = controller->menu().updateItem();
    EXPECT_TRUE(item->isVisible());
    EXPECT_EQ(item->text(), localized(QStringLiteral("menu.updateAvailable"), QStringLiteral("2.1")));

    // Clicking the notification shows the offer that is already waiting, without a new check, and
    // clears the shown notification.
    app.notifier->click(UpdateReminder::updateNotificationIdentifier());
    EXPECT_EQ(updateWindows().size(), 1) << "the waiting offer, not a new check";
    EXPECT_TRUE(updater->checks.isEmpty());
    EXPECT_TRUE(app.notifier->shown.isEmpty()) << "attention given: the notification goes";
    closeUpdateWindows();
    // Closing this window answers "dismiss" rather than "later".
    EXPECT_EQ(updater->replies, QList<SoftwareUpdater::Choice>{ SoftwareUpdater::Choice::dismiss });
}

TEST_F(AppUpdater, AnUpdatedVersionShowsTheHUDAndWhatsNewOpensItsReleaseNotes)
{
    Defaults& defaults = *app.auth.defaults;
    // A stored launched version that differs from the build's makes the launch count as an update
    // to the current short version.
    defaults.setString(LaunchedVersion::versionKey(), QStringLiteral("0.0.0-before"));
    defaults.setBool(StoredEngineSettings::onboardingCompletedKey(), true);
    launch();
    const QString version = BuildSettings::current().shortVersion;
    ASSERT_EQ(app.delegate->recentlyUpdatedVersion(), version);
    const HUDState::Updated* updated = app.delegate->hud().state().as<HUDState::Updated>();
    ASSERT_NE(updated, nullptr);
    EXPECT_EQ(updated->version, version);
    QAction* whatsNew = controller->menu().whatsNewItem();
    ASSERT_TRUE(whatsNew->isVisible());
    EXPECT_EQ(whatsNew->text(), localized(QStringLiteral("menu.updatedWhatsNew"), version));

    whatsNew->trigger();
    // The release notes URL is built from the release-notes site and the version. The prefix check
    // shows it ends in a "v"-prefixed tag path.
    EXPECT_EQ(app.openedURLs, QList<QUrl>{ UpdateReminder::releaseNotesURL(app.releaseNotesSite, version) });
    EXPECT_TRUE(app.openedURLs.constFirst().toString().startsWith(QStringLiteral("https://notes.example/releases/tag/v")));
    EXPECT_FALSE(controller->menu().whatsNewItem()->isVisible());
    EXPECT_NE(app.delegate->hud().state().as<HUDState::Hidden>(), nullptr);
    // Opening "What's new" hides the item and the HUD, and stores the current version, so the next
    // launch no longer counts as updated.
    EXPECT_EQ(defaults.stringValue(LaunchedVersion::versionKey()), version);
}

TEST_F(AppUpdater, QuittingWithAPendingInstallWithdrawsItThenExits)
{
    auto updater = std::make_shared<FakeSoftwareUpdater>();
    app.updater = updater;
    launch();
    stageAndReconnect(*updater, QStringLiteral("2.0"));
    // Set in stored settings directly, unlike the later test that uses `setAutomaticUpdates`. The
    // withdrawal here comes from the quit.
    app.auth.defaults->setBool(StoredEngineSettings::automaticUpdatesKey(), false);

    app.delegate->requestQuit(AppDelegate::QuitSource::menu);
    // Within 0.3 s of the menu quit the staged install is withdrawn with a skip, but the exit
    // waits until the cycle ends.
    app.auth.advance(0.3);
    EXPECT_EQ(updater->replies, QList<SoftwareUpdater::Choice>{ SoftwareUpdater::Choice::skip });
    EXPECT_TRUE(app.exits.isEmpty()) << "waits for the withdrawn cycle to end";
    updater->finishCycle(SoftwareUpdater::CheckKind::scheduled);
    // Once the cycle finishes, the quit goes on and exits with code 0 within 0.2 s, after one quit
    // install.
    EXPECT_TRUE(advanceUntilExit(0.2));
    EXPECT_EQ(app.exits, QList<int>{ 0 });
    EXPECT_EQ(updater->quitInstalls, 1) << "then the usual quit steps";
    EXPECT_FALSE(controller->menu().updateItem()->isVisible());
}

TEST_F(AppUpdater, OnlyTheFirstMenuQuitGivesWayToAnInstallThatNeverSettles)
{
    auto updater = std::make_shared<FakeSoftwareUpdater>();
    app.updater = updater;
    launch();
    stageAndReconnect(*updater, QStringLiteral("2.0"));
    app.auth.defaults->setBool(StoredEngineSettings::automaticUpdatesKey(), false);

    // The cycle is never finished. The first menu quit gives up within 6 s without exiting and
    // resets the quit flags, so a later quit can start.
    app.delegate->requestQuit(AppDelegate::QuitSource::menu);
    EXPECT_FALSE(advanceUntilExit(6));
    EXPECT_FALSE(app.delegate->quitSequenceRunning()) << "the user can quit again";
    EXPECT_FALSE(app.delegate->flags().endingSession);

    // Start time for bounding the second quit's wait. 51 steps of 0.1 s plus slack gives the 5.15
    // s limit.
    const double start = app.auth.scheduler.now();
    app.delegate->requestQuit(AppDelegate::QuitSource::menu);
    EXPECT_TRUE(advanceUntilExit(5.1));
    EXPECT_EQ(app.exits, QList<int>{ 0 }) << "the second menu quit goes on after at most 50 sleeps";
    EXPECT_LE(app.auth.scheduler.now() - start, 5.15);
}

TEST_F(AppUpdater, AQuitFromTheSessionOrASignalNeverGivesWay)
{
    auto updater = std::make_shared<FakeSoftwareUpdater>();
    app.updater = updater;
    launch();
    stageAndReconnect(*updater, QStringLiteral("2.0"));
    app.auth.defaults->setBool(StoredEngineSettings::automaticUpdatesKey(), false);

    const double start = app.auth.scheduler.now();
    // A quit with the default source does not wait for the unsettled cycle the way the first menu
    // quit does. It exits within the same 5.15 s bound on its first try.
    app.delegate->requestQuit();
    EXPECT_TRUE(advanceUntilExit(5.1));
    EXPECT_EQ(app.exits, QList<int>{ 0 });
    EXPECT_LE(app.auth.scheduler.now() - start, 5.15);
}

TEST_F(AppUpdater, SwitchingAutomaticUpdatesOffWithdrawsAPendingInstallAtOnce)
{
    auto updater = std::make_shared<FakeSoftwareUpdater>();
    app.updater = updater;
    launch();
    stageAndReconnect(*updater, QStringLiteral("2.0"));
    // Through the delegate, switching updates off stores the new value and sends the skip reply at
    // once, with no quit or time passing.
    app.delegate->setAutomaticUpdates(false);
    EXPECT_FALSE(StoredEngineSettings::automaticUpdates(*app.auth.defaults));
    EXPECT_EQ(updater->replies, QList<SoftwareUpdater::Choice>{ SoftwareUpdater::Choice::skip });
}

TEST_F(AppUpdater, TheRuntimeMarkerFollowsMeetingWorkButNotDictation)
{
    launch();
    const QString marker = app.folder.filePath(QStringLiteral("support/runtime-activity.json"));
    // Marker writes run on a worker. Waiting for the settled future makes the file checks see the
    // final state.
    auto settle = [&] { app.delegate->runtimeActivitySettled().waitForFinished(); };

    app.engine->currentState = EngineState::listening(DictationMode::bilingual);
    app.delegate->refreshRuntimeActivity();
    settle();
    EXPECT_EQ(app.delegate->runtimeActivityKind(), QStringLiteral("dictation"));
    // A listening engine sets the activity kind to "dictation" but leaves no marker file.
    EXPECT_FALSE(QFileInfo::exists(marker)) << "a dictation keeps updates waiting but writes no marker";

    app.engine->currentState = EngineState::idle();
    app.delegate->flags().meetingCaptureActive = true;
    app.delegate->refreshRuntimeActivity();
    settle();
    // The lambda runs at once. It gives nullopt when the file cannot be opened, otherwise whatever
    // the parser returns.
    const std::optional<RuntimeActivityMarker::Status> status = [&]() -> std::optional<RuntimeActivityMarker::Status> {
        QFile file(marker);
        return file.open(QIODevice::ReadOnly) ? RuntimeActivityMarker::Status::fromJson(file.readAll()) : std::nullopt;
    }();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->kind, QStringLiteral("meeting_recording"));
    EXPECT_EQ(status->pid, qint32(QCoreApplication::applicationPid()));

    app.delegate->requestQuit();
    ASSERT_TRUE(app.spinUntil([&] { return !app.exits.isEmpty(); }));
    // The quit deletes the meeting marker before the exit is recorded.
    EXPECT_FALSE(QFileInfo::exists(marker)) << "the quit removes it before the exit";
}

// The meeting coordinator's hooks as the menu controller wires them: a ready transcript is
// announced, its click opens that meeting, and the marker follows the coordinator.
TEST_F(AppUpdater, MeetingWorkReachesTheNotificationsAndTheMarker)
{
    launch();
    QStringList journal;
    FakeMeetingCoordinator meetings(journal, app.auth.scheduler);
    // Attaching the fake lets the controller install its hooks on it. The test then calls those
    // hooks directly, as the coordinator would.
    controller->attachMeetings(meetings);
    const QString marker = app.folder.filePath(QStringLiteral("support/runtime-activity.json"));
    // Nullopt when the marker file is missing or does not parse, otherwise the recorded kind.
    auto markerKind = [&]() -> std::optional<QString> {
        app.delegate->runtimeActivitySettled().waitForFinished();
        QFile file(marker);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const auto status = RuntimeActivityMarker::Status::fromJson(file.readAll());
        return status ? std::optional<QString>(status->kind) : std::nullopt;
    };

    // A running transcription writes the "meeting_transcription" kind. Going back to idle removes
    // the marker, so the read gives nullopt.
    meetings.transcriptionState.value = MeetingTranscriptionState::Running{};
    meetings.hooks.onTranscriptionChanged();
    EXPECT_EQ(markerKind(), QStringLiteral("meeting_transcription"));
    meetings.transcriptionState.value = MeetingTranscriptionState::Idle{};
    meetings.hooks.onTranscriptionChanged();
    EXPECT_EQ(markerKind(), std::nullopt);

    meetings.hooks.onRecordingSaved();
    // The name of the folder holding the transcript becomes the suffix of the notification
    // identifier. The click then opens that meeting by the same name.
    meetings.hooks.onTranscriptReady(app.folder.filePath(QStringLiteral("Meetings/2026-12-16 10-00/transcript.md")));
    ASSERT_TRUE(app.spinUntil([&] { return !app.notifier->posted.isEmpty(); }));
    EXPECT_EQ(app.notifier->posted.constFirst().identifier,
              QStringLiteral("pelmor-voice-meeting-ready.2026-12-16 10-00"));
    app.notifier->click(QStringLiteral("pelmor-voice-meeting-ready.2026-12-16 10-00"));
    EXPECT_TRUE(journal.contains(QStringLiteral("meetings.openTranscript:2026-12-16 10-00")));
}
