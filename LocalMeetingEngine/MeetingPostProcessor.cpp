/*
 * Turns capture folders under the work root into transcripts in session folders under the
 * transcripts root, with every file step run on a one-thread pool so steps happen one at a time in
 * the order asked for. Each capture folder carries a pending record with an attempt count;
 * transcribeSession marks the folder in flight, runAttempt loads or creates the session document
 * and counts the attempt, and transcribeCounted builds one track per audio source, runs the
 * engine, writes the session files and commits the capture folder. On failure handleFailure either
 * gives the count back or keeps it, parking the audio in the session's recovery folder once
 * attemptLimit is reached. The queue, sweep, requeue and pruning coroutines read and repair this
 * same on-disk state.
 */
#include "LocalMeetingEngine/MeetingPostProcessor.h"

#include "LocalMeetingEngine/BackgroundWork.h"
#include "LocalMeetingEngine/MeetingAudioFiles.h"
#include "LocalMeetingEngine/MeetingEngineError.h"
#include "LocalMeetingEngine/MeetingFileError.h"
#include "LocalMeetingEngine/MeetingFolders.h"
#include "LocalMeetingEngine/MeetingJson.h"
#include "LocalMeetingEngine/MeetingLog.h"
#include "LocalMeetingEngine/MeetingTranscriptBuilder.h"
#include "LocalMeetingEngine/RecordingAudioTimeline.h"
#include "LocalMeetingEngine/SpeechLanguagePolicy.h"
#include "Platform/CancellationError.h"
#include "Platform/Clock.h"

#include <QFileInfo>
#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace {

// Used by pruneKeptAudio to turn retention days into milliseconds.
constexpr qint64 secondsPerDay = 86400;

// Plain concatenation with "/": the folder is expected without a trailing separator.
QString inFolder(const QString& folder, const QString& name)
{
    return folder + QLatin1Char('/') + name;
}

// "Transcript.json" of a session folder, read without side effects: nothing when it is
// missing, unreadable or does not decode.
std::optional<MeetingDocument> readDocument(MeetingFileSystem& files, const QString& sessionFolder)
{
    // Any exception, a decode error included, becomes nothing, so callers treat a broken
    // transcript like a missing one; reads stop at maxTranscriptBytes.
    try {
        const std::optional<QByteArray> bytes = files.readFile(inFolder(sessionFolder, MeetingFolders::transcriptJsonFile()), MeetingFileSystem::maxTranscriptBytes);
        if (!bytes)
            return std::nullopt;
        return MeetingDocument::fromFile(*bytes);
    } catch (...) {
        return std::nullopt;
    }
}

// Counts as committed only when the document decodes, carries the pending record's session ID and
// passes isTranscriptCommitted; another session's document in the same folder does not count.
std::optional<MeetingDocument> committedDocument(MeetingFileSystem& files, const QString& root,
                                                 const PendingRecording& pending)
{
    std::optional<MeetingDocument> document = readDocument(files, inFolder(root, pending.sessionFolder));
    if (!document || document->sessionID != pending.sessionID || !RecordingFiles::isTranscriptCommitted(*document))
        return std::nullopt;
    return document;
}

QStringList listOrNothing(MeetingFileSystem& files, const QString& folder)
{
    // Only MeetingFileError is swallowed; callers treat an unlistable folder as empty, which is
    // why the steps that must not lose audio list folders directly instead.
    try {
        return files.listFolder(folder);
    } catch (const MeetingFileError&) {
        return {};
    }
}

bool hasSuffix(const QString& name, const char* suffix)
{
    // Compares the text after the last dot, case-sensitively: "a.caf" matches "caf", while "a.CAF"
    // and "a.caf.tmp" do not.
    return QFileInfo(name).suffix() == QLatin1String(suffix);
}

QString describe(std::exception_ptr error)
{
    // Rethrows only to inspect the type; the engine and file error types are tried before the
    // general std::exception handler.
    try {
        std::rethrow_exception(error);
    } catch (const MeetingEngineError& failure) {
        return failure.description();
    } catch (const MeetingFileError& failure) {
        return failure.message();
    } catch (const std::exception& failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

bool isModelMissing(std::exception_ptr error)
{
    try {
        // Only a MeetingEngineError of kind modelMissing answers true; any other type or kind is
        // false.
        std::rethrow_exception(error);
    } catch (const MeetingEngineError& failure) {
        return failure.kind() == MeetingEngineError::Kind::modelMissing;
    } catch (...) {
        return false;
    }
}

} // namespace

// The state of one transcription attempt, held in transcribeSession's frame and passed by
// reference to runAttempt, transcribeCounted and handleFailure.
struct MeetingPostProcessor::Attempt {
    QString captureFolder;
    QString name; // the capture folder's last path component
    bool keepAudio = false;
    ProgressHandler progress;
    CancellationToken token;
    PendingRecording pending; // as found on disk
    // The pending record with attempts one higher, written to disk before any work that could fail
    // or crash.
    PendingRecording counted; // with this attempt counted
    // Whether `counted` reached disk: giveBackCount only restores the found count when it did, and
    // handleFailure retries the write when it did not.
    bool countWritten = false;
    QString sessionFolder;
    MeetingDocument document;
};

MeetingPostProcessor::MeetingPostProcessor(QString transcriptsRoot, QString workRoot,
                                           std::shared_ptr<MeetingTranscribing> engine, Environment environment)
    : m_root(std::move(transcriptsRoot))
    , m_workRoot(std::move(workRoot))
    , m_engine(std::move(engine))
    , m_environment(std::move(environment))
    , m_files(m_environment.files)
    , m_ownerThread(QThread::currentThread())
    , m_worker(std::make_unique<QThreadPool>())
{
    // One worker thread: file steps run one at a time, in the order asked for.
    m_worker->setMaxThreadCount(1);
}

MeetingPostProcessor::~MeetingPostProcessor() = default;

std::shared_ptr<MeetingPostProcessor> MeetingPostProcessor::create(QString transcriptsRoot, QString workRoot,
                                                                   std::shared_ptr<MeetingTranscribing> engine,
                                                                   Environment environment)
{
    // Held in a shared_ptr because every coroutine takes shared_from_this() into `self`, keeping
    // the processor alive while it is suspended on the worker.
    return std::shared_ptr<MeetingPostProcessor>(
        new MeetingPostProcessor(std::move(transcriptsRoot), std::move(workRoot), std::move(engine), std::move(environment)));
}

QString MeetingPostProcessor::parkingNote()
{
    // The number in the note is attemptLimit's value, so the text matches the limit that parked
    // the recording.
    return QStringLiteral("This recording could not be transcribed after ") + QString::number(attemptLimit)
        + QStringLiteral(" attempts. Its audio is kept in Recovery Audio.");
}

// Used when a session folder has no usable transcript: current version, the pending record's ID
// and start, marked incomplete, with recording metadata keyed by the session UUID text and a time
// zone only when the environment's zone ID is not empty.
MeetingDocument MeetingPostProcessor::freshDocument(const PendingRecording& pending) const
{
    MeetingDocument document;
    document.version = MeetingDocument::currentVersion;
    document.sessionID = pending.sessionID;
    document.startedAt = pending.startedAt;
    document.incomplete = true;
    const QByteArray zoneID = m_environment.timeZone.id();
    document.recording = RecordingMetadata(MeetingJson::uuidText(pending.sessionID),
                                           RecordingMetadata::sourceDeviceComputer(),
                                           zoneID.isEmpty() ? std::nullopt : std::optional(QString::fromUtf8(zoneID)),
                                           std::nullopt);
    return document;
}

// MARK: - The queue

QCoro::Task<QStringList> MeetingPostProcessor::pendingSessions(std::optional<QUuid> excluding)
{
    // Keeps the processor alive until the background listing has been awaited.
    const std::shared_ptr<MeetingPostProcessor> self = shared_from_this();
    // The lambda captures copies of the file helpers and root paths, so the worker thread reads no
    // member of the processor.
    auto list = [files = m_files, root = m_root, workRoot = m_workRoot, excluding] {
        struct Entry {
            QString path;
            QDateTime startedAt;
        };
        std::vector<Entry> entries;
        for (const QString& name : listOrNothing(files.fileSystem(), workRoot)) {
            const QString path = inFolder(workRoot, name);
            const std::optional<PendingRecording> pending = files.readPendingRecording(path);
            // Skipped: folders without a readable pending record, the excluded session, and
            // records at or over attemptLimit, which are parked or were left behind by an
            // incomplete parking.
            if (!pending || (excluding && *excluding == pending->sessionID) || pending->attempts >= attemptLimit)
                continue;
            if (committedDocument(files.fileSystem(), root, *pending))
                continue; // only its commit needs finishing
            entries.push_back({path, pending->startedAt});
        }
        // Oldest recording first; a stable sort keeps equal start times in listing order.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry& a, const Entry& b) { return a.startedAt < b.startedAt; });
        QStringList paths;
        for (const Entry& entry : entries)
            paths.append(entry.path);
        return paths;
    };
    QCoro::Task<QStringList> listed = BackgroundWork::run(m_worker.get(), std::move(list));
    co_return co_await listed;
}

QCoro::Task<void> MeetingPostProcessor::finishInterruptedCommits()
{
    const std::shared_ptr<MeetingPostProcessor> self = shared_from_this();
    // `inFlight` is a copy taken when the sweep is built; an attempt started after that is not
    // seen by it.
    auto sweep = [files = m_files, root = m_root, workRoot = m_workRoot, inFlight = m_inFlight] {
        MeetingFileSystem& fileSystem = files.fileSystem();
        const QString suffix = MeetingFolders::committedSuffix();
        for (const QString& name : listOrNothing(fileSystem, workRoot)) {
            const QString path = inFolder(workRoot, name);
            // A folder named as a 36-character UUID followed by the committed suffix is what a
            // commit leaves behind and is deleted; any other name with that suffix falls through
            // to the checks below.
            if (name.endsWith(suffix)) {
                const QString stem = name.chopped(suffix.size());
                if (stem.size() == 36 && !QUuid::fromString(stem).isNull()) {
                    try {
                        fileSystem.removeRecursively(path);
                    } catch (const MeetingFileError&) {
                        // tried again by the next sweep
                    }
                    continue;
                }
            }
            // A running attempt's folder is left to that attempt.
            if (inFlight.count(name) > 0)
                continue;
            const std::optional<PendingRecording> pending = files.readPendingRecording(path);
            if (!pending)
                continue;
            // Only a capture folder whose session already holds a committed transcript is finished
            // here, with the same two steps as runAttempt's early branch: write the text, then
            // commit the folder.
            const std::optional<MeetingDocument> document = committedDocument(fileSystem, root, *pending);
            if (!document)
                continue;
            try {
                files.writeFinalTranscriptText(*document, inFolder(root, pending->sessionFolder));
            } catch (...) {
                // The capture folder stays uncommitted, so the next sweep tries it again.
                MeetingLog::meetings().error(QStringLiteral("meeting_committed_text_recovery_failed"));
                continue;
            }
            files.commitCaptureFolder(path);
        }
    };
    QCoro::Task<void> swept = BackgroundWork::run(m_worker.get(), std::move(sweep));
    co_await swept;
}

QCoro::Task<std::optional<MeetingDocument>> MeetingPostProcessor::finishedDocument(PendingRecording pending)
{
    const std::shared_ptr<MeetingPostProcessor> self = shared_from_this();
    // Also used by handleFailure to learn whether the session was committed while the attempt ran.
    auto read = [files = m_files, root = m_root, pending] { return committedDocument(files.fileSystem(), root, pending); };
    QCoro::Task<std::optional<MeetingDocument>> reading = BackgroundWork::run(m_worker.get(), std::move(read));
    co_return co_await reading;
}

// MARK: - Parking and requeueing

void MeetingPostProcessor::parkInRecoveryAudio(const RecordingFiles& files, const QString& captureFolder,
                                               MeetingDocument& document, const QString& sessionFolder,
                                               const QDateTime& now)
{
    // Runs on the worker thread from handleFailure. Audio is moved, counted and recorded in the
    // session files before the capture folder is removed, so a failure in an earlier step leaves
    // the capture folder in place.
    MeetingFileSystem& fileSystem = files.fileSystem();
    const QString recovery = inFolder(sessionFolder, MeetingFolders::recoveryAudioFolder());
    files.createPrivateDirectory(recovery);

    // A folder that cannot be listed might still hold audio: throw, so it is never removed.
    const QStringList entries = fileSystem.listFolder(captureFolder);
    // The session file stays behind and goes with the capture folder; a name already present in
    // the recovery folder is not renamed again.
    for (const QString& name : entries) {
        if (name == MeetingFolders::sessionFile())
            continue;
        const QString destination = inFolder(recovery, name);
        if (!fileSystem.exists(destination))
            fileSystem.rename(inFolder(captureFolder, name), destination);
    }

    // Counts every ".caf" in the recovery folder, including any moved there by an earlier parking.
    qint64 parked = 0;
    for (const QString& name : fileSystem.listFolder(recovery)) {
        if (hasSuffix(name, "caf"))
            ++parked;
    }
    document.recoveredChunkCount = parked;
    document.incomplete = true;
    document.finishedAt = now;
    document.notes.append(parkingNote());
    // A throw here leaves the capture folder in place, because its removal comes after.
    files.writeSessionFiles(document, sessionFolder);

    try {
        // Written after the attempt count, so a folder that cannot be removed still has attempts
        // at the limit and pendingSessions skips it.
        fileSystem.removeRecursively(captureFolder);
    } catch (const MeetingFileError&) {
        // Left with attempts at the limit: no longer queued.
    }
}

// Moves parked audio back into a capture folder under the work root with an attempt count of zero,
// so the queue picks the session up again; returns that folder's path, or nothing when nothing was
// requeued.
QCoro::Task<std::optional<QString>> MeetingPostProcessor::requeueRecoveryAudio(QString sessionFolder)
{
    const std::shared_ptr<MeetingPostProcessor> self = shared_from_this();
    auto requeue = [files = m_files, workRoot = m_workRoot, sessionFolder]() -> std::optional<QString> {
        MeetingFileSystem& fileSystem = files.fileSystem();
        const QString recovery = inFolder(sessionFolder, MeetingFolders::recoveryAudioFolder());
        const QString folderName = QFileInfo(sessionFolder).fileName();
        // "Session.json" names its session folder; another name would never be read back.
        if (!MeetingFolders::isSessionFolderName(folderName) || !fileSystem.exists(recovery))
            return std::nullopt;
        // An unreadable document or a committed transcript leaves everything as it is.
        std::optional<MeetingDocument> document = readDocument(fileSystem, sessionFolder);
        if (!document || RecordingFiles::isTranscriptCommitted(*document))
            return std::nullopt;
        // Only ".caf" and ".json" entries move; anything else stays in the recovery folder until
        // it is removed at the end.
        QStringList audio;
        for (const QString& name : listOrNothing(fileSystem, recovery)) {
            if (hasSuffix(name, "caf") || hasSuffix(name, "json"))
                audio.append(name);
        }
        // No audio to transcribe: nothing is created or changed.
        if (audio.isEmpty())
            return std::nullopt;

        // The capture folder is named from the document's session ID, so the same session always
        // maps to the same folder.
        const QString captureFolder = inFolder(workRoot, MeetingFolders::captureFolderName(document->sessionID));
        files.createPrivateDirectory(captureFolder);
        for (const QString& name : audio) {
            const QString destination = inFolder(captureFolder, name);
            // A file already in the capture folder is kept and its recovery copy is left where it
            // is.
            if (!fileSystem.exists(destination))
                fileSystem.rename(inFolder(recovery, name), destination);
        }
        // The pending record names the session folder and starts again at zero attempts.
        files.writePendingRecording(PendingRecording{document->sessionID, folderName, document->startedAt, 0},
                                    captureFolder);
        // With finishedAt cleared, pruneKeptAudio skips the session and transcribeCounted does not
        // treat an empty chunk list as already finished.
        document->finishedAt.reset();
        document->recoveredChunkCount = 0;
        files.writeSessionFiles(*document, sessionFolder);
        // A failed removal is ignored; a leftover recovery folder with no ".caf" or ".json"
        // entries is declined by a later call.
        try {
            fileSystem.removeRecursively(recovery);
        } catch (const MeetingFileError&) {
        }
        MeetingLog::meetings().notice(QStringLiteral("meeting_recovery_requeued"),
                                      {{QStringLiteral("session"), MeetingJson::uuidText(document->sessionID)}});
        return captureFolder;
    };
    QCoro::Task<std::optional<QString>> requeued = BackgroundWork::run(m_worker.get(), std::move(requeue));
    co_return co_await requeued;
}

// MARK: - Retention

QCoro::Task<void> MeetingPostProcessor::pruneKeptAudio(int retentionDays, QDateTime now)
{
    const std::shared_ptr<MeetingPostProcessor> self = shared_from_this();
    auto prune = [files = m_files, root = m_root, retentionDays, now] {
        MeetingFileSystem& fileSystem = files.fileSystem();
        // Converted to qint64 before multiplying so large day counts do not overflow int: 30 days
        // give 30 × 86,400 × 1,000 = 2,592,000,000 ms.
        const qint64 retentionMs = qint64(retentionDays) * secondsPerDay * 1000;
        for (const QString& name : listOrNothing(fileSystem, root)) {
            const QString folder = inFolder(root, name);
            std::optional<MeetingDocument> document = readDocument(fileSystem, folder);
            // Sessions without finishedAt, unfinished or requeued, never lose their kept audio.
            if (!document || !document->finishedAt)
                continue;
            const QString audio = inFolder(folder, MeetingFolders::keptAudioFolder());
            // Audio is removed only when it is strictly older than the retention period; exactly
            // at the limit it stays.
            if (document->finishedAt->msecsTo(now) <= retentionMs || !fileSystem.exists(audio))
                continue;
            try {
                fileSystem.removeRecursively(audio);
            } catch (const MeetingFileError&) {
            }
            // Audio that partly survived the removal keeps the document's audioFiles entry.
            if (fileSystem.exists(audio))
                continue; // keeps its audioFiles entry
            // A failed write leaves the entry in place; later calls skip the folder because the
            // audio no longer exists.
            document->audioFiles.reset();
            try {
                files.writePrivateFile(document->fileBytes(), inFolder(folder, MeetingFolders::transcriptJsonFile()));
            } catch (...) {
            }
        }
    };
    QCoro::Task<void> pruned = BackgroundWork::run(m_worker.get(), std::move(prune));
    co_await pruned;
}

// MARK: - One attempt

QCoro::Task<QString> MeetingPostProcessor::transcribeSession(QString captureFolder, bool keepAudio,
                                                             ProgressHandler progress, CancellationToken token)
{
    const std::shared_ptr<MeetingPostProcessor> self = shared_from_this();
    // The Attempt lives in this frame; the coroutines below take it by reference, which holds
    // because each is awaited before this frame ends.
    Attempt attempt;
    attempt.captureFolder = captureFolder;
    attempt.name = QFileInfo(captureFolder).fileName();
    attempt.keepAudio = keepAudio;
    attempt.progress = std::move(progress);
    attempt.token = token;

    auto readPending = [files = m_files, captureFolder] { return files.readPendingRecording(captureFolder); };
    QCoro::Task<std::optional<PendingRecording>> reading = BackgroundWork::run(m_worker.get(), std::move(readPending));
    const std::optional<PendingRecording> pending = co_await reading;
    // A folder without a readable pending record is rejected before it is marked in flight, so
    // there is nothing to release.
    if (!pending)
        throw MeetingEngineError(MeetingEngineError::Kind::invalidFile);
    attempt.pending = *pending;

    // A second attempt on the same capture folder name while one runs fails as busy.
    if (!m_inFlight.insert(attempt.name).second)
        throw MeetingEngineError(MeetingEngineError::Kind::busy);
    // The name leaves `inFlight` however the attempt ends, also when its task is dropped.
    struct Release {
        std::set<QString>& inFlight;
        QString name;
        ~Release() { inFlight.erase(name); }
    } release{m_inFlight, attempt.name};

    QCoro::Task<QString> running = runAttempt(attempt);
    const QString transcript = co_await running;
    co_return transcript;
}

QCoro::Task<QString> MeetingPostProcessor::runAttempt(Attempt& attempt)
{
    // The session folder comes from the pending record's folder name under the transcripts root.
    attempt.sessionFolder = inFolder(m_root, attempt.pending.sessionFolder);
    auto prepare = [files = m_files, folder = attempt.sessionFolder] {
        files.createPrivateDirectory(folder);
        return files.loadDocument(folder);
    };
    QCoro::Task<RecordingFiles::LoadedDocument> preparing = BackgroundWork::run(m_worker.get(), std::move(prepare));
    RecordingFiles::LoadedDocument loaded = co_await preparing;
    switch (loaded.status) {
    case RecordingFiles::LoadedDocument::Status::loaded:
        attempt.document = std::move(*loaded.document);
        break;
    case RecordingFiles::LoadedDocument::Status::missing:
    case RecordingFiles::LoadedDocument::Status::keptAside:
        // No document, or one kept aside, starts over from the pending record.
        attempt.document = freshDocument(attempt.pending);
        break;
    case RecordingFiles::LoadedDocument::Status::unreadable:
        // Never replaced by a fresh document: it may hold notes and a calendar match.
        throw MeetingFileError(loaded.error);
    }
    // Guards against a session folder that holds another session's document.
    if (attempt.document.sessionID != attempt.pending.sessionID)
        throw MeetingEngineError(MeetingEngineError::Kind::invalidFile);

    // Returns the transcript path without counting an attempt or transcribing again.
    if (RecordingFiles::isTranscriptCommitted(attempt.document)) {
        // A previous attempt finished but its commit was cut short.
        auto finishCommit = [files = m_files, document = attempt.document, sessionFolder = attempt.sessionFolder,
                             captureFolder = attempt.captureFolder] {
            files.writeFinalTranscriptText(document, sessionFolder);
            files.commitCaptureFolder(captureFolder);
        };
        QCoro::Task<void> finishing = BackgroundWork::run(m_worker.get(), std::move(finishCommit));
        co_await finishing;
        co_return inFolder(attempt.sessionFolder, MeetingFolders::transcriptTextFile());
    }

    // Counted before anything runs that could take the process down, so a recording that
    // crashes every attempt is still parked after the last one; given back when it must not count.
    attempt.counted = attempt.pending;
    attempt.counted.attempts += 1;
    auto count = [files = m_files, counted = attempt.counted, folder = attempt.captureFolder] {
        files.writePendingRecording(counted, folder);
    };
    QCoro::Task<void> counting = BackgroundWork::run(m_worker.get(), std::move(count));
    // A failed count write is only logged: the attempt goes on uncounted and handleFailure tries
    // the write again if the attempt fails.
    try {
        co_await counting;
        attempt.countWritten = true;
    } catch (...) {
        MeetingLog::meetings().error(QStringLiteral("meeting_attempt_count_write_failed"),
                                     {{QStringLiteral("session"), MeetingJson::uuidText(attempt.pending.sessionID)}});
    }

    // The error is kept outside the handler because co_await is not allowed inside a catch block.
    std::exception_ptr failure;
    try {
        QCoro::Task<QString> transcribing = transcribeCounted(attempt);
        const QString transcript = co_await transcribing;
        co_return transcript;
    } catch (...) {
        failure = std::current_exception();
    }
    QCoro::Task<void> handling = handleFailure(attempt, failure);
    co_await handling;
    std::rethrow_exception(failure); // not reached: handleFailure always throws
}

QCoro::Task<QString> MeetingPostProcessor::transcribeCounted(Attempt& attempt)
{
    const QString sessionText = MeetingJson::uuidText(attempt.pending.sessionID);
    const QString transcriptPath = inFolder(attempt.sessionFolder, MeetingFolders::transcriptTextFile());
    const MeetingAudioFiles audioFiles(m_environment.files);
    MeetingDocument& document = attempt.document;

    // Throws when the folder cannot be listed: a failed listing never passes for an empty folder.
    auto load = [audioFiles, folder = attempt.captureFolder] { return audioFiles.loadSessionChunks(folder); };
    // The chunks are loaded on the worker thread; an unlistable folder throws rather than reading
    // as empty.
    QCoro::Task<std::vector<MeetingChunk>> loading = BackgroundWork::run(m_worker.get(), std::move(load));
    const std::vector<MeetingChunk> chunks = co_await loading;

    // A finished session with no chunks left means only the capture folder remains from an earlier
    // run: it is removed, failures ignored, and the existing transcript path is returned with
    // nothing rewritten.
    if (document.finishedAt && chunks.empty()) {
        auto remove = [files = m_files, folder = attempt.captureFolder] {
            try {
                files.fileSystem().removeRecursively(folder);
            } catch (const MeetingFileError&) {
            }
        };
        QCoro::Task<void> removing = BackgroundWork::run(m_worker.get(), std::move(remove));
        co_await removing;
        co_return transcriptPath;
    }

    if (!document.recordingEndedAt && !chunks.empty()) {
        // Never finished (the program quit while recording): derive the times from the chunks.
        RecordingMetadata metadata = document.recording ? *document.recording : *freshDocument(attempt.pending).recording;
        RecordingAudioTimeline timeline;
        for (const MeetingChunk& chunk : chunks)
            timeline.apply(chunk, metadata);
        document.recording = metadata;
    }

    const double startUptime = m_environment.clock.uptime();
    MeetingLog::meetings().notice(QStringLiteral("meeting_transcribe_start"),
                                  {{QStringLiteral("session"), sessionText},
                                   {QStringLiteral("chunks"), qint64(chunks.size())},
                                   {QStringLiteral("attempt"), attempt.pending.attempts + 1}});

    std::vector<MeetingSourceTrack> tracks;
    double totalSeconds = 0;
    int unreadable = 0;
    // Microphone first, then system, so tracks and their sources keep that order throughout.
    for (MeetingAudioSource source : {MeetingAudioSource::microphone, MeetingAudioSource::system}) {
        const bool present = std::any_of(chunks.begin(), chunks.end(),
                                         [source](const MeetingChunk& chunk) { return chunk.source == source; });
        if (!present)
            continue;
        // Cancellation is checked before each track is built.
        attempt.token.throwIfCancelled();
        auto build = [audioFiles, chunks, source] { return audioFiles.buildSourceTrack(chunks, source); };
        QCoro::Task<MeetingAudioFiles::SourceTrack> building = BackgroundWork::run(m_worker.get(), std::move(build));
        MeetingAudioFiles::SourceTrack track = co_await building;
        unreadable += track.unreadableChunks;
        // totalSeconds is the longest track: tracks of 30 and 45 seconds give 45.
        totalSeconds = std::max(totalSeconds, double(track.samples.size()) / MeetingAudioFiles::sampleRate);
        const bool audible = std::any_of(chunks.begin(), chunks.end(), [source](const MeetingChunk& chunk) {
            return chunk.source == source && chunk.rms >= audibleChunkLevel;
        });
        // A source is transcribed only when some chunk reaches audibleChunkLevel and its track has
        // at least shortestTrackSamples; a dropped source still counts toward totalSeconds and
        // unreadable.
        if (audible && qsizetype(track.samples.size()) >= shortestTrackSamples)
            tracks.push_back({source, std::move(track.samples)});
    }

    if (attempt.progress)
        attempt.progress(MeetingTranscriptionProgress(0, 0, totalSeconds, std::nullopt));
    // The engines are loaded even when no track will be transcribed.
    QCoro::Task<void> loadingEngines = m_engine->loadEngines();
    co_await loadingEngines;

    std::vector<MeetingTranscriptBuilder::Line> microphoneLines;
    std::vector<MeetingTranscriptBuilder::Line> systemLines;
    QStringList languages;
    qint64 speakerTotal = 0;
    QStringList keptFiles;
    std::vector<MeetingSegment> segments;
    if (!tracks.empty()) {
        // The transcriber takes its own copy only when the tracks are still needed for export.
        std::vector<MeetingSourceTrack> given;
        // With keepAudio the engine gets a copy so tracks[index].samples can still be exported
        // below; otherwise the tracks are moved out and not read again.
        if (attempt.keepAudio)
            given = tracks;
        else
            given = std::move(tracks);
        // Sources are noted before the move so each index matches both the recognition lookup and
        // the export.
        std::vector<MeetingAudioSource> sources;
        for (const MeetingSourceTrack& track : given)
            sources.push_back(track.source);
        QCoro::Task<std::map<MeetingAudioSource, MeetingRecognition>> transcribing =
            m_engine->transcribe(std::move(given), totalSeconds, attempt.progress, attempt.token);
        const std::map<MeetingAudioSource, MeetingRecognition> recognition = co_await transcribing;

        for (size_t index = 0; index < sources.size(); ++index) {
            const MeetingAudioSource source = sources[index];
            // A source with no result adds no lines, but its audio is still exported when
            // keepAudio is set.
            const auto found = recognition.find(source);
            if (found != recognition.end()) {
                auto& lines = source == MeetingAudioSource::microphone ? microphoneLines : systemLines;
                lines = MeetingTranscriptBuilder::assignSpeakers(found->second.lines, found->second.turns, source);
                languages += found->second.languages;
                std::set<qint64> speakers;
                for (const SpeakerTurn& turn : found->second.turns)
                    speakers.insert(turn.speaker);
                // Distinct speaker IDs summed over sources, e.g. 2 on the microphone and 3 on
                // system audio give 5; it only decides whether the speaker model is named, while
                // speakerCount comes from segment labels.
                speakerTotal += qint64(speakers.size());
            }
            if (attempt.keepAudio) {
                const QString fileName = rawValue(source) + QStringLiteral(".m4a");
                // Each source's samples are moved into its export, and every export is awaited
                // before the next source.
                auto exportAudio = [files = m_files, audioFiles, samples = std::move(tracks[index].samples),
                                    folder = inFolder(attempt.sessionFolder, MeetingFolders::keptAudioFolder()),
                                    fileName] {
                    files.createPrivateDirectory(folder);
                    audioFiles.exportCompressedAudio(samples, inFolder(folder, fileName));
                };
                QCoro::Task<void> exporting = BackgroundWork::run(m_worker.get(), std::move(exportAudio));
                co_await exporting;
                keptFiles.append(fileName);
            }
        }
        attempt.token.throwIfCancelled();
        segments = MeetingTranscriptBuilder::segments(microphoneLines, systemLines);
    } else {
        if (attempt.progress)
            attempt.progress(MeetingTranscriptionProgress(1, totalSeconds, totalSeconds, 0.0));
        attempt.token.throwIfCancelled();
        // With no tracks the segments are built from empty line lists.
        segments = MeetingTranscriptBuilder::segments({}, {});
    }

    document.segments = segments;
    // speakerCount counts distinct labels among the segments.
    std::set<QString> labels;
    for (const MeetingSegment& segment : segments) {
        if (segment.speaker)
            labels.insert(*segment.speaker);
    }
    MeetingTranscriptionInfo info;
    info.speechModel = m_environment.speechModelName;
    if (speakerTotal > 0)
        info.speakerModel = m_environment.speakerModelRepository
            + QStringLiteral(" (pyannote segmentation + embedding, VBx clustering)");
    info.languages = SpeechLanguagePolicy::normalizedLanguageCodes(languages, SpeechLanguagePolicy::allowedLanguages());
    info.audioSeconds = totalSeconds;
    // Clamped at zero so the duration is never negative.
    info.processingSeconds = std::max(0.0, m_environment.clock.uptime() - startUptime);
    info.speakerCount = qint64(labels.size());
    document.transcription = info;
    document.model = m_environment.speechModelName;
    document.finishedAt = m_environment.clock.now();
    document.recoveredChunkCount = 0;
    // With nothing kept, audioFiles is cleared, dropping any entry from an earlier run.
    document.audioFiles = keptFiles.isEmpty() ? std::nullopt : std::optional(keptFiles);
    // Without a recorded end, the document is marked incomplete and given a note.
    if (!document.recordingEndedAt) {
        document.incomplete = true;
        document.notes.append(QStringLiteral("Pelmor Roduv closed before this recording was stopped. Everything "
                                             "captured up to that moment was transcribed."));
    }
    // The note gives the count, e.g. "2 audio file(s) could not be read…".
    if (unreadable > 0) {
        document.incomplete = true;
        document.notes.append(QString::number(unreadable)
                              + QStringLiteral(" audio file(s) could not be read and are missing from this transcript."));
    }

    // The session files are written before the capture folder is committed; an interruption
    // between the two leaves a committed transcript that the sweep or runAttempt's early branch
    // finishes.
    auto write = [files = m_files, document, folder = attempt.sessionFolder] { files.writeSessionFiles(document, folder); };
    QCoro::Task<void> writing = BackgroundWork::run(m_worker.get(), std::move(write));
    co_await writing;

    auto commit = [files = m_files, folder = attempt.captureFolder] { files.commitCaptureFolder(folder); };
    QCoro::Task<void> committing = BackgroundWork::run(m_worker.get(), std::move(commit));
    co_await committing;

    MeetingLog::meetings().notice(QStringLiteral("meeting_transcribe_done"),
                                  {{QStringLiteral("session"), sessionText},
                                   {QStringLiteral("audio_s"), totalSeconds},
                                   {QStringLiteral("segments"), qint64(segments.size())}});
    co_return transcriptPath;
}

QCoro::Task<void> MeetingPostProcessor::giveBackCount(const Attempt& attempt)
{
    // Nothing was written, so there is nothing to restore.
    if (!attempt.countWritten)
        co_return;
    auto restore = [files = m_files, pending = attempt.pending, folder = attempt.captureFolder] {
        // Writes back the record as it was found, with its original attempt count.
        files.writePendingRecording(pending, folder);
    };
    QCoro::Task<void> restoring = BackgroundWork::run(m_worker.get(), std::move(restore));
    try {
        co_await restoring;
    } catch (...) {
        // A failed restore is only logged; the attempt then stays counted.
        MeetingLog::meetings().error(QStringLiteral("meeting_attempt_count_restore_failed"),
                                     {{QStringLiteral("session"), MeetingJson::uuidText(attempt.pending.sessionID)}});
    }
}

QCoro::Task<void> MeetingPostProcessor::handleFailure(Attempt& attempt, std::exception_ptr error)
{
    const QString sessionText = MeetingJson::uuidText(attempt.pending.sessionID);

    // Checked first: a session committed meanwhile must not be counted against or parked.
    QCoro::Task<std::optional<MeetingDocument>> checking = finishedDocument(attempt.pending);
    const std::optional<MeetingDocument> committed = co_await checking;
    if (committed) {
        // Another path committed this session meanwhile.
        QCoro::Task<void> restoring = giveBackCount(attempt);
        co_await restoring;
        std::rethrow_exception(error);
    }

    // Either the error itself or the token marks cancellation; the count is given back and a fresh
    // CancellationError replaces the original error.
    if (isCancellation(error) || attempt.token.isCancelled()) {
        QCoro::Task<void> restoring = giveBackCount(attempt);
        co_await restoring;
        MeetingLog::meetings().notice(QStringLiteral("meeting_transcribe_cancelled"),
                                      {{QStringLiteral("session"), sessionText}, {QStringLiteral("preserved"), true}});
        throw CancellationError();
    }

    if (isModelMissing(error)) {
        // Waits for the speech model; not the recording's fault.
        QCoro::Task<void> restoring = giveBackCount(attempt);
        co_await restoring;
        std::rethrow_exception(error);
    }

    MeetingLog::meetings().error(QStringLiteral("meeting_transcribe_failed"),
                                 {{QStringLiteral("session"), sessionText},
                                  {QStringLiteral("attempt"), attempt.counted.attempts},
                                  {QStringLiteral("err"), describe(error)}});
    // Parks once the counted attempts reach the limit: were attemptLimit 3, a record found with 2
    // attempts counts 3 and is parked.
    const bool park = attempt.counted.attempts >= attemptLimit;
    // Takes its own copy of the Attempt; the lambda is mutable because parking changes that copy's
    // document.
    auto record = [files = m_files, attempt, park, now = m_environment.clock.now()]() mutable {
        // Retries a count write that failed earlier, so a recording that fails every attempt still
        // reaches the limit.
        if (!attempt.countWritten) {
            try {
                files.writePendingRecording(attempt.counted, attempt.captureFolder);
            } catch (...) {
            }
        }
        if (!park)
            return;
        MeetingLog::meetings().error(QStringLiteral("meeting_transcribe_parked"),
                                     {{QStringLiteral("session"), MeetingJson::uuidText(attempt.pending.sessionID)}});
        try {
            // A parking failure is only logged; the original error is rethrown below either way.
            parkInRecoveryAudio(files, attempt.captureFolder, attempt.document, attempt.sessionFolder, now);
        } catch (...) {
            // The capture folder keeps what was not moved and is no longer queued.
            MeetingLog::meetings().error(QStringLiteral("meeting_parking_incomplete"),
                                         {{QStringLiteral("session"), MeetingJson::uuidText(attempt.pending.sessionID)}});
        }
    };
    QCoro::Task<void> recording = BackgroundWork::run(m_worker.get(), std::move(record));
    co_await recording;
    std::rethrow_exception(error);
}
