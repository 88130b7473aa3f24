#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// Why a text tidy gave no text. Thrown by `Tidier::tidy` and `TidyText::validatedInput`;
// compared by case and payload.
class TidyError final : public std::exception {
public:
    enum class Kind {
        tooLong,        // with the limit that was exceeded
        failed,         // with the failure code of the last tier
        empty,          // nothing but whitespace
        notSignedIn,
        quotaExceeded,
        serverOutdated,
        unsafe,         // the last answer failed the output test
    };

    static TidyError tooLong(int limit) { return TidyError(Kind::tooLong, limit, {}); }
    static TidyError failed(QString code) { return TidyError(Kind::failed, 0, std::move(code)); }
    static TidyError empty() { return TidyError(Kind::empty); }
    static TidyError notSignedIn() { return TidyError(Kind::notSignedIn); }
    static TidyError quotaExceeded() { return TidyError(Kind::quotaExceeded); }
    static TidyError serverOutdated() { return TidyError(Kind::serverOutdated); }
    static TidyError unsafe() { return TidyError(Kind::unsafe); }

    Kind kind() const { return m_kind; }
    // The limit of `tooLong`; 0 otherwise.
    int limit() const { return m_limit; }
    // The failure code of `failed`; empty otherwise.
    const QString& failureCode() const { return m_failureCode; }

    // "tooLong(24000)", "failed(timeout)", "unsafe": for logs and test output.
    QString description() const;
    const char* what() const noexcept override { return m_utf8.constData(); }

    bool operator==(const TidyError& other) const
    {
        return m_kind == other.m_kind && m_limit == other.m_limit && m_failureCode == other.m_failureCode;
    }

private:
    explicit TidyError(Kind kind, int limit = 0, QString failureCode = {});

    Kind m_kind;
    int m_limit;
    QString m_failureCode;
    QByteArray m_utf8;
};
