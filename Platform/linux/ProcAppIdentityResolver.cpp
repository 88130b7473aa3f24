/*
 * Works out which application a process belongs to by reading files under a process-file-system
 * root. The cgroup text is matched against Flatpak and snap scope names first. Next comes the
 * `[Application]` name in the sandbox's `.flatpak-info`. The file name of the executable link is
 * the last resort. Parent lookups parse the `stat` file, and binary checks compare the resolved
 * executable link. A missing or unreadable file reads as empty, so each step falls through to the
 * next.
 */
#include "Platform/linux/ProcAppIdentityResolver.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// Small files only: a cgroup, stat or .flatpak-info file is a few hundred bytes.
constexpr qint64 kMaxRead = 64 * 1024;

QByteArray readSmall(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A larger file is cut at 64 KiB rather than failing; a file that cannot be opened gives an
    // empty array, which every caller treats as "no answer".
    return file.read(kMaxRead);
}

QString flatpakInfoName(const QByteArray& info)
{
    bool inApplication = false;
    for (const QByteArray& rawLine : info.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        // Any section header resets the flag, so a `name=` line counts only while the latest
        // header is exactly `[Application]`; a `name=` under `[Context]` is skipped.
        if (line.startsWith('[')) {
            inApplication = line == "[Application]";
            continue;
        }
        if (inApplication && line.startsWith("name="))
            return QString::fromUtf8(line.mid(5)).trimmed();
    }
    return {};
}

} // namespace

ProcAppIdentityResolver::ProcAppIdentityResolver(QString procRoot) : m_procRoot(std::move(procRoot)) {}

QString ProcAppIdentityResolver::processPath(qint64 processID, const char* entry) const
{
    return m_procRoot + QLatin1Char('/') + QString::number(processID) + QLatin1Char('/') + QLatin1String(entry);
}

QString ProcAppIdentityResolver::identifierFromCgroup(const QString& cgroup)
{
    // Flatpak scopes: app-flatpak-<id>-<number>.scope (the id holds no '-' before the number).
    static const QRegularExpression flatpak(QStringLiteral("app-flatpak-([A-Za-z0-9_.-]+?)-[0-9]+\\.scope"));
    // Snap scopes: snap.<name>.<app>.<uuid or number>.scope.
    static const QRegularExpression snap(QStringLiteral("(?:^|/)snap\\.([a-z0-9-]+)\\.[^/]*\\.scope"));
    // Flatpak is tried before snap; the lazy capture stops at the first `-<digits>.scope` it can
    // end on, so `app-flatpak-org.example.App-1234.scope` gives `org.example.App`.
    if (const auto match = flatpak.match(cgroup); match.hasMatch())
        return match.captured(1);
    if (const auto match = snap.match(cgroup); match.hasMatch())
        return match.captured(1);
    return {};
}

QString ProcAppIdentityResolver::executablePath(qint64 processID) const
{
    QString target = QFileInfo(processPath(processID, "exe")).symLinkTarget();
    // The kernel appends " (deleted)" to the link target once the executable file is replaced or
    // removed; chopping those 10 characters keeps the path comparable to the installed one.
    if (target.endsWith(QLatin1String(" (deleted)")))
        target.chop(10);
    return target;
}

QString ProcAppIdentityResolver::identifier(qint64 processID) const
{
    if (processID <= 0)
        return {};
    const QString fromCgroup = identifierFromCgroup(QString::fromUtf8(readSmall(processPath(processID, "cgroup"))));
    if (!fromCgroup.isEmpty())
        return fromCgroup;
    const QString fromInfo = flatpakInfoName(readSmall(processPath(processID, "root/.flatpak-info")));
    if (!fromInfo.isEmpty())
        return fromInfo;
    // Last resort: the executable's file name, which is empty when the link cannot be read.
    return QFileInfo(executablePath(processID)).fileName();
}

qint64 ProcAppIdentityResolver::parentProcessID(qint64 processID) const
{
    if (processID <= 0)
        return 0;
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses, so read after the last ')'.
    const QByteArray stat = readSmall(processPath(processID, "stat"));
    // For `42 (a) b) S 7 ...` the last ')' ends the name; the fields after it are "S", "7", ...,
    // so index 1 holds the parent id 7.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return 0;
    const QList<QByteArray> fields = stat.mid(close + 1).trimmed().split(' ');
    if (fields.size() < 2)
        return 0;
    bool ok = false;
    const qint64 parent = fields.at(1).toLongLong(&ok);
    return ok ? parent : 0;
}

bool ProcAppIdentityResolver::runsBinary(qint64 processID, const QString& binary) const
{
    if (processID <= 0 || binary.isEmpty())
        return false;
    const QString executable = executablePath(processID);
    if (executable.isEmpty())
        return false;
    // A binary given with a '/' must equal the full resolved path; a bare name is compared with
    // the file name only, so "bash" matches "/usr/bin/bash".
    return binary.contains(QLatin1Char('/')) ? executable == binary : QFileInfo(executable).fileName() == binary;
}
