/*
 * Builds a private desktop session inside a temporary folder: a home with its XDG folders, a
 * dbus-daemon session bus, an AT-SPI bus launcher and a keyring daemon that offers only secrets.
 * start() brings these up in that order, and waits until each daemon's name is registered on the
 * bus. environment() points child processes at that home and bus. programEnvironment() adds the
 * sound server, the backend URL, logging to stderr and the xcb platform for the application.
 * Program launches the application and gathers its stderr into a log that lines(), restOfLines()
 * and waitForLine() search by prefix.
 */
#include "AppSession.h"

#include "Platform/AppPaths.h"
#include "Platform/BuildSettings.h"
#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QUuid>

#include <csignal>

namespace {

// Sends SIGTERM and waits 3 s; if the process is still running, kills it and waits another 3 s. A
// process that was never started returns at once.
void stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

} // namespace

AppSession::AppSession(bool accessibilityOn)
    : m_accessibilityOn(accessibilityOn)
{
}

// Stops the processes in the reverse of start's order, with the bus last.
AppSession::~AppSession()
{
    stop(m_keyring);
    stop(m_accessibility);
    stop(m_bus);
}

QString AppSession::home() const
{
    return m_folder.filePath(QStringLiteral("home"));
}

// For example, home/.config/<folder AppPaths gives the build identifier>/settings.json. Tests
// write this file before a launch so that the program reads it.
QString AppSession::settingsFile() const
{
    return AppPaths::folderIn(home() + QStringLiteral("/.config"), BuildSettings::current().identifier)
        + QStringLiteral("/settings.json");
}

QString AppSession::applicationSupportFolder() const
{
    return AppPaths::folderIn(home() + QStringLiteral("/.local/share"), BuildSettings::current().identifier);
}

QProcessEnvironment AppSession::environment() const
{
    // Starts from the test's own environment, so variables such as DISPLAY and PATH pass through.
    // Home, the XDG folders, the runtime folder and the session bus are then replaced.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home() + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home() + QStringLiteral("/.local/share"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home() + QStringLiteral("/.cache"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_folder.filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
    // Without AT_SPI_BUS_ADDRESS, children look up the accessibility bus through the private
    // session bus, not through the test's own desktop.
    environment.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
    return environment;
}

QProcessEnvironment AppSession::programEnvironment(const QString& soundServer, const QUrl& backend) const
{
    QProcessEnvironment environment = this->environment();
    // An empty sound server or an empty backend URL leaves that variable out entirely.
    if (!soundServer.isEmpty())
        environment.insert(QStringLiteral("PULSE_SERVER"), soundServer);
    if (!backend.isEmpty())
        environment.insert(QStringLiteral("PELMOR_VOICE_API_BASE_URL"), backend.toString());
    // Stderr logging feeds Program's log. The xcb platform keeps the application on X11, where
    // XTest and the tray are driven.
    environment.insert(QStringLiteral("PELMOR_VOICE_LOG_STDERR"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return environment;
}

// whyNot is written through on every failure path, so it must not be null.
bool AppSession::start(QString* whyNot)
{
    if (!m_folder.isValid()) {
        *whyNot = QStringLiteral("no temporary folder");
        return false;
    }
    QDir().mkpath(home());
    QDir().mkpath(m_folder.filePath(QStringLiteral("runtime")));
    // Makes the runtime folder owner-only, as XDG runtime folders require.
    QFile::setPermissions(m_folder.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    m_bus.setProgram(QStringLiteral("dbus-daemon"));
    // --nofork keeps the daemon as this QProcess's child so that stop() can end it.
    // --print-address=1 writes the bus address to stdout, and the socket is placed in the
    // temporary folder.
    m_bus.setArguments({ QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                         QStringLiteral("--address=unix:path=") + m_folder.filePath(QStringLiteral("bus")) });
    m_bus.start();
    if (!m_bus.waitForStarted(5000)) {
        *whyNot = QStringLiteral("dbus-daemon did not start");
        return false;
    }
    QByteArray address;
    // Reads stdout in 50 ms steps until a newline ends the address or 5 s pass. The wait's result
    // is not checked here; the empty-address test below covers a timeout.
    TestEnvironment::waitUntil(
        [&] {
            m_bus.waitForReadyRead(50);
            address += m_bus.readAllStandardOutput();
            return address.contains('\n');
        },
        5000);
    m_busAddress = QString::fromUtf8(address).trimmed();
    if (m_busAddress.isEmpty()) {
        *whyNot = QStringLiteral("dbus-daemon printed no address");
        return false;
    }

    // The launcher runs from a fixed path, with accessibility on or off per the constructor's
    // flag.
    if (!startDaemon(m_accessibility, QStringLiteral("/usr/libexec/at-spi-bus-launcher"),
                     { QStringLiteral("--launch-immediately"),
                       m_accessibilityOn ? QStringLiteral("--a11y=1") : QStringLiteral("--a11y=0") },
                     QStringLiteral("org.a11y.Bus"), whyNot))
        return false;
    if (!startDaemon(m_keyring, QStringLiteral("gnome-keyring-daemon"),
                     { QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets") },
                     QStringLiteral("org.freedesktop.secrets"), whyNot))
        return false;
    return true;
}

bool AppSession::startDaemon(QProcess& process, const QString& program, const QStringList& arguments,
                             const QString& busName, QString* whyNot)
{
    // The daemon gets the private environment, so it registers on this session's bus; its output
    // is discarded.
    process.setProcessEnvironment(environment());
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(5000)) {
        *whyNot = program + QStringLiteral(" did not start");
        return false;
    }
    // The keyring's login password: empty, ended by a newline.
    process.write("\n");
    // Both daemons receive the newline, and then stdin is closed.
    process.closeWriteChannel();
    // The name is unique for each call because QDBusConnection reuses a connection opened under an
    // existing name.
    const QString connectionName = QStringLiteral("app-session-") + QUuid::createUuid().toString(QUuid::Id128);
    bool owned = false;
    {
        // The connection lives only in this scope, so its object is gone before disconnectFromBus
        // releases the name. The check polls up to 10 s for busName to be registered.
        QDBusConnection bus = QDBusConnection::connectToBus(m_busAddress, connectionName);
        owned = TestEnvironment::waitUntil(
            [&] { return bus.isConnected() && bus.interface()->isServiceRegistered(busName).value(); }, 10000);
    }
    QDBusConnection::disconnectFromBus(connectionName);
    if (!owned)
        *whyNot = busName + QStringLiteral(" did not appear on the session bus");
    return owned;
}

AppSession::Program::Program(const QProcessEnvironment& environment, const QStringList& arguments)
{
    m_process.setProcessEnvironment(environment);
    m_process.setProgram(QStringLiteral(PV_APP_EXECUTABLE));
    m_process.setArguments(arguments);
    // Stdout is discarded. Stderr is appended to m_log whenever readyRead fires, and log() also
    // drains what is buffered.
    m_process.setStandardOutputFile(QProcess::nullDevice());
    QObject::connect(&m_process, &QProcess::readyReadStandardError,
                     [this] { m_log += m_process.readAllStandardError(); });
    m_process.start();
}

// Sends SIGKILL without SIGTERM, so the quit sequence never runs here; tests that check it call
// terminate() first.
AppSession::Program::~Program()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

QString AppSession::Program::log()
{
    m_log += m_process.readAllStandardError();
    return QString::fromUtf8(m_log);
}

QStringList AppSession::Program::lines(const QString& prefix)
{
    QStringList matching;
    for (const QString& line : log().split(u'\n')) {
        if (line.startsWith(prefix))
            matching.append(line);
    }
    return matching;
}

// For example, prefix "app info: engine_state " and the line "app info: engine_state
// state=listening hud=listening" give "state=listening hud=listening".
QStringList AppSession::Program::restOfLines(const QString& prefix)
{
    QStringList rests;
    for (const QString& line : lines(prefix))
        rests.append(line.mid(prefix.size()).trimmed());
    return rests;
}

bool AppSession::Program::waitForLine(const QString& prefix, int timeoutMs)
{
    // Each poll rereads and splits the whole log.
    return TestEnvironment::waitUntil([&] { return !lines(prefix).isEmpty(); }, timeoutMs);
}

std::optional<int> AppSession::Program::terminate(int timeoutMs)
{
    // A process that has already ended returns its last exit code without sending any signal.
    if (m_process.state() == QProcess::NotRunning)
        return m_process.exitCode();
    const qint64 pid = m_process.processId();
    // Never 0 or negative: that would signal the whole process group, the test included.
    if (pid <= 0)
        return std::nullopt;
    ::kill(pid_t(pid), SIGTERM);
    // Returns nullopt when the process outlives timeoutMs, or below when it ends by crash rather
    // than a normal exit.
    if (!TestEnvironment::waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, timeoutMs))
        return std::nullopt;
    // Drains the last of stderr so that lines written during shutdown reach the log.
    log();
    if (m_process.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return m_process.exitCode();
}
