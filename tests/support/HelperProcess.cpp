/*
 * Runs this same test executable as a child that executes a single named test, and reads that
 * child's report lines. The parent sets the mode and window-system variables in the child's
 * environment. nextLine pulls lines from the child's stdout until one with the prefix arrives. The
 * child calls report to write such lines.
 */
#include "support/HelperProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <cstdio>

HelperProcess::HelperProcess(const QString& test, const QByteArray& prefix, const QString& modeVariable,
                             const QByteArray& mode, const QString& platform, const QByteArray& display)
    : m_prefix(prefix)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(modeVariable, QString::fromUtf8(mode));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    // With no `display` given, the child inherits DISPLAY from this process's environment.
    if (!display.isEmpty())
        environment.insert(QStringLiteral("DISPLAY"), QString::fromUtf8(display));
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // Stderr is discarded so only stdout, where reports go, is buffered and read.
    m_process.setStandardErrorFile(QProcess::nullDevice());
    // The helper test is disabled, so a normal run skips it; the extra flag lets the filter run it
    // here.
    m_process.start(QCoreApplication::applicationFilePath(),
                    { QStringLiteral("--gtest_filter=%1").arg(test), QStringLiteral("--gtest_also_run_disabled_tests") });
}

HelperProcess::~HelperProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        // Waits up to 5 s for the killed child so it is reaped before the QProcess goes away.
        m_process.waitForFinished(5'000);
    }
}

QByteArray HelperProcess::nextLine(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Polls in 50 ms slices until a full line is buffered, the deadline passes or the child
        // exits; lines still buffered after exit are read.
        while (!m_process.canReadLine() && !deadline.hasExpired() && m_process.state() != QProcess::NotRunning)
            m_process.waitForReadyRead(50);
        if (!m_process.canReadLine())
            return {};
        const QByteArray line = m_process.readLine().trimmed();
        // Lines without the prefix, such as the test framework's own output, are skipped without
        // resetting the deadline.
        if (line.startsWith(m_prefix))
            return line.mid(m_prefix.size());
    }
}

void HelperProcess::report(const QByteArray& prefix, const QByteArray& line)
{
    const QByteArray report = prefix + line + '\n';
    // Written and flushed at once because stdout to a pipe is otherwise buffered and the parent
    // would wait.
    std::fwrite(report.constData(), 1, size_t(report.size()), stdout);
    std::fflush(stdout);
}
