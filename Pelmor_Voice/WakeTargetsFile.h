#pragma once

#include "Pelmor_Voice/WakeTarget.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>

// The developer's wake-targets file, read off the main thread. `reading()` is the last
// reading, kept fresh by a watcher of the file and its folder, for the status menu;
// `load()` reads anew for the routes that act on a target. Main thread only.
class WakeTargetsFile final : public QObject {
    Q_OBJECT

public:
    // Starts the first reading at once.
    explicit WakeTargetsFile(QString path, QObject* parent = nullptr);
    ~WakeTargetsFile() override;

    const QString& path() const { return m_path; }
    const WakeTargetConfig::Reading& reading() const { return m_reading; }
    // Whether a reading has finished yet.
    bool hasRead() const { return m_hasRead; }

    // Reads the file now (off the main thread) and answers what it holds.
    QCoro::Task<WakeTargetConfig::Reading> load();

Q_SIGNALS:
    // The reading changed.
    void changed();

private:
    void refresh();
    void accept(const WakeTargetConfig::Reading& reading);
    void watch();

    QString m_path;
    WakeTargetConfig::Reading m_reading;
    bool m_hasRead = false;
    QFileSystemWatcher m_watcher;
};
