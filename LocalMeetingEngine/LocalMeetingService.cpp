/*
 * Implements the local meeting service as a state machine driven by the Scheduler: it prepares
 * models, records through a retrying capture into a session store, imports chosen audio files, and
 * drains a queue of saved sessions through the post-processor. Each user flow stamps a fresh
 * `m_operation` UUID, and late callbacks that find a different one change nothing. Coroutines hold
 * a QPointer to the service and return after an await once it is gone. Queue work is held through
 * `m_transcriptionTask`, which a drain checks before starting and each flow releases by its own
 * id, while `m_transcriptionRun` lets progress from a superseded run be dropped.
 */
#include "LocalMeetingEngine/LocalMeetingService.h"

#include "LocalMeetingEngine/BackgroundWork.h"
#include "LocalMeetingEngine/MeetingAudioFiles.h"
#include "LocalMeetingEngine/MeetingDocument.h"
#include "LocalMeetingEngine/MeetingEngineError.h"
#include "LocalMeetingEngine/MeetingFolders.h"
#include "LocalMeetingEngine/MeetingLog.h"
#include "LocalMeetingEngine/MeetingPostProcessor.h"
#include "LocalMeetingEngine/MeetingSessionStore.h"
#include "LocalMeetingEngine/MeetingTexts.h"
#include "LocalMeetingEngine/OnDeviceSpeakerDiarizer.h"
#include "LocalMeetingEngine/ResilientMeetingCapture.h"
#include "LocalMeetingEngine/UnavailableMeetingCapture.h"
#include "LocalMeetingEngine/WhisperMeetingTranscriber.h"
#include "Platform/AppPaths.h"
#include "Platform/BuildSettings.h"
#include "Platform/CancellationError.h"
#include "Platform/Clock.h"
#include "Platform/Scheduler.h"
#include "Platform/SessionEvents.h"
#include "Platform/SleepInhibitor.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <cxxabi.h>
#include <typeinfo>

namespace {

// Setup progress below this fraction shows as a download percentage; at or above it the status
// says the model is being prepared.
constexpr double preparingThreshold = 0.94;
// A transcript document larger than this is treated as unreadable and shows no segments.
constexpr qint64 transcriptDocumentLimitBytes = 64 * 1024 * 1024;

QString downloadingModels() { return QStringLiteral("Downloading the local speech models\u2026"); }
QString setupDidNotFinish() { return QStringLiteral("Local model setup did not finish. Try setup again."); }
QString noSpeechDetected() { return MeetingTexts::noSpeechDetected(); }
QString startingRecording() { return MeetingTexts::startingRecording(); }
QString savingRecording() { return MeetingTexts::savingRecording(); }
QString audioInterrupted()
{
    return QStringLiteral("Audio interrupted \u2014 reconnecting automatically. Keep this meeting open.");
}
QString recordingResumed() { return QStringLiteral("Recording resumed \u2014 the gap is marked in your transcript."); }
QString recordingSavedWithoutModel()
{
    return QStringLiteral("Recording saved. Set up the speech model to get the transcript.");
}
QString transcribingLocalFile() { return QStringLiteral("Transcribing the local audio file\u2026"); }
QString localFileTranscriptSaved() { return QStringLiteral("Local file transcript saved."); }
QString localFileFailed() { return QStringLiteral("Local file transcription failed. No audio was sent anywhere."); }

// Imported audio files are cut into chunks of this many seconds.
constexpr double importChunkSeconds = 20.0;

// For a service made without the program's watcher: no sleep is ever announced.
class SilentSessionEvents final : public SessionEvents {
public:
    // Handlers are never stored, so nothing is ever announced; ids still rise so each observer
    // gets a distinct one.
    ObserverID addObserver(Handler) override { return ++m_lastID; }
    void removeObserver(ObserverID) override {}
    bool isLocked() const override { return false; }
    // A dummy shared object, so callers have a hold to keep and drop like any other.
    SleepHold holdSleep() override { return std::make_shared<int>(0); }

private:
    ObserverID m_lastID = 0;
};

// The user-visible text of a failure: a meeting error's own, anything else `otherwise`.
QString failureText(const std::exception_ptr& failure, const QString& otherwise)
{
    // The failure is rethrown only to inspect its type: just MeetingEngineError carries a
    // user-facing description.
    try {
        std::rethrow_exception(failure);
    } catch (const MeetingEngineError& error) {
        return error.description();
    } catch (...) {
    }
    return otherwise;
}

// A hold against idle sleep, ended exactly once however the work ends.
struct ActivityHold {
    std::function<void()> end;
    ~ActivityHold() { finish(); }
    void finish()
    {
        // std::exchange empties `end` before calling it, so a second `finish`, or the destructor
        // after one, does nothing.
        if (std::function<void()> ending = std::exchange(end, {}))
            ending();
    }
};

// The name of the type of the exception being handled, for the log.
QString currentExceptionTypeName()
{
    // Uses the Itanium C++ ABI hooks of GCC and Clang; null when no exception is being handled.
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (!type)
        return QStringLiteral("unknown");
    int status = 0;
    // __cxa_demangle returns a malloc'd string, hence std::free; when demangling fails the mangled
    // name is logged instead.
    char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    const QString name = QString::fromLatin1(status == 0 && demangled ? demangled : type->name());
    std::free(demangled);
    return name;
}

// The segments of a transcript's document, nothing when it cannot be read. Blocking.
std::vector<MeetingSegment> segmentsBeside(const QString& transcriptPath)
{
    // The document is looked for in the transcript's own folder, under the fixed file name.
    QFile file(QFileInfo(transcriptPath).path() + QLatin1Char('/') + MeetingFolders::transcriptJsonFile());
    // A missing or unopenable file, or one over the size limit, gives no segments rather than an
    // error.
    if (!file.open(QIODevice::ReadOnly) || file.size() > transcriptDocumentLimitBytes)
        return {};
    try {
        // A document that fails to parse also gives no segments.
        return MeetingDocument::fromFile(file.readAll()).segments;
    } catch (...) {
        return {};
    }
}

MeetingTranscriptionProgress zeroProgress()
{
    return MeetingTranscriptionProgress(0, 0, 0, std::nullopt);
}

} // namespace

LocalMeetingService::LocalMeetingService(Environment environment, std::optional<QString> transcriptDirectory,
                                         std::optional<QString> modelDirectory, std::optional<QString> workRoot,
                                         QObject* parent)
    : MeetingServiceProviding(parent)
    , m_scheduler(environment.scheduler)
    , m_clock(environment.scheduler.clock())
    , m_statusMessage(MeetingTexts::audioStaysHere())
    , m_captureFactory(std::move(environment.captureFactory))
    , m_beginTranscriptionActivity(std::move(environment.beginTranscriptionActivity))
    , m_sessionEvents(std::move(environment.sessionEvents))
{
    // Without session events, the silent stub is used, so the capture always has one to refer to.
    if (!m_sessionEvents)
        m_sessionEvents = std::make_shared<SilentSessionEvents>();
    // The default support directory is looked up only when at least one location is not given.
    // Example: with only the transcript directory given, models go to "<default>/MeetingModels"
    // and work to "<default>/MeetingCapture".
    const QString base = (transcriptDirectory && modelDirectory && workRoot) ? QString() : defaultMeetingSupportDirectory();
    m_transcriptDirectory = transcriptDirectory.value_or(base + QStringLiteral("/Meetings"));
    m_modelDirectory = modelDirectory.value_or(base + QStringLiteral("/MeetingModels"));
    m_workRoot = workRoot.value_or(base + QStringLiteral("/MeetingCapture"));

    m_transcriber = environment.transcriber;
    // The processor and the service share this one transcriber, so models installed or unloaded by
    // either are seen by both.
    if (!m_transcriber)
        m_transcriber = std::make_shared<WhisperMeetingTranscriber>(m_modelDirectory, OnDeviceSpeakerDiarizer::factory());
    if (!m_captureFactory)
        m_captureFactory = [] { return std::make_unique<UnavailableMeetingCapture>(); };

    // Assigned directly, so nothing is announced during construction.
    m_modelReady = m_transcriber->speechModelInstalled();
    m_speakerModelReady = m_transcriber->speakerModelInstalled();

    MeetingPostProcessor::Environment processing{.clock = m_clock};
    processing.speechModelName = WhisperMeetingTranscriber::modelVariant();
    processing.speakerModelRepository = WhisperMeetingTranscriber::speakerModelRepository();
    m_processor = MeetingPostProcessor::create(m_transcriptDirectory, m_workRoot, m_transcriber, processing);
}

LocalMeetingService::~LocalMeetingService()
{
    // Tasks still running find the service gone and end without touching it.
    if (m_transcriptionTask && m_transcriptionTask->handle)
        m_transcriptionTask->handle->cancel();
    if (m_modelSetup)
        m_modelSetup->cancel();
    stopElapsedClock();
    if (m_startup)
        m_startup->cancel();
}

QString LocalMeetingService::defaultMeetingSupportDirectory()
{
    // An empty identifier is passed as absent; `meetingSupportDirectoryIn` turns absent back into
    // an empty name for AppPaths::folderIn.
    const QString identifier = BuildSettings::current().identifier;
    return meetingSupportDirectoryIn(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
                                     identifier.isEmpty() ? std::nullopt : std::optional<QString>(identifier));
}

QString LocalMeetingService::meetingSupportDirectoryIn(const QString& dataHome, const std::optional<QString>& identifier)
{
    return AppPaths::folderIn(dataHome, identifier.value_or(QString()));
}

LocalMeetingService::ActivityBeginner LocalMeetingService::transcriptionActivity(std::shared_ptr<SleepInhibitor> inhibitor)
{
    // Each call begins a new inhibitor activity and returns the function that ends it. The lambda
    // shares ownership of the inhibitor, so it lives as long as the beginner.
    return [inhibitor]() -> std::function<void()> { return inhibitor->begin(transcriptionActivityReason()); };
}

// MARK: - Observable state

void LocalMeetingService::setRecordingContext(std::optional<RecordingMeetingContext> context)
{
    // Announced on every call, even for an equal context.
    m_recordingContext = std::move(context);
    announce(&MeetingServiceProviding::recordingContextChanged);
}

void LocalMeetingService::setKeepsAudio(bool keeps)
{
    storeAndAnnounce(m_keepsAudio, keeps, &MeetingServiceProviding::keepsAudioChanged);
}

void LocalMeetingService::setPhase(MeetingPhase phase)
{
    storeAndAnnounce(m_phase, phase, &MeetingServiceProviding::phaseChanged);
}

void LocalMeetingService::setStatusMessage(const QString& message)
{
    storeAndAnnounce(m_statusMessage, message, &MeetingServiceProviding::statusMessageChanged);
}

void LocalMeetingService::setSegments(std::vector<MeetingSegment> segments)
{
    storeAndAnnounce(m_segments, std::move(segments), &MeetingServiceProviding::segmentsChanged);
}

void LocalMeetingService::setElapsedSeconds(double seconds)
{
    storeAndAnnounce(m_elapsedSeconds, seconds, &MeetingServiceProviding::elapsedSecondsChanged);
}

void LocalMeetingService::setModelReady(bool ready)
{
    storeAndAnnounce(m_modelReady, ready, &MeetingServiceProviding::modelReadyChanged);
}

void LocalMeetingService::setLastSavedURL(std::optional<QString> path)
{
    storeAndAnnounce(m_lastSavedURL, std::move(path), &MeetingServiceProviding::lastSavedURLChanged);
}

void LocalMeetingService::setSetupProgress(double progress)
{
    storeAndAnnounce(m_setupProgress, progress, &MeetingServiceProviding::setupProgressChanged);
}

void LocalMeetingService::setCaptureWarning(std::optional<QString> warning)
{
    storeAndAnnounce(m_captureWarning, std::move(warning), &MeetingServiceProviding::captureWarningChanged);
}

void LocalMeetingService::setTranscription(MeetingTranscriptionState state)
{
    storeAndAnnounce(m_transcription, std::move(state), &MeetingServiceProviding::transcriptionChanged);
}

void LocalMeetingService::setSpeakerModelReady(bool ready)
{
    storeAndAnnounce(m_speakerModelReady, ready, &MeetingServiceProviding::speakerModelReadyChanged);
}

void LocalMeetingService::setLastTranscriptURL(std::optional<QString> path)
{
    // A transcript written again to the same place is news all the same.
    m_lastTranscriptURL = std::move(path);
    announce(&MeetingServiceProviding::lastTranscriptURLChanged);
}

void LocalMeetingService::rereadModelFlags()
{
    // Both flags are read again from the transcriber, which a setup, a cancelled setup or a failed
    // transcription may have changed.
    setModelReady(m_transcriber->speechModelInstalled());
    setSpeakerModelReady(m_transcriber->speakerModelInstalled());
}

// MARK: - Model setup

void LocalMeetingService::showSetupProgress(double progress)
{
    // The transcriber reports 0...1; anything else shows as nothing done yet.
    if (!std::isfinite(progress))
        progress = 0;
    setSetupProgress(progress);
    // Example: 0.5 shows "Downloading local model — 50%", and 0.95 shows the preparing text.
    if (progress < preparingThreshold)
        setStatusMessage(QStringLiteral("Downloading local model \u2014 %1%").arg(qint64(std::trunc(progress * 100))));
    else
        setStatusMessage(MeetingTexts::preparingModelHere());
}

QCoro::Task<void> LocalMeetingService::prepareModels()
{
    if (!isIdleOrFailed())
        throw MeetingEngineError(MeetingEngineError::Kind::busy);
    const QUuid operation = QUuid::createUuid();
    // A stop, or a later flow, replaces this id; the checks below then leave the display to
    // whoever replaced it.
    m_operation = operation;
    setPhase(MeetingPhase::preparing);
    setSetupProgress(0);
    setStatusMessage(downloadingModels());

    QPointer<LocalMeetingService> self(this);
    Scheduler* scheduler = &m_scheduler;
    // Each report is posted to the scheduler and dropped if the service is gone or its operation
    // is no longer this setup.
    MeetingTranscribing::ProgressHandler progress = [self, scheduler, operation](double fraction) {
        scheduler->post([self, operation, fraction] {
            if (self && self->m_operation == operation)
                self->showSetupProgress(fraction);
        });
    };
    std::shared_ptr<MeetingTranscribing> transcriber = m_transcriber;
    // The setup task captures the transcriber and the progress handler, not the service, so it can
    // run on after the service is destroyed.
    auto setup = [transcriber, progress](CancellationToken) -> QCoro::Task<void> {
        QCoro::Task<void> installing = transcriber->prepareModels(progress);
        co_await std::move(installing);
    };
    TaskHandle<void> task = TaskHandle<void>::spawn(m_scheduler, std::move(setup));
    // Held so that a stop, or the destructor, can cancel the setup.
    m_modelSetup = task;

    std::exception_ptr failure;
    try {
        QCoro::Task<void> outcome = task.result();
        co_await std::move(outcome);
    } catch (...) {
        failure = std::current_exception();
    }
    // The setup was retired: the caller gets its own failure, or CancellationError, and the
    // service's state stays with the flow that replaced it.
    if (!self || m_operation != operation) {
        if (failure)
            std::rethrow_exception(failure);
        throw CancellationError();
    }

    m_modelSetup.reset();
    rereadModelFlags();
    if (!failure) {
        setPhase(MeetingPhase::idle);
        setSetupProgress(1);
        setStatusMessage(MeetingTexts::modelsReady());
        // A session that waited for the model can now be transcribed.
        drainPendingRecordings();
        co_return;
    }
    setPhase(MeetingPhase::failed);
    // A meeting error shows its own text; any other failure shows the generic setup text.
    try {
        std::rethrow_exception(failure);
    } catch (const MeetingEngineError& error) {
        setStatusMessage(error.description());
    } catch (...) {
        setStatusMessage(setupDidNotFinish());
    }
    // The failure still reaches the caller after it is shown.
    std::rethrow_exception(failure);
}

// MARK: - Recording

QCoro::Task<void> LocalMeetingService::startRecording()
{
    // A stop still running blocks a new start, since it may be saving the previous session.
    if (!isIdleOrFailed() || m_stopping)
        throw MeetingEngineError(MeetingEngineError::Kind::busy);
    const QUuid operation = QUuid::createUuid();
    m_operation = operation;
    setPhase(MeetingPhase::preparing);
    // Everything the last recording left on display is cleared before the new one opens.
    m_failure.reset();
    m_interruptions = 0;
    m_gapStartedAt.reset();
    setCaptureWarning(std::nullopt);
    setLastSavedURL(std::nullopt);
    setSegments({});
    setElapsedSeconds(0);
    setStatusMessage(startingRecording());

    QPointer<LocalMeetingService> self(this);
    const OpeningTask opening = openRecording(operation);
    // Held so that a stop arriving mid-open can cancel and await it.
    m_startup = opening;
    std::shared_ptr<MeetingChunkStream> stream;
    std::exception_ptr failure;
    try {
        QCoro::Task<std::shared_ptr<MeetingChunkStream>> opened = opening.result();
        stream = co_await std::move(opened);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        if (failure)
            std::rethrow_exception(failure);
        throw CancellationError();
    }

    if (failure) {
        // A stop already replaced this start and does the cleanup; the caller only gets the
        // failure.
        if (m_operation != operation)
            std::rethrow_exception(failure);
        // The failure text is kept for the stop below, which ends the flow in the failed phase
        // with it.
        m_failure = failureText(failure, MeetingTexts::captureCouldNotStart());
        MeetingLog::meetings().error(QStringLiteral("meeting_start_failed"), {{"err", *m_failure}});
        // Releases whatever the start made and ends failed with the text.
        QCoro::Task<void> stopping = stopRecording();
        co_await std::move(stopping);
        std::rethrow_exception(failure);
    }
    if (m_operation != operation)
        throw CancellationError(); // the stop that replaced it shuts the capture down

    // Opening is over; a later stop goes straight to the capture.
    m_startup.reset();
    // An interruption reported while the capture opened stands.
    setPhase(m_captureWarning ? MeetingPhase::recovering : MeetingPhase::recording);
    setStatusMessage(m_captureWarning.value_or(MeetingTexts::recordingHere()));
    // The elapsed time counts from `m_referenceUptime`, set just before the capture started, so it
    // includes the time spent opening.
    startElapsedClock();
    consumeChunks(std::move(stream));
}

LocalMeetingService::OpeningTask LocalMeetingService::openRecording(QUuid operation)
{
    QPointer<LocalMeetingService> self(this);
    auto body = [self, operation](CancellationToken token) -> QCoro::Task<std::shared_ptr<MeetingChunkStream>> {
        if (!self)
            throw CancellationError();
        const Clock& clock = self->m_clock;
        MeetingSessionStore::Environment storeEnvironment{.clock = clock,
                                                          .loadChunks = MeetingAudioFiles::sessionChunkLoader()};
        QCoro::Task<std::shared_ptr<MeetingSessionStore>> creating = MeetingSessionStore::create(
            QUuid::createUuid(), clock.now(), self->m_transcriptDirectory, self->m_workRoot, self->m_recordingContext,
            RecordingMetadata::sourceDeviceComputer(), storeEnvironment);
        // The service may have gone while the store was being made.
        const std::shared_ptr<MeetingSessionStore> store = co_await std::move(creating);
        if (!self)
            throw CancellationError();
        // From here a stop saves the recording, even one that never opened.
        self->m_store = store;
        self->m_activeSession = store->sessionID();
        // Cancelled after the store exists: the store stays in place, so the stop that cancelled
        // this still saves the session.
        if (token.isCancelled())
            throw CancellationError();

        // Copied into locals so the capture's callbacks depend on the factory and scheduler, not
        // on the service staying alive.
        const CaptureFactory factory = self->m_captureFactory;
        const std::shared_ptr<SessionEvents> sessionEvents = self->m_sessionEvents; // held while it opens
        Scheduler* scheduler = &self->m_scheduler;
        auto capture = std::make_shared<ResilientMeetingCapture>(
            [factory]() -> std::shared_ptr<MeetingCapturing> { return factory(); },
            [self, operation](MeetingCaptureRecovery notice) {
                if (self)
                    self->captureRecovered(notice, operation);
            },
            captureRetryDelay, captureRetryLimit, *sessionEvents, *scheduler, clock);
        self->m_capture = capture;
        // A capture that stops retrying reports here; `captureGaveUp` posts the stop rather than
        // running it inside the capture's callback.
        auto onFailure = [self, operation](const MeetingEngineError& error) {
            if (self)
                self->captureGaveUp(error, operation);
        };
        // The timeline of gaps and of the elapsed time starts with the capture's own.
        self->m_referenceUptime = clock.uptime();
        QCoro::Task<std::shared_ptr<MeetingChunkStream>> starting =
            capture->start(store->captureDirectory(), 0, std::move(onFailure));
        // The stream yields each chunk the capture finishes; `consumeChunks` takes it from here.
        std::shared_ptr<MeetingChunkStream> stream = co_await std::move(starting);
        co_return stream;
    };
    return OpeningTask::spawn(m_scheduler, std::move(body));
}

double LocalMeetingService::secondsSinceReference() const
{
    // Clamped at zero: with a reference of 100.0 and an uptime of 99.5 the result is 0.
    return std::max(0.0, m_clock.uptime() - m_referenceUptime);
}

void LocalMeetingService::startElapsedClock()
{
    // Stopping first keeps at most one timer running.
    stopElapsedClock();
    QPointer<LocalMeetingService> self(this);
    m_elapsedClock = m_scheduler.every(elapsedTickSeconds, [self] {
        if (self)
            self->setElapsedSeconds(self->secondsSinceReference());
    });
}

void LocalMeetingService::stopElapsedClock()
{
    // The timer id is cleared before it is cancelled, so calling this twice is harmless.
    if (const std::optional<Scheduler::TimerId> timer = std::exchange(m_elapsedClock, std::nullopt))
        m_scheduler.cancel(*timer);
}

void LocalMeetingService::consumeChunks(std::shared_ptr<MeetingChunkStream> stream)
{
    QPointer<LocalMeetingService> self(this);
    const std::shared_ptr<MeetingSessionStore> store = m_store;
    // Lives exactly as long as the capture's stream: the stop ends it by stopping the capture.
    auto body = [self, store, stream](CancellationToken) -> QCoro::Task<void> {
        std::exception_ptr failure;
        try {
            for (;;) {
                MeetingChunkStream::NextAwaiter next = stream->next();
                // An empty optional means the stream has ended, which happens once the capture is
                // stopped.
                std::optional<MeetingChunk> chunk = co_await next;
                if (!chunk)
                    break;
                // Each chunk is recorded before the next is asked for, so the store gets them in
                // capture order.
                QCoro::Task<void> recording = store->record(std::move(*chunk));
                co_await std::move(recording);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        // A normal end, or a service that is gone, needs nothing more.
        if (!failure || !self)
            co_return;
        // The failure text becomes the stop's note and marks the session incomplete.
        self->m_failure = failureText(failure, MeetingEngineError(MeetingEngineError::Kind::captureFailed).description());
        // In any other phase a stop is already under way or has finished.
        if (self->m_phase == MeetingPhase::recording || self->m_phase == MeetingPhase::recovering)
            self->requestStop();
    };
    m_consumer = TaskHandle<void>::spawn(m_scheduler, std::move(body));
}

void LocalMeetingService::captureRecovered(MeetingCaptureRecovery notice, const QUuid& operation)
{
    // A notice from a retired operation changes nothing.
    if (m_operation != operation)
        return;
    if (notice == MeetingCaptureRecovery::interrupted) {
        // Counted for the note written when the recording is saved.
        ++m_interruptions;
        // A second interruption before a resume moves the gap's start to the later one.
        m_gapStartedAt = secondsSinceReference();
        setPhase(MeetingPhase::recovering);
        setStatusMessage(audioInterrupted());
        setCaptureWarning(audioInterrupted());
        return;
    }
    // Resumed: the gap from its start to now is noted in the store. Example: interrupted at 30.0 s
    // and resumed at 42.5 s gives a note from 30.0 to 42.5.
    if (m_gapStartedAt && m_store) {
        const double from = *m_gapStartedAt;
        // Clamped so the gap never ends before it starts.
        const double to = std::max(secondsSinceReference(), from);
        // Each note waits for the one before, so the notes keep the order of the gaps.
        const std::optional<TaskHandle<void>> previous = m_gapWrite;
        const std::shared_ptr<MeetingSessionStore> store = m_store;
        // The previous note's failure is ignored; only the order matters here.
        auto write = [previous, store, from, to](CancellationToken) -> QCoro::Task<void> {
            if (previous) {
                try {
                    QCoro::Task<void> before = previous->result();
                    co_await std::move(before);
                } catch (...) {
                }
            }
            try {
                QCoro::Task<void> noting = store->addGapNote(from, to);
                co_await std::move(noting);
            } catch (...) {
                // the recording goes on without the note
            }
        };
        // Only the newest write is kept; since it waits for the one before, the stop awaiting it
        // waits for them all.
        m_gapWrite = TaskHandle<void>::spawn(m_scheduler, std::move(write));
    }
    m_gapStartedAt.reset();
    setPhase(MeetingPhase::recording);
    setStatusMessage(recordingResumed());
    setCaptureWarning(std::nullopt);
}

void LocalMeetingService::captureGaveUp(const MeetingEngineError& error, const QUuid& operation)
{
    QPointer<LocalMeetingService> self(this);
    // Posted so the failure is handled on the scheduler, and checked against the operation again
    // when it runs.
    m_scheduler.post([self, error, operation] {
        if (!self || self->m_operation != operation)
            return;
        self->m_failure = error.description();
        // Shown as the capture warning as well as kept as the failure, and then the recording is
        // stopped.
        self->setCaptureWarning(error.description());
        self->requestStop();
    });
}

void LocalMeetingService::requestStop()
{
    QPointer<LocalMeetingService> self(this);
    // The stop is spawned as its own task, so a caller such as the chunk consumer, which the stop
    // itself awaits, does not wait on it.
    m_scheduler.post([self] {
        if (!self)
            return;
        auto stop = [self](CancellationToken) -> QCoro::Task<void> {
            if (!self)
                co_return;
            QCoro::Task<void> stopping = self->stopRecording();
            co_await std::move(stopping);
        };
        TaskHandle<void>::spawn(self->m_scheduler, std::move(stop));
    });
}

QString LocalMeetingService::interruptionNote() const
{
    // Example: two interruptions read "Audio capture was interrupted 2 time(s) and automatically
    // resumed."
    return QStringLiteral("Audio capture was interrupted ") + QString::number(m_interruptions)
        + QStringLiteral(" time(s) and automatically resumed. Gaps may be missing from this transcript.");
}

QCoro::Task<void> LocalMeetingService::stopRecording()
{
    // A second stop joins the one running instead of starting another.
    if (m_stopping) {
        const TaskHandle<void> running = *m_stopping;
        QCoro::Task<void> joined = running.result();
        co_await std::move(joined);
        co_return;
    }
    QPointer<LocalMeetingService> self(this);
    auto body = [self](CancellationToken) -> QCoro::Task<void> {
        if (!self)
            co_return;
        QCoro::Task<void> finishing = self->finishStopping();
        co_await std::move(finishing);
    };
    const TaskHandle<void> task = TaskHandle<void>::spawn(m_scheduler, std::move(body));
    // A task that already finished while being spawned is not stored, so no later call joins it.
    if (!task.isFinished())
        m_stopping = task;
    QCoro::Task<void> done = task.result();
    co_await std::move(done);
    // Cleared only after the stop is done, so a start stays blocked throughout.
    if (self)
        m_stopping.reset();
}

QCoro::Task<void> LocalMeetingService::finishStopping()
{
    QPointer<LocalMeetingService> self(this);
    // Late reports of the start, the capture and a setup change nothing from here on.
    m_operation = QUuid::createUuid();
    // A start still opening is a recording: it has made, or is making, the session.
    const bool recordingOpen = m_store || m_capture || (m_startup && !m_startup->isFinished());
    // The finalizing display is shown only when there is something to finish.
    if (recordingOpen || m_modelSetup) {
        setPhase(MeetingPhase::finalizing);
        setStatusMessage(savingRecording());
    }
    if (m_modelSetup) {
        const TaskHandle<void> setup = *m_modelSetup;
        // The setup is cancelled and awaited so that its flags are read after it has really ended.
        setup.cancel();
        try {
            QCoro::Task<void> ended = setup.result();
            co_await std::move(ended);
        } catch (...) {
            // its outcome belongs to the retired setup
        }
        if (!self)
            co_return;
        m_modelSetup.reset();
        rereadModelFlags();
    }
    // No more elapsed ticks once stopping has begun.
    stopElapsedClock();

    bool captureStopped = false;
    if (m_startup) {
        const OpeningTask opening = *m_startup;
        // Cancelling the opening alone does not end a capture that is mid-start; it also has to be
        // stopped.
        opening.cancel();
        // A capture that is still opening answers once it is stopped.
        if (const std::shared_ptr<ResilientMeetingCapture> capture = m_capture) {
            QCoro::Task<void> stopping = capture->stop();
            co_await std::move(stopping);
            if (!self)
                co_return;
            // Recorded so the capture is not stopped a second time below.
            captureStopped = true;
        }
        try {
            QCoro::Task<std::shared_ptr<MeetingChunkStream>> ended = opening.result();
            co_await std::move(ended);
        } catch (...) {
            // the opening's outcome is dropped: the recording is over
        }
        if (!self)
            co_return;
        // The opening has ended either way; from here only the capture that it may have made
        // remains.
        m_startup.reset();
    }
    if (const std::shared_ptr<ResilientMeetingCapture> capture = m_capture; capture && !captureStopped) {
        QCoro::Task<void> stopping = capture->stop();
        co_await std::move(stopping);
        if (!self)
            co_return;
    }
    // Every chunk delivered before the stop is recorded, and every gap note written.
    if (const std::optional<TaskHandle<void>> consumer = std::exchange(m_consumer, std::nullopt)) {
        // The consumer ends once the stopped capture's stream runs out, and by then every chunk is
        // recorded.
        QCoro::Task<void> consumed = consumer->result();
        co_await std::move(consumed);
        if (!self)
            co_return;
    }
    if (const std::optional<TaskHandle<void>> gapWrite = std::exchange(m_gapWrite, std::nullopt)) {
        QCoro::Task<void> written = gapWrite->result();
        co_await std::move(written);
        if (!self)
            co_return;
    }

    // The start never made a session, so there is nothing to save; the phase shows any failure.
    if (!m_store) {
        m_capture.reset();
        m_activeSession.reset();
        setPhase(m_failure ? MeetingPhase::failed : MeetingPhase::idle);
        setStatusMessage(m_failure.value_or(MeetingTexts::audioStaysHere()));
        co_return;
    }

    const std::shared_ptr<MeetingSessionStore> store = m_store;
    // A failure or any interruption marks the session incomplete.
    const bool incomplete = m_failure || m_interruptions > 0;
    std::optional<QString> note = m_failure;
    // The failure text takes precedence as the note; a stop inside an unresumed gap gets no
    // interruption note, though the session is still marked incomplete.
    if (!note && m_interruptions > 0 && !m_gapStartedAt)
        note = interruptionNote();
    std::optional<QString> savedPath;
    QString saveError;
    try {
        QCoro::Task<QString> finishing = store->finish(incomplete, note);
        // A failure to save is logged with its text and shown as the generic save error below.
        savedPath = co_await std::move(finishing);
    } catch (const std::exception& error) {
        saveError = QString::fromUtf8(error.what());
    } catch (...) {
        saveError = QStringLiteral("unknown");
    }
    if (!self)
        co_return;
    // The capture and store are let go whether the save worked or not, so a new start begins
    // clean.
    m_capture.reset();
    m_store.reset();
    m_activeSession.reset();
    if (!savedPath) {
        // The capture folder keeps its queue record: a later drain still transcribes it.
        MeetingLog::meetings().error(QStringLiteral("meeting_save_failed"), {{"err", saveError}});
        // Replaces any earlier failure text: not saving is what the user needs to know.
        m_failure = MeetingEngineError(MeetingEngineError::Kind::saveFailed).description();
        setPhase(MeetingPhase::failed);
        setStatusMessage(*m_failure);
        co_return;
    }
    setLastSavedURL(*savedPath);
    setPhase(m_failure ? MeetingPhase::failed : MeetingPhase::idle);
    // With no failure, the text depends on whether a model is present to transcribe the saved
    // session.
    setStatusMessage(m_failure.value_or(m_transcriber->speechModelInstalled() ? MeetingTexts::recordingSavedTranscribingHere()
                                                                              : recordingSavedWithoutModel()));
    // A handler of this report may destroy the service, so it is checked again before draining.
    reportRecordingSaved();
    if (!self)
        co_return;
    // Starts transcribing the session just saved, along with anything else queued.
    drainPendingRecordings();
}

// MARK: - A chosen audio file

std::vector<std::pair<QString, MeetingAudioSource>> LocalMeetingService::chosenFiles(const std::optional<QString>& microphone,
                                                                                     const std::optional<QString>& system)
{
    // A leading "/" is taken as a path as it is; a file URL becomes its local path; an empty
    // string, another scheme or a relative path throws invalidFile.
    const auto localPath = [](const QString& given) -> QString {
        if (given.isEmpty())
            throw MeetingEngineError(MeetingEngineError::Kind::invalidFile);
        if (given.startsWith(QLatin1Char('/')))
            return given;
        const QUrl url(given);
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            return url.toLocalFile();
        // Another scheme, or a path relative to nothing we know of.
        throw MeetingEngineError(MeetingEngineError::Kind::invalidFile);
    };
    std::vector<std::pair<QString, MeetingAudioSource>> files;
    // The microphone file comes first, then the system file.
    if (microphone)
        files.emplace_back(localPath(*microphone), MeetingAudioSource::microphone);
    if (system)
        files.emplace_back(localPath(*system), MeetingAudioSource::system);
    // Neither file was given.
    if (files.empty())
        throw MeetingEngineError(MeetingEngineError::Kind::invalidFile);
    return files;
}

QCoro::Task<QString> LocalMeetingService::transcribeLocalFile(std::optional<QString> microphone,
                                                              std::optional<QString> system)
{
    // A held transcription task also blocks this, since this flow takes the task for itself.
    if (!isIdleOrFailed() || m_stopping || m_transcriptionTask)
        throw MeetingEngineError(MeetingEngineError::Kind::busy);
    // The paths are checked before any state changes, so a bad path leaves the display as it was.
    const std::vector<std::pair<QString, MeetingAudioSource>> files = chosenFiles(microphone, system);
    if (!m_transcriber->speechModelInstalled())
        throw MeetingEngineError(MeetingEngineError::Kind::modelMissing);

    const QUuid operation = QUuid::createUuid();
    m_operation = operation;
    setPhase(MeetingPhase::preparing);
    m_failure.reset();
    m_interruptions = 0;
    setLastSavedURL(std::nullopt);
    setSegments({});
    setStatusMessage(transcribingLocalFile());
    // The flow counts as a transcription run: a drain meanwhile starts nothing, so no queue
    // run takes its folder or unloads the models under it. It drains when it ends.
    const quint64 taskId = m_nextTaskId++;
    // Held with no handle: `drainPendingRecordings` returns at once, and `waitForTranscription`
    // does not wait on this flow.
    m_transcriptionTask = TranscriptionTask{taskId, std::nullopt};

    QPointer<LocalMeetingService> self(this);
    Scheduler* scheduler = &m_scheduler;
    const std::shared_ptr<MeetingPostProcessor> processor = m_processor;
    const std::shared_ptr<MeetingTranscribing> transcriber = m_transcriber;
    // Starts with nothing to end; the activity begins only once transcription does.
    ActivityHold activity{{}};
    std::optional<QUuid> session;
    std::optional<QString> transcript;
    std::exception_ptr failure;
    try {
        MeetingSessionStore::Environment storeEnvironment{.clock = m_clock,
                                                          .loadChunks = MeetingAudioFiles::sessionChunkLoader()};
        QCoro::Task<std::shared_ptr<MeetingSessionStore>> creating =
            MeetingSessionStore::create(QUuid::createUuid(), m_clock.now(), m_transcriptDirectory, m_workRoot,
                                        std::nullopt, RecordingMetadata::sourceDeviceImportedFile(), storeEnvironment);
        const std::shared_ptr<MeetingSessionStore> store = co_await std::move(creating);
        if (!self)
            throw CancellationError();
        // Kept out of the queue while it is being made, as a recording in progress is.
        session = store->sessionID();
        // Marked active, unless a session already is, so `pendingSessions` leaves it out while its
        // chunks are still being imported.
        if (!m_activeSession)
            m_activeSession = session;
        const QString captureFolder = store->captureDirectory();

        double longest = 0;
        for (const std::pair<QString, MeetingAudioSource>& file : files) {
            // Each file is read on a pool thread and written as chunks into the session's capture
            // folder.
            auto import = [path = file.first, captureFolder, source = file.second] {
                return MeetingAudioFiles().importAudioFileAsChunks(path, captureFolder, source, importChunkSeconds);
            };
            QCoro::Task<double> importing = BackgroundWork::run(QThreadPool::globalInstance(), std::move(import));
            const double seconds = co_await std::move(importing);
            if (!self || m_operation != operation)
                throw CancellationError(); // a stop came: no further file is read
            // The session is as long as its longest file: a 300 s microphone file and a 295 s
            // system file give 300.
            longest = std::max(longest, seconds);
        }
        setElapsedSeconds(longest);
        // Finished as complete and without a note; from here the folder can be transcribed.
        QCoro::Task<QString> finishing = store->finish(false, std::nullopt);
        co_await std::move(finishing);
        if (!self)
            throw CancellationError();

        // A new run id makes reports from any earlier queue run drop out.
        const QUuid run = takeTranscriptionRun();
        setTranscription(MeetingTranscriptionState::running(
            0, 1, MeetingTranscriptionProgress(0, 0, std::max(longest, 0.0), std::nullopt)));
        activity.end = m_beginTranscriptionActivity ? m_beginTranscriptionActivity() : std::function<void()>();
        // Progress reports are posted to the scheduler and dropped once the service is gone,
        // another run has taken over, or the display is no longer running.
        MeetingPostProcessor::ProgressHandler progress = [self, scheduler, run](const MeetingTranscriptionProgress& report) {
            scheduler->post([self, run, report] {
                if (!self || self->m_transcriptionRun != run
                    || !std::holds_alternative<MeetingTranscriptionState::Running>(self->m_transcription.value))
                    return;
                self->setTranscription(MeetingTranscriptionState::running(report.fraction(), 1, report));
            });
        };
        QCoro::Task<QString> attempt = processor->transcribeSession(captureFolder, m_keepsAudio, progress);
        transcript = co_await std::move(attempt);
        if (!self)
            throw CancellationError();
    } catch (...) {
        failure = std::current_exception();
    }
    // The service is gone: the caller gets the failure, or CancellationError, and nothing else is
    // touched.
    if (!self)
        std::rethrow_exception(failure ? failure : std::make_exception_ptr(CancellationError()));

    // Releases only this flow's task, clears the active session only if it is still this one, then
    // lets the queue run.
    const auto endFlow = [this, taskId, session] {
        releaseTranscriptionTask(taskId);
        if (session && m_activeSession == session)
            m_activeSession.reset();
        drainPendingRecordings();
    };
    if (failure) {
        activity.finish();
        setTranscription(MeetingTranscriptionState::idle());
        // A stop or a later flow that replaced this one keeps its own display.
        if (m_operation == operation) {
            setPhase(MeetingPhase::failed);
            setStatusMessage(failureText(failure, localFileFailed()));
        }
        endFlow();
        std::rethrow_exception(failure);
    }

    // The models are unloaded once the transcript exists, as a queue run does at its end.
    QCoro::Task<void> unloading = transcriber->unloadModels();
    co_await std::move(unloading);
    // The transcript exists even if the service is gone, so its path is still returned.
    if (!self)
        co_return *transcript;
    setTranscription(MeetingTranscriptionState::idle());
    setLastTranscriptURL(*transcript);
    const QString transcriptPath = *transcript;
    QCoro::Task<std::vector<MeetingSegment>> reading =
        BackgroundWork::run(QThreadPool::globalInstance(), [transcriptPath] { return segmentsBeside(transcriptPath); });
    std::vector<MeetingSegment> segments = co_await std::move(reading);
    if (!self)
        co_return transcriptPath;
    // A stop during the attempt keeps its own display, and the next recording may have begun.
    if (m_operation == operation) {
        setLastSavedURL(transcriptPath);
        setSegments(std::move(segments));
        setPhase(MeetingPhase::idle);
        setStatusMessage(localFileTranscriptSaved());
    }
    activity.finish();
    // The activity ends first, then the queue may start a run of its own.
    endFlow();
    co_return transcriptPath;
}

// MARK: - Transcription queue

QCoro::Task<QStringList> LocalMeetingService::pendingList()
{
    const std::shared_ptr<MeetingPostProcessor> processor = m_processor;
    QCoro::Task<QStringList> listing = processor->pendingSessions(m_activeSession);
    QStringList pending = co_await std::move(listing);
    // Deferred folders, those that failed in this process, are left out until a retry clears them.
    const std::set<QString> deferred = m_deferred;
    pending.removeIf([&deferred](const QString& folder) { return deferred.count(folder) > 0; });
    co_return pending;
}

void LocalMeetingService::releaseTranscriptionTask(quint64 taskId)
{
    // Only the flow that took the task can release it, so an old flow never frees a newer one's.
    if (m_transcriptionTask && m_transcriptionTask->id == taskId)
        m_transcriptionTask.reset();
}

void LocalMeetingService::drainPendingRecordings()
{
    // One queue run at a time.
    if (m_transcriptionTask)
        return;
    // The task is held from the listing on, so a second drain meanwhile returns at once.
    const quint64 taskId = m_nextTaskId++;
    m_transcriptionTask = TranscriptionTask{taskId, std::nullopt};
    QPointer<LocalMeetingService> self(this);
    auto body = [self, taskId](CancellationToken token) -> QCoro::Task<void> {
        if (!self)
            co_return;
        QCoro::Task<void> draining = self->drain(taskId, token);
        co_await std::move(draining);
    };
    TaskHandle<void> handle = TaskHandle<void>::spawn(m_scheduler, std::move(body));
    // The spawned task may already have run to its end and released the id, so the handle is
    // stored only if this task still holds it.
    if (m_transcriptionTask && m_transcriptionTask->id == taskId)
        m_transcriptionTask->handle = handle;
}

QCoro::Task<void> LocalMeetingService::drain(quint64 taskId, CancellationToken token)
{
    QPointer<LocalMeetingService> self(this);
    QStringList pending;
    try {
        QCoro::Task<QStringList> listing = pendingList();
        // A listing that throws counts as an empty queue.
        pending = co_await std::move(listing);
    } catch (...) {
        // an unreadable queue is an empty one
    }
    if (!self)
        co_return;
    if (token.isCancelled()) {
        releaseTranscriptionTask(taskId);
        co_return;
    }
    // Nothing to do: a running or waiting display from before goes back to idle.
    if (pending.isEmpty()) {
        releaseTranscriptionTask(taskId);
        if (std::holds_alternative<MeetingTranscriptionState::Running>(m_transcription.value)
            || std::holds_alternative<MeetingTranscriptionState::WaitingForModel>(m_transcription.value))
            setTranscription(MeetingTranscriptionState::idle());
        co_return;
    }
    // Sessions wait for a model; the task is released so a drain after setup can take it.
    if (!m_transcriber->speechModelInstalled()) {
        releaseTranscriptionTask(taskId);
        setTranscription(MeetingTranscriptionState::waitingForModel(pending.size()));
        co_return;
    }
    const QUuid run = QUuid::createUuid();
    // Reports from any earlier run, or from the local-file flow, now fail the run check and are
    // dropped.
    m_transcriptionRun = run;
    setTranscription(MeetingTranscriptionState::running(0, pending.size()));
    QCoro::Task<void> running = runTranscriptionQueue(run, taskId, token);
    co_await std::move(running);
}

QCoro::Task<void> LocalMeetingService::runTranscriptionQueue(QUuid run, quint64 taskId, CancellationToken token)
{
    QPointer<LocalMeetingService> self(this);
    if (token.isCancelled()) {
        releaseTranscriptionTask(taskId);
        co_return;
    }
    // The activity hold is kept for the whole run and ends when the hold goes out of scope or is
    // finished.
    ActivityHold activity{m_beginTranscriptionActivity ? m_beginTranscriptionActivity() : std::function<void()>()};

    const std::shared_ptr<MeetingPostProcessor> processor = m_processor;
    const std::shared_ptr<MeetingTranscribing> transcriber = m_transcriber;
    Scheduler* scheduler = &m_scheduler;
    qint64 failures = 0;
    // The queue is listed again before each session, so sessions saved during the run are picked
    // up and deferred ones are skipped.
    while (!token.isCancelled() && m_transcriptionRun == run) {
        QStringList pending;
        try {
            QCoro::Task<QStringList> listing = pendingList();
            pending = co_await std::move(listing);
        } catch (...) {
        }
        if (!self)
            co_return;
        if (pending.isEmpty() || token.isCancelled() || m_transcriptionRun != run)
            break;
        const QString folder = pending.first();
        const qint64 count = pending.size();
        // Each session's progress starts again from zero, over the number still pending.
        setTranscription(MeetingTranscriptionState::running(0, count, zeroProgress()));

        MeetingPostProcessor::ProgressHandler progress = [self, scheduler, run, count](
                                                             const MeetingTranscriptionProgress& report) {
            scheduler->post([self, run, count, report] {
                if (!self || self->m_transcriptionRun != run
                    || !std::holds_alternative<MeetingTranscriptionState::Running>(self->m_transcription.value))
                    return;
                self->setTranscription(MeetingTranscriptionState::running(report.fraction(), count, report));
            });
        };
        std::optional<QString> transcript;
        std::exception_ptr failure;
        QString failureType;
        try {
            QCoro::Task<QString> attempt = processor->transcribeSession(folder, m_keepsAudio, progress, token);
            transcript = co_await std::move(attempt);
        } catch (...) {
            failure = std::current_exception();
            // The type name is read inside the catch, where the exception is still being handled.
            failureType = currentExceptionTypeName();
        }
        if (!self)
            co_return;

        // A transcript that arrives after a cancel or a newer run is left unpublished.
        if (transcript) {
            if (token.isCancelled() || m_transcriptionRun != run)
                break;
            QCoro::Task<void> publishing = publishTranscript(*transcript);
            co_await std::move(publishing);
            if (!self)
                co_return;
            continue;
        }
        // A cancelled attempt ends the run without deferring the folder.
        if (isCancellation(failure))
            break;
        bool modelMissing = false;
        try {
            std::rethrow_exception(failure);
        } catch (const MeetingEngineError& error) {
            modelMissing = error.kind() == MeetingEngineError::Kind::modelMissing;
        } catch (...) {
        }
        // A model removed mid-run sends the queue to waiting; the run returns without unloading
        // models or pruning kept audio.
        if (modelMissing) {
            if (m_transcriptionRun == run) {
                setModelReady(m_transcriber->speechModelInstalled());
                setTranscription(MeetingTranscriptionState::waitingForModel(count));
            }
            releaseTranscriptionTask(taskId);
            co_return;
        }
        // Any other failure defers the folder, so the next listing skips it and the loop goes on
        // with the rest; only the type name is logged.
        ++failures;
        m_deferred.insert(folder);
        MeetingLog::meetings().error(QStringLiteral("meeting_drain_failed"),
                                     {{"err", failureType}, {"deferred_count", qint64(m_deferred.size())}});
    }

    QCoro::Task<void> unloading = transcriber->unloadModels();
    co_await std::move(unloading);
    if (!self)
        co_return;
    if (m_keepsAudio) {
        try {
            // Failures are ignored; the prune runs again after the next run.
            QCoro::Task<void> pruning = processor->pruneKeptAudio(m_audioRetentionDays, m_clock.now());
            co_await std::move(pruning);
        } catch (...) {
            // pruned again after the next run
        }
        if (!self)
            co_return;
    }

    if (m_transcriptionRun != run) {
        // A newer owner of the token publishes; the queue is free for the next drain.
        releaseTranscriptionTask(taskId);
        co_return;
    }
    // Sessions saved while the models were unloading or audio was being pruned.
    QStringList savedMeanwhile;
    if (!token.isCancelled()) {
        try {
            QCoro::Task<QStringList> listing = pendingList();
            savedMeanwhile = co_await std::move(listing);
        } catch (...) {
        }
        if (!self)
            co_return;
    }
    // Released before a new drain is started, which would otherwise find the task held and return
    // at once.
    releaseTranscriptionTask(taskId);
    if (m_transcriptionRun != run)
        co_return;
    if (!savedMeanwhile.isEmpty() && !token.isCancelled()) {
        // The new drain is started before this run's activity hold is ended.
        drainPendingRecordings();
        activity.finish();
        co_return;
    }
    // The run's outcome is shown only by the run that is still current.
    if (failures == 0) {
        setTranscription(MeetingTranscriptionState::idle());
    } else {
        setTranscription(MeetingTranscriptionState::failed(failures));
        // A recording or setup in progress keeps its own status text.
        if (m_phase == MeetingPhase::idle)
            setStatusMessage(MeetingEngineError(MeetingEngineError::Kind::transcriptionFailed).description());
    }
}

QCoro::Task<void> LocalMeetingService::publishTranscript(QString transcriptPath)
{
    QPointer<LocalMeetingService> self(this);
    // Announced even when the path equals the last one.
    setLastTranscriptURL(transcriptPath);
    // A handler of this report may destroy the service, hence the check that follows.
    reportTranscriptReady(transcriptPath);
    if (!self || !isIdleOrFailed())
        co_return; // a recording or setup in progress keeps its own display
    setLastSavedURL(transcriptPath);
    QCoro::Task<std::vector<MeetingSegment>> reading =
        BackgroundWork::run(QThreadPool::globalInstance(), [transcriptPath] { return segmentsBeside(transcriptPath); });
    std::vector<MeetingSegment> segments = co_await std::move(reading);
    if (!self)
        co_return;
    setSegments(std::move(segments));
    // An empty segment list means the transcript found no speech.
    if (m_phase == MeetingPhase::idle)
        setStatusMessage(m_segments.empty() ? noSpeechDetected() : MeetingTexts::transcriptReadyHere());
}

void LocalMeetingService::resumePendingTranscriptions()
{
    const std::shared_ptr<MeetingPostProcessor> processor = m_processor;
    // Interrupted commits are finished in a separate task, alongside the drain rather than before
    // it.
    auto sweep = [processor](CancellationToken) -> QCoro::Task<void> {
        QCoro::Task<void> finishing = processor->finishInterruptedCommits();
        co_await std::move(finishing);
    };
    TaskHandle<void>::spawn(m_scheduler, std::move(sweep));
    drainPendingRecordings();
}

void LocalMeetingService::cancelTranscription()
{
    // Cancels the queue run through its token; the run clears the task itself when it stops.
    if (m_transcriptionTask && m_transcriptionTask->handle)
        m_transcriptionTask->handle->cancel();
    // The display goes idle at once rather than waiting for the run to stop.
    if (std::holds_alternative<MeetingTranscriptionState::Running>(m_transcription.value))
        setTranscription(MeetingTranscriptionState::idle());
}

QCoro::Task<void> LocalMeetingService::requeueRecoveredRecording(QString sessionFolder)
{
    QPointer<LocalMeetingService> self(this);
    const std::shared_ptr<MeetingPostProcessor> processor = m_processor;
    QCoro::Task<std::optional<QString>> requeueing = processor->requeueRecoveryAudio(sessionFolder);
    // An empty result means there is nothing to requeue, and nothing changes.
    const std::optional<QString> captureFolder = co_await std::move(requeueing);
    if (!self || !captureFolder)
        co_return;
    // The requeued folder is no longer deferred, so the drain picks it up.
    m_deferred.erase(*captureFolder);
    drainPendingRecordings();
}

void LocalMeetingService::retryDeferredRecordings()
{
    // Every deferred folder gets another attempt.
    m_deferred.clear();
    drainPendingRecordings();
}

QCoro::Task<int> LocalMeetingService::pendingRecordingCount()
{
    const std::shared_ptr<MeetingPostProcessor> processor = m_processor;
    // Counts deferred folders too, since this goes to the processor directly instead of through
    // `pendingList`.
    QCoro::Task<QStringList> listing = processor->pendingSessions(m_activeSession);
    const QStringList pending = co_await std::move(listing);
    co_return int(pending.size());
}

QCoro::Task<void> LocalMeetingService::waitForTranscription()
{
    QPointer<LocalMeetingService> self(this);
    // The handle is set as soon as a drain has started its task.
    while (self && m_transcriptionTask && m_transcriptionTask->handle) {
        // Checked again after each wait, since a run may start another drain before it ends.
        const TaskHandle<void> running = *m_transcriptionTask->handle;
        try {
            QCoro::Task<void> ended = running.result();
            co_await std::move(ended);
        } catch (...) {
        }
    }
}

QUuid LocalMeetingService::takeTranscriptionRun()
{
    // A new run id makes progress reports from earlier runs drop out.
    m_transcriptionRun = QUuid::createUuid();
    return m_transcriptionRun;
}
