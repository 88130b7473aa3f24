#pragma once

#include "DictationEngine/RecoveryStore.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

class Clock;

// Every dictation turn's audio and state on disk until the turn is delivered or
// discarded: one folder per turn under the root, named by the base64 form of the id
// ("/" as "_"), holding "audio.pcm" (24 kHz 16-bit mono, as captured) and
// "record.json". Folders are 0700, files 0600; the record is replaced atomically.
//
// Each operation runs under the store's lock; audio appends come from the
// microphone's converter thread inside the microphone's chunk lock, the rest from
// the engine. The periodic flush of the audio (every 48,000 bytes) runs on the store's
// own flush thread outside every lock, so an append never waits for the disk and the
// microphone's lock is never held across an fsync. A failed background flush is
// reported by the turn's next append or by its closeWriter.
class DictationRecoveryStore final : public RecoveryStore {
public:
    // Nothing is created on disk until the first begin.
    DictationRecoveryStore(QString root, const Clock& clock);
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

    const QString& root() const { return m_root; }
    // Audio bytes of the turn known to be on disk (its last finished flush).
    qint64 syncedBytes(const QString& id);
    // Returns once the flushes asked for so far have finished.
    void waitForFlushes();

    // Unflushed audio that asks for a flush: one second.
    static constexpr qint64 flushIntervalBytes = 48'000;

private:
    class AudioFile;
    struct FlushJob {
        QString id;
        std::shared_ptr<AudioFile> file;
        qint64 bytes = 0; // audio written when the flush was asked for
    };

    // All of these run under m_lock.
    QString folderFor(const QString& id) const;
    std::optional<DictationRecoveryRecord> knownOrStoredRecord(const QString& id, const QString& folder) const;
    void writeRecord(const DictationRecoveryRecord& record);
    void requestFlush(const QString& id);
    void forget(const QString& id);

    void runFlusher();

    const QString m_root;
    const Clock& m_clock;

    std::mutex m_lock;
    QHash<QString, std::shared_ptr<AudioFile>> m_writers;
    QHash<QString, DictationRecoveryRecord> m_records;
    QHash<QString, qint64> m_syncedBytes;
    QSet<QString> m_flushRequested;
    QHash<QString, QString> m_flushFailures; // reported once, by the turn's next call

    // The flush thread's queue, under m_lock too.
    std::condition_variable m_flushWake;
    std::condition_variable m_flushDone;
    std::deque<FlushJob> m_flushJobs;
    bool m_flushing = false;
    bool m_stopFlusher = false;
    std::thread m_flusher;
};
