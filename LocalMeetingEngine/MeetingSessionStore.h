#pragma once

#include "LocalMeetingEngine/MeetingChunk.h"
#include "LocalMeetingEngine/MeetingDocument.h"
#include "LocalMeetingEngine/MeetingFileSystem.h"
#include "LocalMeetingEngine/RecordingAudioTimeline.h"
#include "LocalMeetingEngine/RecordingMetadata.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Clock;
class QThread;
class QThreadPool;

// Keeps the files of one recording current while it is being made, so that it survives a
// crash or a quit at any moment: the session folder (placeholder transcript, document,
// metadata) and the capture folder's "Session.json", which queues it for transcription.
// It never transcribes and never deletes.
//
// Its state lives on the thread that created it (the main thread) and is changed there
// when a call is made; the files are written on the store's own worker thread, one write
// at a time in call order. Each call's task ends when its write is on disk, and throws
// MeetingFileError or RecordCodingError when it is not; the in-memory change stays and
// reaches disk with the next successful write.
class MeetingSessionStore : public std::enable_shared_from_this<MeetingSessionStore> {
public:
    // The chunks of a capture folder as they are on disk, sorted by start. Runs on the
    // store's worker thread. Without one, the store reads the folder with MeetingAudioFiles.
    using ChunkLoader = std::function<std::vector<MeetingChunk>(const QString& captureFolder)>;

    struct Environment {
        const Clock& clock;
        ChunkLoader loadChunks;
        MeetingFileSystem& files = MeetingFileSystem::standard();
        QTimeZone timeZone = QTimeZone::systemTimeZone(); // names the session folder and the metadata's zone
    };

    // Creates the roots and both folders, writes "Session.json" (attempts 0) and the
    // session files with a placeholder transcript. Throws when a folder or file cannot be
    // written; folders made before the failure stay.
    static QCoro::Task<std::shared_ptr<MeetingSessionStore>> create(QUuid sessionID, QDateTime startedAt,
                                                                    QString transcriptsRoot, QString workRoot,
                                                                    std::optional<RecordingMeetingContext> meeting,
                                                                    QString sourceDevice, Environment environment);
    ~MeetingSessionStore();

    // A finished chunk whose audio file and sidecar are already in the capture folder.
    QCoro::Task<void> record(MeetingChunk chunk);
    // A capture gap from `from` to `to` seconds on the recording's timeline.
    QCoro::Task<void> addGapNote(double from, double to);
    // Derives the metadata from every chunk on disk, marks the end of the recording and
    // answers the path of "Transcript.txt". An empty note adds nothing.
    QCoro::Task<QString> finish(bool incomplete, std::optional<QString> note);

    const QUuid& sessionID() const { return m_sessionID; }
    const QString& sessionDirectory() const { return m_sessionDirectory; }
    const QString& captureDirectory() const { return m_captureDirectory; }
    const QString& transcriptPath() const { return m_transcriptPath; }
    const MeetingDocument& document() const { return m_document; }
    const RecordingAudioTimeline& timeline() const { return m_timeline; }

    // "Audio capture gap: 12.3–15.1 seconds. Capture resumed automatically."
    static QString gapNote(double from, double to);

private:
    MeetingSessionStore(QUuid sessionID, QDateTime startedAt, const QString& transcriptsRoot, const QString& workRoot,
                        std::optional<RecordingMeetingContext> meeting, QString sourceDevice, Environment environment);

    // Writes the document as it is now, after every write asked for before.
    QCoro::Task<void> writeSessionFiles();
    // Applies a chunk to the timeline and the metadata; answers whether the metadata changed.
    bool applyChunk(const MeetingChunk& chunk);
    void assertOwnerThread() const;

    QUuid m_sessionID;
    QString m_sessionDirectory;
    QString m_captureDirectory;
    QString m_transcriptPath;
    MeetingDocument m_document;
    RecordingAudioTimeline m_timeline;

    Environment m_environment;
    QThread* m_ownerThread;
    std::unique_ptr<QThreadPool> m_worker;
};
