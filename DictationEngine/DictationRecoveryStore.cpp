#include "DictationEngine/DictationRecoveryStore.h"

#include "Platform/AppPaths.h"
#include "Platform/BuildSettings.h"
#include "Platform/Clock.h"
#include "Platform/PrivateFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kAudioFileName = QStringLiteral("audio.pcm");
const QString kRecordFileName = QStringLiteral("record.json");
// A record holds a turn's settings and context, never its audio.
constexpr qint64 kMaxRecordFileBytes = 4 * 1024 * 1024;

RecoveryStoreError systemError(const QString& what, int error)
{
    return RecoveryStoreError(RecoveryStoreError::Kind::system,
                              QStringLiteral("%1: %2").arg(what, qt_error_string(error)));
}

RecoveryStoreError systemError(const QString& message)
{
    return RecoveryStoreError(RecoveryStoreError::Kind::system, message);
}

std::optional<DictationRecoveryRecord> readRecordFile(const QString& folder)
{
    const auto bytes = PrivateFiles::read(folder + QLatin1Char('/') + kRecordFileName, kMaxRecordFileBytes);
    if (!bytes)
        return std::nullopt;
    QJsonParseError parseError {};
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return DictationRecoveryRecord::fromJson(document.object());
}

} // namespace

// An open "audio.pcm". Shared with the flush thread, so a flush in progress never
// sees its descriptor closed (or reused) under it.
class DictationRecoveryStore::AudioFile {
public:
    explicit AudioFile(int fd)
        : m_fd(fd)
    {
    }
    ~AudioFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    int fd() const { return m_fd; }

    bool append(const QByteArray& bytes) { return PrivateFiles::writeAll(m_fd, bytes); }

    bool flush() const { return ::fdatasync(m_fd) == 0; }

    bool close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

DictationRecoveryStore::DictationRecoveryStore(QString root, const Clock& clock)
    : m_root(QDir::cleanPath(root.isEmpty() ? defaultRoot() : root))
    , m_clock(clock)
{
    m_flusher = std::thread([this] { runFlusher(); });
    pthread_setname_np(m_flusher.native_handle(), "recovery flush");
}

DictationRecoveryStore::~DictationRecoveryStore()
{
    {
        std::lock_guard guard(m_lock);
        m_stopFlusher = true;
    }
    m_flushWake.notify_all();
    m_flusher.join();
}

QString DictationRecoveryStore::defaultRoot()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return AppPaths::folderIn(data, BuildSettings::current().identifier) + QStringLiteral("/DictationRecovery");
}

std::optional<QString> DictationRecoveryStore::folderName(const QString& id)
{
    if (id.isEmpty())
        return std::nullopt;
    QString name = QString::fromLatin1(id.toUtf8().toBase64());
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    if (name.size() > NAME_MAX)
        return std::nullopt;
    return name;
}

QString DictationRecoveryStore::folderFor(const QString& id) const
{
    const auto name = folderName(id);
    return name ? m_root + QLatin1Char('/') + *name : QString();
}

void DictationRecoveryStore::begin(const QString& id, DictationMode mode, const std::optional<QString>& appName,
                                   const std::optional<QString>& bundleID,
                                   const std::optional<CursorWakePhrase>& cursorWakePhrase)
{
    std::lock_guard guard(m_lock);
    const QString folder = folderFor(id);
    if (folder.isEmpty())
        throw systemError(QStringLiteral("the turn id cannot name a recovery folder"));

    if (const PrivateFiles::Result made = PrivateFiles::ensurePrivateFolder(folder); !made)
        throw systemError(made.error);
    if (::chmod(QFile::encodeName(m_root).constData(), 0700) != 0)
        throw systemError(QStringLiteral("could not restrict %1").arg(m_root), errno);

    // O_EXCL: an entry is never appended to twice, not even across a restart.
    const QByteArray audioPath = QFile::encodeName(folder + QLatin1Char('/') + kAudioFileName);
    const int fd = ::open(audioPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw RecoveryStoreError(RecoveryStoreError::Kind::fileWriteFileExists, qt_error_string(errno));
    auto file = std::make_shared<AudioFile>(fd);
    if (::fchmod(fd, 0600) != 0) // the umask may have narrowed it; never wider
        throw systemError(QStringLiteral("could not restrict the audio file"), errno);
    m_writers.insert(id, file);
    m_syncedBytes.insert(id, 0);
    m_flushFailures.remove(id);

    DictationRecoveryRecord record;
    record.id = id;
    record.startedAt = m_clock.now().toUTC();
    record.mode = mode;
    record.appName = appName;
    record.bundleID = bundleID;
    record.cursorWakePhrase = cursorWakePhrase;
    writeRecord(record);
}

void DictationRecoveryStore::appendAudio(const QByteArray& chunk, const QString& id)
{
    std::lock_guard guard(m_lock);
    const auto writer = m_writers.constFind(id);
    const auto record = m_records.find(id);
    if (writer == m_writers.constEnd() || record == m_records.end())
        throw RecoveryStoreError(RecoveryStoreError::Kind::fileWriteUnknown, id);

    AudioFile& file = **writer;
    if (!file.append(chunk)) {
        const int error = errno;
        // Keep the file whole chunks only, as long as it agrees with the count.
        [[maybe_unused]] const int ignored = ::ftruncate(file.fd(), off_t(record->audioBytes));
        throw systemError(QStringLiteral("could not write the audio"), error);
    }
    record->audioBytes += chunk.size();

    if (const auto failure = m_flushFailures.find(id); failure != m_flushFailures.end()) {
        const QString message = failure.value();
        m_flushFailures.erase(failure);
        throw systemError(message);
    }
    if (record->audioBytes - m_syncedBytes.value(id, 0) >= flushIntervalBytes)
        requestFlush(id);
}

void DictationRecoveryStore::requestFlush(const QString& id)
{
    if (m_flushRequested.contains(id))
        return; // the flush in flight asks again when it finds more than a second left
    const auto writer = m_writers.constFind(id);
    const auto record = m_records.constFind(id);
    if (writer == m_writers.constEnd() || record == m_records.constEnd())
        return;
    m_flushRequested.insert(id);
    m_flushJobs.push_back(FlushJob { id, *writer, record->audioBytes });
    m_flushWake.notify_one();
}

void DictationRecoveryStore::runFlusher()
{
    std::unique_lock guard(m_lock);
    for (;;) {
        m_flushWake.wait(guard, [this] { return m_stopFlusher || !m_flushJobs.empty(); });
        if (m_flushJobs.empty())
            return; // stopping, with every asked-for flush done
        FlushJob job = std::move(m_flushJobs.front());
        m_flushJobs.pop_front();
        m_flushing = true;

        guard.unlock();
        const bool flushed = job.file->flush();
        const int error = errno;
        guard.lock();

        m_flushing = false;
        m_flushRequested.remove(job.id);
        const auto writer = m_writers.constFind(job.id);
        const bool sameWriter = writer != m_writers.constEnd() && *writer == job.file;
        if (sameWriter) {
            if (flushed) {
                qint64& synced = m_syncedBytes[job.id];
                synced = std::max(synced, job.bytes);
                const auto record = m_records.constFind(job.id);
                if (record != m_records.constEnd() && record->audioBytes - synced >= flushIntervalBytes)
                    requestFlush(job.id);
            } else {
                m_flushFailures.insert(job.id, QStringLiteral("could not flush the audio: %1").arg(qt_error_string(error)));
            }
        }
        job.file.reset(); // the last holder closes the file
        m_flushDone.notify_all();
    }
}

void DictationRecoveryStore::waitForFlushes()
{
    std::unique_lock guard(m_lock);
    m_flushDone.wait(guard, [this] { return m_flushJobs.empty() && !m_flushing; });
}

qint64 DictationRecoveryStore::syncedBytes(const QString& id)
{
    std::lock_guard guard(m_lock);
    return m_syncedBytes.value(id, 0);
}

void DictationRecoveryStore::closeWriter(const QString& id)
{
    std::lock_guard guard(m_lock);
    if (const auto writer = m_writers.find(id); writer != m_writers.end()) {
        if (const auto failure = m_flushFailures.find(id); failure != m_flushFailures.end()) {
            const QString message = failure.value();
            m_flushFailures.erase(failure);
            throw systemError(message);
        }
        std::shared_ptr<AudioFile> file = writer.value();
        if (!file->flush())
            throw systemError(QStringLiteral("could not flush the audio"), errno);
        // A flush in flight still holds the file; it closes when that one is done.
        if (file.use_count() == 2 && !file->close()) {
            // The descriptor is gone even so: keeping the writer would wedge the turn.
            const int error = errno;
            m_writers.erase(writer);
            throw systemError(QStringLiteral("could not close the audio"), error);
        }
        m_writers.erase(writer);
        if (const auto record = m_records.constFind(id); record != m_records.constEnd())
            m_syncedBytes.insert(id, record->audioBytes);
    }
    if (const auto record = m_records.constFind(id); record != m_records.constEnd())
        writeRecord(*record);
}

std::optional<DictationRecoveryRecord> DictationRecoveryStore::knownOrStoredRecord(const QString& id,
                                                                                    const QString& folder) const
{
    if (const auto known = m_records.constFind(id); known != m_records.constEnd())
        return *known;
    if (folder.isEmpty())
        return std::nullopt;
    auto stored = readRecordFile(folder);
    // A record naming another turn is not this turn's record.
    if (!stored || stored->id != id)
        return std::nullopt;
    return stored;
}

void DictationRecoveryStore::update(const QString& id, const std::optional<QString>& rawText,
                                    const std::optional<QString>& finalText, const std::optional<QString>& errorCode,
                                    std::optional<bool> complete)
{
    std::lock_guard guard(m_lock);
    const QString folder = folderFor(id);
    auto record = knownOrStoredRecord(id, folder);
    if (!record || folder.isEmpty())
        throw RecoveryStoreError(RecoveryStoreError::Kind::fileReadNoSuchFile, id);

    if (rawText)
        record->rawText = *rawText;
    if (finalText)
        record->finalText = *finalText;
    if (errorCode)
        record->errorCode = *errorCode;
    if (complete) {
        record->complete = *complete;
        if (*complete)
            record->errorCode.reset();
    }
    writeRecord(*record);

    // Delivered, with its text saved, and no longer written: the audio may go.
    if (record->complete && !record->finalText.isEmpty() && !m_writers.contains(id)) {
        const QString audioPath = folder + QLatin1Char('/') + kAudioFileName;
        if (::unlink(QFile::encodeName(audioPath).constData()) != 0 && errno != ENOENT)
            throw systemError(QStringLiteral("could not delete the audio"), errno);
    }
}

void DictationRecoveryStore::remove(const QString& id)
{
    std::lock_guard guard(m_lock);
    const QString folder = folderFor(id);
    const auto record = knownOrStoredRecord(id, folder);
    if (!record || folder.isEmpty() || !record->complete || m_writers.contains(id))
        return; // an incomplete turn stays for a retry
    if (QFileInfo::exists(folder) && !QDir(folder).removeRecursively())
        throw systemError(QStringLiteral("could not delete the recovery folder of a turn"));
    forget(id);
}

void DictationRecoveryStore::removeAll()
{
    std::lock_guard guard(m_lock);
    if (!m_writers.isEmpty())
        throw RecoveryStoreError(RecoveryStoreError::Kind::fileWriteNoPermission,
                                 QStringLiteral("a turn is still capturing"));
    if (QFileInfo::exists(m_root) && !QDir(m_root).removeRecursively())
        throw systemError(QStringLiteral("could not delete the recovery folder"));
    m_records.clear();
    m_syncedBytes.clear();
    m_flushFailures.clear();
}

QList<DictationRecoveryRecord> DictationRecoveryStore::records()
{
    std::lock_guard guard(m_lock);
    QList<DictationRecoveryRecord> found;
    const QFileInfoList entries
        = QDir(m_root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        auto record = readRecordFile(entry.filePath());
        if (!record)
            continue;
        // The size on disk, not the count last written: after a crash that count is stale.
        const QString folder = folderFor(record->id);
        const QFileInfo audio(folder + QLatin1Char('/') + kAudioFileName);
        record->audioBytes = !folder.isEmpty() && audio.isFile() ? audio.size() : 0;
        found.append(std::move(*record));
    }
    std::stable_sort(found.begin(), found.end(), [](const DictationRecoveryRecord& a, const DictationRecoveryRecord& b) {
        return a.startedAt > b.startedAt;
    });
    return found;
}

int DictationRecoveryStore::purge(double maximumAgeSeconds, const QSet<QString>& keep, const QDateTime& now)
{
    std::lock_guard guard(m_lock);
    int removed = 0;
    const QFileInfoList entries = QDir(m_root).entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        const auto record = entry.isDir() && !entry.isSymLink() ? readRecordFile(entry.filePath()) : std::nullopt;
        QDateTime date;
        if (record) {
            if (m_writers.contains(record->id) || keep.contains(record->id))
                continue;
            date = record->startedAt;
        } else {
            date = entry.lastModified().toUTC();
            if (!date.isValid())
                date = now;
        }
        if (double(date.msecsTo(now)) <= maximumAgeSeconds * 1000.0)
            continue;
        const bool deleted = entry.isDir() && !entry.isSymLink() ? QDir(entry.filePath()).removeRecursively()
                                                                 : QFile::remove(entry.filePath());
        if (!deleted)
            continue;
        ++removed;
        if (record)
            forget(record->id);
    }
    return removed;
}

std::optional<QByteArray> DictationRecoveryStore::readAudio(const QString& id, qint64 offset)
{
    std::lock_guard guard(m_lock);
    const QString folder = folderFor(id);
    if (folder.isEmpty() || offset < 0)
        return std::nullopt;
    QFile audio(folder + QLatin1Char('/') + kAudioFileName);
    if (!QFileInfo(audio).isFile() || !audio.open(QIODevice::ReadOnly))
        return std::nullopt;
    if (offset >= audio.size())
        return QByteArray();
    if (!audio.seek(offset))
        return std::nullopt;
    return audio.readAll();
}

void DictationRecoveryStore::writeRecord(const DictationRecoveryRecord& record)
{
    const QString folder = folderFor(record.id);
    if (folder.isEmpty())
        throw systemError(QStringLiteral("the turn id cannot name a recovery folder"));
    const QByteArray bytes = QJsonDocument(record.toJson()).toJson(QJsonDocument::Compact);
    if (const PrivateFiles::Result written = PrivateFiles::write(folder + QLatin1Char('/') + kRecordFileName, bytes);
        !written)
        throw systemError(written.error);
    m_records.insert(record.id, record);
}

void DictationRecoveryStore::forget(const QString& id)
{
    m_records.remove(id);
    m_syncedBytes.remove(id);
    m_flushFailures.remove(id);
}
