/*
 * Posts, replaces and withdraws desktop notifications over D-Bus, and routes clicks back to the
 * caller's handler. post() sends Notify and records the server's id in two hashes: m_ids maps our
 * identifier to the server id, and m_identifiers maps it back. ActionInvoked looks the id up in
 * m_identifiers. NotificationClosed, remove() and a replacing post() keep both hashes in step
 * through forget(). Every call goes through send(), which suspends the coroutine until the answer
 * arrives or callTimeoutMs passes.
 */
#include "Platform/linux/FreedesktopUserNotifier.h"

#include <QCoro/QCoroSignal>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QPointer>
#include <QVariantMap>

#include <memory>

namespace {

// Yields the reply message, which is an error message after a timeout or a D-Bus error, so each
// caller checks its type.
QCoro::Task<QDBusMessage> send(QDBusConnection bus, QDBusMessage message)
{
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(
        bus.asyncCall(message, FreedesktopUserNotifier::callTimeoutMs));
    // A call that is already answered is read at once, without waiting for the signal.
    if (!watcher->isFinished())
        co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
    co_return watcher->reply();
}

} // namespace

FreedesktopUserNotifier::FreedesktopUserNotifier(Sender sender, QDBusConnection bus, QString service,
                                                 QObject* parent)
    : QObject(parent)
    , m_sender(std::move(sender))
    , m_bus(std::move(bus))
    , m_service(std::move(service))
{
    // Naming the service makes the bus deliver only its current owner's signals: another
    // program on the session bus cannot fake a click.
    m_bus.connect(m_service, objectPath(), interfaceName(), QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(m_service, objectPath(), interfaceName(), QStringLiteral("NotificationClosed"), this,
                  SLOT(onNotificationClosed(uint, uint)));
}

QCoro::Task<bool> FreedesktopUserNotifier::isAuthorized()
{
    if (!m_bus.isConnected())
        co_return false;
    const QDBusMessage call = QDBusMessage::createMethodCall(m_service, objectPath(), interfaceName(),
                                                             QStringLiteral("GetServerInformation"));
    const QDBusMessage reply = co_await send(m_bus, call);
    // Any method-return counts as an answering server; an error reply or a timeout gives false.
    co_return reply.type() == QDBusMessage::ReplyMessage;
}

QCoro::Task<bool> FreedesktopUserNotifier::post(Notification notification)
{
    if (!m_bus.isConnected())
        co_return false;
    QPointer<FreedesktopUserNotifier> self(this);
    QDBusMessage call
        = QDBusMessage::createMethodCall(m_service, objectPath(), interfaceName(), QStringLiteral("Notify"));
    QVariantMap hints;
    if (!m_sender.desktopEntry.isEmpty())
        hints.insert(QStringLiteral("desktop-entry"), m_sender.desktopEntry);
    if (notification.sound)
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    // A replaces id of 0 asks the server for a new notification. A known identifier passes its
    // last server id, so the server replaces that notification in place.
    const uint replaces = m_ids.value(notification.identifier, 0);
    // Notify's arguments in order: application name, id to replace, icon (the desktop entry),
    // summary, body, actions as key/label pairs (the default action labelled with the title),
    // hints, and -1 for the server's own expiry.
    call << m_sender.applicationName << replaces << m_sender.desktopEntry << notification.title << notification.body
         << QStringList{ defaultAction(), notification.title } << hints << int(-1);
    const QDBusMessage reply = co_await send(m_bus, call);
    // The notifier may have been destroyed while suspended; self then reads null and no member is
    // touched.
    if (!self || reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return false;
    const uint id = reply.arguments().constFirst().toUInt();
    // An id of 0 is no usable notification, so it counts as a failure.
    if (id == 0)
        co_return false;
    // Replacing 5 and getting 7 back drops 5 from the reverse map, so a late signal for 5 finds
    // nothing. Getting 5 back keeps it.
    if (replaces != 0 && replaces != id)
        m_identifiers.remove(replaces);
    m_ids.insert(notification.identifier, id);
    m_identifiers.insert(id, notification.identifier);
    co_return true;
}

void FreedesktopUserNotifier::remove(const QString& identifier)
{
    const auto found = m_ids.constFind(identifier);
    // An identifier that was never posted, or is already forgotten, sends nothing.
    if (found == m_ids.constEnd())
        return;
    const uint id = *found;
    // The hashes are cleared before the close is sent, so the NotificationClosed that may follow
    // finds nothing left to forget.
    forget(id);
    QDBusMessage call = QDBusMessage::createMethodCall(m_service, objectPath(), interfaceName(),
                                                       QStringLiteral("CloseNotification"));
    call << id;
    // Nothing to wait for: a notification already gone is an error the server may send.
    m_bus.asyncCall(call, callTimeoutMs);
}

void FreedesktopUserNotifier::onActionInvoked(uint id, const QString& action)
{
    const auto found = m_identifiers.constFind(id);
    // Ids of other programs' notifications, or of ones already forgotten, are ignored, as is any
    // click while no handler is set.
    if (found == m_identifiers.constEnd() || !m_handler)
        return;
    // The identifier is copied out of the hash before the handler runs, since the handler may
    // change the hash.
    const QString identifier = *found;
    m_handler(identifier, action);
}

void FreedesktopUserNotifier::onNotificationClosed(uint id, uint reason)
{
    Q_UNUSED(reason);
    forget(id);
}

void FreedesktopUserNotifier::forget(uint id)
{
    const QString identifier = m_identifiers.take(id);
    // The forward entry is removed only while it still maps to this id, so a newer notification
    // under the same identifier stays tracked.
    if (!identifier.isNull() && m_ids.value(identifier) == id)
        m_ids.remove(identifier);
}
