#pragma once

#include <QString>

// Which application a process is, on Linux: a Flatpak's application id, a snap's name, or
// else the name of its executable.
class AppIdentityResolver {
public:
    virtual ~AppIdentityResolver() = default;

    // The application identifier of `processID`; empty when the process is gone or unreadable.
    virtual QString identifier(qint64 processID) const = 0;
    // Its parent process; 0 when there is none or it cannot be read.
    virtual qint64 parentProcessID(qint64 processID) const = 0;
    // Whether the process's executable is named `binary` (its file name, or the whole path).
    virtual bool runsBinary(qint64 processID, const QString& binary) const = 0;

    // The process a stream belongs to: the server's word when it gives one, else the
    // client's claim only when that process really runs the binary it claims; 0 when
    // neither holds. A claim alone would let any client pass as another application.
    qint64 streamProcessID(qint64 peerProcessID, qint64 claimedProcessID, const QString& claimedBinary) const;
    // The application's main process for `processID`: its top-most ancestor that is still
    // the same application (a helper process counts for the application that started it).
    qint64 mainProcessID(qint64 processID) const;
};
