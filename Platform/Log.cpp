/*
 * Formats log events into single lines and hands them to every installed sink. Sinks, the process
 * identifier and the resolved subsystem share one mutex, while the minimum level is a separate
 * atomic. `Logger::log` checks the level, copies the sink list under the lock, then builds one
 * record and writes it to each copied sink outside the lock.
 */
#include "Platform/Log.h"

#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <cmath>
#include <vector>

namespace {

struct LogState {
    QMutex lock;
    std::vector<std::shared_ptr<LogSink>> sinks;
    QString processIdentifier;
    bool subsystemResolved = false;
    QString subsystem;
};

LogState& state()
{
    // A function-local static, built on first use with thread-safe initialisation, so the first
    // log call finds it ready whatever the start-up order.
    static LogState shared;
    return shared;
}

// Kept outside the mutex so `isEnabled` costs one atomic load; the enum order Info < Default <
// Error makes a higher value more severe.
std::atomic<int> minimumLevel{int(LogLevel::Info)};

QString renderNumber(const QString& key, double number)
{
    if (std::isnan(number))
        return QStringLiteral("nan");
    if (std::isinf(number))
        return number > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // Durations in milliseconds are logged to the nearest 0.1 ms.
    if (key.endsWith(QLatin1String("_ms")))
        return QString::number(number, 'f', 1);
    // Seconds get three decimals: 1.5 under "wait_s" renders "1.500". Other numbers use up to 10
    // significant digits, so 1e12 renders "1e+12".
    if (key.endsWith(QLatin1String("_s")) || key == QLatin1String("seconds"))
        return QString::number(number, 'f', 3);
    return QString::number(number, 'g', 10);
}

} // namespace

QString LogValue::render(const QString& key) const
{
    // The key matters only for doubles; strings are sanitised, integers are plain decimal and
    // flags are "true" or "false".
    return std::visit(
        [&key](const auto& value) -> QString {
            using V = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<V, QString>)
                return Log::sanitize(value);
            else if constexpr (std::is_same_v<V, double>)
                return renderNumber(key, value);
            else if constexpr (std::is_same_v<V, qint64>)
                return QString::number(value);
            else
                return value ? QStringLiteral("true") : QStringLiteral("false");
        },
        m_value);
}

Logger::Logger(QString category)
    : m_category(std::move(category))
{
}

void Logger::log(LogLevel level, const QString& event, std::initializer_list<LogField> fields) const
{
    if (!Log::isEnabled(level))
        return;
    // The list is copied under the lock and written to outside it. A sink may therefore log, or
    // add and remove sinks, without deadlocking on the non-recursive mutex, and a sink removed
    // meanwhile stays alive until this call ends.
    std::vector<std::shared_ptr<LogSink>> sinks;
    {
        QMutexLocker guard(&state().lock);
        sinks = state().sinks;
    }
    if (sinks.empty())
        return;
    // Nothing is formatted until the level check has passed and at least one sink exists.
    const LogRecord record{Log::subsystem(), m_category, level, Log::formatLine(event, fields)};
    for (const auto& sink : sinks)
        sink->write(record);
}

void Log::setProcessIdentifier(const QString& identifier)
{
    QMutexLocker guard(&state().lock);
    state().processIdentifier = identifier;
}

QString Log::subsystemFor(const QString& processIdentifier)
{
    return processIdentifier.isEmpty() ? fallbackSubsystem() : processIdentifier;
}

QString Log::subsystem()
{
    QMutexLocker guard(&state().lock);
    // Resolved once: an identifier set after the first call no longer changes the subsystem.
    if (!state().subsystemResolved) {
        state().subsystem = subsystemFor(state().processIdentifier);
        state().subsystemResolved = true;
    }
    return state().subsystem;
}

void Log::addSink(std::shared_ptr<LogSink> sink)
{
    QMutexLocker guard(&state().lock);
    state().sinks.push_back(std::move(sink));
}

void Log::removeSink(const std::shared_ptr<LogSink>& sink)
{
    QMutexLocker guard(&state().lock);
    // Removes every copy of this pointer, so a sink added twice is gone after one call.
    std::erase(state().sinks, sink);
}

void Log::setMinimumLevel(LogLevel level)
{
    minimumLevel = int(level);
}

bool Log::isEnabled(LogLevel level)
{
    return int(level) >= minimumLevel.load();
}

QString Log::formatLine(const QString& event, std::initializer_list<LogField> fields)
{
    QString line = sanitize(event);
    for (const LogField& field : fields) {
        // A space goes before each pair only when something precedes it. Event "stop" with
        // `elapsed_ms` 12.34 gives "stop elapsed_ms=12.3", and an empty event gives
        // "elapsed_ms=12.3".
        if (!line.isEmpty())
            line += QLatin1Char(' ');
        line += sanitize(field.key) + QLatin1Char('=') + field.value.render(field.key);
    }
    return line;
}

QString Log::sanitize(const QString& text)
{
    QString clean;
    clean.reserve(text.size());
    for (const QChar c : text) {
        // Control characters such as newline, tab and carriage return, and line or paragraph
        // separators, are dropped rather than replaced: "a\nb" becomes "ab".
        const auto category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph)
            continue;
        clean += c;
    }
    return clean;
}

QString Log::safeUrl(const QUrl& url)
{
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

QString Log::levelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Info:
        return QStringLiteral("info");
    case LogLevel::Default:
        return QStringLiteral("default");
    case LogLevel::Error:
        return QStringLiteral("error");
    }
    // Reached only for a value outside the enumerators.
    return QStringLiteral("default");
}
