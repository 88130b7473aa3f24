/*
 * Starts a pulseaudio daemon inside a private temporary folder, serving only a unix socket with
 * anonymous access plus a null sink "mic", and then drives it with pactl and paplay aimed at that
 * socket. The calls pactl, addNullSink and playIntoMic all use m_address, which start sets, so
 * they only reach this server once start has succeeded. runTool is shared by those calls and by
 * the static check of the shared server. The destructor asks the daemon to end and kills it if it
 * is still running after 3 s.
 */
#include "support/PrivatePulseServer.h"

#include "support/TestEnvironment.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

namespace {

// Runs a program to its end within 10 s; on timeout it kills the process and answers false without
// reading any output. The output is written even when the exit failed, and only a normal exit with
// code 0 counts as success.
bool runTool(const QString& program, const QStringList& arguments, QString* output)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10'000)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    if (output)
        *output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

PrivatePulseServer::~PrivatePulseServer()
{
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(3'000)) {
            m_daemon.kill();
            m_daemon.waitForFinished();
        }
    }
}

bool PrivatePulseServer::start(QString* whyNot)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
    if (program.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty()) {
        *whyNot = QStringLiteral("pulseaudio or pactl is not installed");
        return false;
    }
    // QTemporaryDir replaces XXXXXX with random characters. Holding it in m_folder keeps the
    // socket, home and log alive for as long as the object lives.
    m_folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/pv-pulse-XXXXXX"));
    if (!m_folder->isValid()) {
        *whyNot = QStringLiteral("no temporary folder");
        return false;
    }
    const QString folder = m_folder->path();
    // Owner-only access, because this folder is also the daemon's runtime folder and home.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString socket = folder + QStringLiteral("/native");
    // For example "unix:/tmp/pv-pulse-ab12cd/native". Every later pactl and paplay call passes
    // this as --server.
    m_address = QStringLiteral("unix:") + socket;

    // A runtime folder and home of its own, so it meets no other server's files.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder);
    environment.insert(QStringLiteral("HOME"), folder);
    environment.remove(QStringLiteral("PULSE_SERVER"));
    // No session bus and no display: with a display, libdbus would autolaunch a bus of its own.
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.remove(QStringLiteral("DISPLAY"));
    m_daemon.setProcessEnvironment(environment);
    m_daemon.setStandardOutputFile(QProcess::nullDevice());
    m_daemon.setStandardErrorFile(folder + QStringLiteral("/log"));
    // -n skips the default startup script, so the only modules are the two --load lines. An exit
    // idle time of -1 and --disallow-exit keep the daemon alive when no client is connected.
    m_daemon.start(program, {
        QStringLiteral("-n"),
        QStringLiteral("--daemonize=no"),
        QStringLiteral("--use-pid-file=no"),
        QStringLiteral("--exit-idle-time=-1"),
        QStringLiteral("--disallow-exit"),
        QStringLiteral("--log-target=stderr"),
        QStringLiteral("--load=module-native-protocol-unix socket=%1 auth-anonymous=1").arg(socket),
        QStringLiteral("--load=module-null-sink sink_name=mic"),
    });
    if (!m_daemon.waitForStarted(5'000)) {
        *whyNot = QStringLiteral("pulseaudio did not start");
        return false;
    }
    // Polls "pactl info" every 50 ms for up to 20 s, and stops early if the daemon has exited. The
    // failure reason carries the last 600 bytes of the daemon's stderr log.
    QDeadlineTimer deadline(20'000);
    while (!pactl({ QStringLiteral("info") })) {
        if (deadline.hasExpired() || m_daemon.state() == QProcess::NotRunning) {
            QFile log(folder + QStringLiteral("/log"));
            log.open(QIODevice::ReadOnly);
            *whyNot = QStringLiteral("the private pulseaudio server did not answer: ")
                + QString::fromUtf8(log.readAll().right(600));
            return false;
        }
        QThread::msleep(50);
    }
    // mic.monitor is the monitor source of the null sink loaded above, so clients that record from
    // the default source hear whatever is played into "mic".
    return pactl({ QStringLiteral("set-default-source"), QStringLiteral("mic.monitor") });
}

bool PrivatePulseServer::pactl(const QStringList& arguments, QString* output) const
{
    // The --server argument goes before the caller's arguments, so pactl never falls back to
    // PULSE_SERVER or to the session's own server.
    return runTool(QStringLiteral("pactl"), QStringList { QStringLiteral("--server=") + m_address } + arguments, output);
}

// pactl load-module prints the new module's index, which is copied out whatever the outcome. Per
// the header, the sink's monitor is then "<name>.monitor".
bool PrivatePulseServer::addNullSink(const QString& name, int rate, int channels, QString* moduleIndex) const
{
    QString index;
    const bool loaded = pactl({ QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                QStringLiteral("sink_name=") + name, QStringLiteral("rate=%1").arg(rate),
                                QStringLiteral("channels=%1").arg(channels) },
                              &index);
    if (moduleIndex)
        *moduleIndex = index;
    return loaded;
}

bool PrivatePulseServer::playIntoMic(const QString& file) const
{
    QProcess player;
    player.start(QStringLiteral("paplay"),
                 { QStringLiteral("--server=") + m_address, QStringLiteral("-d"), QStringLiteral("mic"), file });
    if (!player.waitForStarted(5000))
        return false;
    // Waits up to 10 s for paplay to finish. Only a failed start yields false; the result of this
    // wait is not returned.
    TestEnvironment::waitUntil([&] { return player.state() == QProcess::NotRunning; }, 10000);
    return true;
}

bool PrivatePulseServer::sharedServerAnswers()
{
    // Sends no --server argument, so pactl reaches whatever server the test run's environment
    // names.
    return runTool(QStringLiteral("pactl"), { QStringLiteral("info") }, nullptr);
}
