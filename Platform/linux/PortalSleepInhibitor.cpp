/*
 * Keeps the machine from going idle to sleep while work is going on. Each begin asks the desktop
 * portal's Inhibit first and falls back to logind's idle inhibitor in "block" mode. A shared Hold
 * links the returned release function with the pending answers, so a release that comes before the
 * answer is applied as soon as the answer arrives. m_activeHolds counts the holds that were
 * granted and not yet let go.
 */
#include "Platform/linux/PortalSleepInhibitor.h"

#include "Platform/Log.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QPointer>
#include <QVariantMap>

#include <optional>

namespace {

const Logger& logger()
{
    static const Logger log(QStringLiteral("sleep"));
    return log;
}

} // namespace

// released is set when the caller's release function runs. granted is true while an inhibitor is
// held and counted in m_activeHolds. Either request or descriptor is set, depending on which
// service granted the hold.
struct PortalSleepInhibitor::Hold {
    QString reason;
    bool released = false;
    bool granted = false;
    std::optional<QString> request;             // the portal's request object
    std::optional<QDBusUnixFileDescriptor> descriptor; // logind's inhibitor
};

PortalSleepInhibitor::PortalSleepInhibitor(QString who, QDBusConnection portalBus, QDBusConnection loginBus,
                                           QObject* parent)
    : QObject(parent)
    , m_who(std::move(who))
    , m_portalBus(std::move(portalBus))
    , m_loginBus(std::move(loginBus))
{
}

PortalSleepInhibitor::~PortalSleepInhibitor() = default;

SleepInhibitor::Release PortalSleepInhibitor::begin(const QString& reason)
{
    auto hold = std::make_shared<Hold>();
    hold->reason = reason;
    askPortal(hold);
    QPointer<PortalSleepInhibitor> self(this);
    // Only the first call does anything. If the inhibitor is already gone, closing the descriptor
    // is all that is left to do; a portal request is not closed then.
    return [self, hold] {
        if (hold->released)
            return;
        hold->released = true;
        if (self)
            self->letGo(hold);
        else
            hold->descriptor.reset(); // logind lets go when the descriptor closes
    };
}

void PortalSleepInhibitor::askPortal(const std::shared_ptr<Hold>& hold)
{
    QDBusMessage call = QDBusMessage::createMethodCall(portalService(), QStringLiteral("/org/freedesktop/portal/desktop"),
                                                       QStringLiteral("org.freedesktop.portal.Inhibit"),
                                                       QStringLiteral("Inhibit"));
    QVariantMap options;
    options.insert(QStringLiteral("reason"), hold->reason);
    // An empty parent window identifier, then the flags, then the options that carry the reason.
    call << QString() << suspendFlag << options;
    auto* watcher = new QDBusPendingCallWatcher(m_portalBus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, hold](QDBusPendingCallWatcher* answered) {
        answered->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *answered;
        // No portal, or a refusal from it, leads to the logind fallback.
        if (reply.isError()) {
            logger().info(QStringLiteral("sleep_portal_unavailable"), {{"error", reply.error().name()}});
            askLogin(hold);
            return;
        }
        hold->request = reply.value().path();
        hold->granted = true;
        ++m_activeHolds;
        logger().info(QStringLiteral("sleep_held"), {{"by", QStringLiteral("portal")}});
        // The caller let go while the request was pending, so the hold is released right away.
        if (hold->released)
            letGo(hold);
    });
}

void PortalSleepInhibitor::askLogin(const std::shared_ptr<Hold>& hold)
{
    // Skips the logind request when the caller already let go while the portal was being asked.
    if (hold->released)
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(loginService(), QStringLiteral("/org/freedesktop/login1"),
                                                       QStringLiteral("org.freedesktop.login1.Manager"),
                                                       QStringLiteral("Inhibit"));
    call << QStringLiteral("idle") << m_who << hold->reason << QStringLiteral("block");
    auto* watcher = new QDBusPendingCallWatcher(m_loginBus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, hold](QDBusPendingCallWatcher* answered) {
        answered->deleteLater();
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *answered;
        // If neither service grants the hold, it stays ungranted, and its release only sets the
        // flag.
        if (reply.isError() || !reply.value().isValid()) {
            logger().notice(QStringLiteral("sleep_hold_unavailable"),
                            {{"error", reply.isError() ? reply.error().name() : QStringLiteral("no descriptor")}});
            return;
        }
        hold->descriptor = reply.value();
        hold->granted = true;
        ++m_activeHolds;
        logger().info(QStringLiteral("sleep_held"), {{"by", QStringLiteral("logind")}});
        if (hold->released)
            letGo(hold);
    });
}

void PortalSleepInhibitor::letGo(const std::shared_ptr<Hold>& hold)
{
    // granted is cleared before the cleanup, so the count is never lowered twice for one hold.
    if (!hold->granted)
        return; // let go when its answer comes
    hold->granted = false;
    --m_activeHolds;
    if (hold->request) {
        // Closing the portal's request object ends its inhibition. The reply is not awaited.
        const QDBusMessage close = QDBusMessage::createMethodCall(portalService(), *hold->request,
                                                                  QStringLiteral("org.freedesktop.portal.Request"),
                                                                  QStringLiteral("Close"));
        m_portalBus.asyncCall(close);
        hold->request.reset();
    }
    hold->descriptor.reset();
    logger().info(QStringLiteral("sleep_released"), {});
}
