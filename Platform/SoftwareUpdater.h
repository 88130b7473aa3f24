#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// The software-update component: reads a signed feed, downloads a newer build, verifies
// and stages it, installs it at quit or on the user's choice, and relaunches.
//
// The application answers its questions through `Delegate` and shows what it finds
// through `Driver`; both are called on the main thread, and an unset callback takes the
// documented default. An installation the component may not modify (a system install, a
// run from a build folder) is only checked: its offers cannot be installed. Failures of a
// cycle reach `Delegate::cycleFinished` as readable text, never as an exception.
//
// Main thread only; lives as long as the application.
class SoftwareUpdater {
public:
    // Who asked for a check.
    enum class CheckKind {
        userInitiated = 0, // "Check for updates" in the menu
        scheduled = 1,     // the background check
        probe = 2,         // information only: nothing is downloaded
    };
    // The user's answer to an offered update.
    enum class Choice {
        skip = 0,    // never offer this build again
        install = 1, // install now and relaunch
        dismiss = 2, // later
    };
    // The stage of an offered update that has been downloaded, verified and staged.
    static constexpr int stagedStage = 2;

    struct Offer {
        QString displayVersion;
        qint64 build = 0;
        // 0 when only found; `stagedStage` once staged for installation.
        int stage = 0;
        bool userInitiated = false;
        // False for an installation this component never modifies: announce only.
        bool canInstall = false;
        // The release's notes, when the feed names them.
        QUrl releaseNotes;
    };
    using Reply = std::function<void(Choice)>;

    struct Delegate {
        // The feed to read instead of the build's own (the beta channel). Unset or nothing:
        // the build's feed.
        std::function<std::optional<QUrl>()> feedURL;
        // May a check of this kind run now? Unset: yes. Refused: answer false and say why.
        std::function<bool(CheckKind, QString* whyNot)> mayCheck;
        // A downloaded update will be installed when the application quits.
        std::function<void(const QString& version)> willInstallOnQuit;
        // A check ended; an error text when it failed.
        std::function<void(CheckKind, const std::optional<QString>& error)> cycleFinished;
        // Should the relaunch after an install wait? True keeps `resume` to be called later.
        // Unset: relaunch at once.
        std::function<bool(const QString& version, std::function<void()> resume)> postponeRelaunch;
        // Ends this process and starts `launcher` (the newly installed version). Unset: the
        // new version runs from the next start.
        std::function<void(const QString& launcher)> relaunch;
    };

    struct Driver {
        // An update was found (or staged). Call `reply` exactly once, now or later.
        std::function<void(const Offer&, Reply reply)> updateFound;
        // A check the user started found nothing newer.
        std::function<void()> upToDate;
        // A check the user started failed.
        std::function<void(const QString& error)> checkFailed;
        // An install the user chose failed; the running version stays.
        std::function<void(const QString& error)> installFailed;
    };

    virtual ~SoftwareUpdater() = default;

    virtual void setDelegate(Delegate delegate) = 0;
    virtual void setDriver(Driver driver) = 0;
    // Starts the background checks (every 24 hours). False when the component cannot run.
    virtual bool start(QString* error) = 0;
    // Starts a check unless one is running.
    virtual void checkForUpdates(CheckKind kind) = 0;
    // A check, download, staging or install is under way.
    virtual bool isInUpdateCycle() const = 0;
    // Whether this installation can be updated in place (a per-user install).
    virtual bool canInstallUpdates() const = 0;
    // At quit: installs a staged update when automatic installation is on (the copy runs
    // on a worker). False when nothing was installed; a failure leaves the running
    // version in use, and the quit goes on either way.
    virtual QCoro::Task<bool> installStagedUpdateAtQuit() = 0;
    // The feed in use.
    virtual QUrl feedURL() const = 0;

    // The settings key that says the updater ran once before in this account.
    static QString hasLaunchedBeforeKey() { return QStringLiteral("hasLaunchedBefore"); }
    // The build the user chose to skip.
    static QString skippedBuildKey() { return QStringLiteral("skippedUpdateBuild"); }
    // When the last background check ran.
    static QString lastCheckKey() { return QStringLiteral("lastUpdateCheck"); }
    // The per-user update channel: exactly "beta" follows the beta feed.
    static QString updateChannelKey() { return QStringLiteral("updateChannel"); }
};
