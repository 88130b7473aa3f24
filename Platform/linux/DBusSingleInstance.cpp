/*
 * Claims a single-instance bus name on a D-Bus connection and passes work between copies, using
 * asynchronous calls awaited as coroutines. claim() first exports this object's scriptable slots
 * at "/Instance", then asks the bus daemon for the name without queueing. The copy that wins
 * serves Activate and StartDictation, forwarding them to the handlers set beforehand; a later copy
 * calls those same methods on the owner through handOver() and requestStartDictation(). Every
 * outgoing call goes through send(), bounded by handOverTimeoutMs, and release() gives the name
 * back. With no connection, claim() answers primary, so the program runs alone rather than not at
 * all.
 */
#include "Platform/linux/DBusSingleInstance.h"

#include "Platform/Log.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QCoro/QCoroSignal>

#include <memory>

namespace {

// One logger, built on first use and shared by every method here.
const Logger& logger()
{
    static const Logger log(QStringLiteral("app"));
    return log;
}

// org.freedesktop.DBus.RequestName: fail instead of queueing behind the owner.
constexpr uint doNotQueue = 4;
// RequestName reply codes: 1 means the name is now ours and 4 that we held it already; any other
// code, such as queued or owned elsewhere, makes this copy secondary.
constexpr uint primaryOwner = 1;
constexpr uint alreadyOwner = 4;

// Awaits one call and yields its reply; a timeout or a bus error comes back as an error-type
// message rather than an exception. The watcher is owned here, so it lives across the await.
QCoro::Task<QDBusMessage> send(QDBusConnection connection, QDBusMessage message, int timeoutMs)
{
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(connection.asyncCall(message, timeoutMs));
    // A call that has already finished will not emit finished again, so waiting on the signal
    // would never end.
    if (!watcher->isFinished())
        co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
    co_return watcher->reply();
}

} // namespace

QString DBusSingleInstance::busNameFor(const QString& identifier)
{
    // For example, "my-app" becomes "my_app".
    QString name = identifier.isEmpty() ? QStringLiteral("app") : identifier;
    name.replace(u'-', u'_');
    return name;
}

DBusSingleInstance::DBusSingleInstance(QString busName, QDBusConnection connection, QObject* parent)
    : QObject(parent)
    , m_busName(std::move(busName))
    , m_connection(std::move(connection))
{
}

DBusSingleInstance::~DBusSingleInstance()
{
    // Unregistered only when claim() managed to register it, so an object that never claimed
    // leaves the path alone.
    if (m_objectRegistered)
        m_connection.unregisterObject(objectPath());
}

QCoro::Task<SingleInstance::Claim> DBusSingleInstance::claim()
{
    if (!m_connection.isConnected()) {
        logger().notice("single_instance_unavailable", { { "reason", QStringLiteral("no_session_bus") } });
        co_return Claim::primary;
    }
    // The method is served before the name is owned, so no hand-over can miss it.
    if (!m_objectRegistered)
        m_objectRegistered = m_connection.registerObject(objectPath(), this, QDBusConnection::ExportScriptableSlots);

    QDBusMessage request = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                          QStringLiteral("/org/freedesktop/DBus"),
                                                          QStringLiteral("org.freedesktop.DBus"),
                                                          QStringLiteral("RequestName"));
    request << m_busName << doNotQueue;
    // A bus error or timeout falls to the check below and, like a missing bus, runs this copy as
    // primary.
    const QDBusMessage reply = co_await send(m_connection, request, handOverTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        logger().error("single_instance_unavailable", { { "reason", reply.errorName() } });
        co_return Claim::primary;
    }
    // The first reply argument is the RequestName result code.
    const uint answer = reply.arguments().constFirst().toUInt();
    if (answer == primaryOwner || answer == alreadyOwner)
        co_return Claim::primary;
    co_return Claim::secondary;
}

QCoro::Task<bool> DBusSingleInstance::handOver(QStringList urls)
{
    if (!m_connection.isConnected())
        co_return false;
    // Addressed to whoever owns the bus name, which is the running copy.
    QDBusMessage call = QDBusMessage::createMethodCall(m_busName, objectPath(), interfaceName(),
                                                       QStringLiteral("Activate"));
    call << urls;
    const QDBusMessage reply = co_await send(m_connection, call, handOverTimeoutMs);
    // True only when the owner sent a reply back within the timeout; an error reply or a timeout
    // gives false.
    const bool answered = reply.type() == QDBusMessage::ReplyMessage;
    if (!answered)
        logger().error("single_instance_handover_failed", { { "reason", reply.errorName() } });
    co_return answered;
}

QCoro::Task<bool> DBusSingleInstance::requestStartDictation()
{
    if (!m_connection.isConnected())
        co_return false;
    const QDBusMessage call = QDBusMessage::createMethodCall(m_busName, objectPath(), interfaceName(),
                                                             QStringLiteral("StartDictation"));
    const QDBusMessage reply = co_await send(m_connection, call, handOverTimeoutMs);
    const bool answered = reply.type() == QDBusMessage::ReplyMessage;
    if (!answered)
        logger().error("single_instance_start_dictation_failed", { { "reason", reply.errorName() } });
    co_return answered;
}

void DBusSingleInstance::StartDictation()
{
    // Without a handler set, the call is still answered, but nothing starts.
    logger().info("single_instance_start_dictation", {});
    if (m_startHandler)
        m_startHandler();
}

void DBusSingleInstance::Activate(const QStringList& urls)
{
    logger().info("single_instance_activated", { { "urls", qint64(urls.size()) } });
    // Without a handler set, the URLs are logged by count and then dropped.
    if (m_handler)
        m_handler(urls);
}

QCoro::Task<void> DBusSingleInstance::release()
{
    if (!m_connection.isConnected())
        co_return;
    QDBusMessage request = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                          QStringLiteral("/org/freedesktop/DBus"),
                                                          QStringLiteral("org.freedesktop.DBus"),
                                                          QStringLiteral("ReleaseName"));
    request << m_busName;
    const QDBusMessage reply = co_await send(m_connection, request, handOverTimeoutMs);
    // The reply is only logged; its failure does not change anything here.
    logger().notice("single_instance_released", { { "answered", reply.type() == QDBusMessage::ReplyMessage } });
}
