// The life of one dictation turn on the engine: the press, the recording, the release
// or cancellation, and the pipeline's events up to the hand-over to delivery.
#include "DictationEngine/DictationEngine.h"

#include "DictationEngine/EngineBackend.h"
#include "DictationEngine/EndPhrase.h"
#include "DictationEngine/EngineMicrophone.h"
#include "DictationEngine/LocalDictationTranscriber.h"
#include "DictationEngine/LocalPersonalDictionary.h"
#include "DictationEngine/LocalStreamingSession.h"
#include "DictationEngine/RecoveryStore.h"
#include "DictationEngine/ScreenContext.h"
#include "DictationEngine/Support/EngineLog.h"
#include "DictationEngine/Support/Once.h"
#include "DictationEngine/TranscriptionSocket.h"
#include "DictationEngine/TurnAudioSink.h"
#include "DictationEngine/TurnPipeline.h"
#include "Platform/Clock.h"
#include "Platform/Pasteboard.h"
#include "Platform/PermissionProbe.h"
#include "Platform/SoundPlayer.h"
#include "Platform/Workspace.h"

#include <QUuid>

#include <algorithm>
#include <cmath>

namespace {

// Drives a dictation turn from the press to the hand-over to delivery. beginTurn checks
// permissions, opens a recovery record, builds the Active turn and starts capture; each chunk then
// reaches acceptChunk, which feeds either the in-memory buffer and local stream or the cloud
// pipeline, while per-turn timers report levels, warn of the cap and enforce it. releaseTurn marks
// the turn stopping and posts finishRelease, which either queues a local turn or asks the pipeline
// to release. cancelTurn, handleResult and handleError each end the turn and decide whether its
// saved audio stays for a retry, and every deferred callback re-checks the engine, generation and
// turn id through aliveForTurn before touching anything.
const QString recordingTooShort = QStringLiteral("recording_too_short");

// Uptimes are in seconds; for example 2.0 to 2.35 gives 350 ms.
double millisecondsBetween(double from, double to)
{
    return (to - from) * 1000.0;
}

} // namespace

// Null unless the engine still exists, has the same lifecycle generation and has turnID as its
// active turn, so a callback outliving a restart or a later turn falls silent.
DictationEngine* DictationEngine::aliveForTurn(const std::weak_ptr<DictationEngine*>& self, quint64 generation,
                                               const QString& turnID)
{
    DictationEngine* engine = alive(self, generation);
    return engine && engine->isActiveTurn(turnID) ? engine : nullptr;
}

void DictationEngine::diagnose(const DiagnosticEvent& event)
{
    if (m_onDiagnostic)
        m_onDiagnostic(event);
}

void DictationEngine::notify(const std::optional<DictationNotice>& notice)
{
    if (m_onRecordingNotice)
        m_onRecordingNotice(notice);
}

QList<DictationRecoveryRecord> DictationEngine::pendingRecoveries() const
{
    return m_retrier->pendingRecoveries();
}

// Takes the larger of the audio held in memory and the size the recovery record reports. Cloud
// turns keep nothing in localAudio, so their record decides; if the lookup throws, the in-memory
// count stands.
qint64 DictationEngine::savedAudioBytes(const Active& turn) const
{
    qint64 bytes = turn.localAudio.size();
    try {
        if (const std::optional<DictationRecoveryRecord> record = m_recovery->record(turn.id))
            bytes = std::max(bytes, record->audioBytes);
    } catch (const std::exception&) {
    }
    return bytes;
}

// Matching is by substring, so "cancelled_escape" or "cancelled_mic_x" contain "cancelled" and are
// never retried even when the pipeline would retry them.
bool DictationEngine::isRetryableFailure(const QString& code)
{
    // Beyond what the pipeline would never retry, a turn that ended by the user, the engine
    // or for want of speech has nothing worth sending again.
    static const QStringList turnEndings = { QStringLiteral("no_speech"), QStringLiteral("recording_too_short"),
                                             QStringLiteral("cancelled"), QStringLiteral("engine_stopped") };
    return TurnPipeline::isRetryableFailure(code)
        && std::none_of(turnEndings.begin(), turnEndings.end(),
                        [&code](const QString& text) { return code.contains(text); });
}

// Yields no delay for non-retryable codes, when local dictation is on, or once attemptsSoFar
// reaches automaticRetryLimit; otherwise recovery turns and user turns each get their own delay.
std::optional<double> DictationEngine::automaticRetryDelay(const QString& code, bool retryTurn,
                                                           bool localDictationEnabled, int attemptsSoFar)
{
    if (!isRetryableFailure(code) || localDictationEnabled || attemptsSoFar >= automaticRetryLimit)
        return std::nullopt;
    return retryTurn ? retryTurnRetryDelay : userTurnRetryDelay;
}

// ---- beginning a turn

void DictationEngine::beginTurn(DictationMode mode, const Origin& origin, double pressAt)
{
    beginTurn(mode, origin, std::nullopt, pressAt);
}

void DictationEngine::beginTurn(DictationMode mode, const Origin& origin,
                                const std::optional<CursorWakePhrase>& cursorWakePhrase, double pressAt,
                                const std::optional<RunningApplication>* frontmost)
{
    // A user press preempts a running recovery turn before the usual checks, so the retry yields
    // and is rescheduled even if this press then fails to begin.
    if (m_active && m_active->origin.kind() == Origin::Kind::recovery)
        preemptRecovery(*m_active);
    if (!canBeginTurn() || !m_pipeline || !m_configuration)
        return;
    // Copied by value, so the whole setup reads one consistent configuration.
    const EngineConfiguration configuration = *m_configuration;
    const quint64 generation = m_lifecycle.generation;
    const double beganAt = m_scheduler.clock().uptime();

    // A fixture target skips both permission checks.
    if (!m_fixtureTarget) {
        if (!m_services.permissions->accessibilityTrusted()) {
            fail(EngineError::accessibilityMissing());
            return;
        }
        if (!m_services.permissions->microphoneAuthorized()) {
            fail(EngineError::microphoneDenied());
            return;
        }
    }

    EngineMicrophone& mic = microphone();
    mic.keepWarm(turnKeepWarmSeconds);

    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // The application is known at once; its focused field is read off the main thread
    // and joins the target before delivery needs it.
    EnginePaster::Target target;
    if (m_fixtureTarget)
        target = *m_fixtureTarget;
    else
        target.app = frontmost ? *frontmost : m_services.workspace->frontmostApplication();
    const std::optional<QString> appName = target.app ? target.app->name : std::nullopt;
    const std::optional<QString> bundleID = target.app ? target.app->identifier : std::nullopt;

    // The recovery record is opened before any audio flows, so every chunk can be saved. If it
    // cannot be opened, capture is ended with no keep-warm and the turn never becomes active.
    try {
        m_recovery->begin(id, mode, appName, bundleID, cursorWakePhrase);
    } catch (const std::exception& error) {
        EngineLog::engine().error(QStringLiteral("recovery_begin_failed"), { { "error", QString::fromUtf8(error.what()) } });
        mic.endCapture(0);
        fail(EngineError::server(QStringLiteral("local_storage_unavailable")));
        return;
    }
    // Clears any notice left over from an earlier turn.
    notify(std::nullopt);

    Active active;
    active.id = id;
    active.mode = mode;
    active.origin = origin;
    active.target = target;
    active.pressAt = pressAt;
    active.beganAt = beganAt;
    active.cursorWakePhrase = cursorWakePhrase;
    active.localMode = configuration.localDictationEnabled;
    // Local turns count as started from the outset; cloud turns become started only on the
    // pipeline's Started or Degraded event.
    active.started = active.localMode;
    // On-device turns are transcribed while they are recorded, from the first pre-roll chunk on.
    if (active.localMode)
        active.localStream = makeLocalStream(mode, active.screenTermsBox);
    // m_active takes a copy; the local variable is still read below for its mode.
    m_active = active;

    // Cloud turns exist in the pipeline before any audio, so the first pre-roll chunk is
    // already kept for the turn.
    if (!active.localMode && !m_pipeline->isShutdown() && !m_pipeline->currentTurnID())
        m_pipeline->startTurn(id, mode, bundleID);

    // A wake phrase starts the turn at the press itself; otherwise a short lead, but
    // never back into the previous turn's end cue.
    const double preRollStart = cursorWakePhrase
                                    ? pressAt
                                    : std::max(pressAt - configuration.prerollLeadSeconds, m_endCueAudibleUntil);
    std::weak_ptr<DictationEngine*> self = m_self;
    const bool localMode = active.localMode;
    // The chunk callback checks generation and turn, while the write-failure callback only needs
    // the engine alive with this turn active.
    TurnAudioSink sink(
        m_recovery, id, std::make_shared<Once>(), m_scheduler,
        [self, generation, id, localMode](const QByteArray& chunk, bool first) {
            if (DictationEngine* engine = aliveForTurn(self, generation, id))
                engine->acceptChunk(chunk, id, localMode, first);
        },
        [self, id] {
            const auto engine = self.lock();
            if (engine && (*engine)->isActiveTurn(id))
                (*engine)->recoveryWriteFailed(id);
        });
    // Pre-roll replay and sink installation happen under the microphone's chunk lock.
    mic.beginCapture(preRollStart, configuration.prerollMaxBytes(), sink);

    // Setting the state can end the turn, so preparation starts only if this id is still active
    // after the timers are armed.
    enterListening();
    startLevelReports(id, generation);
    armRecordingLimit(id, generation, configuration);
    if (isActiveTurn(id))
        startTurnPreparation(*m_active, generation, configuration.useScreenContext);
}

// Local fixture turns need neither target nor terms, so nothing is spawned. The task copies
// everything it needs and re-checks aliveForTurn after every await, since the turn may end while
// it waits.
void DictationEngine::startTurnPreparation(const Active& turn, quint64 generation, bool useScreenContext)
{
    const bool fixture = m_fixtureTarget.has_value();
    const bool localMode = turn.localMode;
    if (localMode && fixture)
        return;
    std::weak_ptr<DictationEngine*> self = m_self;
    const QString id = turn.id;
    const DictationMode mode = turn.mode;
    std::shared_ptr<EnginePaster> paster = m_paster;
    std::shared_ptr<ScreenContext> screen = m_services.screenContext;
    std::shared_ptr<EnginePipeline> pipeline = m_pipeline;
    // The application was read once at the press; its focused field is read here.
    const std::optional<RunningApplication> pressedApp = turn.target.app;

    auto body = [self, generation, id, mode, fixture, localMode, useScreenContext, paster, screen, pipeline,
                 pressedApp](CancellationToken) -> QCoro::Task<void> {
        EnginePaster::Target target;
        if (fixture) {
            DictationEngine* engine = aliveForTurn(self, generation, id);
            if (!engine)
                co_return;
            target = engine->m_active->target;
        } else {
            target = co_await paster->captureTargetOf(pressedApp);
            DictationEngine* engine = aliveForTurn(self, generation, id);
            if (!engine)
                co_return;
            engine->m_active->target = target;
        }

        QStringList terms;
        // Cloud turns always read screen terms when a screen context exists; local turns read them
        // only when screen context is enabled.
        const bool readTerms = !fixture && screen && (localMode ? useScreenContext : true);
        if (readTerms) {
            terms = co_await screen->captureScreenTerms(target.app, target.element, localMode || useScreenContext);
            DictationEngine* engine = aliveForTurn(self, generation, id);
            if (!engine)
                co_return;
            engine->m_active->screenTerms = terms;
            // The box is shared with the local stream's prompt, so terms that arrive after
            // streaming began still reach its later chunks.
            engine->m_active->screenTermsBox->terms = terms;
        }
        // Local turns use no pipeline and watch no pastes, so preparation ends here for them.
        if (localMode)
            co_return;
        // Corrections of an earlier paste into this application count before the prompt is built.
        if (!fixture) {
            DictationEngine* engine = aliveForTurn(self, generation, id);
            if (!engine)
                co_return;
            // -1 is passed when the target has no application.
            co_await engine->m_pasteWatcher->checkWatches(target.app ? target.app->processID : -1);
        }
        if (!aliveForTurn(self, generation, id))
            co_return;
        const std::optional<QString> bundleID = target.app ? target.app->identifier : std::nullopt;
        // The pipeline's turn receives the screen terms read above, which stay empty when no terms
        // were read.
        co_await pipeline->beginTurn(id, mode, bundleID, terms);
    };
    m_turnPreparation = TaskHandle<void>::spawn(m_scheduler, std::move(body));
}

std::shared_ptr<LocalStreamingSession> DictationEngine::makeLocalStream(DictationMode mode,
                                                                        std::shared_ptr<TermsBox> screenTerms)
{
    const std::shared_ptr<LocalDictationTranscriber> transcriber = m_localTranscriber;
    // Without a ready transcriber, no stream is made; the turn still records into localAudio, and
    // finishRelease accepts a null stream.
    if (!transcriber || !transcriber->isReady())
        return nullptr;
    // The dictionary is a file: it is read off the main thread, at the press and again
    // after each chunk asked for it, so a word added meanwhile reaches the next chunk.
    // The first chunk is cut 10 s after the press at the earliest.
    struct DictionaryTerms {
        QStringList terms;
        // Set while a read is in flight, so calls to refresh in the meantime start no second read.
        bool reading = false;
    };
    auto dictionaryTerms = std::make_shared<DictionaryTerms>();
    const std::shared_ptr<LocalPersonalDictionary> dictionary = m_localDictionary;
    Scheduler& scheduler = m_scheduler;
    auto refresh = [&scheduler, dictionary, dictionaryTerms] {
        if (!dictionary || dictionaryTerms->reading)
            return;
        dictionaryTerms->reading = true;
        auto body = [dictionary, dictionaryTerms](CancellationToken) -> QCoro::Task<void> {
            QCoro::Task<QStringList> reading = dictionary->promptTermsInBackground(LocalTurnQueue::dictionaryPromptTerms);
            try {
                dictionaryTerms->terms = co_await reading;
            } catch (const std::exception&) {
                // Unreadable now: the terms read before stay.
            }
            dictionaryTerms->reading = false;
        };
        TaskHandle<void>::spawn(scheduler, std::move(body));
    };
    // Starts the first read at the press, so terms can be ready by the first chunk.
    refresh();
    // Returns the current screen terms followed by the dictionary terms, then starts a read for
    // the next call; for example screen ["A"] and dictionary ["B"] give ["A", "B"].
    auto promptTerms = [screenTerms = std::move(screenTerms), dictionaryTerms, refresh] {
        const QStringList terms = screenTerms->terms + dictionaryTerms->terms;
        refresh();
        return terms;
    };
    return LocalStreamingSession::create(m_scheduler, transcriber, mode, std::move(promptTerms),
                                         LocalStreamingChunker());
}

void DictationEngine::cancelLocalStream()
{
    if (m_active && m_active->localStream)
        m_active->localStream->cancel();
}

// Tears down the running retry: it cancels the pipeline's turn and closes the socket, resets the
// turn count, stops any local stream and drops the turn. The state returns to idle only when it
// was Processing, and the turn's retry is rescheduled after preemptedRetryDelay.
void DictationEngine::preemptRecovery(const Active& retry)
{
    EngineLog::engine().notice(QStringLiteral("recovery_preempted"));
    if (m_pipeline && !m_pipeline->isShutdown()) {
        if (m_pipeline->currentTurnID())
            m_pipeline->cancelCurrentTurn();
        if (m_socket)
            m_socket->close();
        m_pipeline->setTurnCount(0);
    }
    cancelLocalStream();
    m_active.reset();
    if (m_state.is<EngineState::Processing>())
        setState(EngineState::idle());
    notify(std::nullopt);
    if (m_scheduleRecoveryRetry)
        m_scheduleRecoveryRetry(retry.id, preemptedRetryDelay);
}

void DictationEngine::enterListening()
{
    // Nothing happens for a turn already released or stopping, or when the state is already
    // Listening.
    if (!m_active || m_active->released || m_active->stopping || m_state.is<EngineState::Listening>())
        return;
    setState(EngineState::listening(m_active->mode));
    // setState can end the turn, so the turn is checked again before it is touched.
    if (!m_active)
        return;
    // The cued flag allows one start cue per turn, and playEndCue later uses it to decide on the
    // end cue.
    if (!m_active->cued && m_configuration && m_configuration->soundsEnabled) {
        if (SoundCue* sound = cue(m_tick)) {
            sound->stop();
            sound->play();
            m_active->cued = true;
            EngineLog::engine().info(QStringLiteral("cue_start"), { { "played", true } });
        }
    }
    const double now = m_scheduler.clock().uptime();
    EngineLog::engine().info(QString(),
                             { { "press_to_listening_ms", millisecondsBetween(m_active->pressAt, now) },
                               { "begin_to_listening_ms", millisecondsBetween(m_active->beganAt, now) } });
}

// The cap is at least 1 s, and the warning fires at cap minus lead but no earlier than 0.1 s. With
// a 60 s cap and a 10 s lead it warns at 50 s and releases at 60 s; with a 70 s lead it warns at
// 0.1 s.
void DictationEngine::armRecordingLimit(const QString& turnID, quint64 generation,
                                        const EngineConfiguration& configuration)
{
    cancelRecordingTimers();
    const double cap = std::max(configuration.maximumRecordingSeconds, 1.0);
    const double lead = configuration.recordingWarningLeadSeconds;
    const double warningDelay = std::max(cap - lead, 0.1);
    std::weak_ptr<DictationEngine*> self = m_self;
    m_recordingWarningTimer = m_scheduler.after(warningDelay, [self, generation, turnID, cap, lead] {
        if (DictationEngine* engine = aliveForTurn(self, generation, turnID))
            engine->warnRecordingEnding(turnID, cap, lead);
    });
    m_maxRecordingTimer = m_scheduler.after(cap, [self, generation, turnID, cap] {
        if (DictationEngine* engine = aliveForTurn(self, generation, turnID))
            engine->recordingCapReached(turnID, cap);
    });
}

void DictationEngine::cancelRecordingTimers()
{
    if (m_recordingWarningTimer)
        m_scheduler.cancel(*std::exchange(m_recordingWarningTimer, std::nullopt));
    if (m_maxRecordingTimer)
        m_scheduler.cancel(*std::exchange(m_maxRecordingTimer, std::nullopt));
}

// Raising the epoch also silences warm-up ticks that were already queued before the timer was
// cancelled.
void DictationEngine::cancelLevelTimer()
{
    ++m_levelEpoch;
    if (m_levelTimer)
        m_scheduler.cancel(*std::exchange(m_levelTimer, std::nullopt));
}

// ---- recording

void DictationEngine::startLevelReports(const QString& turnID, quint64 generation)
{
    cancelLevelTimer();
    std::weak_ptr<DictationEngine*> self = m_self;
    // Each tick sends the microphone's recent peak, until the turn or the generation changes.
    m_levelTimer = m_scheduler.every(levelInterval, [self, generation, turnID] {
        DictationEngine* engine = aliveForTurn(self, generation, turnID);
        if (engine && engine->m_onLevel)
            engine->m_onLevel(engine->microphone().recentPeak());
    });
}

void DictationEngine::acceptChunk(const QByteArray& chunk, const QString& turnID, bool localMode, bool first)
{
    if (!isActiveTurn(turnID))
        return;
    // Local turns keep every chunk in memory for the release and also stream it, while cloud turns
    // hand chunks to the pipeline only.
    if (localMode) {
        m_active->localAudio.append(chunk);
        if (m_active->localStream)
            m_active->localStream->append(chunk);
    } else if (m_pipeline)
        m_pipeline->appendAudio(chunk);
    // The application listens along for its end phrase during a hands-free turn.
    if (m_onHandsFreeAudio && m_active->origin.kind() == Origin::Kind::handsFree)
        m_onHandsFreeAudio(chunk);
    // Only the first chunk of a turn records its time and logs the delay since the press.
    if (first) {
        const double now = m_scheduler.clock().uptime();
        m_active->firstAudioAt = now;
        EngineLog::engine().info(QString(),
                                 { { "press_to_first_audio_ms", millisecondsBetween(m_active->pressAt, now) } });
    }
}

void DictationEngine::warnRecordingEnding(const QString& turnID, double cap, double lead)
{
    if (!isActiveTurn(turnID) || m_active->released)
        return;
    // Whole seconds left are shown, rounded down, with the lead limited to the cap; for example a
    // lead of 10.7 s under a 60 s cap shows 10.
    notify(DictationNotice::finishingSoon(int(std::floor(std::min(lead, cap)))));
}

void DictationEngine::recordingCapReached(const QString& turnID, double cap)
{
    if (!isActiveTurn(turnID))
        return;
    EngineLog::engine().notice(QStringLiteral("dictation_cap_reached"), { { "seconds", cap } });
    // Reaching the cap ends recording just as letting go would.
    releaseTurn();
}

void DictationEngine::recoveryWriteFailed(const QString& turnID)
{
    if (!isActiveTurn(turnID))
        return;
    releaseTurn();
    notify(DictationNotice::saveFailed());
}

void DictationEngine::microphoneFailed(const QString& code)
{
    if (!m_active)
        return;
    // The byte count is taken first, because cancelTurn clears the active turn.
    const qint64 bytes = savedAudioBytes(*m_active);
    EngineLog::engine().error(QStringLiteral("mic_failed"), { { "code", code }, { "audio_bytes", bytes } });
    // The cancel code becomes "cancelled_mic_" plus the code, and cancelTurn itself decides
    // whether the audio is kept.
    cancelTurn(false, QStringLiteral("mic_") + code);
    // Enough audio was saved that cancelTurn already offered recovery, so no further error is
    // raised.
    if (bytes >= minimumSavedAudioBytes)
        return;
    // Too little audio to keep: say why. Only a microphone the session really refuses
    // is a permission problem; a device that failed while access is granted is not.
    if (!m_services.permissions->microphoneAuthorized())
        fail(EngineError::microphoneDenied());
    else
        fail(EngineError::server(QStringLiteral("mic_") + code));
}

void DictationEngine::warmMicrophone(LevelHandler handler)
{
    if (m_lifecycle.isStopped)
        return;
    const quint64 generation = m_lifecycle.generation;
    microphone().keepWarm(warmUpKeepWarmSeconds);
    cancelLevelTimer();
    const quint64 epoch = m_levelEpoch;
    std::weak_ptr<DictationEngine*> self = m_self;
    // Every tick checks that the engine is running, has the same generation, still has a level
    // timer and has the same epoch. The check is repeated after the handler, which may stop or
    // cancel it, before the warm period is extended.
    m_levelTimer = m_scheduler.every(levelInterval, [self, generation, epoch, handler = std::move(handler)] {
        const auto still = [&]() -> DictationEngine* {
            const auto engine = self.lock();
            if (!engine)
                return nullptr;
            DictationEngine* that = *engine;
            const bool current = !that->m_lifecycle.isStopped && that->m_lifecycle.generation == generation
                                 && that->m_levelTimer && that->m_levelEpoch == epoch;
            return current ? that : nullptr;
        };
        DictationEngine* engine = still();
        if (!engine)
            return;
        if (handler)
            handler(engine->microphone().recentPeak());
        if ((engine = still()))
            engine->microphone().keepWarm(warmUpTickExtensionSeconds);
    });
}

void DictationEngine::releaseMicrophone()
{
    cancelLevelTimer();
    if (m_lifecycle.isStopped)
        return;
    // A turn recording now owns the capture: ending it here would cut the turn's audio.
    if (m_active && !m_active->stopping && !m_active->released)
        return;
    microphone().endCapture(warmUpReleaseSeconds);
}

// ---- ending a turn

void DictationEngine::releaseTurn()
{
    if (!m_active || m_active->released || m_active->stopping)
        return;
    m_active->stopping = true;
    microphone().endCapture(turnKeepWarmSeconds);
    cancelLevelTimer();
    cancelRecordingTimers();
    // The rest runs after the work already queued (the last chunks), as its own step.
    std::weak_ptr<DictationEngine*> self = m_self;
    const Active snapshot = *m_active;
    m_scheduler.post([self, snapshot] {
        if (const auto engine = self.lock())
            (*engine)->finishRelease(snapshot);
    });
}

// The turn is marked released here rather than in releaseTurn, so its release time is when this
// step runs.
void DictationEngine::finishRelease(const Active& snapshot)
{
    if (!isActiveTurn(snapshot.id))
        return; // cancelled or failed meanwhile
    const double now = m_scheduler.clock().uptime();
    m_active->released = now;
    try {
        m_recovery->closeWriter(snapshot.id);
    } catch (const std::exception&) {
        notify(DictationNotice::saveFailed());
    }
    playEndCue(snapshot.cued);
    notify(std::nullopt);
    diagnose(DiagnosticEvent(QStringLiteral("dictation_stop"), snapshot.id, millisecondsBetween(snapshot.pressAt, now)));
    // The callbacks above can end the turn, so it is checked again before the hand-over.
    if (!isActiveTurn(snapshot.id))
        return;
    if (m_active->localMode) {
        // Every saved chunk reached memory before this step (both are posted in order),
        // so the release never reads the audio back from the disk: the saved file has no
        // tail beyond memory, and the stream has had every chunk. Sealing queues the rest
        // of its buffer.
        QByteArray audio = m_active->localAudio;
        if (m_active->localStream)
            m_active->localStream->seal();
        // The fields move into a pending turn and the active slot is cleared before queueing, so
        // the queue owns the turn and a new press can begin at once.
        LocalPendingTurn pending;
        pending.id = m_active->id;
        pending.mode = m_active->mode;
        pending.origin = m_active->origin;
        pending.target = m_active->target;
        pending.released = now;
        pending.submit = m_active->submit;
        pending.cursorWakePhrase = m_active->cursorWakePhrase;
        pending.screenTerms = m_active->screenTerms;
        pending.localAudio = std::move(audio);
        pending.localStream = m_active->localStream;
        pending.sink = m_active->sink;
        m_active.reset();
        enqueueLocalTurn(std::move(pending));
        return;
    }
    // Cloud turns wait in Processing until the pipeline answers with a Result or an Error.
    setState(EngineState::processing(snapshot.mode));
    if (m_pipeline && isActiveTurn(snapshot.id))
        m_pipeline->release(now);
}

void DictationEngine::playEndCue(bool startCuePlayed)
{
    // The end cue plays only when a start cue played. Its audible end is recorded so the next
    // turn's pre-roll does not reach back into it.
    if (!startCuePlayed || !m_configuration || !m_configuration->soundsEnabled)
        return;
    SoundCue* sound = cue(m_endCue);
    if (!sound)
        return;
    sound->stop();
    sound->play();
    EngineLog::engine().info(QStringLiteral("cue_end"), { { "played", true } });
    m_endCueAudibleUntil = m_scheduler.clock().uptime() + endCueAudibleSeconds;
}

// The close, update and remove steps ignore storage errors, so a failing recovery store never
// blocks a cancel.
void DictationEngine::cancelTurn(bool dismissed, const QString& reason)
{
    if (!m_lifecycle.isRunning || !m_active)
        return;
    const quint64 generation = m_lifecycle.generation;
    cancelLocalStream();
    const Active turn = *m_active;
    microphone().endCapture(turnKeepWarmSeconds);
    try {
        m_recovery->closeWriter(turn.id);
    } catch (const std::exception&) {
    }
    const qint64 audioBytes = savedAudioBytes(turn);
    // The code becomes "cancelled_escape" for a dismissal, and otherwise "cancelled_" plus the
    // reason, such as "cancelled_mic_x".
    const QString code = dismissed ? QStringLiteral("cancelled_escape") : QStringLiteral("cancelled_") + reason;
    try {
        m_recovery->update(turn.id, std::nullopt, std::nullopt, code, std::nullopt);
    } catch (const std::exception&) {
    }
    EngineLog::engine().notice(QStringLiteral("dictation_cancelled"),
                               { { "reason", reason }, { "dismissed", dismissed }, { "audio_bytes", audioBytes } });

    // Escape discards a turn still being recorded. Once released the turn's audio is
    // complete and Escape goes on to the focused application too, so it may not have
    // been meant for us: the audio stays saved for a retry.
    const bool dismissedWhileRecording = dismissed && !turn.released;
    // Audio is discarded when Escape hit a turn still recording, or when less than
    // minimumSavedAudioBytes was saved. A released turn dismissed by Escape with enough audio
    // stays on disk.
    const bool discard = dismissedWhileRecording || audioBytes < minimumSavedAudioBytes;
    if (discard) {
        try {
            m_recovery->update(turn.id, std::nullopt, std::nullopt, std::nullopt, true);
            m_recovery->remove(turn.id);
        } catch (const std::exception&) {
        }
    }
    m_active.reset();
    cancelLevelTimer();
    cancelRecordingTimers();

    if (discard) {
        // Earlier local turns still being transcribed own the state.
        if (!hasLocalWork())
            setState(EngineState::idle());
    } else {
        // A kept turn is reported as failed with its saved length in milliseconds, and the user is
        // told a recovery is available.
        diagnose(DiagnosticEvent(QStringLiteral("dictation_fail"), turn.id,
                                 double(audioBytes) / audioBytesPerMillisecond, std::nullopt, code));
        notify(DictationNotice::recoveryAvailable());
        fail(EngineError::server(QStringLiteral("interrupted_saved")));
    }
    // The connection is reset after every cancel, whether the audio was kept or not.
    startConnectionReset(generation);
}

void DictationEngine::startConnectionReset(quint64 generation)
{
    std::weak_ptr<DictationEngine*> self = m_self;
    // The reset is skipped if the engine is gone or its generation changed before the task runs.
    auto body = [self, generation](CancellationToken) -> QCoro::Task<void> {
        DictationEngine* engine = alive(self, generation);
        if (!engine || !engine->m_pipeline)
            co_return;
        std::shared_ptr<EnginePipeline> pipeline = engine->m_pipeline;
        co_await pipeline->resetConnection();
    };
    TaskHandle<void>::spawn(m_scheduler, std::move(body));
}

// ---- the pipeline's events

void DictationEngine::handlePipelineEvent(const EnginePipeline::Event& event)
{
    // No event is handled once the engine has stopped; each branch also ignores events for turns
    // that are no longer active.
    if (!m_lifecycle.isRunning)
        return;
    if (const auto* started = event.as<EnginePipeline::Event::Started>()) {
        handleStarted(*started);
    } else if (const auto* checkpoint = event.as<EnginePipeline::Event::Checkpoint>()) {
        if (!isActiveTurn(checkpoint->id))
            return;
        try {
            // A checkpoint stores the partial text, so a later failure still has the words heard
            // so far.
            m_recovery->update(checkpoint->id, checkpoint->text, std::nullopt, std::nullopt, std::nullopt);
        } catch (const std::exception&) {
            notify(DictationNotice::saveFailed());
        }
    } else if (const auto* degraded = event.as<EnginePipeline::Event::Degraded>()) {
        if (!isActiveTurn(degraded->id))
            return;
        try {
            m_recovery->update(degraded->id, std::nullopt, std::nullopt, degraded->code, std::nullopt);
        } catch (const std::exception&) {
        }
        // A degraded session still counts as started, with the audio kept locally for a later
        // retry.
        m_active->started = true;
        notify(DictationNotice::recordingLocally());
        EngineLog::engine().error(QStringLiteral("dictation_recoverable"), { { "code", degraded->code } });
    } else if (const auto* retrying = event.as<EnginePipeline::Event::Retrying>()) {
        EngineLog::engine().notice(QStringLiteral("dictation_session_retry"), { { "code", retrying->code } });
    } else if (const auto* result = event.as<EnginePipeline::Event::Result>()) {
        handleResult(*result);
    } else if (const auto* error = event.as<EnginePipeline::Event::Error>()) {
        handleError(*error);
    }
}

void DictationEngine::handleStarted(const EnginePipeline::Event::Started& started)
{
    diagnose(DiagnosticEvent(QStringLiteral("dictation_start"), started.id));
    if (!isActiveTurn(started.id))
        return;
    m_active->started = true;
    EngineLog::engine().info(
        QString(),
        { { "press_to_stt_connected_ms", millisecondsBetween(m_active->pressAt, m_scheduler.clock().uptime()) } });
}

void DictationEngine::handleResult(const EnginePipeline::Event::Result& result)
{
    if (!isActiveTurn(result.id))
        return;
    const Active turn = *m_active;
    const QString& id = turn.id;
    const EnginePipeline::Stats& stats = result.stats;
    try {
        m_recovery->closeWriter(id);
    } catch (const std::exception&) {
    }
    // With a wake phrase, it is stripped from the text; if only the phrase was spoken, the text
    // ends up empty while the raw result does not, and that counts as wakePhraseOnly.
    const QString text = turn.cursorWakePhrase
                             ? CursorWakePhrase::stripWakePhrase(result.text, turn.cursorWakePhrase->custom)
                             : result.text;
    const bool wakePhraseOnly = text.isEmpty() && !result.text.isEmpty();
    diagnose(DiagnosticEvent(QStringLiteral("dictation_success"), id, stats.audioSeconds * 1000.0,
                             stats.releaseToReadyMs));
    // A wake-phrase-only result saves nothing and leaves the last result unchanged.
    if (!wakePhraseOnly) {
        m_completeAudio.insert(id, stats.audioComplete);
        try {
            m_recovery->update(id, std::nullopt, text, std::nullopt, false);
        } catch (const std::exception&) {
            // The text must not be lost with the record: the clipboard keeps it.
            m_services.pasteboard->clear();
            m_services.pasteboard->writeText(text);
            EngineLog::engine().error(QStringLiteral("dictation_final_save_failed"));
        }
        m_lastResult = text;
    }
    m_active.reset();

    // Hands-free turns without a wake phrase submit only if allowed. An unmarked turn also needs
    // its text to end with the end command, since removing that command changes the trimmed text.
    const bool handsFree = turn.origin.kind() == Origin::Kind::handsFree && !turn.cursorWakePhrase;
    bool submitFlag = turn.submit;
    if (handsFree && !turn.submit) {
        const bool endsWithCommand = EndPhrase::removingEndCommand(text) != text.trimmed();
        submitFlag = endsWithCommand && m_handsFreeSubmitAllowed;
    } else if (handsFree) {
        submitFlag = m_handsFreeSubmitAllowed;
    }

    // A sink takes the text without its end command. The early return skips delivery, the retry
    // bookkeeping cleanup, the usage report and the refresh below.
    if (turn.sink) {
        turn.sink(EndPhrase::removingEndCommand(text), stats.releaseToReadyMs, submitFlag);
        setState(EngineState::idle());
        return;
    }

    const bool fromRecovery = turn.origin.kind() == Origin::Kind::recovery;
    const std::optional<QString> bundleID = turn.target.app ? turn.target.app->identifier : std::nullopt;
    const std::optional<QString> endWord = turn.cursorWakePhrase ? turn.cursorWakePhrase->endWord : std::nullopt;
    const SubmitResolution resolution = resolveSubmit(text, turn.mode, bundleID, handsFree, fromRecovery, endWord);

    std::weak_ptr<DictationEngine*> self = m_self;
    // Runs only for recovery turns, and says whether delivery left the result held.
    const auto reportRecoveryOutcome = [self, fromRecovery] {
        const auto engine = self.lock();
        if (!engine || !fromRecovery)
            return;
        const bool held = (*engine)->m_state.is<EngineState::Held>();
        EngineLog::engine().notice(QStringLiteral("recovery_delivered"), { { "held", held } });
        (*engine)->notify(held ? std::optional(DictationNotice::recoveredHeld()) : std::nullopt);
    };

    // Nothing is delivered when only the wake phrase was said or the send phrase left no text; the
    // record and its audio are removed, and the state returns to idle.
    if (wakePhraseOnly || (resolution.sendPhraseMatched && resolution.text.isEmpty())) {
        try {
            m_recovery->update(id, std::nullopt, std::nullopt, std::nullopt, true);
            m_recovery->remove(id);
        } catch (const std::exception&) {
        }
        m_completeAudio.remove(id);
        setState(EngineState::idle());
        if (!wakePhraseOnly)
            EngineLog::engine().info(QStringLiteral("send_by_voice_empty_after_strip"));
        reportRecoveryOutcome();
    } else {
        if (resolution.sendPhraseMatched)
            m_lastResult = resolution.text;
        // Delivery answers asynchronously; the outcome of a retried turn is told then.
        deliver(resolution.text, turn.target, id, turn.mode, handsFree, submitFlag, resolution.submit,
                resolution.allApps, false, reportRecoveryOutcome);
    }

    EngineLog::engine().info(QStringLiteral("result"), { { "mode", rawValue(stats.mode) },
                                                         { "release_to_ready_ms", stats.releaseToReadyMs },
                                                         { "release_to_stt_final_ms", stats.releaseToSTTFinalMs },
                                                         { "fallbacks", stats.fallbacks } });
    // A result ends any retry history for this id.
    m_recoveryTargets.remove(id);
    m_recoveryAttempts.remove(id);
    m_recoveryDeferrals.remove(id);
    startUsageReport(stats.audioSeconds);
    // Refreshes the connection only when a server is set.
    if (m_server)
        startConnectionRefresh();
}

void DictationEngine::handleError(const EnginePipeline::Event::Error& error)
{
    const QString& code = error.code;
    diagnose(DiagnosticEvent(QStringLiteral("dictation_fail"), error.id, std::nullopt, std::nullopt, code));
    if (!isActiveTurn(error.id))
        return;
    // Capture stops at once, since the turn cannot go on after a pipeline error.
    microphone().endCapture(turnKeepWarmSeconds);
    const Active turn = *m_active;
    const QString& id = turn.id;
    const bool retryTurn = turn.origin.kind() == Origin::Kind::recovery;
    const bool localDictation = m_configuration && m_configuration->localDictationEnabled;

    bool recordingDeleted = false;
    bool retryScheduled = false;
    try {
        m_recovery->closeWriter(id);
    } catch (const std::exception&) {
    }
    // Too short a recording is deleted outright. Any other failure keeps the record and may
    // schedule an automatic retry, which is counted from this id's attempts so far.
    if (code == recordingTooShort) {
        try {
            m_recovery->update(id, std::nullopt, std::nullopt, code, true);
            m_recovery->remove(id);
        } catch (const std::exception&) {
        }
        recordingDeleted = true;
    } else {
        try {
            m_recovery->update(id, std::nullopt, std::nullopt, code, std::nullopt);
        } catch (const std::exception&) {
        }
        const std::optional<double> delay
            = automaticRetryDelay(code, retryTurn, localDictation, m_recoveryAttempts.value(id, 0));
        if (delay) {
            // The first failure's target is kept, so later retries still deliver to where the user
            // first dictated.
            if (!m_recoveryTargets.contains(id))
                m_recoveryTargets.insert(id, turn.target);
            if (m_scheduleRecoveryRetry) {
                m_scheduleRecoveryRetry(id, *delay);
                retryScheduled = true;
            }
        }
    }
    m_active.reset();
    cancelLevelTimer();
    cancelRecordingTimers();

    // A failed retry stays quiet apart from the log; a recovery notice appears only when no
    // further automatic retry was scheduled.
    if (retryTurn) {
        setState(EngineState::idle());
        notify(retryScheduled ? std::nullopt : std::optional(DictationNotice::recoveryAvailable()));
        EngineLog::engine().error(QStringLiteral("recovery_failed"), { { "code", code } });
        return;
    }
    if (recordingDeleted) {
        EngineLog::engine().error(QStringLiteral("dictation_error"), { { "code", code } });
        fail(EngineError::tooShort());
    } else {
        notify(DictationNotice::recoveryAvailable());
        EngineLog::engine().error(QStringLiteral("dictation_error"), { { "code", code } });
        fail(EngineError::server(QStringLiteral("audio_saved")));
    }
    // A refresh is not attempted for sign-in or quota failures, or when local dictation is on.
    if (m_server && !localDictation && code != QStringLiteral("not_signed_in")
        && code != QStringLiteral("quota_exceeded"))
        startConnectionRefresh();
}

void DictationEngine::startUsageReport(double audioSeconds)
{
    std::shared_ptr<EngineBackend> server = m_server;
    if (!server)
        return;
    auto body = [server, audioSeconds](CancellationToken) -> QCoro::Task<void> {
        // The usage report counts one turn with its audio length.
        co_await server->reportUsage(audioSeconds, 1);
    };
    TaskHandle<void>::spawn(m_scheduler, std::move(body));
}

void DictationEngine::startConnectionRefresh()
{
    std::weak_ptr<DictationEngine*> self = m_self;
    const quint64 generation = m_lifecycle.generation;
    auto body = [self, generation](CancellationToken) -> QCoro::Task<void> {
        DictationEngine* engine = alive(self, generation);
        // The refresh is skipped if a new turn began before it runs, so it never disturbs a live
        // turn.
        if (!engine || engine->m_active || !engine->m_pipeline)
            co_return;
        std::shared_ptr<EnginePipeline> pipeline = engine->m_pipeline;
        co_await pipeline->ensureFreshConnection(refreshTurnLimit, refreshMaxAgeSeconds);
    };
    // Runs after the current step, as its own main-thread task.
    m_scheduler.post([this, body = std::move(body), self]() mutable {
        if (self.lock())
            TaskHandle<void>::spawn(m_scheduler, std::move(body));
    });
}
