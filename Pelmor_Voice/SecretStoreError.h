#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// The secret service refused to read, write or remove a secret; `reason` is its message,
// never the secret.
class SecretStoreError final : public std::exception {
public:
    explicit SecretStoreError(QString reason)
        : m_reason(std::move(reason))
        , m_what(m_reason.toUtf8())
    {
    }

    const QString& reason() const { return m_reason; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QString m_reason;
    QByteArray m_what;
};
