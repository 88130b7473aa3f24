/*
 * Collects log records under a lock, so writes from any thread can be read back as copies. install
 * registers the sink and returns a separate handle whose deleter unregisters it. The pointer
 * captured in that deleter keeps the sink alive until then.
 */
#include "Platform/fake/TestLogSink.h"

std::shared_ptr<TestLogSink> TestLogSink::install()
{
    auto sink = std::make_shared<TestLogSink>();
    Log::addSink(sink);
    // The log keeps its own reference; a handle that removes it on release is returned.
    return std::shared_ptr<TestLogSink>(sink.get(), [sink](TestLogSink*) { Log::removeSink(sink); });
}

void TestLogSink::write(const LogRecord& record)
{
    QMutexLocker guard(&m_lock);
    m_records.push_back(record);
}

std::vector<LogRecord> TestLogSink::records() const
{
    QMutexLocker guard(&m_lock);
    return m_records;
}

QStringList TestLogSink::lines(const QString& category) const
{
    QMutexLocker guard(&m_lock);
    QStringList result;
    for (const LogRecord& record : m_records) {
        // An empty category matches every record.
        if (category.isEmpty() || record.category == category)
            result << record.line;
    }
    return result;
}

bool TestLogSink::contains(const QString& prefix, const QString& category) const
{
    // Matches on the copy that lines returns, so the lock is not held while comparing.
    for (const QString& line : lines(category)) {
        if (line.startsWith(prefix))
            return true;
    }
    return false;
}

void TestLogSink::clear()
{
    QMutexLocker guard(&m_lock);
    m_records.clear();
}
