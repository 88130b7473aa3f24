#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// An OAuth error that Google's authorization or token endpoint answered with: its "error"
// code ("access_denied", "invalid_grant", ...) and the HTTP status (0 for an error that
// came back through the browser's redirect).
class GoogleOAuthError final : public std::exception {
public:
    GoogleOAuthError(QString code, int status = 0);

    const QString& code() const { return m_code; }
    int status() const { return m_status; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QString m_code;
    int m_status;
    QByteArray m_what;
};
