/*
 * Runs an outside program through a QProcess whose HOME and XDG config, data, cache and state
 * folders all point into a temporary directory, so each instance starts with empty settings. The
 * constructor fixes the environment, working directory and channels. setArguments and
 * setEnvironmentValue only take effect if they are called before start. Standard output is
 * gathered into m_output as it arrives and topped up by output(), while standard error is
 * discarded. The destructor stops a child that is still running.
 */
#include "ForeignApplication.h"

#include "support/TestEnvironment.h"

#include <QProcessEnvironment>
#include <QStandardPaths>

ForeignApplication::ForeignApplication(QString program, QStringList arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* folder : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME" })
        environment.insert(QString::fromLatin1(folder), m_home.filePath(QString::fromLatin1(folder).toLower()));
    environment.insert(QStringLiteral("HOME"), m_home.path());
    // The memory backend keeps GSettings writes out of any real configuration.
    environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    // Removing NO_AT_BRIDGE and forcing Qt accessibility on let GTK and Qt programs join the
    // accessibility bus.
    environment.remove(QStringLiteral("NO_AT_BRIDGE"));
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    m_process.setProcessEnvironment(environment);
    m_process.setWorkingDirectory(m_home.path());
    m_process.setProgram(program);
    m_process.setArguments(arguments);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setStandardErrorFile(QProcess::nullDevice());
    // Draining standard output as it comes keeps the pipe from filling; output() appends whatever
    // is still buffered.
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { m_output += m_process.readAllStandardOutput(); });
}

ForeignApplication::~ForeignApplication()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // The program is asked to end first. If it has not ended after 2 s it is killed, and a second
    // 2 s bounds that wait, so destruction blocks for about 4 s at most.
    m_process.terminate();
    if (!m_process.waitForFinished(2000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

void ForeignApplication::setEnvironmentValue(const QString& name, const QString& value)
{
    QProcessEnvironment environment = m_process.processEnvironment();
    environment.insert(name, value);
    m_process.setProcessEnvironment(environment);
}

bool ForeignApplication::isInstalled(const QString& program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}

bool ForeignApplication::start()
{
    m_process.start();
    return m_process.waitForStarted(5000);
}

qint64 ForeignApplication::processID() const
{
    return m_process.processId();
}

QString ForeignApplication::path(const QString& name) const
{
    return m_home.filePath(name);
}

QByteArray ForeignApplication::output(int waitForEndMs)
{
    if (waitForEndMs > 0)
        TestEnvironment::waitUntil([this] { return m_process.state() == QProcess::NotRunning; }, waitForEndMs);
    m_output += m_process.readAllStandardOutput();
    return m_output;
}
