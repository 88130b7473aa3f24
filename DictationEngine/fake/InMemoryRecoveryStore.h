#pragma once

#include "DictationEngine/RecoveryStore.h"

#include <QHash>

#include <mutex>

class Clock;

// The recovery store's rules without a disk: entries live in memory, dates come from
// the given clock, and failures can be switched on to drive the engine's fallbacks.
// Thread-safe like the real store (appends come from the microphone thread).
class InMemoryRecoveryStore final : public RecoveryStore {
public:
    explicit InMemoryRecoveryStore(const Clock& clock);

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

    // Puts a saved turn in place as if an earlier run had left it (no open writer).
    void insertSaved(const DictationRecoveryRecord& record, const QByteArray& audio);
    // Makes `begin` (or `appendAudio`) fail with a system error until switched off.
    void setFailBegin(bool fail);
    void setFailAppends(bool fail);

    bool hasEntry(const QString& id) const;
    bool hasAudio(const QString& id) const;
    bool isWriterOpen(const QString& id) const;

private:
    struct Entry {
        DictationRecoveryRecord record;
        std::optional<QByteArray> audio; // absent once deleted
        bool writerOpen = false;
    };

    const Clock& m_clock;
    mutable std::mutex m_lock;
    QHash<QString, Entry> m_entries;
    bool m_failBegin = false;
    bool m_failAppends = false;
};
