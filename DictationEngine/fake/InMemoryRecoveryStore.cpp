/*
 * Keeps recovery entries in a hash keyed by turn id, each holding its record, optional audio bytes
 * and whether a writer is open. begin opens a writer with empty audio, appendAudio grows it while
 * the writer is open, closeWriter ends writing, and update merges texts and flags. update drops
 * the audio once the turn is complete, has final text and has no writer. remove, removeAll and
 * purge leave entries with an open writer in place. Every method takes one mutex, so appends from
 * another thread and reads from the test do not overlap.
 */
#include "DictationEngine/fake/InMemoryRecoveryStore.h"

#include "Platform/Clock.h"

#include <algorithm>

InMemoryRecoveryStore::InMemoryRecoveryStore(const Clock& clock)
    : m_clock(clock)
{
}

void InMemoryRecoveryStore::begin(const QString& id, DictationMode mode, const std::optional<QString>& appName,
                                  const std::optional<QString>& bundleID,
                                  const std::optional<CursorWakePhrase>& cursorWakePhrase)
{
    std::lock_guard guard(m_lock);
    if (m_failBegin)
        throw RecoveryStoreError(RecoveryStoreError::Kind::system, QStringLiteral("scripted begin failure"));
    // A second begin for an id whose audio still exists is refused; an entry whose audio was
    // dropped can be begun again, and its old record is replaced.
    if (const auto existing = m_entries.constFind(id); existing != m_entries.constEnd() && existing->audio)
        throw RecoveryStoreError(RecoveryStoreError::Kind::fileWriteFileExists);
    Entry entry;
    entry.record.id = id;
    entry.record.startedAt = m_clock.now();
    entry.record.mode = mode;
    entry.record.appName = appName;
    entry.record.bundleID = bundleID;
    entry.record.cursorWakePhrase = cursorWakePhrase;
    // The audio is set to an empty array, not left absent, so appendAudio can append to it and
    // readAudio returns empty bytes rather than nothing.
    entry.audio = QByteArray();
    entry.writerOpen = true;
    m_entries.insert(id, entry);
}

void InMemoryRecoveryStore::appendAudio(const QByteArray& chunk, const QString& id)
{
    std::lock_guard guard(m_lock);
    auto entry = m_entries.find(id);
    // Appending after closeWriter, or for an unknown id, fails before the scripted failure is
    // checked.
    if (entry == m_entries.end() || !entry->writerOpen)
        throw RecoveryStoreError(RecoveryStoreError::Kind::fileWriteUnknown);
    if (m_failAppends)
        throw RecoveryStoreError(RecoveryStoreError::Kind::system, QStringLiteral("scripted write failure"));
    entry->audio->append(chunk);
    entry->record.audioBytes += chunk.size();
}

void InMemoryRecoveryStore::closeWriter(const QString& id)
{
    std::lock_guard guard(m_lock);
    if (auto entry = m_entries.find(id); entry != m_entries.end())
        entry->writerOpen = false;
}

void InMemoryRecoveryStore::update(const QString& id, const std::optional<QString>& rawText,
                                   const std::optional<QString>& finalText, const std::optional<QString>& errorCode,
                                   std::optional<bool> complete)
{
    std::lock_guard guard(m_lock);
    auto entry = m_entries.find(id);
    if (entry == m_entries.end())
        throw RecoveryStoreError(RecoveryStoreError::Kind::fileReadNoSuchFile);
    DictationRecoveryRecord& record = entry->record;
    if (rawText)
        record.rawText = *rawText;
    if (finalText)
        record.finalText = *finalText;
    if (errorCode)
        record.errorCode = *errorCode;
    // Marking the entry complete clears any stored error code; setting complete to false keeps it.
    if (complete) {
        record.complete = *complete;
        if (*complete)
            record.errorCode.reset();
    }
    // Audio is dropped only when all three conditions hold, so a turn completed before closeWriter
    // keeps its audio until a later update.
    if (record.complete && !record.finalText.isEmpty() && !entry->writerOpen)
        entry->audio.reset();
}

void InMemoryRecoveryStore::remove(const QString& id)
{
    std::lock_guard guard(m_lock);
    const auto entry = m_entries.constFind(id);
    // Incomplete entries and entries still being written are kept, and no error is raised.
    if (entry == m_entries.constEnd() || !entry->record.complete || entry->writerOpen)
        return;
    m_entries.erase(entry);
}

void InMemoryRecoveryStore::removeAll()
{
    std::lock_guard guard(m_lock);
    // Any open writer aborts the whole call before anything is cleared.
    for (const Entry& entry : std::as_const(m_entries)) {
        if (entry.writerOpen)
            throw RecoveryStoreError(RecoveryStoreError::Kind::fileWriteNoPermission);
    }
    m_entries.clear();
}

QList<DictationRecoveryRecord> InMemoryRecoveryStore::records()
{
    std::lock_guard guard(m_lock);
    QList<DictationRecoveryRecord> records;
    for (const Entry& entry : std::as_const(m_entries)) {
        DictationRecoveryRecord record = entry.record;
        // audioBytes is taken from the stored audio, so it reads 0 once the audio has been
        // dropped, whatever the record had counted.
        record.audioBytes = entry.audio ? entry.audio->size() : 0;
        records.append(record);
    }
    // Newest first by start time; entries with equal times keep the hash's iteration order.
    std::stable_sort(records.begin(), records.end(),
                     [](const auto& left, const auto& right) { return left.startedAt > right.startedAt; });
    return records;
}

int InMemoryRecoveryStore::purge(double maximumAgeSeconds, const QSet<QString>& keep, const QDateTime& now)
{
    std::lock_guard guard(m_lock);
    int removed = 0;
    for (auto entry = m_entries.begin(); entry != m_entries.end();) {
        // Age runs in seconds from the start time to now: an entry started 90000 ms before now is
        // 90.0 seconds old, so it is removed under a 60-second maximum unless it is kept or still
        // being written.
        const double age = double(entry->record.startedAt.msecsTo(now)) / 1000.0;
        if (!entry->writerOpen && !keep.contains(entry.key()) && age > maximumAgeSeconds) {
            entry = m_entries.erase(entry);
            ++removed;
        } else {
            ++entry;
        }
    }
    return removed;
}

std::optional<QByteArray> InMemoryRecoveryStore::readAudio(const QString& id, qint64 offset)
{
    std::lock_guard guard(m_lock);
    const auto entry = m_entries.constFind(id);
    if (entry == m_entries.constEnd() || !entry->audio)
        return std::nullopt;
    // The offset is clamped into range: a negative offset reads from the start, and an offset past
    // the end gives empty bytes.
    return entry->audio->mid(std::clamp<qint64>(offset, 0, entry->audio->size()));
}

std::optional<DictationRecoveryRecord> InMemoryRecoveryStore::record(const QString& id)
{
    std::lock_guard guard(m_lock);
    const auto entry = m_entries.constFind(id);
    if (entry == m_entries.constEnd())
        return std::nullopt;
    DictationRecoveryRecord record = entry->record;
    record.audioBytes = entry->audio ? entry->audio->size() : 0;
    return record;
}

void InMemoryRecoveryStore::insertSaved(const DictationRecoveryRecord& record, const QByteArray& audio)
{
    std::lock_guard guard(m_lock);
    Entry entry;
    entry.record = record;
    // writerOpen stays false, so the entry can be removed or purged at once; an existing entry
    // with the same id is replaced.
    entry.audio = audio;
    m_entries.insert(record.id, entry);
}

void InMemoryRecoveryStore::setFailBegin(bool fail)
{
    std::lock_guard guard(m_lock);
    m_failBegin = fail;
}

void InMemoryRecoveryStore::setFailAppends(bool fail)
{
    std::lock_guard guard(m_lock);
    m_failAppends = fail;
}

bool InMemoryRecoveryStore::hasEntry(const QString& id) const
{
    std::lock_guard guard(m_lock);
    return m_entries.contains(id);
}

bool InMemoryRecoveryStore::hasAudio(const QString& id) const
{
    std::lock_guard guard(m_lock);
    const auto entry = m_entries.constFind(id);
    return entry != m_entries.constEnd() && entry->audio.has_value();
}

bool InMemoryRecoveryStore::isWriterOpen(const QString& id) const
{
    std::lock_guard guard(m_lock);
    const auto entry = m_entries.constFind(id);
    return entry != m_entries.constEnd() && entry->writerOpen;
}
