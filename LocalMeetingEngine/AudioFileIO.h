#pragma once

#include <QString>

#include <cstdint>

struct AVIOContext;

// A file we open ourselves and hand to FFmpeg as its input or output, so FFmpeg never
// opens a path, a protocol or a URL named inside a file. New files are created 0600
// without following a link; a read or write failure keeps the system's error number.
class AudioFileIO {
public:
    enum class Mode {
        read,      // an existing regular file
        createNew, // a file that must not exist yet
    };

    // Throws MeetingFileError when the file cannot be opened or created, or (for reading)
    // is not a regular file.
    AudioFileIO(const QString& path, Mode mode);
    ~AudioFileIO();
    AudioFileIO(const AudioFileIO&) = delete;
    AudioFileIO& operator=(const AudioFileIO&) = delete;

    AVIOContext* context() const { return m_context; }
    const QString& path() const { return m_path; }
    // The system error of the first failed read, write or seek; 0 when none failed.
    int systemError() const { return m_systemError; }

    // Pushes buffered bytes to the file, then syncs and closes it. Throws MeetingFileError.
    void syncAndClose();

    // FFmpeg reports through our errors, not on stderr.
    static void silenceLibraryLog();
    // A readable text for an FFmpeg error number.
    static QString describe(int libraryError);

private:
    static int readPacket(void* opaque, uint8_t* buffer, int size);
    static int writePacket(void* opaque, uint8_t* buffer, int size);
    static int64_t seek(void* opaque, int64_t offset, int whence);
    int fail(int error);

    QString m_path;
    int m_fd = -1;
    AVIOContext* m_context = nullptr;
    int m_systemError = 0;
};
