/*
 * Starts an Xvfb server that picks a free display itself, reads the display number from the
 * server's standard output and keeps ":<number>" as the display name. The destructor asks the
 * server to end and kills it after 3 s.
 */
#include "support/PrivateXServer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

PrivateXServer::~PrivateXServer()
{
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        if (!m_server.waitForFinished(3'000)) {
            m_server.kill();
            m_server.waitForFinished();
        }
    }
}

bool PrivateXServer::start(QString* whyNot)
{
    // A DISPLAY variable is required even though this server is separate from it; a run without
    // one skips the tests that need it.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        *whyNot = QStringLiteral("no X display in this run (scripts/test starts one)");
        return false;
    }
    const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (program.isEmpty()) {
        *whyNot = QStringLiteral("Xvfb is not installed");
        return false;
    }
    // Xvfb picks a free display itself and writes its number to standard output.
    m_server.setStandardErrorFile(QProcess::nullDevice());
    m_server.start(program, { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                              QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                              QStringLiteral("tcp") });
    if (!m_server.waitForStarted(5'000)) {
        *whyNot = QStringLiteral("Xvfb did not start");
        return false;
    }
    QDeadlineTimer deadline(10'000);
    QByteArray number;
    // Reads in 100 ms steps until a newline arrives, 10 s pass or Xvfb stops running.
    while (!number.contains('\n') && !deadline.hasExpired() && m_server.state() == QProcess::Running) {
        m_server.waitForReadyRead(100);
        number += m_server.readAllStandardOutput();
    }
    number = number.trimmed();
    bool ok = false;
    // The conversion only checks that the text is a number. For example "99\n" trims to "99" and
    // becomes ":99", while empty output fails here.
    number.toInt(&ok);
    if (!ok) {
        *whyNot = QStringLiteral("Xvfb named no display");
        return false;
    }
    m_displayName = ":" + number;
    // The number is written once the server accepts connections.
    return true;
}
