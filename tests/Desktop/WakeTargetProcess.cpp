/*
 * Runs the wake target helper as a child process and talks to it by lines: commands go to its
 * standard input with texts in base64, and its reports come back on standard output. readLines,
 * hooked up in the constructor, is the only place that updates the ready flag, the Return count
 * and the last text, which start and waitForText then poll through TestEnvironment::waitUntil. The
 * destructor closes the helper's input first and kills it only if it is still running two seconds
 * later.
 */
#include "WakeTargetProcess.h"

#include "support/TestEnvironment.h"

#include <QProcessEnvironment>

WakeTargetProcess::WakeTargetProcess(QString identifier, QStringList arguments)
    : m_identifier(std::move(identifier))
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Forces the X11 backend, so the helper's window lives on the test's X display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    m_process.setProcessEnvironment(environment);
    m_process.setProgram(program());
    // The identifier always comes first as `--id <identifier>`, followed by any caller arguments.
    m_process.setArguments(QStringList { QStringLiteral("--id"), m_identifier } + arguments);
    // Standard error goes to the test's own output, so standard output carries only the report
    // lines.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readLines(); });
}

WakeTargetProcess::~WakeTargetProcess()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(2000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

QString WakeTargetProcess::program()
{
    return QStringLiteral(PV_WAKE_TARGET_APP);
}

bool WakeTargetProcess::start()
{
    m_process.start();
    if (!m_process.waitForStarted(5000))
        return false;
    // The wait also stops when the helper exits, so a crash returns false at once instead of after
    // 10 s; true only if "ready" was seen.
    return TestEnvironment::waitUntil([this] { return m_ready || m_process.state() == QProcess::NotRunning; }, 10000)
        && m_ready;
}

void WakeTargetProcess::setText(const QString& text)
{
    // Base64 keeps line breaks in the text from splitting the command, e.g. "a\nb" goes out as
    // "set-text YQpi".
    m_process.write("set-text " + text.toUtf8().toBase64() + '\n');
}

void WakeTargetProcess::typeText(const QString& text)
{
    m_process.write("type-text " + text.toUtf8().toBase64() + '\n');
}

bool WakeTargetProcess::waitForText(const QString& text, int timeoutMs)
{
    // Compares against the latest report only, so an earlier match that has since changed does not
    // count.
    return TestEnvironment::waitUntil([&] { return m_lastText == text; }, timeoutMs);
}

void WakeTargetProcess::readLines()
{
    m_pending += m_process.readAllStandardOutput();
    // One chunk may hold several lines or end mid-line; the unfinished tail stays in m_pending
    // until the next chunk completes it.
    for (qsizetype end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n')) {
        const QByteArray line = m_pending.left(end);
        m_pending.remove(0, end + 1);
        // Lines other than these three are ignored.
        if (line == "ready")
            m_ready = true;
        else if (line == "return")
            ++m_returns;
        else if (line.startsWith("text "))
            m_lastText = QString::fromUtf8(QByteArray::fromBase64(line.mid(5)));
    }
}
