#include "Pelmor_Voice/WakeTargetsFile.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

WakeTargetsFile::WakeTargetsFile(QString path, QObject* parent)
    : QObject(parent)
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
    // Answered through a watcher this object owns: nothing is left waiting on it once
    // it is gone.
    const QString path = m_path;
    auto* watcher = new QFutureWatcher<WakeTargetConfig::Reading>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        accept(watcher->result());
        watcher->deleteLater();
    });
    watcher->setFuture(QtConcurrent::run([path] { return WakeTargetConfig::read(path); }));
}

QCoro::Task<WakeTargetConfig::Reading> WakeTargetsFile::load()
{
    QPointer<WakeTargetsFile> self(this);
    const QString path = m_path;
    // Made before the await: temporaries inside a co_await expression are not safe here.
    QFuture<WakeTargetConfig::Reading> pending = QtConcurrent::run([path] { return WakeTargetConfig::read(path); });
    const WakeTargetConfig::Reading reading = co_await pending;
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
