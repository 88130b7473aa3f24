/*
 * Runs dbus-daemon with the session configuration in the foreground and reads the bus address from
 * the first line it prints. It then hands out connections to that bus, recording each name so that
 * stop can disconnect them all before it kills the daemon.
 */
#include "support/PrivateSessionBus.h"

#include "support/TestEnvironment.h"

#include <QStandardPaths>
#include <QUuid>

namespace {

QString daemonProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
}

} // namespace

PrivateSessionBus::~PrivateSessionBus()
{
    stop();
}

bool PrivateSessionBus::installed()
{
    return !daemonProgram().isEmpty();
}

bool PrivateSessionBus::start()
{
    // --print-address=1 writes the address to standard output, which is read below as a single
    // line.
    m_daemon.start(daemonProgram(),
                   { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1") });
    if (!m_daemon.waitForStarted(5000)
        || !TestEnvironment::waitUntil([this] { return m_daemon.canReadLine(); }, 5000))
        return false;
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    return true;
}

QDBusConnection PrivateSessionBus::connect(const QString& role)
{
    // The random suffix gives each call a new name, so two calls with the same role open two
    // separate connections.
    const QString name = role + QUuid::createUuid().toString(QUuid::Id128);
    m_connections.append(name);
    return QDBusConnection::connectToBus(m_address, name);
}

// A second call finds no names and no running daemon, so it does nothing.
void PrivateSessionBus::stop()
{
    for (const QString& name : std::as_const(m_connections))
        QDBusConnection::disconnectFromBus(name);
    m_connections.clear();
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.kill();
        m_daemon.waitForFinished(2000);
    }
}
