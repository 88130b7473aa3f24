#pragma once

#include "Platform/Scheduler.h"
#include "Platform/SoftwareUpdater.h"
#include "Platform/TaskHandle.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class Defaults;
class UserIdleTime;
class UserNotifier;

// The one object through which the application steers the software updater. It keeps
// three promises: an update never interrupts a dictation, a meeting recording or a meeting
// transcription; an update staged for installation goes in quietly, at quit or after the
// user has been idle for five minutes with no window of the program open; and the user
// learns of a new version through the status menu and a desktop notification, never
// through a window that takes the focus. It also posts the meeting-ready notification and
// routes clicks on both kinds.
//
// The updater's delegate and driver callbacks arrive here (see `PelmorVoiceUpdateDriver`).
// Every closure below may be replaced by the application. Main thread only; lives as long
// as the application.
class UpdateReminder final : public QObject {
    Q_OBJECT

public:
    using CheckKind = SoftwareUpdater::CheckKind;
    using Choice = SoftwareUpdater::Choice;
    using Reply = SoftwareUpdater::Reply;

    static QString updateNotificationIdentifier() { return QStringLiteral("pelmor-voice-update-available"); }
    static QString meetingNotificationPrefix() { return QStringLiteral("pelmor-voice-meeting-ready."); }
    // What a refused background check reports to the updater.
    static QString deferralMessage() { return QStringLiteral("Update deferred while recording or transcribing."); }
    // Sleeps of 100 ms the quit waits at most for a staged install to settle.
    static constexpr int withdrawSleeps = 50;
    static constexpr double withdrawSleepSeconds = 0.1;

    // `notifier` and `idleTime` may be null: then nothing is posted, and the idle time
    // reads as 0 (no quiet install while idle).
    UpdateReminder(Scheduler& scheduler, Defaults& defaults, std::shared_ptr<UserNotifier> notifier,
                   std::shared_ptr<UserIdleTime> idleTime, QObject* parent = nullptr);
    ~UpdateReminder() override;

    // ---- closures the application replaces
    // The pending or finished permission request for meeting notifications.
    std::optional<TaskHandle<bool>> meetingNotificationPermission;
    // Opens the meeting whose recording folder is named.
    std::function<void(const QString& folder)> openMeetingForNotification = [](const QString&) {};
    // Tells the status menu the version to show, or none.
    std::function<void(const std::optional<QString>&)> onChange;
    // Starts a background check, which brings a staged update back as a stage-2 offer.
    std::function<void()> reconnectToInstaller = [] {};
    // A dictation, a meeting recording or a meeting transcription runs.
    std::function<bool()> isBusy = [] { return false; };
    // A window of the program is visible.
    std::function<bool()> hasVisibleWindow = [] { return false; };
    // Whether staged updates install by themselves (default: the stored setting).
    std::function<bool()> isAutoInstallEnabled;
    // Seconds since the user's last key or pointer input (default: `idleTime`).
    std::function<double()> systemIdleSeconds;
    double idleInstallThreshold = 300;
    double idleCheckInterval = 30;
    // Shows the update (the status menu's update action).
    std::function<void()> showUpdate = [] {};
    // Announces a version (default: the update notification, when a server answers).
    std::function<void(const QString& version)> notify;

    // ---- state
    const std::optional<QString>& availableVersion() const { return m_availableVersion; }
    const std::optional<QString>& stagedAutoInstallVersion() const { return m_stagedAutoInstallVersion; }
    const std::optional<QString>& deferredRelaunchVersion() const { return m_deferredRelaunchVersion; }
    bool hasPendingStagedReply() const { return bool(m_stagedInstallReply); }
    bool automaticDownloadInFlight() const { return m_automaticDownloadInFlight; }
    bool reconnectingToInstaller() const { return m_reconnectingToInstaller; }
    bool resolvingStagedInstall() const { return m_resolvingStagedInstall; }
    bool idleCheckScheduled() const { return m_idleInstallTimer.has_value(); }

    // ---- the updater's questions
    // The beta feed when the stored update channel is exactly "beta" and the build names a
    // beta origin (https); nothing otherwise, and the build's feed is used.
    static std::optional<QUrl> betaFeedURL(const Defaults& defaults, const QString& betaOrigin);
    std::optional<QUrl> betaFeedURL() const;
    // May a check of `kind` run? A check the user started always may; another is refused
    // while busy, unless it reconnects to the installer. Refused: `whyNot` gets
    // `deferralMessage()`, and the refusal is logged once.
    bool mayCheck(CheckKind kind, QString* whyNot);
    // The updater staged `version` for installation at quit.
    void noteStagedAutoInstall(const QString& version);
    // An update cycle ended, with an error text when it failed.
    void finishUpdateCycle(const std::optional<QString>& error);
    // Answers whether the relaunch after an install waits; while busy it keeps `resume`.
    bool postponeRelaunch(const QString& version, std::function<void()> resume);

    // ---- the standard driver's questions
    // Whether the standard window may show a background check's update itself.
    bool shouldShowScheduledUpdate(bool immediateFocus) const;
    // An update is about to be shown (by the driver's window, or only as a reminder).
    void noteUpdateShown(const QString& version, bool driverShowsUpdate, bool userInitiated);
    // The user gave the update attention, or the cycle is ending: forget the version
    // unless one is staged.
    void clearAvailableUpdate();
    // A stage-2 offer: true when this object handles it without a window.
    bool acceptStagedInstall(const QString& version, Reply reply);

    // ---- the application's operations
    // Nothing is busy any more: resumes a postponed relaunch, else tries the idle install.
    bool activityDidChange();
    // Answers a pending staged-install reply: 1 installs now, 0 withdraws. False when none
    // is pending.
    bool resolveStagedInstall(Choice choice);
    // The quit hook: true when the quit may go on; false when a staged install had not
    // settled after `withdrawSleeps` sleeps.
    QCoro::Task<bool> withdrawStagedInstall(SoftwareUpdater* updater);
    bool installStagedUpdateIfIdle();
    void scheduleIdleInstallCheck();
    void idleInstallCheckFired();

    // ---- notifications
    void postUpdateAvailableNotification(const QString& version);
    // A meeting's transcript is ready; the folder that holds it names the meeting.
    void postMeetingReadyNotification(const QString& transcriptPath);
    QCoro::Task<void> deliverMeetingReadyNotification(QString meetingID);
    // Whether a notification server answers.
    QCoro::Task<bool> requestNotificationPermission();
    // A click on a notification of ours.
    void handleNotificationResponse(const QString& identifier, const QString& action);

    // The release notes of `version` on the build's release-notes site: its tag page
    // "<site>/tag/v<version>" (the version trimmed and percent-encoded), the site itself
    // for a blank version, and an empty URL when the site is not https.
    static QUrl releaseNotesURL(const QString& version);
    static QUrl releaseNotesURL(const QString& site, const QString& version);

private:
    void setAvailableVersion(const std::optional<QString>& version);
    void stopIdleTimer();

    Scheduler& m_scheduler;
    Defaults& m_defaults;
    std::shared_ptr<UserNotifier> m_notifier;
    std::shared_ptr<UserIdleTime> m_idleTime;

    std::optional<QString> m_availableVersion;
    std::optional<QString> m_deferredRelaunchVersion;
    std::function<void()> m_deferredInstallHandler;
    std::optional<QString> m_stagedAutoInstallVersion;
    Reply m_stagedInstallReply;
    bool m_automaticDownloadInFlight = false;
    bool m_reconnectingToInstaller = false;
    bool m_resolvingStagedInstall = false;
    std::optional<Scheduler::TimerId> m_idleInstallTimer;
};
