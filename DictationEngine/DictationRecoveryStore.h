#pragma once

#include "DictationEngine/RecoveryStore.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

class Clock;

// Every dictation turn's audio and state on disk until the turn is delivered or
// discarded: one folder per turn under the root, named by the base64 form of the id
// ("/" as "_"), holding "audio.pcm" (24 kHz 16-bit mono, as captured) and
// "record.json". Folders are 0700, files 0600; the record is replaced atomically.
//
// The store writes behind: every call settles the store's own view of the records at
// once, under its lock and without touching the disk, and queues the file work for its
// thread "recovery disk", which runs it in call order. So the press, the microphone's
// appends (inside the microphone's chunk lock) and the release never wait for a folder,
// an fsync or a rewrite; the audio is flushed every 48,000 bytes there too. A failed
// write is logged and reported by the turn's next `appendAudio` or `closeWriter`, after
// which the turn's audio file takes nothing more (nothing is saved out of order).
// `records()` and `record()` answer from the view, which starts from a scan of the root
// run first on the disk thread. `readAudio`, `purge` and `waitForFlushes` block the
// caller until the work queued before them is done; the main thread uses `loadAudio`
// and `purgeLater` instead.
class DictationRecoveryStore final : public RecoveryStore {
public:
    // Nothing is created on disk until the first begin.
    DictationRecoveryStore(QString root, const Clock& clock);
    // Finishes the queued file work first: nothing asked for is lost.
    ~DictationRecoveryStore() override;
    DictationRecoveryStore(const DictationRecoveryStore&) = delete;
    DictationRecoveryStore& operator=(const DictationRecoveryStore&) = delete;

    // The application support folder + "DictationRecovery"; only computed.
    static QString defaultRoot();
    // The turn's folder name; absent when the id is empty (it would name the root
    // itself) or too long for a folder name.
    static std::optional<QString> folderName(const QString& id);

    void begin(const QString& id, DictationMode mode, const std::optional<QString>& appName,
               const std::optional<QString>& bundleID,
               const std::optional<CursorWakePhrase>& cursorWakePhrase) override;
    void appendAudio(const QByteArray& chunk, const QString& id) override;
    void closeWriter(const QString& id) override;
    void update(const QString& id, const std::optional<QString>& rawText, const std::optional<QString>& finalText,
                const std::optional<QString>& errorCode, std::optional<bool> complete) override;
    void remove(const QString& id) override;
    void removeAll() override;
    QList<DictationRecoveryRecord> records() override;
    int purge(double maximumAgeSeconds, const QSet<QString>& keep, const QDateTime& now) override;
    std::optional<QByteArray> readAudio(const QString& id, qint64 offset = 0) override;
    std::optional<DictationRecoveryRecord> record(const QString& id) override;
    QCoro::Task<std::optional<QByteArray>> loadAudio(QString id) override;
    QCoro::Task<int> purgeLater(double maximumAgeSeconds, QSet<QString> keep, QDateTime now) override;

    const QString& root() const { return m_root; }
    // Audio bytes of the turn known to be on disk (its last finished flush).
    qint64 syncedBytes(const QString& id);
    // Returns once the file work asked for so far has finished.
    void waitForFlushes();
    // Tests and benchmarks: every fsync of the store takes this much longer, as on a
    // slow or network file system.
    void setSyncDelay(std::chrono::milliseconds delay) { m_syncDelay = delay; }

    // Unflushed audio that asks for a flush: one second.
    static constexpr qint64 flushIntervalBytes = 48'000;

private:
    class AudioFile;
    using Job = std::function<void()>;

    // These run under m_lock.
    QString folderFor(const QString& id) const;
    void enqueue(Job job);
    void waitForScan(std::unique_lock<std::mutex>& guard);
    void queueRecordWrite(const DictationRecoveryRecord& record);
    void forget(const QString& id);
    std::optional<QString> takeFailure(const QString& id);

    // These run on the disk thread.
    void runDisk();
    void scan();
    void openAudio(const QString& id, const std::shared_ptr<AudioFile>& file);
    void writeRecordFile(const DictationRecoveryRecord& record);
    int purgeOnDisk(double maximumAgeSeconds, const QSet<QString>& keep, const QDateTime& now);
    void noteFailure(const QString& id, const QString& message);
    void slowSync() const;

    // Runs `work` on the disk thread after everything queued before it, and waits.
    template<typename T>
    T runAndWait(std::function<T()> work);

    const QString m_root;
    const Clock& m_clock;
    std::atomic<std::chrono::milliseconds> m_syncDelay { std::chrono::milliseconds(0) };

    std::mutex m_lock;
    bool m_scanned = false;
    QHash<QString, std::shared_ptr<AudioFile>> m_writers;
    QHash<QString, DictationRecoveryRecord> m_records; // every saved turn, audioBytes current
    QHash<QString, qint64> m_flushAskedAt; // audio bytes when the last flush was queued
    QHash<QString, qint64> m_syncedBytes;
    QHash<QString, QString> m_failures; // reported once, by the turn's next call

    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Job> m_jobs;
    bool m_working = false;
    bool m_stop = false;
    std::thread m_disk;
};
