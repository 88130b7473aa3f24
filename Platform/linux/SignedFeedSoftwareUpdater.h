#pragma once

#include "Platform/Clock.h"
#include "Platform/Scheduler.h"
#include "Platform/SoftwareUpdater.h"
#include "Platform/linux/UpdateArchive.h"
#include "Platform/linux/UpdateFeed.h"
#include "Platform/linux/UserInstallation.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

class Defaults;
class QNetworkAccessManager;

// Updates over a signed RSS feed: the feed is fetched without cookies (at most 1 MiB,
// https or loopback http, redirects only to such addresses and never from https to http),
// the newest item above the running build is downloaded into a 0600 file in the cache's
// "Updates" folder (capped at its announced length and at 512 MiB), its Ed25519 signature
// is checked before anything is unpacked, the archive is unpacked securely and its
// manifest must match both the item and the running program. A complete staging folder
// is renamed into place (stage 2). Installing copies it into the per-user layout
// (`UserInstallation`) and swaps `current`; a relaunch starts the new launcher.
//
// Without a per-user installation it checks and announces only. Main thread; the file
// work runs on workers.
class SignedFeedSoftwareUpdater final : public QObject, public SoftwareUpdater {
    Q_OBJECT

public:
    struct Configuration {
        QUrl feedURL;
        QByteArray publicKey; // 32 raw bytes
        QString identifier;
        QString shortVersion;
        qint64 build = 0;
        QString architecture = UpdateFeed::machineArchitecture();
        // Where downloads are staged ("Updates" in the cache folder).
        QString stagingFolder;
        // The per-user layout this copy runs from; nothing: announce only.
        std::optional<UserInstallation> installation;
        // The user's automatic-installation setting.
        std::function<bool()> automaticInstall = [] { return true; };
        double checkIntervalSeconds = 24 * 60 * 60;
        qint64 maxArchiveBytes = qint64(512) * 1024 * 1024;
    };

    SignedFeedSoftwareUpdater(Configuration configuration, Scheduler& scheduler, Defaults& defaults,
                              QObject* parent = nullptr);
    ~SignedFeedSoftwareUpdater() override;

    void setDelegate(Delegate delegate) override { m_delegate = std::move(delegate); }
    void setDriver(Driver driver) override { m_driver = std::move(driver); }
    bool start(QString* error) override;
    void checkForUpdates(CheckKind kind) override;
    bool isInUpdateCycle() const override { return m_inCycle; }
    bool canInstallUpdates() const override { return m_config.installation.has_value(); }
    QCoro::Task<bool> installStagedUpdateAtQuit() override;
    QUrl feedURL() const override;

    // The staged build waiting for installation, if any.
    std::optional<qint64> stagedBuild() const;
    // The folder of a staged build (stage 2).
    QString stagedFolder(qint64 build) const;
    // Completes when the running cycle has ended (at once when none runs); for tests.
    QCoro::Task<void> cycleEnded();

Q_SIGNALS:
    void updateCycleFinished();

private:
    struct Staged {
        UpdateFeedItem item;
        QString folder;
    };
    struct StagedFolder {
        QString path;
    };
    // A failure, or the value.
    template<typename T>
    using Outcome = std::variant<T, QString>;

    QCoro::Task<void> runCycle(CheckKind kind);
    QCoro::Task<void> answer(CheckKind kind, UpdateFeedItem item, Choice choice);
    // Hands an offer to the driver; its answer continues the cycle.
    void offerToDriver(CheckKind kind, const UpdateFeedItem& item, bool userInitiated, int stage);
    QCoro::Task<Outcome<QByteArray>> fetchFeed(QUrl url);
    QCoro::Task<std::optional<QString>> download(UpdateFeedItem item, QString path);
    QCoro::Task<Outcome<StagedFolder>> downloadAndStage(UpdateFeedItem item);
    QCoro::Task<std::optional<QString>> installNow(Staged staged);
    // `reported`: the driver was already told of the error.
    void finishCycle(CheckKind kind, const std::optional<QString>& error, bool reported = false);
    Offer offerFor(const UpdateFeedItem& item, bool userInitiated, int stage) const;
    std::optional<QString> checkManifest(const UpdateManifest& manifest, const UpdateFeedItem& item) const;

    Configuration m_config;
    Scheduler& m_scheduler;
    Defaults& m_defaults;
    Delegate m_delegate;
    Driver m_driver;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::optional<Scheduler::TimerId> m_checkTimer;
    std::optional<Staged> m_staged;
    bool m_inCycle = false;
    bool m_started = false;
};
