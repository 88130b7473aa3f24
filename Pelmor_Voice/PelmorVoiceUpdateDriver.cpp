/*
 * Sits between the software updater and the standard update windows. For each offer it decides
 * whether to pass it to the reminder's staged-install path, dismiss it, show it at once, or hold
 * it with its reply until showPendingUpdate. callbacks wraps the methods in closures that hold the
 * driver weakly. updateFound sets the staged-install flag, installFailed reads it, and
 * cycleWillFinish clears it along with the reminder's available update, so cycleWillFinish belongs
 * at the end of each cycle. Each reply the driver handles itself is passed on, stored, or answered
 * with dismiss.
 */
#include "Pelmor_Voice/PelmorVoiceUpdateDriver.h"

#include "Pelmor_Voice/UpdateReminder.h"
#include "Platform/Log.h"

namespace {

const Logger& logger()
{
    static const Logger log(QStringLiteral("updates"));
    return log;
}

} // namespace

PelmorVoiceUpdateDriver::PelmorVoiceUpdateDriver(UpdateReminder& reminder, SoftwareUpdater::Driver standard,
                                                 std::function<bool()> immediateFocus, QObject* parent)
    : QObject(parent)
    , m_reminder(reminder)
    , m_standard(std::move(standard))
    , m_immediateFocus(std::move(immediateFocus))
{
    // An empty focus test is replaced by one that always answers false, so updateFound never calls
    // an empty function.
    if (!m_immediateFocus)
        m_immediateFocus = [] { return false; };
}

SoftwareUpdater::Driver PelmorVoiceUpdateDriver::callbacks()
{
    QPointer<PelmorVoiceUpdateDriver> self(this);
    SoftwareUpdater::Driver driver;
    // If the driver is gone, the offer is still answered, with dismiss, so the reply is not
    // dropped unanswered.
    driver.updateFound = [self](const SoftwareUpdater::Offer& offer, SoftwareUpdater::Reply reply) {
        if (self)
            self->updateFound(offer, std::move(reply));
        else
            reply(SoftwareUpdater::Choice::dismiss);
    };
    // Up-to-date and check-failure notices go straight to the standard handlers, when they are
    // set.
    driver.upToDate = [self] {
        if (self && self->m_standard.upToDate)
            self->m_standard.upToDate();
    };
    driver.checkFailed = [self](const QString& error) {
        if (self && self->m_standard.checkFailed)
            self->m_standard.checkFailed(error);
    };
    driver.installFailed = [self](const QString& error) {
        if (self)
            self->installFailed(error);
    };
    return driver;
}

void PelmorVoiceUpdateDriver::updateFound(const SoftwareUpdater::Offer& offer, SoftwareUpdater::Reply reply)
{
    // Staged offers go to the reminder first. If the reminder takes one, the flag keeps a later
    // installFailed quiet until cycleWillFinish.
    if (offer.stage == SoftwareUpdater::stagedStage && m_reminder.acceptStagedInstall(offer.displayVersion, reply)) {
        m_handlingStagedInstall = true;
        return;
    }
    // While the reminder is reconnecting to the installer, any offer it did not take as a staged
    // install is dismissed without a window.
    if (m_reminder.reconnectingToInstaller()) {
        reply(SoftwareUpdater::Choice::dismiss);
        return;
    }
    // A check the user asked for is always recorded as shown and goes to the standard window,
    // whatever the focus.
    if (offer.userInitiated) {
        m_reminder.noteUpdateShown(offer.displayVersion, true, true);
        if (m_standard.updateFound)
            m_standard.updateFound(offer, std::move(reply));
        else
            reply(SoftwareUpdater::Choice::dismiss);
        return;
    }
    // A background offer is shown at once only when the reminder allows it for the current focus
    // and a standard handler exists. Either way, the reminder records whether it was shown.
    const bool driverShows = m_reminder.shouldShowScheduledUpdate(m_immediateFocus()) && m_standard.updateFound;
    m_reminder.noteUpdateShown(offer.displayVersion, driverShows, false);
    if (driverShows) {
        m_standard.updateFound(offer, std::move(reply));
        return;
    }
    // A gentle reminder: the offer waits for the user's attention.
    if (m_pending)
        m_pending->reply(SoftwareUpdater::Choice::dismiss);
    m_pending = Pending{ offer, std::move(reply) };
}

bool PelmorVoiceUpdateDriver::showPendingUpdate()
{
    if (!m_pending)
        return false;
    // Moved out and reset before the handler runs, so anything the handler triggers finds no
    // pending offer.
    Pending pending = std::move(*m_pending);
    m_pending.reset();
    m_reminder.clearAvailableUpdate();
    if (m_standard.updateFound)
        m_standard.updateFound(pending.offer, std::move(pending.reply));
    else
        pending.reply(SoftwareUpdater::Choice::dismiss);
    return true;
}

void PelmorVoiceUpdateDriver::installFailed(const QString& error)
{
    // A quiet install stays quiet; the updater has logged the cause.
    if (m_handlingStagedInstall) {
        logger().error("staged_install_failed", {});
        return;
    }
    // Outside a staged install, the standard handler reports the failure, if one is set.
    if (m_standard.installFailed)
        m_standard.installFailed(error);
}

void PelmorVoiceUpdateDriver::cycleWillFinish()
{
    // Only the staged-install flag and the reminder's available update are reset; an offer that is
    // waiting is kept.
    m_handlingStagedInstall = false;
    m_reminder.clearAvailableUpdate();
}
