// Software updates in the running application: whether the updater exists, the menu's
// check, the quit install and the relaunch, and the Linux updater against a loopback feed.
#include "Pelmor_Voice/App/AppHarness.h"
#include "Pelmor_Voice/ShellTestSupport.h"

#include "Pelmor_Voice/AppIdentity.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/SoftwareUpdaterFactory.h"
#include "Pelmor_Voice/StatusMenu.h"
#include "Pelmor_Voice/StatusMenuController.h"
#include "Pelmor_Voice/UpdateDialogs.h"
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

QAction* menuAction(const QMenu* menu, const QString& title)
{
    for (QAction* action : menu->actions()) {
        if (action->isVisible() && action->text() == title)
            return action;
    }
    return nullptr;
}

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
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class AppUpdater : public ::testing::Test {
protected:
    StatusMenuController& launch()
    {
        app.installHooks = false;
        AppDelegate& delegate = app.make();
        controller = std::make_unique<StatusMenuController>(delegate, pasteboard, workspace);
        controller->install();
        EXPECT_TRUE(app.launch());
        return *controller;
    }
    QAction* checkItem() const { return menuAction(controller->menu().menu(), localized("menu.updates")); }

    ShellTestSupport::LanguageScope language;
    AppHarness app;
    FakePasteboard pasteboard;
    FakeWorkspace workspace;
    std::unique_ptr<StatusMenuController> controller;
};

} // namespace

TEST(SoftwareUpdaterFactory, KeysThatLeaveUpdatesOffMakeNoUpdater)
{
    QTemporaryDir home;
    Defaults defaults(home.filePath(QStringLiteral("settings.json")));
    FakeScheduler scheduler;
    const UpdateTestKit::KeyPair keys = UpdateTestKit::KeyPair::generate();
    BuildSettings build = BuildSettings::current();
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
    updater->delegate.relaunch(QStringLiteral("/home/u/.local/lib/pelmor-voice/current/bin/pelmor-voice"));
    ASSERT_TRUE(app.spinUntil([&] { return !app.exits.isEmpty(); }));
    EXPECT_EQ(updater->quitInstalls, 1);
    EXPECT_EQ(app.detached, QStringList{ QStringLiteral("/home/u/.local/lib/pelmor-voice/current/bin/pelmor-voice") });
    const QStringList calls = app.log->calls();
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
    EXPECT_EQ(updater->quitInstalls, 1);
    EXPECT_TRUE(app.detached.isEmpty());
    EXPECT_FALSE(app.log->contains(QStringLiteral("instance.release")));
}

// The Linux updater in the program: "Check for updates" against a loopback feed signed
// with a key made here shows the offer of the new version, or "up to date".
TEST_F(AppUpdater, CheckForUpdatesShowsTheNewVersionOrUpToDate)
{
    LoopbackServer server;
    const UpdateTestKit::KeyPair keys = UpdateTestKit::KeyPair::generate();
    const BuildSettings& build = BuildSettings::current();
    SignedFeedSoftwareUpdater::Configuration config;
    config.feedURL = server.url(QStringLiteral("/appcast.xml"));
    config.publicKey = keys.publicKey;
    config.identifier = build.identifier;
    config.shortVersion = build.shortVersion;
    config.build = build.build.toLongLong();
    config.stagingFolder = app.folder.filePath(QStringLiteral("Updates"));
    auto updater = std::make_shared<SignedFeedSoftwareUpdater>(config, app.auth.scheduler, *app.auth.defaults);
    app.updater = updater;
    launch();
    ASSERT_NE(checkItem(), nullptr);

    const QByteArray archive = "not fetched before the user chooses";
    const UpdateFeedItem newer{ .build = config.build + 1,
                                .shortVersion = QStringLiteral("99.1"),
                                .architecture = config.architecture,
                                .url = server.url(QStringLiteral("/pv.tar.gz")),
                                .length = archive.size(),
                                .signature = keys.sign(archive) };
    server.respond(QStringLiteral("GET"), QStringLiteral("/appcast.xml"), 200, UpdateTestKit::feed({ newer }));
    checkItem()->trigger();
    ASSERT_TRUE(app.spinUntil([] { return !updateWindows().isEmpty(); }, 10000));
    QMessageBox* offer = updateWindows().constFirst();
    EXPECT_TRUE(offer->informativeText().contains(QStringLiteral("99.1")));
    QStringList buttons;
    for (QAbstractButton* button : offer->buttons())
        buttons.append(button->text());
    EXPECT_TRUE(buttons.contains(localized("update.dialog.skip")));
    EXPECT_TRUE(buttons.contains(localized("update.dialog.later")));
    EXPECT_FALSE(buttons.contains(localized("update.dialog.install"))) << "a test run is not a per-user install";
    closeUpdateWindows();
    ASSERT_TRUE(app.spinUntil([&] { return !updater->isInUpdateCycle(); }, 5000)) << "closing answers Later";

    server.respond(QStringLiteral("GET"), QStringLiteral("/appcast.xml"), 200, UpdateTestKit::feed({}));
    checkItem()->trigger();
    ASSERT_TRUE(app.spinUntil([] { return !updateWindows().isEmpty(); }, 10000));
    EXPECT_EQ(updateWindows().constFirst()->text(), localized("update.upToDate.title"));
    closeUpdateWindows();
}
