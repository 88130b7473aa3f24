/*
 * Finds the crash-report folder and reads it with POSIX calls rather than Qt file classes.
 * `entries` takes names from `QDir`, then runs `lstat` on each to keep only regular files, with
 * modification times at millisecond precision. `read` opens with `O_NOFOLLOW` and checks the type
 * and size with `fstat` on the open descriptor, so the checks apply to the very file that is read.
 */
#include "Pelmor_Voice/CrashReportFolder.h"

#include "Platform/AppPaths.h"

#include <QDir>
#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QDateTime modificationTime(const struct stat& info)
{
    // Nanoseconds are truncated to milliseconds: tv_sec 10 with tv_nsec 1,999,999 gives 10,001 ms.
    return QDateTime::fromMSecsSinceEpoch(qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000,
                                          Qt::UTC);
}

} // namespace

QString CrashReportFolder::path()
{
    return AppPaths::applicationSupportFolder() + QStringLiteral("/CrashReports");
}

QList<CrashReportFolder::Entry> CrashReportFolder::entries(const QString& folder, const QString& suffix)
{
    QList<Entry> found;
    // Hidden and system entries are listed as well, so dot-files are not missed; `lstat` does the
    // filtering.
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QString& name : names) {
        if (!name.endsWith(suffix))
            continue;
        struct stat info {};
        const QByteArray encoded = QFile::encodeName(folder + QLatin1Char('/') + name);
        // `lstat` describes a link itself, so a symbolic link is not `S_ISREG` and is skipped.
        if (::lstat(encoded.constData(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        found.append({ name, modificationTime(info), qint64(info.st_size) });
    }
    return found;
}

std::optional<QByteArray> CrashReportFolder::read(const QString& path, qint64 limitBytes)
{
    // O_NONBLOCK: a pipe planted in the folder must not hang the reader.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    // The limit is exclusive: a file of exactly `limitBytes` bytes is refused.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size >= limitBytes) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray content;
    content.reserve(qsizetype(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count == 0)
            break;
        // A read interrupted by a signal before any data is retried.
        if (count < 0 && errno == EINTR)
            continue;
        // A file that grows past the limit while it is read is refused too.
        if (count < 0 || content.size() + count >= limitBytes) {
            ::close(fd);
            return std::nullopt;
        }
        content.append(buffer, qsizetype(count));
    }
    ::close(fd);
    return content;
}
