#include "Platform/linux/UserInstallation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

void syncPath(const QString& path)
{
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool ownedByUser(const QString& path)
{
    struct stat info {};
    return ::lstat(encoded(path).constData(), &info) == 0 && info.st_uid == ::geteuid();
}

// Copies one regular file with its permission bits, flushed to disk.
std::optional<QString> copyFile(const QString& from, const QString& to)
{
    const int in = ::open(encoded(from).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0)
        return QStringLiteral("cannot read %1").arg(from);
    struct stat info {};
    ::fstat(in, &info);
    const int out = ::open(encoded(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 0755);
    if (out < 0) {
        ::close(in);
        return QStringLiteral("cannot create %1").arg(to);
    }
    char buffer[64 * 1024];
    bool good = true;
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            good = false;
            break;
        }
        ssize_t done = 0;
        while (done < got) {
            const ssize_t wrote = ::write(out, buffer + done, size_t(got - done));
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote <= 0) {
                good = false;
                break;
            }
            done += wrote;
        }
        if (!good)
            break;
    }
    ::fchmod(out, info.st_mode & 0755);
    good = good && ::fsync(out) == 0;
    ::close(out);
    ::close(in);
    return good ? std::nullopt : std::optional<QString>(QStringLiteral("cannot copy %1").arg(from));
}

} // namespace

UserInstallation::UserInstallation(QString root, QString launcherPath)
    : m_root(std::move(root))
    , m_launcherPath(std::move(launcherPath))
{
}

QString UserInstallation::defaultRoot(const QString& home)
{
    return home + QStringLiteral("/.local/lib/pelmor-voice");
}

std::optional<UserInstallation> UserInstallation::containing(const QString& executablePath, const QString& root,
                                                             const QString& launcherPath)
{
    const QString executable = QFileInfo(executablePath).canonicalFilePath();
    const QString versions = QFileInfo(root + QStringLiteral("/versions")).canonicalFilePath();
    if (executable.isEmpty() || versions.isEmpty() || !executable.startsWith(versions + u'/'))
        return std::nullopt;
    // versions/<build>/<launcher>, all of it the user's own.
    static const QRegularExpression build(QStringLiteral("^[0-9]+$"));
    const QString inside = executable.mid(versions.size() + 1);
    const qsizetype slash = inside.indexOf(u'/');
    if (slash <= 0 || !build.match(inside.left(slash)).hasMatch() || inside.mid(slash + 1) != launcherPath)
        return std::nullopt;
    if (!ownedByUser(root) || !ownedByUser(versions) || !ownedByUser(executable))
        return std::nullopt;
    return UserInstallation(QFileInfo(root).canonicalFilePath(), launcherPath);
}

QString UserInstallation::versionsFolder() const
{
    return m_root + QStringLiteral("/versions");
}

QString UserInstallation::versionFolder(qint64 build) const
{
    return versionsFolder() + u'/' + QString::number(build);
}

QString UserInstallation::currentLink() const
{
    return m_root + QStringLiteral("/current");
}

QString UserInstallation::currentLauncher() const
{
    return currentLink() + u'/' + m_launcherPath;
}

std::optional<QString> UserInstallation::currentVersionFolder() const
{
    const QString target = QFileInfo(currentLink()).canonicalFilePath();
    if (target.isEmpty())
        return std::nullopt;
    return target;
}

std::optional<QString> UserInstallation::copyTree(const QString& from, const QString& to, const QString& relative)
{
    const QDir source(from);
    const QFileInfoList entries
        = source.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        const QString target = to + u'/' + name;
        const QString path = relative.isEmpty() ? name : relative + u'/' + name;
        if (entry.isSymLink()) {
            // Links are copied as written (the staging check kept them inside the tree).
            char link[4096];
            const ssize_t length = ::readlink(encoded(entry.filePath()).constData(), link, sizeof link - 1);
            if (length <= 0)
                return QStringLiteral("cannot read the link %1").arg(path);
            link[length] = '\0';
            if (::symlink(link, encoded(target).constData()) != 0)
                return QStringLiteral("cannot link %1").arg(path);
            continue;
        }
        if (entry.isDir()) {
            if (::mkdir(encoded(target).constData(), 0755) != 0)
                return QStringLiteral("cannot create %1").arg(path);
            if (std::optional<QString> failure = copyTree(entry.filePath(), target, path))
                return failure;
            syncPath(target);
            continue;
        }
        if (!entry.isFile())
            return QStringLiteral("not a file: %1").arg(path);
        if (std::optional<QString> failure = copyFile(entry.filePath(), target))
            return failure;
        if (continueCopy && !continueCopy(path))
            return QStringLiteral("the copy was stopped at %1").arg(path);
    }
    return std::nullopt;
}

std::optional<QString> UserInstallation::install(const QString& stagedTree, qint64 build)
{
    const std::optional<QString> previous = currentVersionFolder();
    const QString finalFolder = versionFolder(build);
    if (previous && *previous == QFileInfo(finalFolder).canonicalFilePath())
        return QStringLiteral("build %1 is the version in use").arg(build);
    if (!QDir().mkpath(versionsFolder()))
        return QStringLiteral("cannot create %1").arg(versionsFolder());

    const QString partial = finalFolder + QStringLiteral(".partial");
    QDir(partial).removeRecursively();
    if (::mkdir(encoded(partial).constData(), 0755) != 0)
        return QStringLiteral("cannot create %1").arg(partial);
    if (std::optional<QString> failure = copyTree(stagedTree, partial, QString())) {
        QDir(partial).removeRecursively();
        return failure;
    }
    syncPath(partial);
    // A folder of this build left by an earlier attempt is not in use (checked above).
    QDir(finalFolder).removeRecursively();
    if (::rename(encoded(partial).constData(), encoded(finalFolder).constData()) != 0) {
        QDir(partial).removeRecursively();
        return QStringLiteral("cannot move the new version into place");
    }
    syncPath(versionsFolder());
    if (std::optional<QString> failure = switchCurrent(build))
        return failure;
    removeOlderVersions(build, previous);
    return std::nullopt;
}

std::optional<QString> UserInstallation::switchCurrent(qint64 build)
{
    // A new link renamed over the old one: `current` is never missing, not even briefly.
    const QString fresh = m_root + QStringLiteral("/current.new");
    ::unlink(encoded(fresh).constData());
    const QByteArray target = "versions/" + QByteArray::number(build);
    if (::symlink(target.constData(), encoded(fresh).constData()) != 0)
        return QStringLiteral("cannot create the new link");
    if (::rename(encoded(fresh).constData(), encoded(currentLink()).constData()) != 0) {
        ::unlink(encoded(fresh).constData());
        return QStringLiteral("cannot switch to the new version");
    }
    syncPath(m_root);
    return std::nullopt;
}

void UserInstallation::removeOlderVersions(qint64 keepNew, const std::optional<QString>& keepPrevious)
{
    const QFileInfoList entries = QDir(versionsFolder()).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (entry.fileName() == QString::number(keepNew))
            continue;
        if (keepPrevious && entry.canonicalFilePath() == *keepPrevious)
            continue;
        if (entry.isSymLink() || !entry.isDir())
            QFile::remove(entry.filePath());
        else
            QDir(entry.filePath()).removeRecursively();
    }
}
