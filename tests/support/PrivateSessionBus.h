#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>

// A message bus of the test's own (dbus-daemon with the session configuration), where
// stand-ins own well-known names that no real service on the machine answers for. Its
// connections are closed and the daemon ended when it is stopped or destroyed.
class PrivateSessionBus {
public:
    PrivateSessionBus() = default;
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Whether dbus-daemon is installed.
    static bool installed();
    // Starts the daemon and waits until it tells its address; false when it did not in 5 s.
    bool start();
    // A new connection to the bus, named after `role`.
    QDBusConnection connect(const QString& role);
    void stop();

    const QString& address() const { return m_address; }

private:
    QProcess m_daemon;
    QString m_address;
    QStringList m_connections;
};
