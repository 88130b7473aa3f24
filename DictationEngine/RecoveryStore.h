#pragma once

#include "DictationEngine/CursorWakePhrase.h"
#include "DictationEngine/DictationRecoveryRecord.h"
#include "DictationEngine/EngineTypes.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>

// Why a recovery-store operation failed.
class RecoveryStoreError final : public std::exception {
public:
    enum class Kind {
        fileWriteFileExists, // the turn's audio exists already (begin twice) or cannot be created
        fileWriteUnknown, // audio for a turn that has no open writer or record
        fileReadNoSuchFile, // no record for the turn
        fileWriteNoPermission, // refused while a turn is still capturing
        system, // the file system's own error, with its message
    };

    explicit RecoveryStoreError(Kind kind, QString message = {});

    Kind kind() const { return m_kind; }
    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    Kind m_kind;
    QString m_message;
    QByteArray m_utf8;
};

// Where every dictation turn's audio and state is kept until the turn is safely
// delivered, so a failed or interrupted turn can be retried later.
//
// Each operation is atomic under the store's own lock, taken inside the
// microphone's chunk lock by `appendAudio` (lock order: microphone, then store).
// Failures are thrown as `RecoveryStoreError`. A store that writes behind (the disk
// store) reports a failed write by the turn's next `appendAudio` or `closeWriter`.
class RecoveryStore {
public:
    virtual ~RecoveryStore() = default;

    // Opens a turn's entry: empty audio, an open writer and a new record started now.
    // A second begin for the same id fails with `fileWriteFileExists`.
    virtual void begin(const QString& id, DictationMode mode, const std::optional<QString>& appName,
                       const std::optional<QString>& bundleID,
                       const std::optional<CursorWakePhrase>& cursorWakePhrase) = 0;
    // Appends PCM to the turn's audio; called on the microphone thread for live chunks.
    virtual void appendAudio(const QByteArray& chunk, const QString& id) = 0;
    // Flushes and closes the turn's audio and stores its final size; unknown ids do nothing.
    virtual void closeWriter(const QString& id) = 0;
    // Sets the given fields (absent leaves a field unchanged); `complete` true also
    // clears `errorCode`, and a complete record with final text and a closed writer
    // loses its audio.
    virtual void update(const QString& id, const std::optional<QString>& rawText,
                        const std::optional<QString>& finalText, const std::optional<QString>& errorCode,
                        std::optional<bool> complete) = 0;
    // Deletes the turn's entry, but only once it is complete and its writer is closed.
    virtual void remove(const QString& id) = 0;
    // Deletes every entry; refused with `fileWriteNoPermission` while a writer is open.
    virtual void removeAll() = 0;
    // The saved records, newest first, each with the current size of its audio.
    virtual QList<DictationRecoveryRecord> records() = 0;
    // Deletes entries older than `maximumAgeSeconds` at `now`, except the kept ids and
    // turns still capturing; answers how many went. Never fails.
    virtual int purge(double maximumAgeSeconds, const QSet<QString>& keep, const QDateTime& now) = 0;
    // The turn's saved audio from `offset` to its end; absent when there is none.
    virtual std::optional<QByteArray> readAudio(const QString& id, qint64 offset = 0) = 0;
    // One saved record, with the current size of its audio; absent when there is none.
    virtual std::optional<DictationRecoveryRecord> record(const QString& id) = 0;

    // The forms the main thread uses: the disk store answers them from its worker, after
    // every write asked for before, and resumes the caller on the caller's thread. Here
    // they answer at once through the blocking forms.
    virtual QCoro::Task<std::optional<QByteArray>> loadAudio(QString id);
    virtual QCoro::Task<int> purgeLater(double maximumAgeSeconds, QSet<QString> keep, QDateTime now);
};
