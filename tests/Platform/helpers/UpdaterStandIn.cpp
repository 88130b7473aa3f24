// A stand-in for the program in the relaunch test: it owns the single-instance name, checks
// the feed as a user would, answers "Install and relaunch", and the relaunch releases the
// name, starts the new launcher and exits. Each step is appended to a report file.
//
//   updater-stand-in --tree <installed tree>   (its launcher script passes its own tree)
//   PV_STANDIN_FEED, PV_STANDIN_KEY (base64), PV_STANDIN_ROOT (the per-user root),
//   PV_STANDIN_BUS_NAME, PV_STANDIN_REPORT, PV_STANDIN_IDENTIFIER
#include "Platform/Defaults.h"
#include "Platform/QtScheduler.h"
#include "Platform/TaskHandle.h"
#include "Platform/linux/DBusSingleInstance.h"
#include "Platform/linux/SignedFeedSoftwareUpdater.h"
#include "Platform/linux/UpdateArchive.h"
#include "Platform/linux/UpdateSignature.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTimer>

namespace {

void report(const QString& line)
{
    QFile file(qEnvironmentVariable("PV_STANDIN_REPORT"));
    if (file.open(QIODevice::Append))
        file.write(line.toUtf8() + '\n');
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const qsizetype treeAt = arguments.indexOf(QStringLiteral("--tree"));
    if (treeAt < 0 || treeAt + 1 >= arguments.size())
        return 2;
    const QString tree = arguments.at(treeAt + 1);
    const auto manifest = UpdateArchive::readManifest(tree);
    if (!std::holds_alternative<UpdateManifest>(manifest))
        return 2;
    const UpdateManifest running = std::get<UpdateManifest>(manifest);

    QtScheduler& scheduler = QtScheduler::main();
    Defaults defaults(qEnvironmentVariable("PV_STANDIN_ROOT") + QStringLiteral("/settings.json"));
    auto instance = std::make_shared<DBusSingleInstance>(qEnvironmentVariable("PV_STANDIN_BUS_NAME"));

    SignedFeedSoftwareUpdater::Configuration config;
    config.feedURL = QUrl(qEnvironmentVariable("PV_STANDIN_FEED"));
    config.publicKey = UpdateSignature::publicKeyFrom(qEnvironmentVariable("PV_STANDIN_KEY")).value_or(QByteArray());
    config.identifier = running.identifier;
    config.shortVersion = running.shortVersion;
    config.build = running.build;
    config.architecture = running.architecture;
    config.stagingFolder = qEnvironmentVariable("PV_STANDIN_ROOT") + QStringLiteral("/cache/Updates");
    config.installation = UserInstallation::containing(tree + QStringLiteral("/bin/pelmor-voice"),
                                                       qEnvironmentVariable("PV_STANDIN_ROOT"));
    SignedFeedSoftwareUpdater updater(config, scheduler, defaults);

    SoftwareUpdater::Driver driver;
    driver.updateFound = [](const SoftwareUpdater::Offer& offer, SoftwareUpdater::Reply reply) {
        report(QStringLiteral("offered %1 installs=%2").arg(offer.build).arg(offer.canInstall));
        reply(SoftwareUpdater::Choice::install);
    };
    driver.upToDate = [] {
        report(QStringLiteral("up to date"));
        QTimer::singleShot(3000, [] { QCoreApplication::exit(0); });
    };
    driver.checkFailed = [](const QString& error) {
        report(QStringLiteral("check failed: ") + error);
        QCoreApplication::exit(4);
    };
    driver.installFailed = [](const QString& error) {
        report(QStringLiteral("install failed: ") + error);
        QCoreApplication::exit(5);
    };
    updater.setDriver(driver);
    SoftwareUpdater::Delegate delegate;
    delegate.relaunch = [&scheduler, instance](const QString& launcher) {
        TaskHandle<void>::spawn(scheduler, [instance, launcher](CancellationToken) -> QCoro::Task<void> {
            co_await instance->release();
            const bool started = QProcess::startDetached(launcher, {});
            report(QStringLiteral("relaunching started=%1").arg(started));
            // Still running a moment, as a program finishing its quit would: the new copy
            // must not depend on this one being gone.
            QTimer::singleShot(1500, [] { QCoreApplication::exit(0); });
        });
    };
    updater.setDelegate(delegate);

    TaskHandle<void>::spawn(scheduler, [&](CancellationToken) -> QCoro::Task<void> {
        // Claimed once: the relaunched copy must find the name free at its start.
        if (co_await instance->claim() != SingleInstance::Claim::primary) {
            report(QStringLiteral("secondary build %1").arg(running.build));
            QCoreApplication::exit(3);
            co_return;
        }
        report(QStringLiteral("primary build %1 pid=%2").arg(running.build).arg(QCoreApplication::applicationPid()));
        QString error;
        if (!updater.start(&error)) {
            report(QStringLiteral("no updater: ") + error);
            QCoreApplication::exit(6);
            co_return;
        }
        updater.checkForUpdates(SoftwareUpdater::CheckKind::userInitiated);
    });
    QTimer::singleShot(30000, [] { QCoreApplication::exit(7); });
    return QCoreApplication::exec();
}
