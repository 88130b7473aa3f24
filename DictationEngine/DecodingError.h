#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// A backend answer that does not have the shape the engine expects: a required member
// missing or of another type, or a body that is not JSON at all. Its failure code is
// its type name, "DecodingError". The message names the member, never its value.
class DecodingError final : public std::exception {
public:
    explicit DecodingError(QString message);

    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QByteArray m_what;
};
