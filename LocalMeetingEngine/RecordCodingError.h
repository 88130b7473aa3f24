#pragma once

#include <QString>

#include <stdexcept>

// A meeting record that cannot be written as JSON (a number that is not finite, an invalid
// date) or read back from it (a missing key, a value of another kind, a malformed text).
class RecordCodingError : public std::runtime_error {
public:
    explicit RecordCodingError(const QString& message)
        : std::runtime_error(message.toStdString())
    {
    }

    QString message() const { return QString::fromStdString(what()); }
};
