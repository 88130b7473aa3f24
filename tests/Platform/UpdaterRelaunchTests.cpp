// Install and relaunch end to end: a stand-in program run from a per-user layout in a
// temporary home installs a newer signed build from the loopback feed, gives up the
// single-instance name, starts the new launcher and exits; the new build owns the name.
#include "Platform/linux/UpdateFeed.h"
#include "support/LoopbackServer.h"
#include "support/UpdateTestKit.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using UpdateTestKit::ArchiveEntry;

namespace {

const QString identifier = QStringLiteral("ca.pelmorable.stand-in");

// A launcher that runs the stand-in on its own tree, like the program's launcher would.
QByteArray launcherScript()
{
    return "#!/bin/sh\nexec \"" PV_UPDATER_STAND_IN "\" --tree \"$(dirname \"$0\")/..\" \"$@\"\n";
}

QList<ArchiveEntry> standInTree(qint64 build, const QString& architecture)
{
    QList<ArchiveEntry> entries
        = UpdateTestKit::releaseTree(identifier, QStringLiteral("%1.0").arg(build), build, architecture);
    for (ArchiveEntry& entry : entries) {
        if (entry.path == QLatin1String("bin/pelmor-voice"))
            entry.content = launcherScript();
    }
    return entries;
}

QString readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

TEST(UpdaterRelaunch, TheInstalledBuildStartsAndOwnsTheSingleInstanceName)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        GTEST_SKIP() << "no session bus";
    QTemporaryDir home;
    LoopbackServer server;
    const UpdateTestKit::KeyPair keys = UpdateTestKit::KeyPair::generate();
    const QString architecture = UpdateFeed::machineArchitecture();
    const QString root = home.filePath(QStringLiteral(".local/lib/pelmor-voice"));
    const QString report = home.filePath(QStringLiteral("report.txt"));
    const QString busName = QStringLiteral("ca.pelmorable.standin_%1").arg(::getpid());

    // Build 1 installed by hand, build 2 published.
    for (const ArchiveEntry& entry : standInTree(1, architecture)) {
        const QString path = root + QStringLiteral("/versions/1/") + entry.path;
        if (entry.type == 0040000) {
            QDir().mkpath(path);
            continue;
        }
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(entry.content);
        file.setPermissions(QFileDevice::Permissions(entry.permissions == 0755 ? 0x7755 : 0x6644));
    }
    ASSERT_EQ(::symlink("versions/1", QFile::encodeName(root + QStringLiteral("/current")).constData()), 0);
    const QByteArray archive = UpdateTestKit::tarGz(standInTree(2, architecture));
    server.respond(QStringLiteral("GET"), QStringLiteral("/stand-in-2.tar.gz"), 200, archive);
    server.respond(QStringLiteral("GET"), QStringLiteral("/appcast.xml"), 200,
                   UpdateTestKit::feed({ UpdateFeedItem{ .build = 2,
                                                         .shortVersion = QStringLiteral("2.0"),
                                                         .architecture = architecture,
                                                         .url = server.url(QStringLiteral("/stand-in-2.tar.gz")),
                                                         .length = archive.size(),
                                                         .signature = keys.sign(archive) } }));

    QProcess first;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PV_STANDIN_FEED"), server.url(QStringLiteral("/appcast.xml")).toString());
    environment.insert(QStringLiteral("PV_STANDIN_KEY"), keys.publicKeyBase64());
    environment.insert(QStringLiteral("PV_STANDIN_ROOT"), root);
    environment.insert(QStringLiteral("PV_STANDIN_BUS_NAME"), busName);
    environment.insert(QStringLiteral("PV_STANDIN_REPORT"), report);
    first.setProcessEnvironment(environment);
    first.start(root + QStringLiteral("/current/bin/pelmor-voice"), {});
    ASSERT_TRUE(first.waitForStarted());

    // The old build exits on its own once the new one is started; the loopback server
    // needs this thread's event loop meanwhile.
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.state() == QProcess::NotRunning; }, 30000)) << readAll(report).toStdString();
    EXPECT_EQ(first.exitCode(), 0) << readAll(report).toStdString();

    const QRegularExpression started(QStringLiteral("primary build 2 pid=(\\d+)"));
    QRegularExpressionMatch match;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (match = started.match(readAll(report))).hasMatch(); }, 15000))
        << readAll(report).toStdString();
    const uint newPid = match.captured(1).toUInt();
    EXPECT_EQ(bus.interface()->servicePid(busName).value(), newPid) << "the new build owns the name";
    EXPECT_TRUE(readAll(report).startsWith(QStringLiteral("primary build 1")));
    EXPECT_TRUE(readAll(report).contains(QStringLiteral("offered 2 installs=1")));
    EXPECT_FALSE(readAll(report).contains(QStringLiteral("secondary")));
    EXPECT_EQ(QFile::symLinkTarget(root + QStringLiteral("/current")), QFileInfo(root + QStringLiteral("/versions/2")).absoluteFilePath());
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/versions/1/bin/pelmor-voice"))) << "kept for a rollback";

    // The new build finds itself up to date and ends a few seconds later; don't wait for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return readAll(report).contains(QStringLiteral("up to date")); }, 15000));
    ::kill(pid_t(newPid), SIGTERM);
}
