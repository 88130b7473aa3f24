/*
 * Keeps the live document of one recording session and writes it to disk while the recording runs.
 * create works out the paths and the first document, then makes the folders and writes the
 * pending-recording entry and the first session files before it hands the store out. record and
 * addGapNote change the document and rewrite the session files, and finish reloads the saved
 * chunks, marks the document ended and writes it a last time. State is touched only on the
 * creating thread. Every write goes through one single-thread pool with its own copy of the
 * document.
 */
#include "LocalMeetingEngine/MeetingSessionStore.h"

#include "LocalMeetingEngine/BackgroundWork.h"
#include "LocalMeetingEngine/MeetingAudioFiles.h"
#include "LocalMeetingEngine/MeetingFolders.h"
#include "LocalMeetingEngine/MeetingJson.h"
#include "LocalMeetingEngine/PendingRecording.h"
#include "LocalMeetingEngine/RecordingFiles.h"
#include "Platform/Clock.h"

#include <QFileInfo>
#include <QThread>
#include <QThreadPool>

MeetingSessionStore::MeetingSessionStore(QUuid sessionID, QDateTime startedAt, const QString& transcriptsRoot,
                                         const QString& workRoot, std::optional<RecordingMeetingContext> meeting,
                                         QString sourceDevice, Environment environment)
    : m_sessionID(sessionID)
    , m_environment(std::move(environment))
    , m_ownerThread(QThread::currentThread())
    , m_worker(std::make_unique<QThreadPool>())
{
    // One worker thread: writes reach the disk in the order they were asked for.
    m_worker->setMaxThreadCount(1);

    // The session folder name depends on the start time, the ID and the zone; the capture folder
    // name depends only on the ID.
    m_sessionDirectory = transcriptsRoot + QLatin1Char('/')
        + MeetingFolders::sessionFolderName(startedAt, sessionID, m_environment.timeZone);
    m_captureDirectory = workRoot + QLatin1Char('/') + MeetingFolders::captureFolderName(sessionID);
    m_transcriptPath = m_sessionDirectory + QLatin1Char('/') + MeetingFolders::transcriptTextFile();

    // A zone with no ID is recorded as no zone rather than as an empty name.
    const QByteArray zoneID = m_environment.timeZone.id();
    m_document.version = MeetingDocument::currentVersion;
    m_document.sessionID = sessionID;
    m_document.startedAt = startedAt;
    // The document stays marked incomplete until finish sets the flag it is given.
    m_document.incomplete = true;
    m_document.recording = RecordingMetadata(MeetingJson::uuidText(sessionID), std::move(sourceDevice),
                                             zoneID.isEmpty() ? std::nullopt : std::optional(QString::fromUtf8(zoneID)),
                                             std::move(meeting));
}

MeetingSessionStore::~MeetingSessionStore() = default;

QCoro::Task<std::shared_ptr<MeetingSessionStore>> MeetingSessionStore::create(
    QUuid sessionID, QDateTime startedAt, QString transcriptsRoot, QString workRoot,
    std::optional<RecordingMeetingContext> meeting, QString sourceDevice, Environment environment)
{
    // Owned by a shared_ptr from the start, so that the methods below can call shared_from_this.
    std::shared_ptr<MeetingSessionStore> store(new MeetingSessionStore(sessionID, startedAt, transcriptsRoot, workRoot,
                                                                       std::move(meeting), std::move(sourceDevice),
                                                                       std::move(environment)));
    const PendingRecording pending{sessionID, QFileInfo(store->m_sessionDirectory).fileName(), startedAt, 0};
    const RecordingFiles recordingFiles(store->m_environment.files);
    // The lambda captures copies of the paths and the document, so the worker never reads the
    // store's own members.
    auto writeInitialFiles = [recordingFiles, transcriptsRoot, workRoot, pending, document = store->m_document,
                              sessionDirectory = store->m_sessionDirectory,
                              captureDirectory = store->m_captureDirectory] {
        // The roots are made before the folders inside them.
        recordingFiles.createPrivateDirectory(transcriptsRoot);
        recordingFiles.createPrivateDirectory(workRoot);
        recordingFiles.createPrivateDirectory(sessionDirectory);
        recordingFiles.createPrivateDirectory(captureDirectory);
        recordingFiles.writePendingRecording(pending, captureDirectory);
        recordingFiles.writeSessionFiles(document, sessionDirectory);
    };
    // Named, not a temporary inside the co_await: g++ 12 mishandles temporaries there.
    QCoro::Task<void> written = BackgroundWork::run(store->m_worker.get(), std::move(writeInitialFiles));
    // The store is handed out only once its initial files are written; a failed write ends create
    // with that error, and the store is dropped.
    co_await written;
    co_return store;
}

QCoro::Task<void> MeetingSessionStore::record(MeetingChunk chunk)
{
    // Holds the store alive across the suspension below, even if the caller lets go of its own
    // reference.
    const std::shared_ptr<MeetingSessionStore> self = shared_from_this();
    assertOwnerThread();
    if (!m_document.recording)
        co_return;
    // Each chunk that is taken leads to a rewrite of the session files, in arrival order.
    applyChunk(chunk);
    co_await writeSessionFiles();
}

QCoro::Task<void> MeetingSessionStore::addGapNote(double from, double to)
{
    const std::shared_ptr<MeetingSessionStore> self = shared_from_this();
    assertOwnerThread();
    m_document.notes.append(gapNote(from, to));
    co_await writeSessionFiles();
}

QCoro::Task<QString> MeetingSessionStore::finish(bool incomplete, std::optional<QString> note)
{
    const std::shared_ptr<MeetingSessionStore> self = shared_from_this();
    assertOwnerThread();

    // Without a loader of its own the store reads the capture folder itself.
    ChunkLoader loadChunks = m_environment.loadChunks ? m_environment.loadChunks
                                                      : MeetingAudioFiles::sessionChunkLoader(m_environment.files);
    auto load = [loadChunks = std::move(loadChunks), folder = m_captureDirectory] { return loadChunks(folder); };
    QCoro::Task<std::vector<MeetingChunk>> loaded = BackgroundWork::run(m_worker.get(), std::move(load));
    // On the same single worker, the load runs only after every write queued before it.
    const std::vector<MeetingChunk> chunks = co_await loaded;
    // Chunks recorded before come back unchanged; only a chunk that moves the metadata
    // needs the files rewritten before the final write below.
    for (const MeetingChunk& chunk : chunks) {
        if (m_document.recording && applyChunk(chunk))
            co_await writeSessionFiles();
    }

    // The final state is set after the reloaded chunks, so the last write carries both.
    m_document.incomplete = incomplete;
    m_document.recordingEndedAt = m_environment.clock.now();
    if (note && !note->isEmpty())
        m_document.notes.append(*note);
    co_await writeSessionFiles();
    // A copy: QCoro moves from a non-const lvalue given to co_return.
    co_return QString(m_transcriptPath);
}

QString MeetingSessionStore::gapNote(double from, double to)
{
    // For example, from 12.34 to 15 gives "Audio capture gap: 12.3–15.0 seconds. Capture resumed
    // automatically."
    return QStringLiteral("Audio capture gap: ") + QString::asprintf("%.1f", from) + QStringLiteral("\u2013")
        + QString::asprintf("%.1f", to) + QStringLiteral(" seconds. Capture resumed automatically.");
}

bool MeetingSessionStore::applyChunk(const MeetingChunk& chunk)
{
    // Needs recording metadata; both callers check for it first. The timeline keeps its state
    // across chunks, and the comparison reports only whether this chunk moved the metadata.
    const RecordingMetadata before = *m_document.recording;
    m_timeline.apply(chunk, *m_document.recording);
    return *m_document.recording != before;
}

QCoro::Task<void> MeetingSessionStore::writeSessionFiles()
{
    // The document is copied when the write is asked for, so later changes on the owner thread
    // cannot reach this write.
    auto write = [files = RecordingFiles(m_environment.files), document = m_document, folder = m_sessionDirectory] {
        files.writeSessionFiles(document, folder);
    };
    // Named, not a temporary inside the co_await: g++ 12 mishandles temporaries there.
    QCoro::Task<void> written = BackgroundWork::run(m_worker.get(), std::move(write));
    co_await written;
}

void MeetingSessionStore::assertOwnerThread() const
{
    // Checked only in builds where Q_ASSERT is active.
    Q_ASSERT_X(QThread::currentThread() == m_ownerThread, "MeetingSessionStore",
               "the store's state belongs to the thread that created it");
}
