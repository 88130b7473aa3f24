/*
 * Runs one desktop helper with its output sent to the null device, and stops it at destruction:
 * terminate first, then kill if it outlives a 3 s wait.
 */
#include "DesktopProcess.h"

#include <QStandardPaths>

DesktopProcess::~DesktopProcess()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

bool DesktopProcess::start(const QString& program, const QStringList& arguments)
{
    if (QStandardPaths::findExecutable(program).isEmpty())
        return false;
    m_process.setProgram(program);
    m_process.setArguments(arguments);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setStandardErrorFile(QProcess::nullDevice());
    m_process.start();
    return m_process.waitForStarted(5000);
}
