/*
 * Supplies the production file system. Private folders and files are delegated to PrivateFiles,
 * while reads, listings, renames and removals go through POSIX calls. Each failure becomes a
 * MeetingFileError carrying the system error number where one is known. standard() returns one
 * shared instance, created on first use; C++ makes that initialization thread-safe, and the object
 * keeps no state of its own.
 */
#include "LocalMeetingEngine/MeetingFileSystem.h"

#include "LocalMeetingEngine/MeetingFileError.h"
#include "Platform/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class StandardFileSystem final : public MeetingFileSystem {
public:
    void createPrivateDirectory(const QString& path) override
    {
        if (PrivateFiles::Result made = PrivateFiles::ensurePrivateFolder(path); !made)
            throw MeetingFileError(made.error);
    }

    void writePrivateFile(const QByteArray& bytes, const QString& path) override
    {
        if (PrivateFiles::Result written = PrivateFiles::write(path, bytes); !written)
            throw MeetingFileError(written.error);
    }

    std::optional<QByteArray> readFile(const QString& path, qint64 maxBytes) override
    {
        struct stat info {};
        // stat comes first so that a missing file, or a path through something that is not a
        // folder (ENOTDIR), is reported as nothing rather than as an error.
        if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
            if (errno == ENOENT || errno == ENOTDIR)
                return std::nullopt;
            throw MeetingFileError(QStringLiteral("could not inspect %1: %2").arg(path, qt_error_string(errno)), errno);
        }
        PrivateFiles::ReadResult read = PrivateFiles::readUpTo(path, maxBytes);
        switch (read.status) {
        case PrivateFiles::ReadResult::Status::Read:
            return std::move(read.bytes);
        case PrivateFiles::ReadResult::Status::TooLarge:
            // EFBIG marks a file over maxBytes, kept apart from the EIO given to other read
            // failures below.
            throw MeetingFileError(QStringLiteral("could not read %1: %2").arg(path, read.error), EFBIG);
        case PrivateFiles::ReadResult::Status::Missing:
        case PrivateFiles::ReadResult::Status::Unreadable:
            break;
        }
        throw MeetingFileError(QStringLiteral("could not read %1: %2").arg(path, read.error), EIO);
    }

    bool exists(const QString& path) override
    {
        struct stat info {};
        // lstat does not follow links, so a link whose target is gone still counts as existing.
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
    }

    QStringList listFolder(const QString& path) override
    {
        DIR* folder = ::opendir(QFile::encodeName(path).constData());
        if (!folder) {
            const int error = errno;
            throw MeetingFileError(QStringLiteral("could not list %1: %2").arg(path, qt_error_string(error)), error);
        }
        QStringList names;
        for (;;) {
            // readdir returns null both at the end and on an error; clearing errno before each
            // call is how the two are told apart.
            errno = 0;
            const dirent* entry = ::readdir(folder);
            if (!entry)
                break;
            const QString name = QFile::decodeName(entry->d_name);
            if (name != QLatin1String(".") && name != QLatin1String(".."))
                names.append(name);
        }
        // Saved before closedir, which may set errno itself.
        const int error = errno;
        ::closedir(folder);
        if (error != 0)
            throw MeetingFileError(QStringLiteral("could not list %1: %2").arg(path, qt_error_string(error)), error);
        return names;
    }

    void rename(const QString& from, const QString& to) override
    {
        if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
            const int error = errno;
            throw MeetingFileError(QStringLiteral("could not move %1 to %2: %3").arg(from, to, qt_error_string(error)),
                                   error);
        }
        // The destination's parent folder is synced so that the new name survives a crash.
        syncFolder(QFileInfo(to).absolutePath());
    }

    void removeRecursively(const QString& path) override
    {
        const QFileInfo info(path);
        // QFileInfo::exists follows links, so a link with a missing target still gets removed
        // through the isSymLink test.
        if (!info.exists() && !info.isSymLink())
            return;
        // A link to a folder is removed as a file, so the contents of its target are left
        // untouched.
        const bool removed = info.isDir() && !info.isSymLink() ? QDir(path).removeRecursively() : QFile::remove(path);
        if (!removed)
            throw MeetingFileError(QStringLiteral("could not remove %1").arg(path));
    }

private:
    // Makes a rename durable; a failure here leaves the rename done, so it is not reported.
    static void syncFolder(const QString& folder)
    {
        const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return;
        ::fsync(fd);
        ::close(fd);
    }
};

} // namespace

MeetingFileSystem& MeetingFileSystem::standard()
{
    static StandardFileSystem files;
    return files;
}
