/*
 * Opens the model file with O_NONBLOCK, so open returns at once on a FIFO or device, and rejects
 * anything fstat does not report as a regular file. It then clears O_NONBLOCK and hands the
 * descriptor to the QFile. Every failure path closes the descriptor before unreadable throws.
 */
#include "WhisperInference/ModelFile.h"

#include "WhisperInference/WhisperError.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void unreadable(const QString& path, const QString& reason)
{
    throw WhisperError(WhisperError::Kind::FileUnreadable, QStringLiteral("Cannot read %1: %2").arg(path, reason));
}

} // namespace

void openModelFile(QFile& file, const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        unreadable(path, qt_error_string(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        unreadable(path, QStringLiteral("it is not a regular file"));
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        // errno is saved first, because close may overwrite it.
        const int error = errno;
        ::close(fd);
        unreadable(path, qt_error_string(error));
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        unreadable(path, file.errorString());
    }
}
