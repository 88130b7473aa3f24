#pragma once

#include <QString>

#include <stdexcept>

// A file or folder of a recording that could not be created, written, read, moved or removed.
// `posixCode` is the system's error number when one is known (0 otherwise).
class MeetingFileError : public std::runtime_error {
public:
    explicit MeetingFileError(const QString& message, int posixCode = 0)
        : std::runtime_error(message.toStdString())
        , m_posixCode(posixCode)
    {
    }

    QString message() const { return QString::fromStdString(what()); }
    int posixCode() const { return m_posixCode; }

private:
    int m_posixCode;
};
