#pragma once

#include "Platform/Log.h"

#include <QMutex>
#include <QStringList>

#include <memory>
#include <vector>

// Captures log records for assertions. Install with `TestLogSink::install()`; the
// sink removes itself when the returned handle is destroyed.
class TestLogSink final : public LogSink {
public:
    static std::shared_ptr<TestLogSink> install();
    ~TestLogSink() override = default;

    void write(const LogRecord& record) override;

    std::vector<LogRecord> records() const;
    // The lines of one category, in order.
    QStringList lines(const QString& category = QString()) const;
    // Whether some line of the category starts with `prefix`.
    bool contains(const QString& prefix, const QString& category = QString()) const;
    void clear();

private:
    mutable QMutex m_lock;
    std::vector<LogRecord> m_records;
};
