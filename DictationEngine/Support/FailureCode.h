#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <typeinfo>

class QJsonObject;

// How a failure travels inside the engine: one short snake_case code ("timeout",
// "connection_lost", "stt_final_timeout", …) that every layer can pass on, compare
// and log, and that the application maps to what the user sees.
class FailureCode final : public std::exception {
public:
    explicit FailureCode(QString code);

    const QString& code() const { return m_code; }
    // Printing a failure shows its code and nothing else.
    const QString& description() const { return m_code; }
    const char* what() const noexcept override { return m_utf8.constData(); }

    bool operator==(const FailureCode& other) const { return m_code == other.m_code; }

    static FailureCode timeout() { return FailureCode(QStringLiteral("timeout")); }

private:
    QString m_code;
    QByteArray m_utf8;
};

// The failure code of any error:
//   a FailureCode gives its code;
//   a transport error of a network request gives "network_" and its reason number ("network_-1001");
//   anything else gives the unqualified name of its type ("TidyError", "CancellationError").
QString failureCode(const std::exception_ptr& error);
QString failureCode(const std::exception& error);

// The code of a backend error body {"error": {"code": ...}}, cleaned for log lines, since
// it becomes a failure code; nothing when the body holds no usable code.
std::optional<QString> backendErrorCode(const QJsonObject& body);

// The unqualified name of a type: no namespace, enclosing type or template arguments.
QString unqualifiedTypeName(const std::type_info& type);
