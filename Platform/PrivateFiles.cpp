/*
 * Writes files that only their owner can read, and reads them back under a size cap. A write
 * creates missing folders as 0700 and writes a fresh 0600 temporary file beside the target. It
 * then syncs that file, renames it over the target and syncs the folder, so readers see either the
 * old file or the whole new one. Reads refuse anything but a regular file and stop past
 * `maxBytes`. `loadJson` builds on them and moves aside a file that is too large or not JSON,
 * returning an empty object either way.
 */
#include "Platform/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRandomGenerator>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t privateFileMode = 0600;
constexpr mode_t privateFolderMode = 0700;

QString errorText(int error)
{
    return qt_error_string(error);
}

// Relative paths resolve against the current directory; `cleanPath` removes "." and ".." as text,
// before any link is followed.
QString absoluteClean(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// Creates every missing folder of `path` as exactly 0700 (chmod after mkdir, since the
// umask may have taken bits away). An existing folder at `path` itself is tightened when
// `tightenExisting` and it belongs to us; existing parents are never changed.
PrivateFiles::Result makeFolders(const QString& path, bool tightenExisting)
{
    const QString folder = absoluteClean(path);
    // Each folder is checked from the root down: "/home/u//app/" yields "/home", "/home/u" and
    // "/home/u/app". The root alone yields no parts and succeeds at once.
    const QStringList parts = folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString prefix;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        prefix += QLatin1Char('/') + parts.at(i);
        const QByteArray native = QFile::encodeName(prefix);
        const bool isTarget = i == parts.size() - 1;

        struct stat info {};
        if (::stat(native.constData(), &info) == 0) {
            if (!S_ISDIR(info.st_mode))
                return PrivateFiles::Result::failure(QStringLiteral("%1 exists and is not a folder").arg(prefix));
            // Only the target folder is narrowed, and only when the effective user owns it. The
            // mask 07777 also counts the setuid, setgid and sticky bits, so both 0755 and 1700
            // become 0700.
            if (isTarget && tightenExisting && info.st_uid == ::geteuid() && (info.st_mode & 07777) != privateFolderMode
                && ::chmod(native.constData(), privateFolderMode) != 0)
                return PrivateFiles::Result::failure(
                    QStringLiteral("could not restrict %1: %2").arg(prefix, errorText(errno)));
            continue;
        }
        // Any failure other than absence, such as a permission error on a parent, stops the walk
        // instead of attempting a create.
        if (errno != ENOENT)
            return PrivateFiles::Result::failure(QStringLiteral("could not inspect %1: %2").arg(prefix, errorText(errno)));
        if (::mkdir(native.constData(), privateFolderMode) != 0) {
            const int error = errno;
            // Another writer may have made it in the meantime; that is as good.
            if (error == EEXIST && ::stat(native.constData(), &info) == 0 && S_ISDIR(info.st_mode))
                continue;
            return PrivateFiles::Result::failure(QStringLiteral("could not create %1: %2").arg(prefix, errorText(error)));
        }
        if (::chmod(native.constData(), privateFolderMode) != 0)
            return PrivateFiles::Result::failure(QStringLiteral("could not restrict %1: %2").arg(prefix, errorText(errno)));
    }
    return PrivateFiles::Result::success();
}


// Opens a new temporary file beside the target with O_EXCL, so it is never an existing
// file or a link planted there.
int createTemporary(const QString& folder, const QString& fileName, QByteArray* temporaryPath)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        // Names look like ".settings.json.tmp-" plus a base-36 random number. They are hidden, and
        // they sit in the target's folder so the later rename stays on one file system.
        const QString suffix = QString::number(QRandomGenerator::global()->generate64(), 36);
        *temporaryPath = QFile::encodeName(folder + QStringLiteral("/.") + fileName + QStringLiteral(".tmp-") + suffix);
        const int fd = ::open(temporaryPath->constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                              privateFileMode);
        // Only a name collision retries. Any other error returns at once with its errno for the
        // caller's message, and after 16 collisions errno is set to EEXIST for the same purpose.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

bool syncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    // errno is saved across `close` so the caller reports the sync's error, not one from closing.
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced;
}

using ReadStatus = PrivateFiles::ReadResult::Status;

ReadStatus readFile(const QString& path, qint64 maxBytes, QByteArray* bytes, QString* error)
{
    // O_NONBLOCK: a named pipe planted where a file should be must not hang the reader;
    // it is refused below as not a regular file. Regular files ignore the flag.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int openError = errno;
        *error = errorText(openError);
        // ENOTDIR counts as missing: a parent component is a file, so no file can exist at this
        // path.
        return openError == ENOENT || openError == ENOTDIR ? ReadStatus::Missing : ReadStatus::Unreadable;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        *error = QStringLiteral("not a regular file");
        ::close(fd);
        return ReadStatus::Unreadable;
    }
    const auto tooLarge = [&] {
        *error = QStringLiteral("larger than %1 bytes").arg(maxBytes);
        ::close(fd);
        return ReadStatus::TooLarge;
    };
    // The size from `fstat` refuses an oversized file before any read and sizes the reservation.
    if (info.st_size > maxBytes)
        return tooLarge();
    QByteArray content;
    content.reserve(qsizetype(info.st_size));
    char buffer[65536];
    for (;;) {
        // Reads in 64 KiB chunks until end of file. With `maxBytes` 100 and a file that grows from
        // 80 to 150 bytes after `fstat`, the size check passes, but the first chunk of 150 exceeds
        // the cap and gives `TooLarge`.
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count == 0)
            break;
        if (count < 0) {
            if (errno == EINTR)
                continue;
            *error = errorText(errno);
            ::close(fd);
            return ReadStatus::Unreadable;
        }
        // The file may grow while it is read.
        if (content.size() + count > maxBytes)
            return tooLarge();
        content.append(buffer, qsizetype(count));
    }
    ::close(fd);
    *bytes = std::move(content);
    // The caller's buffer is filled only on this path; every failure leaves it untouched.
    return ReadStatus::Read;
}

} // namespace

PrivateFiles::Result PrivateFiles::write(const QString& path, const QByteArray& bytes)
{
    if (path.isEmpty())
        return Result::failure(QStringLiteral("no file name given"));
    const QFileInfo target(absoluteClean(path));
    const QString folder = target.absolutePath();
    const QString fileName = target.fileName();
    // Empty when the path cleans to a folder with no last name, such as "/".
    if (fileName.isEmpty())
        return Result::failure(QStringLiteral("no file name in %1").arg(path));

    // `false`: an existing folder keeps its permissions; only folders made here are set to 0700.
    if (Result folders = makeFolders(folder, false); !folders)
        return folders;

    QByteArray temporaryPath;
    const int fd = createTemporary(folder, fileName, &temporaryPath);
    if (fd < 0)
        return Result::failure(
            QStringLiteral("could not create a temporary file in %1: %2").arg(folder, errorText(errno)));

    // Any failure from here removes the temporary file; the target is only touched by rename.
    auto fail = [&](const QString& what, int error, bool open) {
        // `open` says whether `fd` still needs closing, so after a failed `close` it is not closed
        // twice. The message names the target, not the temporary file.
        if (open)
            ::close(fd);
        ::unlink(temporaryPath.constData());
        return Result::failure(QStringLiteral("could not %1 %2: %3").arg(what, target.filePath(), errorText(error)));
    };

    // The umask may have narrowed the mode; make it exactly 0600 before any byte lands.
    if (::fchmod(fd, privateFileMode) != 0)
        return fail(QStringLiteral("set the permissions of"), errno, true);
    if (!PrivateFiles::writeAll(fd, bytes))
        return fail(QStringLiteral("write"), errno, true);
    // The data reaches the disk before the rename makes it visible, so after a crash the target
    // name does not point at a partly written file.
    if (::fsync(fd) != 0)
        return fail(QStringLiteral("sync"), errno, true);
    if (::close(fd) != 0)
        return fail(QStringLiteral("finish writing"), errno, false);
    // `rename` replaces any existing target in one step, so readers see the old file or the new
    // one, never a mix.
    if (::rename(temporaryPath.constData(), QFile::encodeName(target.filePath()).constData()) != 0)
        return fail(QStringLiteral("replace"), errno, false);

    // Make the rename itself durable; without it a crash may bring back the old file.
    if (!syncFolder(folder))
        return Result::failure(
            QStringLiteral("wrote %1 but could not sync its folder: %2").arg(target.filePath(), errorText(errno)));
    return Result::success();
}

PrivateFiles::ReadResult PrivateFiles::readUpTo(const QString& path, qint64 maxBytes)
{
    ReadResult result;
    // Unless the status is `Read`, `bytes` stays empty and `error` holds the reason.
    result.status = readFile(path, maxBytes, &result.bytes, &result.error);
    return result;
}

std::optional<QByteArray> PrivateFiles::read(const QString& path, qint64 maxBytes)
{
    ReadResult result = readUpTo(path, maxBytes);
    // Missing, unreadable and too-large files all give an empty optional; `readUpTo` tells them
    // apart.
    if (!result.isRead())
        return std::nullopt;
    return std::move(result.bytes);
}

PrivateFiles::Result PrivateFiles::keepAsideCorrupt(const QString& path)
{
    const QString aside = corruptPath(path);
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) != 0)
        return Result::failure(QStringLiteral("could not keep %1 aside: %2").arg(path, errorText(errno)));
    // Makes the rename durable, as in `write`.
    syncFolder(QFileInfo(path).absolutePath());
    return Result::success();
}

PrivateFiles::Result PrivateFiles::ensurePrivateFolder(const QString& path)
{
    if (path.isEmpty())
        return Result::failure(QStringLiteral("no folder name given"));
    // `true`: unlike `write`, an existing target folder owned by the effective user is narrowed to
    // 0700.
    return makeFolders(path, true);
}

PrivateFiles::LoadedJson PrivateFiles::loadJson(const QString& path, qint64 maxBytes)
{
    LoadedJson loaded;
    // The caller always gets a usable document: an empty object unless parsing succeeds.
    loaded.document = QJsonDocument(QJsonObject());
    QByteArray bytes;
    switch (readFile(path, maxBytes, &bytes, &loaded.error)) {
    case ReadStatus::Missing:
        loaded.status = LoadedJson::Status::Missing;
        // A missing file gets no error text and nothing is moved.
        loaded.error.clear();
        return loaded;
    case ReadStatus::Unreadable:
        // An unreadable file, including one that is not regular, stays in place. Only files that
        // were read and rejected, or are too large, are moved aside.
        loaded.status = LoadedJson::Status::Unreadable;
        return loaded;
    case ReadStatus::TooLarge:
        break;
    case ReadStatus::Read: {
        QJsonParseError parseError{};
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
        if (parseError.error == QJsonParseError::NoError && (document.isObject() || document.isArray())) {
            loaded.status = LoadedJson::Status::Loaded;
            loaded.document = document;
            loaded.error.clear();
            return loaded;
        }
        // The message gives Qt's parse error and byte offset, or says the text parsed but was
        // neither an object nor an array.
        loaded.error = parseError.error != QJsonParseError::NoError
            ? QStringLiteral("%1 at offset %2").arg(parseError.errorString()).arg(parseError.offset)
            : QStringLiteral("not a JSON object or array");
        break;
    }
    }

    loaded.status = LoadedJson::Status::KeptAside;
    // When the move fails, the status becomes `Unreadable` and both reasons are joined with "; ",
    // while the document is still the empty object.
    if (Result aside = keepAsideCorrupt(path); !aside) {
        // Could not move it: say so, but the caller still starts from empty.
        loaded.status = LoadedJson::Status::Unreadable;
        loaded.error += QStringLiteral("; ") + aside.error;
    }
    return loaded;
}

PrivateFiles::Result PrivateFiles::writeJson(const QString& path, const QJsonDocument& document)
{
    // Compact form, written through the same atomic private write.
    return write(path, document.toJson(QJsonDocument::Compact));
}

bool PrivateFiles::writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    // `write` may take fewer bytes than asked: 100 bytes accepted as 60 and then 40 take two
    // turns. EINTR retries, and any other error returns false with errno left by `write`. Empty
    // data returns true without a call.
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}
