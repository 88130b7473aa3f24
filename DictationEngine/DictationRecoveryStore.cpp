/*
 * Keeps each dictation turn's recovery record and raw audio in its own folder under one root, so
 * the audio can be retried after a failure or crash. Callers change only in-memory maps under one
 * mutex and queue jobs, and a single disk thread runs those jobs first in, first out, so file
 * effects follow call order. The first job scans the root and loads the records already there, and
 * most calls wait for that scan. A turn goes through begin, appendAudio, closeWriter and update,
 * and ends with remove or a purge. Disk failures are kept per turn and thrown by that turn's next
 * appendAudio or closeWriter.
 */
#include "DictationEngine/DictationRecoveryStore.h"

#include "Platform/AppPaths.h"
#include "Platform/BuildSettings.h"
#include "Platform/Clock.h"
#include "Platform/PrivateFiles.h"
#include "DictationEngine/Support/EngineLog.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QFuture>
#include <QPromise>
#include <QStandardPaths>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each turn folder holds these two files. The record is rewritten whole on every change, while the
// audio only grows.
const QString kAudioFileName = QStringLiteral("audio.pcm");
const QString kRecordFileName = QStringLiteral("record.json");
// A record holds a turn's settings and context, never its audio.
constexpr qint64 kMaxRecordFileBytes = 4 * 1024 * 1024;

RecoveryStoreError systemError(const QString& message)
{
    return RecoveryStoreError(RecoveryStoreError::Kind::system, message);
}

// Returns nothing when the file can't be read within the size cap, isn't a JSON object, or fails
// DictationRecoveryRecord::fromJson. Scan and purge treat all three cases the same way.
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

// An empty folder or a negative offset fails. An offset at or past the end gives empty bytes, not
// a failure. For a 1000-byte file, offset 1000 returns an empty array and offset 400 returns the
// last 600 bytes.
std::optional<QByteArray> readAudioFile(const QString& folder, qint64 offset)
{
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

} // namespace

// A turn's "audio.pcm", touched only on the disk thread apart from `broken`, which
// the appends read to refuse audio that could no longer be saved in order.
class DictationRecoveryStore::AudioFile {
public:
    AudioFile() = default;
    ~AudioFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    bool isOpen() const { return m_fd >= 0 && !broken; }
    void adopt(int fd) { m_fd = fd; }
    qint64 written() const { return m_written; }

    // m_written counts only chunks written in full, so it stays equal to the file's length even
    // after a failed write.
    bool append(const QByteArray& bytes)
    {
        if (!PrivateFiles::writeAll(m_fd, bytes)) {
            const int error = errno;
            // Keep the file whole chunks only, as long as it agrees with the count.
            [[maybe_unused]] const int ignored = ::ftruncate(m_fd, off_t(m_written));
            errno = error;
            return false;
        }
        m_written += bytes.size();
        return true;
    }

    bool flush() const { return ::fdatasync(m_fd) == 0; }

    bool close()
    {
        const int fd = m_fd;
        // The descriptor is cleared before closing, so the destructor never closes it a second
        // time, even when close fails.
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

    std::atomic<bool> broken { false };

private:
    int m_fd = -1;
    qint64 m_written = 0;
};

DictationRecoveryStore::DictationRecoveryStore(QString root, const Clock& clock)
    : m_root(QDir::cleanPath(root.isEmpty() ? defaultRoot() : root))
    , m_clock(clock)
{
    // The scan is queued before the thread starts, so it is always the first job, and m_jobs needs
    // no lock here. waitForScan depends on this.
    m_jobs.push_back([this] { scan(); });
    m_disk = std::thread([this] { runDisk(); });
    pthread_setname_np(m_disk.native_handle(), "recovery disk");
}

// runDisk returns only once the queue is empty. So every job already queued, including closes and
// record writes, finishes before join returns and before the members those jobs use are destroyed.
DictationRecoveryStore::~DictationRecoveryStore()
{
    {
        std::lock_guard guard(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    m_disk.join();
}

QString DictationRecoveryStore::defaultRoot()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return AppPaths::folderIn(data, BuildSettings::current().identifier) + QStringLiteral("/DictationRecovery");
}

// Takes the Base64 of the id's UTF-8 bytes and swaps '/' for '_', because '/' is a path separator.
// For example, the id "a" becomes "YQ==". The name gets four characters for every three bytes.
// Where NAME_MAX is 255, ids of up to 189 bytes fit (252 characters), while 190 bytes give 256
// characters and fail.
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

// ---- the callers' side: memory only, under the lock ----

void DictationRecoveryStore::enqueue(Job job)
{
    // Callers hold m_lock. The disk thread takes jobs from the front, so they run in the order
    // they were queued.
    m_jobs.push_back(std::move(job));
    m_wake.notify_one();
}

// The wait releases the lock until scan sets m_scanned, so records read from disk are already in
// m_records before a caller looks up or adds an id.
void DictationRecoveryStore::waitForScan(std::unique_lock<std::mutex>& guard)
{
    // Only right after start: the scan is the disk thread's first job.
    m_idle.wait(guard, [this] { return m_scanned; });
}

// Hands back a disk failure once and clears it, so each failure is thrown to only one caller.
std::optional<QString> DictationRecoveryStore::takeFailure(const QString& id)
{
    const auto failure = m_failures.find(id);
    if (failure == m_failures.end())
        return std::nullopt;
    QString message = failure.value();
    m_failures.erase(failure);
    return message;
}

// The in-memory copy changes at once, while the file is rewritten later in queue order. When
// several writes are queued, the last one queued decides the final file.
void DictationRecoveryStore::queueRecordWrite(const DictationRecoveryRecord& record)
{
    m_records.insert(record.id, record);
    enqueue([this, record] { writeRecordFile(record); });
}

void DictationRecoveryStore::begin(const QString& id, DictationMode mode, const std::optional<QString>& appName,
                                   const std::optional<QString>& bundleID,
                                   const std::optional<CursorWakePhrase>& cursorWakePhrase)
{
    std::unique_lock guard(m_lock);
    if (folderFor(id).isEmpty())
        throw systemError(QStringLiteral("the turn id cannot name a recovery folder"));
    waitForScan(guard);
    // An entry is never appended to twice, not even across a restart (the disk thread
    // also opens the audio with O_EXCL).
    if (m_records.contains(id) || m_writers.contains(id))
        throw RecoveryStoreError(RecoveryStoreError::Kind::fileWriteFileExists, id);

    // The writer exists in memory before its file is opened, so appendAudio can queue chunks right
    // away. Those chunks run after openAudio because they are queued after it.
    auto file = std::make_shared<AudioFile>();
    m_writers.insert(id, file);
    m_syncedBytes.insert(id, 0);
    m_flushAskedAt.insert(id, 0);
    m_failures.remove(id);
    // openAudio creates the folder and is queued before the record write, so writeRecordFile finds
    // the folder and doesn't skip.
    enqueue([this, id, file] { openAudio(id, file); });

    DictationRecoveryRecord record;
    record.id = id;
    record.startedAt = m_clock.now().toUTC();
    record.mode = mode;
    record.appName = appName;
    record.bundleID = bundleID;
    record.cursorWakePhrase = cursorWakePhrase;
    queueRecordWrite(record);
}

void DictationRecoveryStore::appendAudio(const QByteArray& chunk, const QString& id)
{
    std::lock_guard guard(m_lock);
    const auto writer = m_writers.constFind(id);
    const auto record = m_records.find(id);
    if (writer == m_writers.constEnd() || record == m_records.end())
        throw RecoveryStoreError(RecoveryStoreError::Kind::fileWriteUnknown, id);
    // A failure from an earlier job on this turn surfaces here, one call late, and this chunk is
    // not queued.
    if (const auto failure = takeFailure(id))
        throw systemError(*failure);
    std::shared_ptr<AudioFile> file = *writer;
    if (file->broken)
        throw systemError(QStringLiteral("the turn's audio can no longer be saved"));

    // audioBytes counts bytes queued, which can run ahead of what the disk thread has written.
    record->audioBytes += chunk.size();
    enqueue([this, id, file, chunk] {
        if (!file->isOpen())
            return;
        if (!file->append(chunk)) {
            file->broken = true;
            noteFailure(id, QStringLiteral("could not write the audio: %1").arg(qt_error_string(errno)));
        }
    });

    // askedAt holds the audioBytes total at the last flush request. A flush is queued once
    // flushIntervalBytes or more have arrived since then. askedAt then jumps to the new total, so
    // the next flush needs another full interval.
    qint64& askedAt = m_flushAskedAt[id];
    if (record->audioBytes - askedAt < flushIntervalBytes)
        return;
    askedAt = record->audioBytes;
    enqueue([this, id, file] {
        if (!file->isOpen())
            return;
        slowSync();
        if (!file->flush()) {
            file->broken = true;
            noteFailure(id, QStringLiteral("could not flush the audio: %1").arg(qt_error_string(errno)));
            return;
        }
        std::lock_guard diskGuard(m_lock);
        // Once closeWriter has taken the writer away, value returns an empty pointer, so only the
        // close job sets the synced count.
        if (m_writers.value(id) == file)
            m_syncedBytes.insert(id, file->written());
    });
}

void DictationRecoveryStore::closeWriter(const QString& id)
{
    // The writer leaves memory at once, so update and remove treat the turn as no longer capturing
    // even before its close job runs.
    std::lock_guard guard(m_lock);
    std::optional<QString> failure;
    if (const auto writer = m_writers.find(id); writer != m_writers.end()) {
        std::shared_ptr<AudioFile> file = writer.value();
        m_writers.erase(writer);
        m_flushAskedAt.remove(id);
        failure = takeFailure(id);
        enqueue([this, id, file] {
            // A file that never opened or has broken is skipped for the flush. It is still closed,
            // but its written count is not recorded as synced.
            bool flushed = !file->isOpen();
            if (!flushed) {
                slowSync();
                flushed = file->flush();
                if (!flushed)
                    noteFailure(id, QStringLiteral("could not flush the audio: %1").arg(qt_error_string(errno)));
            }
            if (!file->close())
                noteFailure(id, QStringLiteral("could not close the audio: %1").arg(qt_error_string(errno)));
            if (flushed && !file->broken) {
                std::lock_guard diskGuard(m_lock);
                if (m_records.contains(id))
                    m_syncedBytes.insert(id, file->written());
            }
        });
    }
    // The record write is queued after the close. A pending failure is thrown only after both jobs
    // are queued, so both still run when this throws.
    if (const auto record = m_records.constFind(id); record != m_records.constEnd())
        queueRecordWrite(*record);
    if (failure)
        throw systemError(*failure);
}

// Only the fields that are given change. Marking a turn complete also clears its error code.
void DictationRecoveryStore::update(const QString& id, const std::optional<QString>& rawText,
                                    const std::optional<QString>& finalText, const std::optional<QString>& errorCode,
                                    std::optional<bool> complete)
{
    std::unique_lock guard(m_lock);
    waitForScan(guard);
    const QString folder = folderFor(id);
    const auto known = m_records.constFind(id);
    if (known == m_records.constEnd() || folder.isEmpty())
        throw RecoveryStoreError(RecoveryStoreError::Kind::fileReadNoSuchFile, id);

    DictationRecoveryRecord record = *known;
    if (rawText)
        record.rawText = *rawText;
    if (finalText)
        record.finalText = *finalText;
    if (errorCode)
        record.errorCode = *errorCode;
    if (complete) {
        record.complete = *complete;
        if (*complete)
            record.errorCode.reset();
    }

    // Delivered, with its text saved, and no longer written: the audio may go.
    const bool dropAudio = record.complete && !record.finalText.isEmpty() && !m_writers.contains(id);
    if (dropAudio)
        record.audioBytes = 0;
    queueRecordWrite(record);
    // The record showing zero audio bytes is queued before the deletion, and a missing file
    // (ENOENT) is not treated as a failure.
    if (dropAudio) {
        enqueue([this, id, folder] {
            const QString audioPath = folder + QLatin1Char('/') + kAudioFileName;
            if (::unlink(QFile::encodeName(audioPath).constData()) != 0 && errno != ENOENT)
                noteFailure(id, QStringLiteral("could not delete the audio: %1").arg(qt_error_string(errno)));
        });
    }
}

// Does nothing for an unknown, incomplete or still-capturing turn. The entry leaves memory before
// its folder is deleted, so later lookups no longer see it.
void DictationRecoveryStore::remove(const QString& id)
{
    std::unique_lock guard(m_lock);
    waitForScan(guard);
    const QString folder = folderFor(id);
    const auto record = m_records.constFind(id);
    if (record == m_records.constEnd() || folder.isEmpty() || !record->complete || m_writers.contains(id))
        return; // an incomplete turn stays for a retry
    forget(id);
    enqueue([this, id, folder] {
        if (QFileInfo::exists(folder) && !QDir(folder).removeRecursively())
            noteFailure(id, QStringLiteral("could not delete the recovery folder of a turn"));
    });
}

// Refuses while any turn is capturing. Otherwise it clears every map and deletes the whole root,
// including folders whose record couldn't be read.
void DictationRecoveryStore::removeAll()
{
    std::unique_lock guard(m_lock);
    waitForScan(guard);
    if (!m_writers.isEmpty())
        throw RecoveryStoreError(RecoveryStoreError::Kind::fileWriteNoPermission,
                                 QStringLiteral("a turn is still capturing"));
    m_records.clear();
    m_syncedBytes.clear();
    m_flushAskedAt.clear();
    m_failures.clear();
    // An empty id makes noteFailure only log, so this failure is never thrown to a caller.
    enqueue([this] {
        if (QFileInfo::exists(m_root) && !QDir(m_root).removeRecursively())
            noteFailure(QString(), QStringLiteral("could not delete the recovery folder"));
    });
}

// Sorts newest first by start time. Entries with equal times keep the hash's iteration order,
// which is not fixed.
QList<DictationRecoveryRecord> DictationRecoveryStore::records()
{
    std::unique_lock guard(m_lock);
    waitForScan(guard);
    QList<DictationRecoveryRecord> found = m_records.values();
    std::stable_sort(found.begin(), found.end(), [](const DictationRecoveryRecord& a, const DictationRecoveryRecord& b) {
        return a.startedAt > b.startedAt;
    });
    return found;
}

std::optional<DictationRecoveryRecord> DictationRecoveryStore::record(const QString& id)
{
    std::unique_lock guard(m_lock);
    waitForScan(guard);
    const auto found = m_records.constFind(id);
    if (found == m_records.constEnd())
        return std::nullopt;
    return *found;
}

// Gives the bytes known to be on disk after the last completed flush or close. It gives 0 for an
// id with no entry, which includes turns loaded by the scan. This call doesn't wait for the scan.
qint64 DictationRecoveryStore::syncedBytes(const QString& id)
{
    std::lock_guard guard(m_lock);
    return m_syncedBytes.value(id, 0);
}

// The caller holds m_lock. m_writers is left alone, so callers check it first.
void DictationRecoveryStore::forget(const QString& id)
{
    m_records.remove(id);
    m_syncedBytes.remove(id);
    m_flushAskedAt.remove(id);
    m_failures.remove(id);
}

// ---- the disk thread ----

template<typename T>
T DictationRecoveryStore::runAndWait(std::function<T()> work)
{
    // Blocks the caller until the disk thread has run work after every earlier job. Calling it
    // from the disk thread, or while holding m_lock, would wait forever.
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> answer = promise->get_future();
    {
        std::lock_guard guard(m_lock);
        enqueue([promise, work = std::move(work)] {
            if constexpr (std::is_void_v<T>) {
                work();
                promise->set_value();
            } else {
                promise->set_value(work());
            }
        });
    }
    return answer.get();
}

void DictationRecoveryStore::waitForFlushes()
{
    // Queues an empty job. Because jobs run in order, this returns once every job queued before
    // it, flushes included, has finished.
    runAndWait<void>([] {});
}

void DictationRecoveryStore::runDisk()
{
    // The lock is held only while taking a job, and each job runs unlocked. That way, jobs that
    // take m_lock themselves, such as noteFailure, don't deadlock.
    std::unique_lock guard(m_lock);
    for (;;) {
        m_wake.wait(guard, [this] { return m_stop || !m_jobs.empty(); });
        if (m_jobs.empty())
            return; // stopping, with every asked-for job done
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_working = true;
        guard.unlock();
        job();
        job = nullptr; // the last holder of a file closes it, outside the lock
        guard.lock();
        m_working = false;
        m_idle.notify_all();
    }
}

// Sleeps before each flush and record write when m_syncDelay is positive. This slows disk work
// without changing its order.
void DictationRecoveryStore::slowSync() const
{
    if (const auto delay = m_syncDelay.load(); delay.count() > 0)
        std::this_thread::sleep_for(delay);
}

// Always logs. A message is kept for a caller only when the id is non-empty, and a newer message
// for the same id replaces the older one. It takes m_lock itself, so the disk thread calls it
// unlocked.
void DictationRecoveryStore::noteFailure(const QString& id, const QString& message)
{
    EngineLog::engine().error(QStringLiteral("recovery_write_failed"), { { QStringLiteral("error"), message } });
    if (id.isEmpty())
        return;
    std::lock_guard guard(m_lock);
    m_failures.insert(id, message);
}

// Reads the disk without the lock and then merges. Folders with an unreadable record are skipped
// and left on disk.
void DictationRecoveryStore::scan()
{
    QHash<QString, DictationRecoveryRecord> found;
    const QFileInfoList entries
        = QDir(m_root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        auto record = readRecordFile(entry.filePath());
        if (!record)
            continue;
        // The size on disk, not the count last written: after a crash that count is stale.
        const QString folder = folderFor(record->id);
        // The audio is looked up in the folder the id names, not in the folder where the record
        // was found.
        const QFileInfo audio(folder + QLatin1Char('/') + kAudioFileName);
        record->audioBytes = !folder.isEmpty() && audio.isFile() ? audio.size() : 0;
        found.insert(record->id, std::move(*record));
    }
    std::lock_guard guard(m_lock);
    for (auto record = found.cbegin(); record != found.cend(); ++record) {
        // An entry already in memory wins over the one read from disk.
        if (!m_records.contains(record.key()))
            m_records.insert(record.key(), record.value());
    }
    m_scanned = true;
    m_idle.notify_all();
}

// Any failure marks the file broken, so later appends are refused, and stores the message for the
// next caller.
void DictationRecoveryStore::openAudio(const QString& id, const std::shared_ptr<AudioFile>& file)
{
    const QString folder = folderFor(id);
    const auto fail = [&](const QString& message) {
        file->broken = true;
        noteFailure(id, message);
    };
    if (const PrivateFiles::Result made = PrivateFiles::ensurePrivateFolder(folder); !made)
        return fail(made.error);
    if (::chmod(QFile::encodeName(m_root).constData(), 0700) != 0)
        return fail(QStringLiteral("could not restrict %1: %2").arg(m_root, qt_error_string(errno)));

    const QByteArray audioPath = QFile::encodeName(folder + QLatin1Char('/') + kAudioFileName);
    // O_EXCL fails if the audio already exists, and O_NOFOLLOW refuses a symbolic link at the
    // path. O_APPEND puts each write at the end.
    const int fd = ::open(audioPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return fail(QStringLiteral("could not create the audio: %1").arg(qt_error_string(errno)));
    file->adopt(fd);
    if (::fchmod(fd, 0600) != 0) // the umask may have narrowed it; never wider
        return fail(QStringLiteral("could not restrict the audio file: %1").arg(qt_error_string(errno)));
}

void DictationRecoveryStore::writeRecordFile(const DictationRecoveryRecord& record)
{
    const QString folder = folderFor(record.id);
    if (!QFileInfo::exists(folder))
        return; // the folder could not be made (already reported), or the entry went since
    slowSync();
    const QByteArray bytes = QJsonDocument(record.toJson()).toJson(QJsonDocument::Compact);
    if (const PrivateFiles::Result written = PrivateFiles::write(folder + QLatin1Char('/') + kRecordFileName, bytes);
        !written)
        noteFailure(record.id, written.error);
}

int DictationRecoveryStore::purge(double maximumAgeSeconds, const QSet<QString>& keep, const QDateTime& now)
{
    return runAndWait<int>([=, this] { return purgeOnDisk(maximumAgeSeconds, keep, now); });
}

QCoro::Task<int> DictationRecoveryStore::purgeLater(double maximumAgeSeconds, QSet<QString> keep, QDateTime now)
{
    // Does the same work as purge, but the caller awaits a QFuture instead of blocking. The
    // promise is shared, so the queued job keeps it alive.
    auto promise = std::make_shared<QPromise<int>>();
    QFuture<int> answer = promise->future();
    promise->start();
    {
        std::lock_guard guard(m_lock);
        enqueue([=, this] {
            promise->addResult(purgeOnDisk(maximumAgeSeconds, keep, now));
            promise->finish();
        });
    }
    co_return co_await answer;
}

// Walks every entry under the root, including stray files and symbolic links. A turn that is still
// capturing, or that is listed in keep, is never removed.
int DictationRecoveryStore::purgeOnDisk(double maximumAgeSeconds, const QSet<QString>& keep, const QDateTime& now)
{
    int removed = 0;
    const QFileInfoList entries = QDir(m_root).entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        const auto record = entry.isDir() && !entry.isSymLink() ? readRecordFile(entry.filePath()) : std::nullopt;
        QDateTime date;
        if (record) {
            std::lock_guard guard(m_lock);
            if (m_writers.contains(record->id) || keep.contains(record->id))
                continue;
            date = record->startedAt;
        } else {
            date = entry.lastModified().toUTC();
            if (!date.isValid())
                date = now;
        }
        // Only entries strictly older than the limit are removed. With a limit of 86400 seconds,
        // an entry started 86400.5 s before now is 86400500 ms old and goes, while one exactly
        // 86400 s old stays.
        if (double(date.msecsTo(now)) <= maximumAgeSeconds * 1000.0)
            continue;
        const bool deleted = entry.isDir() && !entry.isSymLink() ? QDir(entry.filePath()).removeRecursively()
                                                                 : QFile::remove(entry.filePath());
        if (!deleted)
            continue;
        ++removed;
        // The entry is forgotten only after its folder is deleted, and only when it has a record.
        // A failed deletion keeps both the folder and the entry.
        if (record) {
            std::lock_guard guard(m_lock);
            forget(record->id);
        }
    }
    return removed;
}

// Runs as a disk job, so it reads only after every append already queued has run.
std::optional<QByteArray> DictationRecoveryStore::readAudio(const QString& id, qint64 offset)
{
    const QString folder = folderFor(id);
    return runAndWait<std::optional<QByteArray>>([folder, offset] { return readAudioFile(folder, offset); });
}

QCoro::Task<std::optional<QByteArray>> DictationRecoveryStore::loadAudio(QString id)
{
    const QString folder = folderFor(id);
    auto promise = std::make_shared<QPromise<std::optional<QByteArray>>>();
    QFuture<std::optional<QByteArray>> answer = promise->future();
    promise->start();
    {
        std::lock_guard guard(m_lock);
        enqueue([promise, folder] {
            promise->addResult(readAudioFile(folder, 0));
            promise->finish();
        });
    }
    co_return co_await answer;
}
