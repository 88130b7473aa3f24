#include "LocalMeetingEngine/LocalMeetingService.h"

#include "LocalMeetingEngine/BackgroundWork.h"
#include "LocalMeetingEngine/MeetingDocument.h"
#include "LocalMeetingEngine/MeetingEngineError.h"
#include "LocalMeetingEngine/MeetingFolders.h"
#include "LocalMeetingEngine/MeetingLog.h"
#include "LocalMeetingEngine/MeetingPostProcessor.h"
#include "LocalMeetingEngine/MeetingTexts.h"
#include "LocalMeetingEngine/OnDeviceSpeakerDiarizer.h"
#include "LocalMeetingEngine/UnavailableMeetingCapture.h"
#include "LocalMeetingEngine/WhisperMeetingTranscriber.h"
#include "Platform/AppPaths.h"
#include "Platform/BuildSettings.h"
#include "Platform/CancellationError.h"
#include "Platform/Clock.h"
#include "Platform/Scheduler.h"
#include "Platform/SleepInhibitor.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

#include <cmath>
#include <cstdlib>
#include <utility>
#include <cxxabi.h>
#include <typeinfo>

namespace {

constexpr double preparingThreshold = 0.94;
constexpr qint64 transcriptDocumentLimitBytes = 64 * 1024 * 1024;

QString downloadingModels() { return QStringLiteral("Downloading the local speech models\u2026"); }
QString setupDidNotFinish() { return QStringLiteral("Local model setup did not finish. Try setup again."); }
QString noSpeechDetected() { return QStringLiteral("Transcript saved. No speech was detected."); }

// The name of the type of the exception being handled, for the log.
QString currentExceptionTypeName()
{
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (!type)
        return QStringLiteral("unknown");
    int status = 0;
    char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    const QString name = QString::fromLatin1(status == 0 && demangled ? demangled : type->name());
    std::free(demangled);
    return name;
}

// The segments of a transcript's document, nothing when it cannot be read. Blocking.
std::vector<MeetingSegment> segmentsBeside(const QString& transcriptPath)
{
    QFile file(QFileInfo(transcriptPath).path() + QLatin1Char('/') + MeetingFolders::transcriptJsonFile());
    if (!file.open(QIODevice::ReadOnly) || file.size() > transcriptDocumentLimitBytes)
        return {};
    try {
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
{
    const QString base = (transcriptDirectory && modelDirectory && workRoot) ? QString() : defaultMeetingSupportDirectory();
    m_transcriptDirectory = transcriptDirectory.value_or(base + QStringLiteral("/Meetings"));
    m_modelDirectory = modelDirectory.value_or(base + QStringLiteral("/MeetingModels"));
    m_workRoot = workRoot.value_or(base + QStringLiteral("/MeetingCapture"));

    m_transcriber = environment.transcriber;
    if (!m_transcriber)
        m_transcriber = std::make_shared<WhisperMeetingTranscriber>(m_modelDirectory, OnDeviceSpeakerDiarizer::factory());
    if (!m_captureFactory)
        m_captureFactory = [] { return std::make_unique<UnavailableMeetingCapture>(); };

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
}

QString LocalMeetingService::defaultMeetingSupportDirectory()
{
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
    return [inhibitor]() -> std::function<void()> { return inhibitor->begin(transcriptionActivityReason()); };
}

// MARK: - Observable state

void LocalMeetingService::announce(void (MeetingServiceProviding::*signal)())
{
    (this->*signal)();
    Q_EMIT changes();
}

void LocalMeetingService::setRecordingContext(std::optional<RecordingMeetingContext> context)
{
    m_recordingContext = std::move(context);
    announce(&MeetingServiceProviding::recordingContextChanged);
}

void LocalMeetingService::setKeepsAudio(bool keeps)
{
    if (m_keepsAudio == keeps)
        return;
    m_keepsAudio = keeps;
    announce(&MeetingServiceProviding::keepsAudioChanged);
}

void LocalMeetingService::setPhase(MeetingPhase phase)
{
    if (m_phase == phase)
        return;
    m_phase = phase;
    announce(&MeetingServiceProviding::phaseChanged);
}

void LocalMeetingService::setStatusMessage(const QString& message)
{
    if (m_statusMessage == message)
        return;
    m_statusMessage = message;
    announce(&MeetingServiceProviding::statusMessageChanged);
}

void LocalMeetingService::setSegments(std::vector<MeetingSegment> segments)
{
    if (m_segments == segments)
        return;
    m_segments = std::move(segments);
    announce(&MeetingServiceProviding::segmentsChanged);
}

void LocalMeetingService::setModelReady(bool ready)
{
    if (m_modelReady == ready)
        return;
    m_modelReady = ready;
    announce(&MeetingServiceProviding::modelReadyChanged);
}

void LocalMeetingService::setLastSavedURL(std::optional<QString> path)
{
    if (m_lastSavedURL == path)
        return;
    m_lastSavedURL = std::move(path);
    announce(&MeetingServiceProviding::lastSavedURLChanged);
}

void LocalMeetingService::setSetupProgress(double progress)
{
    if (m_setupProgress == progress)
        return;
    m_setupProgress = progress;
    announce(&MeetingServiceProviding::setupProgressChanged);
}

void LocalMeetingService::setTranscription(MeetingTranscriptionState state)
{
    if (m_transcription == state)
        return;
    m_transcription = std::move(state);
    announce(&MeetingServiceProviding::transcriptionChanged);
}

void LocalMeetingService::setSpeakerModelReady(bool ready)
{
    if (m_speakerModelReady == ready)
        return;
    m_speakerModelReady = ready;
    announce(&MeetingServiceProviding::speakerModelReadyChanged);
}

void LocalMeetingService::setLastTranscriptURL(std::optional<QString> path)
{
    // A transcript written again to the same place is news all the same.
    m_lastTranscriptURL = std::move(path);
    announce(&MeetingServiceProviding::lastTranscriptURLChanged);
}

void LocalMeetingService::rereadModelFlags()
{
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
    m_operation = operation;
    setPhase(MeetingPhase::preparing);
    setSetupProgress(0);
    setStatusMessage(downloadingModels());

    QPointer<LocalMeetingService> self(this);
    Scheduler* scheduler = &m_scheduler;
    MeetingTranscribing::ProgressHandler progress = [self, scheduler, operation](double fraction) {
        scheduler->post([self, operation, fraction] {
            if (self && self->m_operation == operation)
                self->showSetupProgress(fraction);
        });
    };
    std::shared_ptr<MeetingTranscribing> transcriber = m_transcriber;
    auto setup = [transcriber, progress](CancellationToken) -> QCoro::Task<void> {
        QCoro::Task<void> installing = transcriber->prepareModels(progress);
        co_await std::move(installing);
    };
    TaskHandle<void> task = TaskHandle<void>::spawn(m_scheduler, std::move(setup));
    m_modelSetup = task;

    std::exception_ptr failure;
    try {
        QCoro::Task<void> outcome = task.result();
        co_await std::move(outcome);
    } catch (...) {
        failure = std::current_exception();
    }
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
        drainPendingRecordings();
        co_return;
    }
    setPhase(MeetingPhase::failed);
    try {
        std::rethrow_exception(failure);
    } catch (const MeetingEngineError& error) {
        setStatusMessage(error.description());
    } catch (...) {
        setStatusMessage(setupDidNotFinish());
    }
    std::rethrow_exception(failure);
}

// MARK: - Recording

QCoro::Task<void> LocalMeetingService::startRecording()
{
    if (!isIdleOrFailed() || m_stopping)
        throw MeetingEngineError(MeetingEngineError::Kind::busy);
    // Capture and the session store are not wired to the service yet.
    MeetingLog::meetings().notice(QStringLiteral("meeting_recording_unavailable"), {});
    throw MeetingEngineError(MeetingEngineError::Kind::unsupportedOS);
    co_return;
}

QCoro::Task<void> LocalMeetingService::stopRecording()
{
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
    if (!task.isFinished())
        m_stopping = task;
    QCoro::Task<void> done = task.result();
    co_await std::move(done);
    if (self)
        m_stopping.reset();
}

QCoro::Task<void> LocalMeetingService::finishStopping()
{
    QPointer<LocalMeetingService> self(this);
    // Late results of whatever ran until now change nothing from here on.
    m_operation = QUuid::createUuid();
    if (m_modelSetup) {
        setPhase(MeetingPhase::finalizing);
        setStatusMessage(QStringLiteral("Saving the recording\u2026"));
        const TaskHandle<void> setup = *m_modelSetup;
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
    setPhase(MeetingPhase::idle);
    setStatusMessage(MeetingTexts::audioStaysHere());
}

// MARK: - Transcription queue

QCoro::Task<QStringList> LocalMeetingService::pendingList()
{
    const std::shared_ptr<MeetingPostProcessor> processor = m_processor;
    QCoro::Task<QStringList> listing = processor->pendingSessions(m_activeSession);
    QStringList pending = co_await std::move(listing);
    const std::set<QString> deferred = m_deferred;
    pending.removeIf([&deferred](const QString& folder) { return deferred.count(folder) > 0; });
    co_return pending;
}

void LocalMeetingService::releaseTranscriptionTask(quint64 taskId)
{
    if (m_transcriptionTask && m_transcriptionTask->id == taskId)
        m_transcriptionTask.reset();
}

void LocalMeetingService::drainPendingRecordings()
{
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
    if (m_transcriptionTask && m_transcriptionTask->id == taskId)
        m_transcriptionTask->handle = handle;
}

QCoro::Task<void> LocalMeetingService::drain(quint64 taskId, CancellationToken token)
{
    QPointer<LocalMeetingService> self(this);
    QStringList pending;
    try {
        QCoro::Task<QStringList> listing = pendingList();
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
    if (pending.isEmpty()) {
        releaseTranscriptionTask(taskId);
        if (std::holds_alternative<MeetingTranscriptionState::Running>(m_transcription.value)
            || std::holds_alternative<MeetingTranscriptionState::WaitingForModel>(m_transcription.value))
            setTranscription(MeetingTranscriptionState::idle());
        co_return;
    }
    if (!m_transcriber->speechModelInstalled()) {
        releaseTranscriptionTask(taskId);
        setTranscription(MeetingTranscriptionState::waitingForModel(pending.size()));
        co_return;
    }
    const QUuid run = QUuid::createUuid();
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
    // Ends the hold exactly once, however the run ends.
    struct Activity {
        std::function<void()> end;
        ~Activity() { finish(); }
        void finish()
        {
            if (std::function<void()> ending = std::exchange(end, {}))
                ending();
        }
    } activity{m_beginTranscriptionActivity ? m_beginTranscriptionActivity() : std::function<void()>()};

    const std::shared_ptr<MeetingPostProcessor> processor = m_processor;
    const std::shared_ptr<MeetingTranscribing> transcriber = m_transcriber;
    Scheduler* scheduler = &m_scheduler;
    qint64 failures = 0;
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
            failureType = currentExceptionTypeName();
        }
        if (!self)
            co_return;

        if (transcript) {
            if (token.isCancelled() || m_transcriptionRun != run)
                break;
            QCoro::Task<void> publishing = publishTranscript(*transcript);
            co_await std::move(publishing);
            if (!self)
                co_return;
            continue;
        }
        if (isCancellation(failure))
            break;
        bool modelMissing = false;
        try {
            std::rethrow_exception(failure);
        } catch (const MeetingEngineError& error) {
            modelMissing = error.kind() == MeetingEngineError::Kind::modelMissing;
        } catch (...) {
        }
        if (modelMissing) {
            if (m_transcriptionRun == run) {
                setModelReady(m_transcriber->speechModelInstalled());
                setTranscription(MeetingTranscriptionState::waitingForModel(count));
            }
            releaseTranscriptionTask(taskId);
            co_return;
        }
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
    releaseTranscriptionTask(taskId);
    if (m_transcriptionRun != run)
        co_return;
    if (!savedMeanwhile.isEmpty() && !token.isCancelled()) {
        drainPendingRecordings();
        activity.finish();
        co_return;
    }
    if (failures == 0) {
        setTranscription(MeetingTranscriptionState::idle());
    } else {
        setTranscription(MeetingTranscriptionState::failed(failures));
        if (m_phase == MeetingPhase::idle)
            setStatusMessage(MeetingEngineError(MeetingEngineError::Kind::transcriptionFailed).description());
    }
}

QCoro::Task<void> LocalMeetingService::publishTranscript(QString transcriptPath)
{
    QPointer<LocalMeetingService> self(this);
    setLastTranscriptURL(transcriptPath);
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
    if (m_phase == MeetingPhase::idle)
        setStatusMessage(m_segments.empty() ? noSpeechDetected() : MeetingTexts::transcriptReadyHere());
}

void LocalMeetingService::resumePendingTranscriptions()
{
    const std::shared_ptr<MeetingPostProcessor> processor = m_processor;
    auto sweep = [processor](CancellationToken) -> QCoro::Task<void> {
        QCoro::Task<void> finishing = processor->finishInterruptedCommits();
        co_await std::move(finishing);
    };
    TaskHandle<void>::spawn(m_scheduler, std::move(sweep));
    drainPendingRecordings();
}

void LocalMeetingService::cancelTranscription()
{
    if (m_transcriptionTask && m_transcriptionTask->handle)
        m_transcriptionTask->handle->cancel();
    if (std::holds_alternative<MeetingTranscriptionState::Running>(m_transcription.value))
        setTranscription(MeetingTranscriptionState::idle());
}

QCoro::Task<void> LocalMeetingService::requeueRecoveredRecording(QString sessionFolder)
{
    QPointer<LocalMeetingService> self(this);
    const std::shared_ptr<MeetingPostProcessor> processor = m_processor;
    QCoro::Task<std::optional<QString>> requeueing = processor->requeueRecoveryAudio(sessionFolder);
    const std::optional<QString> captureFolder = co_await std::move(requeueing);
    if (!self || !captureFolder)
        co_return;
    m_deferred.erase(*captureFolder);
    drainPendingRecordings();
}

void LocalMeetingService::retryDeferredRecordings()
{
    m_deferred.clear();
    drainPendingRecordings();
}

QCoro::Task<int> LocalMeetingService::pendingRecordingCount()
{
    const std::shared_ptr<MeetingPostProcessor> processor = m_processor;
    QCoro::Task<QStringList> listing = processor->pendingSessions(m_activeSession);
    const QStringList pending = co_await std::move(listing);
    co_return int(pending.size());
}

QCoro::Task<void> LocalMeetingService::waitForTranscription()
{
    QPointer<LocalMeetingService> self(this);
    // The handle is set as soon as a drain has started its task.
    while (self && m_transcriptionTask && m_transcriptionTask->handle) {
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
    m_transcriptionRun = QUuid::createUuid();
    return m_transcriptionRun;
}
