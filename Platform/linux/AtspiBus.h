#pragma once

#include "Platform/OneShot.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QThreadPool>
#include <QVariantList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class Scheduler;

// The desktop's accessibility bus (AT-SPI), spoken to directly over D-Bus.
//
// Every call is asynchronous and carries the time left to its deadline as its D-Bus
// timeout: an application that answers slowly or never costs a question at most that
// bound, and the calling thread never waits. Nothing here runs another application's
// connection or a GLib main loop, so no reply can be dispatched from two threads at
// once. The connection is made off the calling thread; when the bus was missing it is
// tried again on a later question.
//
// One per reader, used on the main thread: replies and events arrive there.
class AtspiBus final : public QObject {
    Q_OBJECT

public:
    using EventHandler = std::function<void(const QDBusMessage&)>;

    // The least time between two attempts to connect.
    static constexpr double reconnectInterval = 2.0;
    // How long finding and connecting to the bus may take.
    static constexpr int connectTimeoutMs = 2000;

    // `scheduler` is the main thread's.
    explicit AtspiBus(Scheduler& scheduler);
    ~AtspiBus() override;
    AtspiBus(const AtspiBus&) = delete;
    AtspiBus& operator=(const AtspiBus&) = delete;

    // The bus's address: $AT_SPI_BUS_ADDRESS, else asked of the bus launcher on the session
    // bus; empty when neither answers by `deadline`. Blocks: call it off the main thread.
    static QString findAddress(QDeadlineTimer deadline);
    // The D-Bus timeout of a call bounded by `deadline`, in milliseconds (at most a minute).
    static int timeoutMs(QDeadlineTimer deadline);

    // Whether the bus is connected; a connection under way is waited for until `deadline`.
    QCoro::Task<bool> connected(QDeadlineTimer deadline);

    // Sends a method call now, bounded by `deadline`; several may be under way at once.
    // Without a connection the call has failed already.
    QDBusPendingCall start(const QString& service, const QString& path, const QString& interface,
                           const QString& method, const QVariantList& arguments, QDeadlineTimer deadline);
    // A property, through org.freedesktop.DBus.Properties.
    QDBusPendingCall startProperty(const QString& service, const QString& path, const QString& interface,
                                   const QString& name, QDeadlineTimer deadline);
    // The reply of a started call; absent for an error or a missed deadline.
    static QCoro::Task<std::optional<QDBusMessage>> reply(QDBusPendingCall call);
    // Starts and awaits one call.
    QCoro::Task<std::optional<QDBusMessage>> call(QString service, QString path, QString interface, QString method,
                                                  QVariantList arguments, QDeadlineTimer deadline);

    // Delivers the signals `interface`.`member` of every application to `handler` (only
    // those whose first argument is `firstArgument`, when given), and tells the registry
    // that `registryEvent` is listened to, so applications send it. Holds across
    // reconnections.
    void subscribe(const QString& interface, const QString& member, const QString& firstArgument,
                   const QString& registryEvent, EventHandler handler);

private Q_SLOTS:
    void onSignal(const QDBusMessage& message);

private:
    struct Subscription {
        QString interface;
        QString member;
        QString firstArgument;
        QString registryEvent;
        EventHandler handler;
    };

    bool isUp() const;
    void startConnecting();
    void finishConnecting(const QString& name, bool succeeded);
    void apply(const Subscription& subscription);

    Scheduler& m_scheduler;
    std::optional<QDBusConnection> m_connection;
    QString m_connectionName;
    bool m_connecting = false;
    std::optional<double> m_lastAttempt;
    QList<OneShot<bool>> m_waiters;
    QList<Subscription> m_subscriptions;
    QThreadPool m_connector;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
