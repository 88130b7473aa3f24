#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QString>

#include <optional>

// The one writer of the program's private files.
//
// Files are 0600 and replaced atomically: a reader sees the old bytes or the new ones,
// never half a file, and a failed write leaves the old file as it was. Folders are 0700.
// Permissions are set explicitly, so a permissive umask changes nothing.
// Every function is safe to call from any thread; none of them belongs on the main thread
// for large files.
class PrivateFiles {
public:
    PrivateFiles() = delete;

    struct Result {
        bool ok = false;
        QString error; // readable text when !ok

        explicit operator bool() const { return ok; }
        static Result success() { return {true, {}}; }
        static Result failure(QString text) { return {false, std::move(text)}; }
    };

    // Replaces the file at `path` with `bytes`, creating missing parent folders (0700).
    static Result write(const QString& path, const QByteArray& bytes);
    // Writes every byte to an open descriptor, retrying short and interrupted writes.
    static bool writeAll(int fd, const QByteArray& bytes);

    struct ReadResult {
        enum class Status {
            Read,
            Missing,
            Unreadable, // not a regular file, or reading failed
            TooLarge,   // larger than the caller accepts: not read at all
        };
        Status status = Status::Missing;
        QByteArray bytes; // when Read
        QString error;    // why it was not read

        bool isRead() const { return status == Status::Read; }
    };

    // The bytes of the file, when it is a regular file of at most `maxBytes`. The size is
    // checked before anything is read, and a file growing past it while being read is
    // refused as well, so memory never exceeds `maxBytes`.
    static ReadResult readUpTo(const QString& path, qint64 maxBytes);
    // readUpTo()'s bytes; nothing when the file is missing, not a regular file,
    // unreadable or larger than `maxBytes`.
    static std::optional<QByteArray> read(const QString& path, qint64 maxBytes);

    // Renames a file that could not be decoded to "<name>.corrupt" (replacing an older one),
    // so nothing overwrites it unseen.
    static Result keepAsideCorrupt(const QString& path);

    // Creates the folder and any missing parents with 0700; an existing folder at `path`
    // itself is tightened to 0700, existing parents are left as they are.
    static Result ensurePrivateFolder(const QString& path);

    struct LoadedJson {
        enum class Status {
            Loaded,
            Missing,    // no file: an empty object
            Unreadable, // could not be read (left in place): an empty object
            KeptAside,  // undecodable or too large: renamed to .corrupt, an empty object
        };
        Status status = Status::Missing;
        QJsonDocument document; // an object or array as stored, else an empty object
        QString error;          // why it was unreadable or undecodable

        bool keptAsideCorrupt() const { return status == Status::KeptAside; }
    };

    // Loads a JSON file: missing or unreadable gives an empty object; a file that is not
    // a JSON object or array, or is larger than `maxBytes` (then never read), is kept
    // aside as .corrupt and gives an empty object.
    static LoadedJson loadJson(const QString& path, qint64 maxBytes);

    // Writes a document compactly through write().
    static Result writeJson(const QString& path, const QJsonDocument& document);

    static QString corruptPath(const QString& path) { return path + QStringLiteral(".corrupt"); }
};
