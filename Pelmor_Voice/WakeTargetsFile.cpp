#include "Pelmor_Voice/WakeTargetsFile.h"

#include "Platform/TaskHandle.h"

#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

WakeTargetsFile::WakeTargetsFile(Scheduler& scheduler, QString path, QObject* parent)
    : QObject(parent)
    , m_scheduler(scheduler)
    , m_path(std::move(path))
{
    // An editor saves by replacing the file, which ends the file's watch: the folder's
    // watch sees it come back.
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, [this] { refresh(); });
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { refresh(); });
    watch();
    refresh();
}

WakeTargetsFile::~WakeTargetsFile() = default;

void WakeTargetsFile::watch()
{
    const QString folder = QFileInfo(m_path).absolutePath();
    if (QFileInfo::exists(folder) && !m_watcher.directories().contains(folder))
        m_watcher.addPath(folder);
    if (QFileInfo::exists(m_path) && !m_watcher.files().contains(m_path))
        m_watcher.addPath(m_path);
}

void WakeTargetsFile::refresh()
{
    watch();
    QPointer<WakeTargetsFile> self(this);
    auto body = [self](CancellationToken) -> QCoro::Task<void> {
        if (self)
            co_await self->load();
    };
    TaskHandle<void>::spawn(m_scheduler, std::move(body));
}

QCoro::Task<WakeTargetConfig::Reading> WakeTargetsFile::load()
{
    QPointer<WakeTargetsFile> self(this);
    const QString path = m_path;
    const WakeTargetConfig::Reading reading = co_await QtConcurrent::run([path] { return WakeTargetConfig::read(path); });
    if (self)
        self->accept(reading);
    co_return reading;
}

void WakeTargetsFile::accept(const WakeTargetConfig::Reading& reading)
{
    const bool first = !m_hasRead;
    m_hasRead = true;
    if (!first && reading == m_reading)
        return;
    m_reading = reading;
    Q_EMIT changed();
}
