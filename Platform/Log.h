#pragma once

#include <QString>
#include <QUrl>

#include <initializer_list>
#include <memory>
#include <variant>

// The program's one log facility.
//
// Every component logs through a `Logger` of its own category. One event is one line:
// a snake_case event name followed by key=value pairs ("rewrite_attempt id=… elapsed_ms=12.3").
// Lines go to every installed `LogSink`: the application installs the journal sink
// (subsystem and category as journal fields) and, when asked, the stderr sink;
// tests install a capturing sink.
//
// Never pass a token, a secret, an Authorization header, a callback URL with a code,
// a transcript's text or a key code to a log call. Text values are stripped of control
// characters; use `Log::safeUrl` for URLs.

enum class LogLevel {
    Info,    // measurements and routine outcomes
    Default, // other notable events
    Error,   // failures
};

// One value of a key=value pair. Floating-point values whose key ends in "_ms" are
// rounded to 0.1 ms; Booleans render as true or false.
class LogValue {
public:
    LogValue(const QString& text) : m_value(text) {}
    LogValue(const char* text) : m_value(QString::fromUtf8(text)) {}
    LogValue(double number) : m_value(number) {}
    LogValue(float number) : m_value(double(number)) {}
    LogValue(int number) : m_value(qint64(number)) {}
    LogValue(long number) : m_value(qint64(number)) {}
    LogValue(long long number) : m_value(qint64(number)) {}
    LogValue(unsigned number) : m_value(qint64(number)) {}
    LogValue(unsigned long number) : m_value(qint64(number)) {}
    LogValue(unsigned long long number) : m_value(qint64(number)) {}
    LogValue(bool flag) : m_value(flag) {}

    QString render(const QString& key) const;

private:
    std::variant<QString, double, qint64, bool> m_value;
};

struct LogField {
    QString key;
    LogValue value;
};

struct LogRecord {
    QString subsystem;
    QString category;
    LogLevel level;
    QString line;
};

// A destination for log lines. Sinks are called from any thread.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(const LogRecord& record) = 0;
};

// A logger for one category ("engine", "stt", "paste", ...). Cheap to copy.
class Logger {
public:
    explicit Logger(QString category);

    const QString& category() const { return m_category; }

    void log(LogLevel level, const QString& event, std::initializer_list<LogField> fields = {}) const;
    void info(const QString& event, std::initializer_list<LogField> fields = {}) const { log(LogLevel::Info, event, fields); }
    void notice(const QString& event, std::initializer_list<LogField> fields = {}) const { log(LogLevel::Default, event, fields); }
    void error(const QString& event, std::initializer_list<LogField> fields = {}) const { log(LogLevel::Error, event, fields); }

private:
    QString m_category;
};

class Log {
public:
    // The fixed subsystem used when the process registered no identifier of its own.
    static QString fallbackSubsystem() { return QStringLiteral("ca.pelmorable.pelmor-voice"); }

    // The application registers its identifier before it first logs; the subsystem
    // is resolved once, on first use, and never changes afterwards.
    static void setProcessIdentifier(const QString& identifier);
    static QString subsystem();
    static QString subsystemFor(const QString& processIdentifier);

    static void addSink(std::shared_ptr<LogSink> sink);
    static void removeSink(const std::shared_ptr<LogSink>& sink);

    // Lines below this level are not formatted at all.
    static void setMinimumLevel(LogLevel level);
    static bool isEnabled(LogLevel level);

    // "event key=value key=value" with every value rendered and sanitised.
    static QString formatLine(const QString& event, std::initializer_list<LogField> fields);
    // Removes control characters so a value from outside cannot forge lines.
    static QString sanitize(const QString& text);
    // Scheme, host, port and path only: no user info, query or fragment.
    static QString safeUrl(const QUrl& url);
    static QString levelName(LogLevel level);
};
