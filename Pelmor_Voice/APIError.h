#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// A failure that the backend request layer decides itself. It carries no user-visible
// text: callers choose what to show, and some act on the status or the code.
class APIError final : public std::exception {
public:
    enum class Kind {
        Http,          // the backend answered outside 200 to 299; see status() and code()
        NotConfigured, // no backend base URL
    };

    // `status` is 0 when the answer was not an HTTP answer; `code` is the reply's error
    // code, "error" when it carried none.
    static APIError http(qint64 status, QString code) { return APIError(Kind::Http, status, std::move(code)); }
    static APIError notConfigured() { return APIError(Kind::NotConfigured, 0, QString()); }

    Kind kind() const { return m_kind; }
    qint64 status() const { return m_status; }
    const QString& code() const { return m_code; }

    bool operator==(const APIError& other) const
    {
        return m_kind == other.m_kind && m_status == other.m_status && m_code == other.m_code;
    }

    // "http(500, \"server_error\")" or "notConfigured": for logs and test output.
    QString description() const;
    const char* what() const noexcept override { return m_what.constData(); }

private:
    APIError(Kind kind, qint64 status, QString code);

    Kind m_kind;
    qint64 m_status;
    QString m_code;
    QByteArray m_what;
};
