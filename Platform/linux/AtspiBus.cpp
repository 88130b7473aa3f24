/*
 * Connects to the accessibility bus on a one-thread pool and hands the result back through the
 * scheduler, where finishConnecting installs the connection, applies every stored subscription
 * again and resolves the parked waiters. connected() starts a new attempt at most once per
 * reconnectInterval and parks its caller on a OneShot that either the attempt's end or a deadline
 * timer resolves. Method calls go out through start(), which fails at once without a connection,
 * and reply() and call() turn the pending call into an optional reply. Incoming signals reach
 * onSignal, which hands them to each matching subscription.
 */
#include "Platform/linux/AtspiBus.h"

#include "Platform/linux/AtspiNames.h"
#include "Platform/linux/AtspiReplies.h"

#include "Platform/Clock.h"
#include "Platform/Log.h"
#include "Platform/Scheduler.h"

#include <QAtomicInteger>
#include <QDBusError>
#include <QDBusPendingReply>

#include <QCoro/QCoroDBusPendingCall>

#include <algorithm>

namespace {

// Built once, on first use, as a function-local static.
const Logger& accessibilityLog()
{
    static const Logger logger(QStringLiteral("accessibility"));
    return logger;
}

} // namespace

QString AtspiBus::findAddress(QDeadlineTimer deadline)
{
    const QString given = qEnvironmentVariable("AT_SPI_BUS_ADDRESS");
    if (!given.isEmpty())
        return given;
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected())
        return {};
    const QDBusMessage ask = QDBusMessage::createMethodCall(AtspiNames::launcherService, AtspiNames::launcherPath,
                                                            AtspiNames::launcherService, QStringLiteral("GetAddress"));
    // Blocks for at most the deadline's remaining time, capped at a minute by timeoutMs; an error
    // reply or a timeout leaves the address empty.
    const QDBusMessage answer = session.call(ask, QDBus::Block, timeoutMs(deadline));
    if (answer.type() != QDBusMessage::ReplyMessage)
        return {};
    return AtspiReplies::firstArgument(answer).toString();
}

int AtspiBus::timeoutMs(QDeadlineTimer deadline)
{
    // A deadline that never expires still gets a one-minute bound.
    if (deadline.isForever())
        return 60000;
    // The lower bound of 1 means an expired deadline never yields 0 or a negative value, and -1
    // would mean QtDBus's default timeout. Example: 250 ms left gives 250, and 90 s left gives
    // 60000.
    return int(std::clamp<qint64>(deadline.remainingTime(), 1, 60000));
}

AtspiBus::AtspiBus(Scheduler& scheduler)
    : m_scheduler(scheduler)
{
    // A single thread means at most one connection attempt runs at a time.
    m_connector.setMaxThreadCount(1);
    startConnecting(); // now, so the first question rarely waits
}

AtspiBus::~AtspiBus()
{
    // Once m_alive is reset, a finishConnecting still queued on the scheduler is skipped, and
    // waitForDone lets any attempt under way end first.
    m_alive.reset();
    m_connector.waitForDone();
    // Questions still waiting resume with false instead of hanging.
    for (const OneShot<bool>& waiter : std::as_const(m_waiters))
        waiter.setValue(false);
    if (!m_connectionName.isEmpty())
        QDBusConnection::disconnectFromBus(m_connectionName);
}

bool AtspiBus::isUp() const
{
    return m_connection && m_connection->isConnected();
}

void AtspiBus::startConnecting()
{
    // The time is taken when the attempt starts, so reconnectInterval counts from the start of the
    // last attempt.
    if (m_connecting)
        return;
    m_connecting = true;
    m_lastAttempt = m_scheduler.clock().uptime();
    // The counter is shared by every instance, so each attempt registers a name of its own, such
    // as "pv-accessibility-0" and then "pv-accessibility-1".
    static QAtomicInteger<int> counter;
    const QString name = QStringLiteral("pv-accessibility-%1").arg(counter.fetchAndAddRelaxed(1));
    std::weak_ptr<int> alive = m_alive;
    Scheduler* scheduler = &m_scheduler;
    m_connector.start([this, alive, scheduler, name] {
        const QString address = findAddress(QDeadlineTimer(connectTimeoutMs));
        bool succeeded = false;
        if (!address.isEmpty())
            succeeded = QDBusConnection::connectToBus(address, name).isConnected();
        // QtDBus keeps a name registered even when connectToBus fails, so it is removed here.
        if (!succeeded)
            QDBusConnection::disconnectFromBus(name);
        // The result goes back to the scheduler's thread, and the weak pointer drops it if the bus
        // has been destroyed meanwhile.
        scheduler->post([this, alive, name, succeeded] {
            if (alive.lock())
                finishConnecting(name, succeeded);
        });
    });
}

void AtspiBus::finishConnecting(const QString& name, bool succeeded)
{
    m_connecting = false;
    if (succeeded) {
        // A previous connection under another name is dropped. Match rules and registry
        // registrations belong to one connection, so each subscription is applied again on the new
        // one.
        if (!m_connectionName.isEmpty())
            QDBusConnection::disconnectFromBus(m_connectionName);
        m_connectionName = name;
        m_connection = QDBusConnection(name);
        for (const Subscription& subscription : std::as_const(m_subscriptions))
            apply(subscription);
        accessibilityLog().info(QStringLiteral("accessibility_bus_connected"));
    } else {
        accessibilityLog().notice(QStringLiteral("accessibility_bus_unavailable"));
    }
    // The list is emptied before any waiter is resolved, so a resumed caller that asks again is
    // appended to a fresh list and not to the one being walked.
    const QList<OneShot<bool>> waiters = std::exchange(m_waiters, {});
    for (const OneShot<bool>& waiter : waiters)
        waiter.setValue(succeeded);
}

QCoro::Task<bool> AtspiBus::connected(QDeadlineTimer deadline)
{
    if (isUp())
        co_return true;
    const double now = m_scheduler.clock().uptime();
    // A failed attempt at uptime 10.0 makes a question at 11.5 return false at once, while a
    // question at 12.0 starts a new attempt.
    if (!m_connecting && (!m_lastAttempt || now - *m_lastAttempt >= reconnectInterval))
        startConnecting();
    if (!m_connecting)
        co_return false;
    OneShot<bool> waiter(m_scheduler);
    m_waiters.append(waiter);
    // The timer resolves the waiter with false if the deadline comes before the attempt ends; a
    // deadline that never expires waits 60 s.
    const Scheduler::TimerId timer
        = m_scheduler.after(deadline.isForever() ? 60.0 : double(deadline.remainingTime()) / 1000.0,
                            [waiter] { waiter.setValue(false); });
    const bool up = co_await waiter;
    m_scheduler.cancel(timer);
    // The answer is true only when the attempt succeeded and the connection is still up.
    co_return up && isUp();
}

QDBusPendingCall AtspiBus::start(const QString& service, const QString& path, const QString& interface,
                                 const QString& method, const QVariantList& arguments, QDeadlineTimer deadline)
{
    // No message is sent here: the already failed call makes reply() yield nothing.
    if (!isUp() || deadline.hasExpired())
        return QDBusPendingCall::fromError(QDBusError(QDBusError::Disconnected, QStringLiteral("no accessibility bus")));
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    return m_connection->asyncCall(message, timeoutMs(deadline));
}

QDBusPendingCall AtspiBus::startProperty(const QString& service, const QString& path, const QString& interface,
                                         const QString& name, QDeadlineTimer deadline)
{
    // Properties.Get takes the interface name and then the property name.
    return start(service, path, AtspiNames::propertiesInterface, QStringLiteral("Get"),
                 { interface, name }, deadline);
}

QCoro::Task<std::optional<QDBusMessage>> AtspiBus::reply(QDBusPendingCall call)
{
    const QDBusMessage message = co_await call;
    // Error replies, timeouts included, arrive as error messages and read as absent.
    if (message.type() != QDBusMessage::ReplyMessage)
        co_return std::nullopt;
    co_return message;
}

QCoro::Task<std::optional<QDBusMessage>> AtspiBus::call(QString service, QString path, QString interface,
                                                        QString method, QVariantList arguments, QDeadlineTimer deadline)
{
    std::optional<QDBusMessage> answer = co_await reply(start(service, path, interface, method, arguments, deadline));
    co_return answer;
}

void AtspiBus::subscribe(const QString& interface, const QString& member, const QString& firstArgument,
                         const QString& registryEvent, EventHandler handler)
{
    // The subscription is stored first so that finishConnecting applies it again after each
    // reconnection; without a connection it waits for that.
    m_subscriptions.append(Subscription { interface, member, firstArgument, registryEvent, std::move(handler) });
    if (isUp())
        apply(m_subscriptions.constLast());
}

void AtspiBus::apply(const Subscription& subscription)
{
    // An empty firstArgument adds no rule on the first argument.
    const QStringList match = subscription.firstArgument.isEmpty() ? QStringList() : QStringList { subscription.firstArgument };
    // Empty service and path match signals from any sender and object.
    const bool connected = m_connection->connect(QString(), QString(), subscription.interface, subscription.member, match,
                                                 QString(), this, SLOT(onSignal(QDBusMessage)));
    if (!connected)
        accessibilityLog().notice(QStringLiteral("accessibility_events_unavailable"));
    // Applications send only the events some listener registered for; the registry
    // forgets ours when our connection goes.
    QDBusMessage registration
        = QDBusMessage::createMethodCall(AtspiNames::registryService, AtspiNames::registryPath,
                                         AtspiNames::registryService, QStringLiteral("RegisterEvent"));
    registration.setArguments({ subscription.registryEvent });
    // The registration's reply is not awaited.
    m_connection->asyncCall(registration, connectTimeoutMs);
}

void AtspiBus::onSignal(const QDBusMessage& message)
{
    // Several subscriptions may match one signal, and each gets it.
    for (const Subscription& subscription : std::as_const(m_subscriptions)) {
        if (subscription.interface != message.interface() || subscription.member != message.member())
            continue;
        if (!subscription.firstArgument.isEmpty()
            && (message.arguments().isEmpty() || message.arguments().constFirst().toString() != subscription.firstArgument))
            continue;
        subscription.handler(message);
    }
}
