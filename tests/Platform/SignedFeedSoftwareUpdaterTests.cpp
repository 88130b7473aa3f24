// The whole update cycle against the loopback server: a feed and archives made and signed
// at run time, a per-user layout in a temporary home.
#include "Platform/Defaults.h"
#include "Platform/fake/FakeScheduler.h"
#include "Platform/linux/SignedFeedSoftwareUpdater.h"
#include "support/UpdateTestKit.h"
#include "support/LoopbackServer.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using Kind = SoftwareUpdater::CheckKind;
using Choice = SoftwareUpdater::Choice;
using UpdateTestKit::KeyPair;

// Serves both as the configured identifier and as the manifest identifier of the releases built
// below; the test case with a different manifest identifier relies on the two matching otherwise.
const QString identifier = QStringLiteral("ca.pelmorable.pelmor-voice");

// Creates the parent folders first; open and write failures are not checked.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
}

class SignedFeedUpdater : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Lays out a per-user install: build 1 under versions/1, with current as a relative
        // symlink to it. currentContent reads through that link.
        writeFile(root + QStringLiteral("/versions/1/bin/pelmor-voice"), "build 1");
        ::symlink("versions/1", QFile::encodeName(root + QStringLiteral("/current")).constData());
    }

    // Without perUser no installation is set, which leaves the updater only able to announce.
    // automatic is copied into the callable so it outlives this call.
    std::unique_ptr<SignedFeedSoftwareUpdater> make(bool perUser = true, bool automatic = true)
    {
        SignedFeedSoftwareUpdater::Configuration config;
        config.feedURL = server.url(QStringLiteral("/appcast.xml"));
        config.publicKey = keys.publicKey;
        config.identifier = identifier;
        config.shortVersion = QStringLiteral("1.0");
        config.build = 1;
        config.architecture = architecture;
        config.stagingFolder = staging;
        if (perUser)
            config.installation = UserInstallation(root);
        config.automaticInstall = [automatic] { return automatic; };
        auto updater = std::make_unique<SignedFeedSoftwareUpdater>(std::move(config), scheduler, defaults);
        SoftwareUpdater::Delegate delegate;
        // The delegate records staged versions, the last cycle's error and relaunched launchers
        // into fixture fields for the tests to inspect.
        delegate.willInstallOnQuit = [this](const QString& version) { stagedVersions.append(version); };
        delegate.cycleFinished = [this](Kind, const std::optional<QString>& error) { lastError = error; };
        delegate.relaunch = [this](const QString& launcher) { relaunched.append(launcher); };
        updater->setDelegate(delegate);
        SoftwareUpdater::Driver driver;
        // The driver keeps every offer and only the latest reply, which answer() later calls.
        driver.updateFound = [this](const SoftwareUpdater::Offer& offer, SoftwareUpdater::Reply reply) {
            offers.append(offer);
            this->reply = std::move(reply);
        };
        driver.upToDate = [this] { ++upToDate; };
        updater->setDriver(driver);
        return updater;
    }

    // Serves `archive` for `build` and answers the item that announces it, signed by `signer`.
    UpdateFeedItem publish(qint64 build, const QByteArray& archive, const KeyPair* signer = nullptr)
    {
        // Each build gets its own archive path. The length and signature are taken from the served
        // bytes, so cases can corrupt the response or the item afterwards.
        const QString path = QStringLiteral("/pv-%1.tar.gz").arg(build);
        server.respond(QStringLiteral("GET"), path, 200, archive);
        return UpdateFeedItem{ .build = build,
                               .shortVersion = QStringLiteral("%1.0").arg(build),
                               .architecture = architecture,
                               .url = server.url(path),
                               .length = archive.size(),
                               .signature = (signer ? *signer : keys).sign(archive) };
    }
    QByteArray release(qint64 build, const QString& id = identifier, std::optional<qint64> manifestBuild = {})
    {
        // manifestBuild lets the manifest inside the archive claim a different build than the feed
        // announces.
        return UpdateTestKit::tarGz(UpdateTestKit::releaseTree(id, QStringLiteral("%1.0").arg(build),
                                                               manifestBuild.value_or(build), architecture));
    }
    void serveFeed(const QList<UpdateFeedItem>& items)
    {
        // Replaces the appcast response, so each call serves exactly the given items.
        server.respond(QStringLiteral("GET"), QStringLiteral("/appcast.xml"), 200, UpdateTestKit::feed(items));
    }
    // Runs one check to its end (a user check until the driver has an offer).
    void check(SignedFeedSoftwareUpdater& updater, Kind kind)
    {
        // Clearing the error first keeps a previous cycle's error from satisfying or failing this
        // check.
        lastError.reset();
        updater.checkForUpdates(kind);
        // A user check stays in its cycle while the driver holds an offer, so the wait also ends
        // once a reply is pending. It gives up after 15 s.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !updater.isInUpdateCycle() || bool(reply); }, 15000));
    }
    void answer(SignedFeedSoftwareUpdater& updater, Choice choice)
    {
        ASSERT_TRUE(reply);
        // The reply is cleared before it is called, so a later check's wait cannot mistake the old
        // reply for a new offer.
        auto pending = std::exchange(reply, nullptr);
        pending(choice);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !updater.isInUpdateCycle(); }, 15000));
    }
    QString currentContent() const
    {
        QFile file(root + QStringLiteral("/current/bin/pelmor-voice"));
        // An unreadable file gives "<missing>", so a broken link fails the comparisons visibly
        // instead of matching an empty string.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QStringLiteral("<missing>");
    }
    QStringList stagingEntries() const
    {
        return QDir(staging).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    }
    int downloads() const
    {
        // Counts only archive requests; feed fetches end in .xml and are not counted.
        int count = 0;
        for (const RecordedRequest& request : server.requests())
            count += request.path.endsWith(QLatin1String(".tar.gz")) ? 1 : 0;
        return count;
    }

    // Members initialize in declaration order, so home exists before defaults, root and staging
    // take paths inside it.
    QTemporaryDir home;
    LoopbackServer server;
    FakeScheduler scheduler;
    Defaults defaults{ home.filePath(QStringLiteral("settings.json")) };
    KeyPair keys = KeyPair::generate();
    QString architecture = UpdateFeed::machineArchitecture();
    QString root = UserInstallation::defaultRoot(home.path());
    QString staging = home.filePath(QStringLiteral("cache/Updates"));
    QStringList relaunched;
    QStringList stagedVersions;
    QList<SoftwareUpdater::Offer> offers;
    SoftwareUpdater::Reply reply;
    std::optional<QString> lastError;
    int upToDate = 0;
};

} // namespace

TEST_F(SignedFeedUpdater, ANewerSignedBuildIsStagedInstalledAtQuitAndTheOldOneKept)
{
    serveFeed({ publish(2, release(2)) });
    auto updater = make();
    QString error;
    ASSERT_TRUE(updater->start(&error)) << error.toStdString();
    // A successful start records that the program has launched before.
    EXPECT_TRUE(defaults.boolValue(SoftwareUpdater::hasLaunchedBeforeKey()));

    check(*updater, Kind::scheduled);
    EXPECT_EQ(lastError, std::nullopt);
    EXPECT_EQ(stagedVersions, QStringList{ QStringLiteral("2.0") });
    EXPECT_EQ(updater->stagedBuild(), 2);
    // The staging folder is named by build number, and no partial folders are left beside it.
    EXPECT_EQ(stagingEntries(), QStringList{ QStringLiteral("2") }) << "only the complete staging folder remains";
    EXPECT_EQ(currentContent(), QStringLiteral("build 1")) << "staging never touches the running files";

    EXPECT_TRUE(QCoro::waitFor(updater->installStagedUpdateAtQuit()));
    // The release tree's launcher is a shell script printing "build 2"; currentContent trims the
    // trailing newline.
    EXPECT_EQ(currentContent(), QStringLiteral("echo build 2").prepend(QStringLiteral("#!/bin/sh\n")));
    // The previous version's folder stays in place after current is switched.
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/versions/1/bin/pelmor-voice")));
    EXPECT_TRUE(relaunched.isEmpty()) << "an install at quit does not relaunch";
}

// The program decides when a staged build goes in: a later background check hands it back
// as a stage-2 offer without asking the feed again, and withdrawing it (skip) drops it.
TEST_F(SignedFeedUpdater, AStagedBuildComesBackAsAStagedOfferAndAWithdrawalDropsIt)
{
    serveFeed({ publish(2, release(2)) });
    auto updater = make();
    ASSERT_TRUE(updater->start(nullptr));
    check(*updater, Kind::scheduled);
    ASSERT_EQ(updater->stagedBuild(), 2);
    ASSERT_TRUE(offers.isEmpty());
    // Taken before the second check, so the comparison below shows the feed was not fetched again.
    const qsizetype requests = server.requests().size();

    check(*updater, Kind::scheduled);
    ASSERT_EQ(offers.size(), 1);
    EXPECT_EQ(offers[0].stage, SoftwareUpdater::stagedStage);
    EXPECT_EQ(offers[0].displayVersion, QStringLiteral("2.0"));
    EXPECT_EQ(server.requests().size(), requests) << "the feed is not asked again";
    // A staged offer keeps the cycle open until the reply is called.
    EXPECT_TRUE(updater->isInUpdateCycle()) << "open until the program answers";

    answer(*updater, Choice::skip);
    EXPECT_EQ(updater->stagedBuild(), std::nullopt);
    // After a skip, the withdrawn build is not installed at quit, and its staging folder is
    // removed afterwards.
    EXPECT_FALSE(QCoro::waitFor(updater->installStagedUpdateAtQuit())) << "a withdrawn build never goes in";
    EXPECT_TRUE(QTest::qWaitFor([&] { return stagingEntries().isEmpty(); }, 5000));
    EXPECT_EQ(currentContent(), QStringLiteral("build 1"));
}

// Each case breaks one property: a signature over other bytes, a signature from a foreign key,
// half the body served, an announced length 10 bytes short, a connection dropped after the first
// chunk, a manifest build of 3 against feed build 2, and a foreign manifest identifier.
TEST_F(SignedFeedUpdater, RefusedDownloadsAreRemovedAndNothingIsUnpacked)
{
    const KeyPair other = KeyPair::generate();
    const QByteArray archive = release(2);
    struct Case {
        const char* name;
        std::function<UpdateFeedItem()> item;
    };
    const QList<Case> cases{
        { "bad signature",
          [&] {
              UpdateFeedItem item = publish(2, archive);
              item.signature = keys.sign("something else");
              return item;
          } },
        { "other key", [&] { return publish(2, archive, &other); } },
        { "truncated body",
          [&] {
              UpdateFeedItem item = publish(2, archive);
              // Responding again on the same path replaces the full archive with its first half,
              // while the item's length and signature still describe the full archive.
              server.respond(QStringLiteral("GET"), item.url.path(), 200, archive.left(archive.size() / 2));
              return item;
          } },
        { "longer than announced",
          [&] {
              UpdateFeedItem item = publish(2, archive);
              item.length -= 10;
              return item;
          } },
        { "dropped mid-body",
          [&] {
              UpdateFeedItem item = publish(2, archive);
              server.respond(QStringLiteral("GET"), item.url.path(),
                             ScriptedResponse::chunked({ { archive.left(100) }, { archive.mid(100) } }).droppedAfter(1));
              return item;
          } },
        { "manifest build differs", [&] { return publish(2, release(2, identifier, 3)); } },
        { "manifest identifier differs", [&] { return publish(2, release(2, QStringLiteral("ca.other.app"))); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each iteration serves a new feed and builds a new updater. The fixture's lists carry
        // over between iterations, but stay empty because every case must fail.
        serveFeed({ c.item() });
        auto updater = make();
        ASSERT_TRUE(updater->start(nullptr));
        check(*updater, Kind::scheduled);
        EXPECT_NE(lastError, std::nullopt);
        EXPECT_EQ(updater->stagedBuild(), std::nullopt);
        EXPECT_TRUE(stagingEntries().isEmpty()) << stagingEntries().join(u',').toStdString();
        EXPECT_TRUE(stagedVersions.isEmpty());
        EXPECT_FALSE(QCoro::waitFor(updater->installStagedUpdateAtQuit()));
        EXPECT_EQ(currentContent(), QStringLiteral("build 1"));
    }
}

TEST_F(SignedFeedUpdater, OlderEqualOrForeignBuildsAreIgnoredWithoutADownload)
{
    // The foreign item is build 5 but announced for another architecture; older is served as build
    // 1 but announced as build 0.
    UpdateFeedItem foreign = publish(5, release(5));
    foreign.architecture = QStringLiteral("sparc64");
    UpdateFeedItem older = publish(1, release(1));
    older.build = 0;
    // The first item equals the running build 1, so no item is newer for this machine. The check
    // ends up to date without fetching any archive.
    serveFeed({ publish(1, release(1)), older, foreign });
    auto updater = make();
    ASSERT_TRUE(updater->start(nullptr));
    check(*updater, Kind::userInitiated);
    EXPECT_EQ(lastError, std::nullopt);
    EXPECT_EQ(upToDate, 1);
    EXPECT_TRUE(offers.isEmpty());
    EXPECT_EQ(downloads(), 0);
}

TEST_F(SignedFeedUpdater, AFeedThatCannotBeTrustedFailsTheCheckBeforeAnyDownload)
{
    const UpdateFeedItem item = publish(2, release(2));
    QByteArray withDTD = UpdateTestKit::feed({ item });
    // Injects a document type declaration pointing at an external DTD ahead of the rss element.
    withDTD.replace("<rss", "<!DOCTYPE rss SYSTEM \"http://evil.example/x.dtd\">\n<rss");
    QByteArray huge = UpdateTestKit::feed({ item });
    // The description alone is maxFeedBytes + 10 bytes, so the whole feed exceeds the limit.
    huge.replace("<channel>", "<channel><description>" + QByteArray(UpdateFeed::maxFeedBytes + 10, 'a') + "</description>");
    const QList<std::pair<const char*, ScriptedResponse>> cases{
        { "a document type", ScriptedResponse::text(200, withDTD, "application/rss+xml") },
        { "not XML", ScriptedResponse::text(200, "{\"not\": \"xml\"}", "application/json") },
        { "over 1 MiB", ScriptedResponse::text(200, huge, "application/rss+xml") },
        { "redirect to plain http elsewhere",
          ScriptedResponse::text(302, "").withHeader("Location", "http://updates.example.invalid/appcast.xml") },
        { "server error", ScriptedResponse::text(500, "oops") },
    };
    // Each case replaces the appcast response on the same path before a new updater checks it.
    for (const auto& [name, response] : cases) {
        SCOPED_TRACE(name);
        server.respond(QStringLiteral("GET"), QStringLiteral("/appcast.xml"), response);
        QString failure;
        auto updater = make();
        // This driver replaces the one make() installed. It records the failure text, and its
        // updateFound drops the reply, so any offer would stay unanswered.
        SoftwareUpdater::Driver driver;
        driver.checkFailed = [&failure](const QString& error) { failure = error; };
        driver.updateFound = [this](const SoftwareUpdater::Offer& offer, SoftwareUpdater::Reply) { offers.append(offer); };
        updater->setDriver(driver);
        ASSERT_TRUE(updater->start(nullptr));
        check(*updater, Kind::userInitiated);
        EXPECT_NE(lastError, std::nullopt);
        EXPECT_FALSE(failure.isEmpty()) << "the user hears that the check failed";
        EXPECT_TRUE(offers.isEmpty());
        EXPECT_EQ(downloads(), 0);
    }
}

TEST_F(SignedFeedUpdater, InstallAndRelaunchSwitchesCurrentAndStartsTheNewLauncher)
{
    serveFeed({ publish(2, release(2)) });
    // With automatic install off, a user check offers the update without downloading it first.
    auto updater = make(true, false);
    ASSERT_TRUE(updater->start(nullptr));
    check(*updater, Kind::userInitiated);
    ASSERT_EQ(offers.size(), 1);
    EXPECT_EQ(offers[0].displayVersion, QStringLiteral("2.0"));
    EXPECT_TRUE(offers[0].canInstall);
    EXPECT_TRUE(offers[0].userInitiated);
    EXPECT_EQ(downloads(), 0) << "nothing is downloaded before the user chooses";

    // Choosing install downloads, verifies and switches current, then relaunches the launcher
    // under current.
    answer(*updater, Choice::install);
    EXPECT_EQ(lastError, std::nullopt);
    EXPECT_EQ(relaunched, QStringList{ root + QStringLiteral("/current/bin/pelmor-voice") });
    EXPECT_TRUE(currentContent().endsWith(QLatin1String("echo build 2")));
    EXPECT_TRUE(stagingEntries().isEmpty());
}

TEST_F(SignedFeedUpdater, ASkippedBuildIsRememberedAndNotDownloadedInTheBackground)
{
    serveFeed({ publish(2, release(2)) });
    auto updater = make(true, false);
    ASSERT_TRUE(updater->start(nullptr));
    check(*updater, Kind::userInitiated);
    answer(*updater, Choice::skip);
    // The skip is persisted in the shared defaults as build 2.
    EXPECT_EQ(defaults.integerValue(SoftwareUpdater::skippedBuildKey()), 2);

    // A second updater reads the same defaults, so even with automatic install on it neither
    // downloads nor stages the skipped build.
    auto automatic = make(true, true);
    ASSERT_TRUE(automatic->start(nullptr));
    check(*automatic, Kind::scheduled);
    EXPECT_EQ(downloads(), 0);
    EXPECT_EQ(automatic->stagedBuild(), std::nullopt);
}

TEST_F(SignedFeedUpdater, ASystemInstallOrBuildFolderRunOnlyAnnounces)
{
    serveFeed({ publish(2, release(2)) });
    // No installation is configured, so the updater reports it cannot install and only announces.
    auto updater = make(false, true);
    ASSERT_TRUE(updater->start(nullptr));
    EXPECT_FALSE(updater->canInstallUpdates());

    check(*updater, Kind::scheduled);
    ASSERT_EQ(offers.size(), 1) << "announced, not staged";
    EXPECT_FALSE(offers[0].canInstall);
    // Installing an announcement-only offer downloads nothing and relaunches nothing.
    answer(*updater, Choice::install);
    EXPECT_EQ(downloads(), 0);
    EXPECT_TRUE(relaunched.isEmpty());
    EXPECT_FALSE(QCoro::waitFor(updater->installStagedUpdateAtQuit()));
    EXPECT_EQ(currentContent(), QStringLiteral("build 1"));
}

TEST_F(SignedFeedUpdater, BackgroundChecksRunDailyAndAskTheDelegateFirst)
{
    serveFeed({});
    auto updater = make();
    QList<Kind> asked;
    SoftwareUpdater::Delegate delegate;
    // Every check is refused with the reason "busy", recording the kind that was asked about.
    delegate.mayCheck = [&asked](Kind kind, QString* whyNot) {
        asked.append(kind);
        *whyNot = QStringLiteral("busy");
        return false;
    };
    updater->setDelegate(delegate);
    ASSERT_TRUE(updater->start(nullptr));
    // With fresh defaults no check has run for a day, so a scheduled check comes due within 61
    // units of the fake clock after start.
    scheduler.advance(61);
    EXPECT_EQ(asked, QList<Kind>{ Kind::scheduled }) << "the first check follows the start when none ran for a day";
    // One day later the next scheduled check asks again, making two requests in all.
    scheduler.advance(24 * 60 * 60);
    EXPECT_EQ(asked.size(), 2);
    EXPECT_EQ(server.requests().size(), 0) << "a refused check fetches nothing";
}

TEST_F(SignedFeedUpdater, WithoutAUsableKeyOrSecureFeedItDoesNotStart)
{
    auto updater = make();
    QString error;
    // This configuration has a feed URL but no public key.
    SignedFeedSoftwareUpdater::Configuration noKey;
    noKey.feedURL = server.url(QStringLiteral("/appcast.xml"));
    SignedFeedSoftwareUpdater keyless(noKey, scheduler, defaults);
    EXPECT_FALSE(keyless.start(&error));
    // This one has a key, but its feed URL uses plain http.
    SignedFeedSoftwareUpdater::Configuration plainFeed;
    plainFeed.publicKey = keys.publicKey;
    plainFeed.feedURL = QUrl(QStringLiteral("http://updates.example/appcast.xml"));
    SignedFeedSoftwareUpdater insecure(plainFeed, scheduler, defaults);
    EXPECT_FALSE(insecure.start(&error));
    // Refused starts leave no hasLaunchedBefore entry in defaults.
    EXPECT_FALSE(defaults.contains(SoftwareUpdater::hasLaunchedBeforeKey()));
}
