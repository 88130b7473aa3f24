#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The file operations the meeting engine's recording files are made of, behind one seam
// so tests can fail any single step. Every failure throws MeetingFileError.
// Implementations are called from worker threads and must be safe from any thread.
class MeetingFileSystem {
public:
    virtual ~MeetingFileSystem() = default;

    // The real file system (atomic 0600 files and 0700 folders through PrivateFiles).
    static MeetingFileSystem& standard();

    // The folder and its missing parents at 0700, and 0700 on the folder itself again.
    virtual void createPrivateDirectory(const QString& path) = 0;
    // Replaces the file atomically with `bytes` at 0600 (temporary file, fsync, rename,
    // fsync of the folder): a reader sees the old file or the new one.
    virtual void writePrivateFile(const QByteArray& bytes, const QString& path) = 0;
    // The largest files the engine reads: records and sidecars are small, a transcript of
    // many hours is not.
    static constexpr qint64 maxRecordBytes = 4 * 1024 * 1024;
    static constexpr qint64 maxTranscriptBytes = 64 * 1024 * 1024;

    // The file's bytes; nothing when there is no file. Throws when it exists but cannot be
    // read, or is larger than `maxBytes` (then nothing of it is read).
    virtual std::optional<QByteArray> readFile(const QString& path, qint64 maxBytes) = 0;
    virtual bool exists(const QString& path) = 0;
    // The names in a folder, hidden ones included ("." and ".." left out), in the order the
    // system lists them. Throws when the folder cannot be listed, so a failure is never
    // taken for an empty folder.
    virtual QStringList listFolder(const QString& path) = 0;
    // The system's rename: an atomic replace of a file, or a folder moved within its
    // parent. The error carries the system error number.
    virtual void rename(const QString& from, const QString& to) = 0;
    // A file, or a folder with everything in it; nothing to remove is not an error.
    virtual void removeRecursively(const QString& path) = 0;
};
