/*
 * Opens or creates a file with POSIX calls and wraps its descriptor in an FFmpeg AVIOContext whose
 * callbacks read, write and seek it directly. FFmpeg code given context() therefore touches only
 * this descriptor. The callbacks record the first system error, which owners check after FFmpeg
 * calls to tell a failing file from bad data. syncAndClose is the orderly end for written files
 * (flush, check, fsync, close), while the destructor only frees.
 */
#include "LocalMeetingEngine/AudioFileIO.h"

#include "LocalMeetingEngine/MeetingFileError.h"

#include <QFile>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int ioBufferSize = 64 * 1024;

[[noreturn]] void throwSystemError(const QString& what, const QString& path, int error)
{
    throw MeetingFileError(QStringLiteral("%1 %2: %3").arg(what, path, qt_error_string(error)), error);
}
} // namespace

AudioFileIO::AudioFileIO(const QString& path, Mode mode)
    : m_path(path)
{
    silenceLibraryLog();
    const QByteArray encoded = QFile::encodeName(path);
    if (mode == Mode::read) {
        // Non-blocking open: a named pipe planted in place of a file must not hang us.
        m_fd = ::open(encoded.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (m_fd < 0)
            throwSystemError(QStringLiteral("could not open"), path, errno);
        struct stat info {};
        // Directories, devices and pipes are refused; only regular files are read.
        if (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(m_fd);
            m_fd = -1;
            throwSystemError(QStringLiteral("not a regular file:"), path, EINVAL);
        }
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
    } else {
        // O_EXCL together with O_NOFOLLOW makes the open fail if anything already has the name, a
        // symbolic link included.
        m_fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd < 0)
            throwSystemError(QStringLiteral("could not create"), path, errno);
        // The mask can only take bits away; this makes the mode exact.
        if (::fchmod(m_fd, 0600) != 0) {
            const int error = errno;
            ::close(m_fd);
            m_fd = -1;
            throwSystemError(QStringLiteral("could not protect"), path, error);
        }
    }

    auto* buffer = static_cast<unsigned char*>(av_malloc(ioBufferSize));
    const bool writing = mode == Mode::createNew;
    // avio_alloc_context takes over the buffer; the read or write callback is chosen by mode, and
    // seek is given in both.
    if (buffer)
        m_context = avio_alloc_context(buffer, ioBufferSize, writing ? 1 : 0, this, writing ? nullptr : &readPacket,
                                       writing ? &writePacket : nullptr, &seek);
    // Also reached when av_malloc failed, since m_context then stays null.
    if (!m_context) {
        av_free(buffer);
        ::close(m_fd);
        m_fd = -1;
        throw std::bad_alloc();
    }
}

AudioFileIO::~AudioFileIO()
{
    if (m_context) {
        // The buffer is freed through the context, whose pointer is the one in use at the end.
        av_freep(&m_context->buffer);
        avio_context_free(&m_context);
    }
    if (m_fd >= 0)
        ::close(m_fd);
}

void AudioFileIO::syncAndClose()
{
    if (m_fd < 0)
        return;
    // Flushing first makes a failure of the last buffered write visible to the checks below.
    if (m_context)
        avio_flush(m_context);
    if (m_systemError != 0)
        throwSystemError(QStringLiteral("could not write"), m_path, m_systemError);
    if (m_context && m_context->error < 0)
        throw MeetingFileError(QStringLiteral("could not write %1: %2").arg(m_path, describe(m_context->error)), EIO);
    if (::fsync(m_fd) != 0)
        throwSystemError(QStringLiteral("could not sync"), m_path, errno);
    // m_fd is cleared before close, so the destructor never closes the descriptor again, whatever
    // close returns.
    const int fd = m_fd;
    m_fd = -1;
    // An interrupted close is not reported as a failure.
    if (::close(fd) != 0 && errno != EINTR)
        throwSystemError(QStringLiteral("could not close"), m_path, errno);
}

void AudioFileIO::silenceLibraryLog()
{
    static std::once_flag once;
    // call_once keeps concurrent first constructions from setting the level more than once.
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

QString AudioFileIO::describe(int libraryError)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(libraryError, text, sizeof text);
    return QString::fromUtf8(text);
}

int AudioFileIO::fail(int error)
{
    // Only the first error is kept, so later failures that follow from it do not hide the cause;
    // the return value is the same number in FFmpeg's form.
    if (m_systemError == 0)
        m_systemError = error;
    return AVERROR(error);
}

int AudioFileIO::readPacket(void* opaque, uint8_t* buffer, int size)
{
    auto* self = static_cast<AudioFileIO*>(opaque);
    for (;;) {
        const ssize_t count = ::read(self->m_fd, buffer, size_t(size));
        if (count > 0)
            return int(count);
        // A read of zero bytes is the end of the file, and EINTR repeats the read.
        if (count == 0)
            return AVERROR_EOF;
        if (errno != EINTR)
            return self->fail(errno);
    }
}

int AudioFileIO::writePacket(void* opaque, uint8_t* buffer, int size)
{
    auto* self = static_cast<AudioFileIO*>(opaque);
    int written = 0;
    while (written < size) {
        // Short writes resume where they stopped until all size bytes are written.
        const ssize_t count = ::write(self->m_fd, buffer + written, size_t(size - written));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return self->fail(errno);
        }
        written += int(count);
    }
    return written;
}

int64_t AudioFileIO::seek(void* opaque, int64_t offset, int whence)
{
    auto* self = static_cast<AudioFileIO*>(opaque);
    // AVSEEK_SIZE asks for the file's size, which fstat answers without moving the position.
    if (whence & AVSEEK_SIZE) {
        struct stat info {};
        if (::fstat(self->m_fd, &info) != 0)
            return self->fail(errno);
        return int64_t(info.st_size);
    }
    // AVSEEK_FORCE is stripped, and the remaining whence goes to lseek unchanged.
    const off_t position = ::lseek(self->m_fd, off_t(offset), whence & ~AVSEEK_FORCE);
    // A refused seek is the demuxer probing, not a broken file: not kept as the file's error.
    if (position < 0)
        return AVERROR(errno);
    return int64_t(position);
}
