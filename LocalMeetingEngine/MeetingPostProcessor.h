#pragma once

#include "LocalMeetingEngine/MeetingDocument.h"
#include "LocalMeetingEngine/MeetingFileSystem.h"
#include "LocalMeetingEngine/MeetingTranscribing.h"
#include "LocalMeetingEngine/PendingRecording.h"
#include "LocalMeetingEngine/RecordingFiles.h"
#include "Platform/CancellationToken.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QUuid>

#include <memory>
#include <optional>
#include <set>

class Clock;
class QThread;
class QThreadPool;

// Turns saved recordings into transcripts on the device. The capture folders under the
// work root are its durable queue; the session folders under the transcripts root receive
// the transcript files. Every step is safe to interrupt: a capture folder goes only after
// its committed transcript (or its parked audio) is in the session folder.
//
// Its state lives on the thread that created it, whose event loop resumes its tasks; the
// files are read and written on its own worker thread, one step at a time.
class MeetingPostProcessor : public std::enable_shared_from_this<MeetingPostProcessor> {
public:
    static constexpr qint64 attemptLimit = 3;
    static constexpr float audibleChunkLevel = 0.0015f;
    static constexpr qsizetype shortestTrackSamples = 4000;

    struct Environment {
        const Clock& clock;
        MeetingFileSystem& files = MeetingFileSystem::standard();
        QTimeZone timeZone = QTimeZone::systemTimeZone(); // the metadata of a fresh document
        // Shared with the on-device transcriber's settings.
        QString speechModelName = QStringLiteral("whisper-large-v3-turbo");
        QString speakerModelRepository = QStringLiteral("speaker-diarization-community-1");
    };

    using ProgressHandler = MeetingTranscribing::TranscriptionProgressHandler;

    static std::shared_ptr<MeetingPostProcessor> create(QString transcriptsRoot, QString workRoot,
                                                        std::shared_ptr<MeetingTranscribing> engine,
                                                        Environment environment);
    ~MeetingPostProcessor();

    // The capture folders waiting for a transcript, oldest first: a readable "Session.json",
    // fewer than three failed attempts, not the session being recorded, not committed.
    QCoro::Task<QStringList> pendingSessions(std::optional<QUuid> excluding);
    // Finishes commits an interruption cut short and removes leftover committed folders.
    QCoro::Task<void> finishInterruptedCommits();
    // The committed document of the pending recording's session folder, if there is one.
    QCoro::Task<std::optional<MeetingDocument>> finishedDocument(PendingRecording pending);
    // Moves parked audio back into a new capture folder (attempts 0) and answers its path;
    // nothing when there is nothing to requeue. Throws MeetingFileError.
    QCoro::Task<std::optional<QString>> requeueRecoveryAudio(QString sessionFolder);
    // One transcription attempt; answers the path of "Transcript.txt". Throws
    // MeetingEngineError(invalidFile) for an unreadable queue entry or a foreign document,
    // (busy) while another attempt works on the folder, CancellationError when `token` is
    // cancelled (nothing counted), otherwise the failing step's error after counting it.
    QCoro::Task<QString> transcribeSession(QString captureFolder, bool keepAudio, ProgressHandler progress,
                                           CancellationToken token = CancellationToken());
    // Removes "Audio" from session folders finished more than `retentionDays` days before `now`.
    QCoro::Task<void> pruneKeptAudio(int retentionDays, QDateTime now);

    // Parks the capture folder's audio in the session folder's "Recovery Audio" and writes
    // the document as parked. A capture folder that cannot be listed is left as it is.
    // Blocking: worker thread only. Throws MeetingFileError or RecordCodingError.
    static void parkInRecoveryAudio(const RecordingFiles& files, const QString& captureFolder, MeetingDocument& document,
                                    const QString& sessionFolder, const QDateTime& now);
    // "This recording could not be transcribed after 3 attempts. ..."
    static QString parkingNote();

    const QString& transcriptsRoot() const { return m_root; }
    const QString& workRoot() const { return m_workRoot; }
    const std::set<QString>& inFlight() const { return m_inFlight; }

private:
    MeetingPostProcessor(QString transcriptsRoot, QString workRoot, std::shared_ptr<MeetingTranscribing> engine,
                         Environment environment);

    struct Attempt;
    QCoro::Task<QString> runAttempt(Attempt& attempt);
    // Steps after the attempt was counted; their failures go to handleFailure.
    QCoro::Task<QString> transcribeCounted(Attempt& attempt);
    // Always throws: the error, after counting it (and parking on the last attempt), or
    // uncounted for a cancellation, a missing model or a session committed meanwhile.
    QCoro::Task<void> handleFailure(Attempt& attempt, std::exception_ptr error);
    // Writes back the count the attempt found, for an attempt that must not count.
    QCoro::Task<void> giveBackCount(const Attempt& attempt);
    MeetingDocument freshDocument(const PendingRecording& pending) const;

    QString m_root;
    QString m_workRoot;
    std::shared_ptr<MeetingTranscribing> m_engine;
    std::set<QString> m_inFlight; // capture folder names an attempt is working on
    Environment m_environment;
    RecordingFiles m_files;
    QThread* m_ownerThread;
    std::unique_ptr<QThreadPool> m_worker;
};
