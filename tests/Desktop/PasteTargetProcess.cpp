#include "PasteTargetProcess.h"

#include "support/TestEnvironment.h"

#include <QProcessEnvironment>

PasteTargetProcess::PasteTargetProcess()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    m_process.setProcessEnvironment(environment);
    m_process.setProgram(QStringLiteral(PV_PASTE_TARGET_APP));
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readLines(); });
}

PasteTargetProcess::~PasteTargetProcess()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(2000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

bool PasteTargetProcess::start()
{
    m_process.start();
    if (!m_process.waitForStarted(5000))
        return false;
    return waitFor("ready", 10000).has_value();
}

void PasteTargetProcess::send(const QByteArray& command)
{
    m_process.write(command + '\n');
}

bool PasteTargetProcess::focus(const QByteArray& field)
{
    send("focus " + field);
    return waitFor("focused " + field).has_value();
}

void PasteTargetProcess::readLines()
{
    m_pending += m_process.readAllStandardOutput();
    for (qsizetype end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n')) {
        const QByteArray line = m_pending.left(end);
        m_pending.remove(0, end + 1);
        if (line.startsWith("text "))
            m_lastText = QString::fromUtf8(QByteArray::fromBase64(line.mid(5)));
        m_lines.append(line);
    }
}

std::optional<QByteArray> PasteTargetProcess::waitFor(const QByteArray& prefix, int timeoutMs)
{
    std::optional<QByteArray> found;
    TestEnvironment::waitUntil(
        [&] {
            for (qsizetype index = 0; index < m_lines.size(); ++index) {
                if (m_lines[index].startsWith(prefix)) {
                    found = m_lines[index].mid(prefix.size()).trimmed();
                    m_lines.remove(0, index + 1);
                    return true;
                }
            }
            return m_process.state() == QProcess::NotRunning;
        },
        timeoutMs);
    return found;
}

bool PasteTargetProcess::waitForText(const QString& text, int timeoutMs)
{
    return TestEnvironment::waitUntil([&] { return m_lastText == text; }, timeoutMs);
}

std::optional<QList<std::pair<QString, QByteArray>>> PasteTargetProcess::readClipboard()
{
    send("report-clipboard");
    const std::optional<QByteArray> report = waitFor("clipboard");
    if (!report)
        return std::nullopt;
    QList<std::pair<QString, QByteArray>> formats;
    for (const QByteArray& entry : report->split(';')) {
        const qsizetype equals = entry.indexOf('=');
        if (equals > 0)
            formats.append({ QString::fromUtf8(entry.left(equals)), QByteArray::fromBase64(entry.mid(equals + 1)) });
    }
    return formats;
}

bool PasteTargetProcess::waitForClipboard(const QList<std::pair<QString, QByteArray>>& formats, int timeoutMs)
{
    return TestEnvironment::waitUntil(
        [&] {
            const auto seen = readClipboard();
            return seen && std::all_of(formats.cbegin(), formats.cend(), [&](const auto& format) {
                       return seen->contains(format);
                   });
        },
        timeoutMs);
}
