/*
 * Decides when the software updater may check, install and relaunch, and posts and routes the
 * desktop notifications for updates and finished meetings. The updater's callbacks move a small
 * state machine: the staged version, the pending staged reply, and the flags for reconnecting,
 * resolving and automatic download. A staged reply is answered by resolveStagedInstall, reached
 * from the idle timer, activityDidChange or the quit hook withdrawStagedInstall, and the cycle
 * that answer starts is settled in finishUpdateCycle. Closures set in the constructor are defaults
 * the application may replace; asynchronous work runs as tasks on the scheduler and re-checks this
 * object through QPointer after each wait.
 */
#include "Pelmor_Voice/UpdateReminder.h"

#include "Pelmor_Voice/AnonymousStats.h"
#include "Pelmor_Voice/AppIdentity.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/StoredEngineSettings.h"
#include "Platform/BuildSettings.h"
#include "Platform/CancellableSleep.h"
#include "Platform/CancellationError.h"
#include "Platform/Defaults.h"
#include "Platform/Log.h"
#include "Platform/UserIdleTime.h"
#include "Platform/UserNotifier.h"

#include <QFileInfo>
#include <QPointer>

#include <algorithm>

namespace {

// One logger under the "updates" category, built on first use and shared by every message in this
// file.
const Logger& logger()
{
    static const Logger log(QStringLiteral("updates"));
    return log;
}

} // namespace

UpdateReminder::UpdateReminder(Scheduler& scheduler, Defaults& defaults, std::shared_ptr<UserNotifier> notifier,
                               std::shared_ptr<UserIdleTime> idleTime, QObject* parent)
    : QObject(parent)
    , m_scheduler(scheduler)
    , m_defaults(defaults)
    , m_notifier(std::move(notifier))
    , m_idleTime(std::move(idleTime))
{
    Defaults* store = &m_defaults;
    // The default auto-install test reads the stored setting at each call, so a settings change
    // takes effect at the next decision.
    isAutoInstallEnabled = [store] { return StoredEngineSettings::automaticUpdates(*store); };
    std::shared_ptr<UserIdleTime> idle = m_idleTime;
    // A missing idle source or a failed reading gives 0 seconds, which never reaches
    // idleInstallThreshold, so no quiet install happens while idle.
    systemIdleSeconds = [idle] { return idle ? idle->secondsSinceLastInput().value_or(0.0) : 0.0; };
    QPointer<UpdateReminder> self(this);
    // The default announcement asks the notifier for authorization in a spawned task and posts
    // only when it is granted and this object still exists after the wait.
    notify = [self](const QString& version) {
        if (!self || !self->m_notifier)
            return;
        TaskHandle<void>::spawn(self->m_scheduler, [self, version](CancellationToken) -> QCoro::Task<void> {
            std::shared_ptr<UserNotifier> notifier = self->m_notifier;
            QCoro::Task<bool> asking = notifier->isAuthorized();
            const bool authorized = co_await asking;
            if (self && authorized)
                self->postUpdateAvailableNotification(version);
        });
    };
    if (m_notifier) {
        // Clicks on notifications come back here; the QPointer drops a click that arrives after
        // this object is gone.
        m_notifier->setResponseHandler([self](const QString& identifier, const QString& action) {
            if (self)
                self->handleNotificationResponse(identifier, action);
        });
    }
}

UpdateReminder::~UpdateReminder()
{
    // Cancels the idle check and detaches the response handler, so neither the scheduler nor the
    // notifier calls back into this object afterwards.
    stopIdleTimer();
    if (m_notifier)
        m_notifier->setResponseHandler({});
}

std::optional<QUrl> UpdateReminder::betaFeedURL(const Defaults& defaults, const QString& betaOrigin)
{
    // Any channel other than exactly "beta" keeps the build's feed.
    if (currentUpdateChannel(defaults) != QLatin1String("beta"))
        return std::nullopt;
    QString origin = betaOrigin.trimmed();
    // Trailing slashes are dropped so the feed path joins with a single slash, even for an origin
    // ending in "//".
    while (origin.endsWith(u'/'))
        origin.chop(1);
    const QUrl feed(origin + QStringLiteral("/appcast-beta.xml"));
    // A blank origin, a malformed or relative URL, a scheme other than https or a missing host all
    // give no beta feed.
    if (origin.isEmpty() || !feed.isValid() || feed.scheme() != QLatin1String("https") || feed.host().isEmpty())
        return std::nullopt;
    return feed;
}

std::optional<QUrl> UpdateReminder::betaFeedURL() const
{
    return betaFeedURL(m_defaults, BuildSettings::current().updateBetaOrigin);
}

bool UpdateReminder::mayCheck(CheckKind kind, QString* whyNot)
{
    if (kind == CheckKind::userInitiated)
        return true;
    // While busy only the reconnect check passes, because it brings back an update that is already
    // staged.
    if (isBusy() && !m_reconnectingToInstaller) {
        logger().notice("update_check_deferred", { { "reason", QStringLiteral("active_recording_or_transcription") } });
        if (whyNot)
            *whyNot = deferralMessage();
        return false;
    }
    // The flag records whether this scheduled check may download on its own; withdrawStagedInstall
    // waits for it before the quit. A reconnect leaves the flag as it is.
    if (kind == CheckKind::scheduled && !m_reconnectingToInstaller)
        m_automaticDownloadInFlight = isAutoInstallEnabled();
    return true;
}

void UpdateReminder::noteStagedAutoInstall(const QString& version)
{
    // Setting the version also shows it in the status menu through onChange.
    m_stagedAutoInstallVersion = version;
    setAvailableVersion(version);
    logger().notice("update_staged_for_quit", { { "version", version } });
}

void UpdateReminder::finishUpdateCycle(const std::optional<QString>& error)
{
    // Any end of a cycle ends an automatic download.
    m_automaticDownloadInFlight = false;
    // A cycle started by answering a staged reply or by a reconnect clears its own flag; the
    // resolving flag is cleared first when both are set.
    if (m_resolvingStagedInstall || m_reconnectingToInstaller) {
        if (m_resolvingStagedInstall)
            m_resolvingStagedInstall = false;
        else
            m_reconnectingToInstaller = false;
        // A failed cycle keeps the staged version: a later cycle's end reconnects to it.
        if (error)
            return;
        // The staged version must be reset before clearAvailableUpdate, which keeps the version
        // while one is staged.
        m_stagedAutoInstallVersion.reset();
        clearAvailableUpdate();
        return;
    }
    // Any other cycle that ends with a staged version but no pending reply starts a reconnect,
    // whose stage-2 offer reaches acceptStagedInstall.
    if (m_stagedAutoInstallVersion && !m_stagedInstallReply) {
        m_reconnectingToInstaller = true;
        reconnectToInstaller();
    }
}

bool UpdateReminder::postponeRelaunch(const QString& version, std::function<void()> resume)
{
    // When idle the caller relaunches at once; when busy, `resume` is held until activityDidChange
    // finds nothing busy.
    if (!isBusy())
        return false;
    m_deferredRelaunchVersion = version;
    m_deferredInstallHandler = std::move(resume);
    setAvailableVersion(version);
    logger().notice("relaunch_deferred", { { "version", version } });
    return true;
}

bool UpdateReminder::shouldShowScheduledUpdate(bool immediateFocus) const
{
    return immediateFocus && !isBusy();
}

void UpdateReminder::noteUpdateShown(const QString& version, bool driverShowsUpdate, bool userInitiated)
{
    // A check the user started shows its own window, so the status menu and the notification are
    // left alone.
    if (userInitiated)
        return;
    setAvailableVersion(version);
    // The notification is posted only when the driver's window does not show the update itself.
    if (!driverShowsUpdate && notify)
        notify(version);
}

void UpdateReminder::clearAvailableUpdate()
{
    // A staged version stays in the status menu until finishUpdateCycle resets it.
    if (m_stagedAutoInstallVersion)
        return;
    setAvailableVersion(std::nullopt);
    if (m_notifier)
        m_notifier->remove(updateNotificationIdentifier());
}

bool UpdateReminder::acceptStagedInstall(const QString& version, Reply reply)
{
    // Only a reconnect, or an offer whose version equals the staged one, is handled here; with no
    // staged version and no reconnect the offer goes back to the driver.
    if (!m_reconnectingToInstaller && m_stagedAutoInstallVersion != version)
        return false;
    m_reconnectingToInstaller = false;
    // The reply is held until it is answered once: with skip at once when automatic installs are
    // off, otherwise when the user is idle.
    m_stagedInstallReply = std::move(reply);
    if (!isAutoInstallEnabled() && resolveStagedInstall(Choice::skip))
        return true;
    // When the install cannot happen now, the timer retries each period.
    if (!installStagedUpdateIfIdle())
        scheduleIdleInstallCheck();
    return true;
}

bool UpdateReminder::installStagedUpdateIfIdle()
{
    // Nothing to answer: no need to ask the display server at every engine state change.
    if (!m_stagedInstallReply)
        return false;
    // Every condition must hold: automatic installs on, nothing busy, no window open, and at least
    // idleInstallThreshold seconds (300 by default) without input.
    if (!isAutoInstallEnabled() || isBusy() || hasVisibleWindow() || systemIdleSeconds() < idleInstallThreshold)
        return false;
    return resolveStagedInstall(Choice::install);
}

void UpdateReminder::scheduleIdleInstallCheck()
{
    // A new schedule cancels the old one, so only one timer runs.
    stopIdleTimer();
    // Half the threshold, capped at idleCheckInterval and never under one second: with the
    // defaults 300 and 30, half is 150 and the period is 30; with a threshold of 1, half is 0.5,
    // raised to 1.
    const double period = std::max(1.0, std::min(idleCheckInterval, std::max(1.0, idleInstallThreshold * 0.5)));
    QPointer<UpdateReminder> self(this);
    m_idleInstallTimer = m_scheduler.every(period, [self] {
        if (self)
            self->idleInstallCheckFired();
    });
}

void UpdateReminder::idleInstallCheckFired()
{
    if (isAutoInstallEnabled()) {
        installStagedUpdateIfIdle();
        return;
    }
    // If the setting was turned off while waiting, the pending reply is answered with skip instead
    // of installing.
    if (!resolveStagedInstall(Choice::skip))
        installStagedUpdateIfIdle();
}

bool UpdateReminder::resolveStagedInstall(Choice choice)
{
    if (!m_stagedInstallReply)
        return false;
    // The reply is taken out before it is called, so a reentrant call finds none and nothing is
    // answered twice.
    Reply reply = std::exchange(m_stagedInstallReply, nullptr);
    // finishUpdateCycle clears this flag when the cycle that the reply starts ends.
    m_resolvingStagedInstall = true;
    stopIdleTimer();
    logger().notice("staged_install_choice", { { "choice", qint64(choice) } });
    reply(choice);
    return true;
}

bool UpdateReminder::activityDidChange()
{
    if (isBusy())
        return false;
    // Without a postponed relaunch, the change is another chance for the idle install.
    if (!m_deferredInstallHandler)
        return installStagedUpdateIfIdle();
    // The handler is taken out before it runs, so a handler that postpones again stores a fresh
    // one that is not cleared afterwards.
    std::function<void()> handler = std::exchange(m_deferredInstallHandler, nullptr);
    const QString version = std::exchange(m_deferredRelaunchVersion, std::nullopt).value_or(QStringLiteral("unknown"));
    logger().notice("relaunch_resumed", { { "version", version } });
    handler();
    return true;
}

QCoro::Task<bool> UpdateReminder::withdrawStagedInstall(SoftwareUpdater* updater)
{
    // With automatic installs on, the staged update is left to install at quit, so the quit goes
    // on at once.
    if (isAutoInstallEnabled())
        co_return true;
    QPointer<UpdateReminder> self(this);
    int sleeps = 0;
    while (true) {
        // Each pass first withdraws a pending reply, which starts the cycle that removes the
        // staged version.
        if (!isAutoInstallEnabled() && m_stagedInstallReply)
            resolveStagedInstall(Choice::skip);
        // The quit may go on once nothing is staged and no automatic download runs.
        if (!m_stagedAutoInstallVersion && !m_automaticDownloadInFlight)
            co_return true;
        // A staged version with nothing under way is brought back by a reconnect, but not while
        // the updater is still inside a cycle.
        if (m_stagedAutoInstallVersion && !m_stagedInstallReply && !m_reconnectingToInstaller
            && !m_resolvingStagedInstall && (!updater || !updater->isInUpdateCycle())) {
            m_reconnectingToInstaller = true;
            reconnectToInstaller();
        }
        try {
            // Each pause lasts withdrawSleepSeconds; a cancelled sleep is ignored and still counts
            // as a pause.
            QCoro::Task<void> pause = sleepFor(m_scheduler, withdrawSleepSeconds, CancellationToken());
            co_await pause;
        } catch (const CancellationError&) {
        }
        // If this object went away during the pause, there is nothing left to wait for.
        if (!self)
            co_return true;
        // With the constants 50 and 0.1, the quit waits about five seconds before reporting that
        // the install had not settled.
        if (++sleeps >= withdrawSleeps)
            co_return false;
    }
}

void UpdateReminder::postUpdateAvailableNotification(const QString& version)
{
    if (!m_notifier)
        return;
    // The fixed identifier lets clearAvailableUpdate remove this notification and
    // handleNotificationResponse recognize a click on it.
    UserNotifier::Notification notification{
        .identifier = updateNotificationIdentifier(),
        .title = localized(QStringLiteral("update.available.title"), appDisplayName(), version),
        .body = localized(QStringLiteral("update.available.body")),
        .sound = true,
    };
    // The task holds its own copies of the notifier and the notification, so it does not touch
    // this object after it is spawned.
    std::shared_ptr<UserNotifier> notifier = m_notifier;
    TaskHandle<void>::spawn(m_scheduler, [notifier, notification](CancellationToken) -> QCoro::Task<void> {
        QCoro::Task<bool> posting = notifier->post(notification);
        co_await posting;
    });
}

void UpdateReminder::postMeetingReadyNotification(const QString& transcriptPath)
{
    // The meeting is named by the folder holding the transcript: "meetings/abc/transcript.txt"
    // gives "abc".
    const QString meetingID = QFileInfo(QFileInfo(transcriptPath).absolutePath()).fileName();
    QPointer<UpdateReminder> self(this);
    TaskHandle<void>::spawn(m_scheduler, [self, meetingID](CancellationToken) -> QCoro::Task<void> {
        if (!self)
            co_return;
        QCoro::Task<void> delivering = self->deliverMeetingReadyNotification(meetingID);
        co_await delivering;
    });
}

QCoro::Task<void> UpdateReminder::deliverMeetingReadyNotification(QString meetingID)
{
    QPointer<UpdateReminder> self(this);
    // A permission request still running is awaited first, so the authorization check below sees
    // its outcome.
    if (meetingNotificationPermission) {
        const TaskHandle<bool> permission = *meetingNotificationPermission;
        QCoro::Task<bool> asked = permission.result();
        try {
            co_await asked;
        } catch (...) {
            // Its answer is not used; a failed request is asked again below.
        }
        // This object may have gone during the wait.
        if (!self)
            co_return;
    }
    std::shared_ptr<UserNotifier> notifier = m_notifier;
    if (!notifier)
        co_return;
    QCoro::Task<bool> asking = notifier->isAuthorized();
    const bool authorized = co_await asking;
    if (!authorized)
        co_return;
    // The identifier carries the folder name after the prefix; handleNotificationResponse strips
    // the prefix to open that meeting.
    UserNotifier::Notification notification{
        .identifier = meetingNotificationPrefix() + meetingID,
        .title = localized(QStringLiteral("meeting.notification.ready.title")),
        .body = localized(QStringLiteral("meeting.notification.ready.body")),
        .sound = true,
    };
    QCoro::Task<bool> posting = notifier->post(std::move(notification));
    co_await posting;
}

QCoro::Task<bool> UpdateReminder::requestNotificationPermission()
{
    std::shared_ptr<UserNotifier> notifier = m_notifier;
    // No notifier reads as no permission.
    if (!notifier)
        co_return false;
    QCoro::Task<bool> asking = notifier->isAuthorized();
    const bool authorized = co_await asking;
    co_return authorized;
}

void UpdateReminder::handleNotificationResponse(const QString& identifier, const QString& action)
{
    // Only a click on the notification itself acts; any other action is ignored.
    if (action != UserNotifier::defaultAction())
        return;
    if (identifier == updateNotificationIdentifier()) {
        showUpdate();
        return;
    }
    if (identifier.startsWith(meetingNotificationPrefix())) {
        // An identifier that is only the prefix names no folder and is dropped.
        const QString folder = identifier.mid(meetingNotificationPrefix().size());
        if (!folder.isEmpty())
            openMeetingForNotification(folder);
    }
}

QUrl UpdateReminder::releaseNotesURL(const QString& version)
{
    return releaseNotesURL(BuildSettings::current().releaseNotesURL, version);
}

QUrl UpdateReminder::releaseNotesURL(const QString& site, const QString& version)
{
    // Strict parsing, the https scheme and a host are required; anything else gives an empty URL.
    const QUrl base(site.trimmed(), QUrl::StrictMode);
    if (!base.isValid() || base.scheme() != QLatin1String("https") || base.host().isEmpty())
        return {};
    const QString trimmed = version.trimmed();
    if (trimmed.isEmpty())
        return base;
    // Trailing slashes are stripped from the encoded path so the tag joins with one slash:
    // "/releases/" with version "1.2" becomes "/releases/tag/v1.2".
    QString path = base.path(QUrl::FullyEncoded);
    while (path.endsWith(u'/'))
        path.chop(1);
    // The version stays one path segment: "/", "?", "#" and ".." cannot lead elsewhere.
    const QString tag = QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("v") + trimmed));
    QUrl page = base;
    page.setPath(path + QStringLiteral("/tag/") + tag, QUrl::StrictMode);
    // If the built URL does not parse, the site itself is returned rather than an empty URL.
    return page.isValid() ? page : base;
}

void UpdateReminder::setAvailableVersion(const std::optional<QString>& version)
{
    // Each change of the shown version goes through here, so the status menu hears of it.
    m_availableVersion = version;
    if (onChange)
        onChange(version);
}

void UpdateReminder::stopIdleTimer()
{
    // The id is cleared before the cancel, so idleCheckScheduled reads false afterwards and a
    // second stop does nothing.
    if (m_idleInstallTimer)
        m_scheduler.cancel(*std::exchange(m_idleInstallTimer, std::nullopt));
}
