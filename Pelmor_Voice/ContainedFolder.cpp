#include "Pelmor_Voice/ContainedFolder.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

std::optional<QString> ContainedFolder::resolve(const QString& named, const QString& root)
{
    if (named.isEmpty() || root.isEmpty())
        return std::nullopt;
    // A decoded NUL would cut the name where the system reads it, after the check has
    // looked at the whole; no folder of ours has a control character in its name.
    if (std::any_of(named.begin(), named.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; }))
        return std::nullopt;
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    if (canonicalRoot.isEmpty())
        return std::nullopt;
    const QString absolute = QDir::isAbsolutePath(named) ? named : QDir(canonicalRoot).filePath(named);
    // A folder that does not exist cannot be resolved through its links; refuse it.
    const QString canonical = QFileInfo(QDir::cleanPath(absolute)).canonicalFilePath();
    if (canonical.isEmpty())
        return std::nullopt;
    if (canonical != canonicalRoot && !canonical.startsWith(canonicalRoot + QLatin1Char('/')))
        return std::nullopt;
    // Links are resolved by now: a pipe or file in the folder's place is refused.
    if (!QFileInfo(canonical).isDir())
        return std::nullopt;
    return canonical;
}
