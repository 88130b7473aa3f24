/*
 * Runs the engine's lifecycle: it checks the injected services, builds the backend objects, the
 * input tap, the timers and the microphone hooks on start, and tears them all down on stop. Each
 * deferred callback captures a weak copy of the shared pointer m_self and the lifecycle generation
 * at the moment it was made, then goes through alive(). Late work from a stopped or restarted run,
 * or from a destroyed engine, is therefore dropped. The setters keep the stored configuration and
 * the live parts in step. The trigger recognizer drives turns through the methods at the end,
 * which report what the engine allows.
 */
#include "DictationEngine/DictationEngine.h"

#include "DictationEngine/CorrectionLearner.h"
#include "DictationEngine/DictationRecoveryStore.h"
#include "DictationEngine/EngineBackend.h"
#include "DictationEngine/EngineMicrophone.h"
#include "DictationEngine/InputTap.h"
#include "DictationEngine/LocalDictationTranscriber.h"
#include "DictationEngine/LocalPersonalDictionary.h"
#include "DictationEngine/RecentContext.h"
#include "DictationEngine/RecoveryStore.h"
#include "DictationEngine/Support/BoundedWait.h"
#include "DictationEngine/Support/EngineLog.h"
#include "DictationEngine/TranscriptionSocket.h"
#include "Platform/Clock.h"
#include "Platform/Defaults.h"
#include "Platform/GlobalHotKeys.h"
#include "Platform/InputEventTap.h"
#include "Platform/PermissionProbe.h"
#include "Platform/SoundPlayer.h"
#include "Platform/Workspace.h"

#include <stdexcept>

// Throws invalid_argument when any required service is missing; defaults, recovery and
// localDictionary are optional and get fallbacks in the constructor.
EngineServices DictationEngine::validated(EngineServices services)
{
    if (!services.makeMicrophone || !services.makeBackend || !services.makeInputTap || !services.hotKeys
        || !services.sounds || !services.permissions || !services.workspace || !services.paster
        || !services.pasteboard)
        throw std::invalid_argument("DictationEngine needs every required service");
    return services;
}

// Without an injected settings store the learner uses the standard one.
DictationEngine::DictationEngine(Scheduler& scheduler, EngineServices services)
    : m_scheduler(scheduler)
    , m_services(validated(std::move(services)))
    , m_paster(m_services.paster)
    , m_recent(std::make_shared<RecentContext>())
    , m_learner(std::make_unique<CorrectionLearner>(m_services.defaults ? *m_services.defaults : Defaults::standard()))
    , m_recognizer(*this, scheduler, *m_services.hotKeys)
{
    // Without an injected store, recoveries go under the default root, timed by the scheduler's
    // clock.
    m_recovery = m_services.recovery;
    if (!m_recovery)
        m_recovery = std::make_shared<DictationRecoveryStore>(DictationRecoveryStore::defaultRoot(), scheduler.clock());
    m_localDictionary = m_services.localDictionary;
    if (!m_localDictionary)
        m_localDictionary = std::make_shared<LocalPersonalDictionary>();
    std::shared_ptr<Workspace> workspace = m_services.workspace;
    // The provider holds its own reference to the workspace rather than reading m_services each
    // time.
    m_frontmostPIDProvider = [workspace] { return workspace->frontmostProcessID(); };
    createSupportParts();
}

// Resetting m_self first expires every weak copy, so nothing scheduled earlier can reach the
// engine while the rest is torn down; no state change is sent to the application here.
DictationEngine::~DictationEngine()
{
    // Late work finds the engine gone from here on; nothing calls the application.
    m_self.reset();
    cancelTimers();
    cancelLevelTimer();
    cancelRecordingTimers();
    if (m_router)
        m_router->stop();
    m_router.reset();
    m_recognizer.unregisterHotKeys();
    m_recognizer.removeHotKeyHandler();
    if (m_pipeline)
        m_pipeline->shutdown();
    if (m_socket)
        m_socket->close();
    if (m_mic)
        m_mic->setOnFailure(nullptr);
}

// Example: a timer made under generation 3 that fires after stop() raised the generation to 4 gets
// nullptr, as does one that fires while the engine is stopped.
DictationEngine* DictationEngine::alive(const std::weak_ptr<DictationEngine*>& self, quint64 generation)
{
    const auto engine = self.lock();
    if (!engine)
        return nullptr;
    DictationEngine* that = *engine;
    if (!that->m_lifecycle.isRunning || that->m_lifecycle.generation != generation)
        return nullptr;
    return that;
}

// The timer id is not put in m_timers, so cancelTimers leaves it; the generation check is what
// drops it after a stop or restart.
Scheduler::TimerId DictationEngine::afterDelay(double seconds, std::function<void()> work)
{
    std::weak_ptr<DictationEngine*> self = m_self;
    const quint64 generation = m_lifecycle.generation;
    return m_scheduler.after(seconds, [self, generation, work = std::move(work)] {
        if (alive(self, generation))
            work();
    });
}

void DictationEngine::setState(const EngineState& state)
{
    // Setting the same state again sends nothing to m_onStateChange.
    const EngineState previous = std::exchange(m_state, state);
    if (previous == m_state)
        return;
    if (m_onStateChange)
        m_onStateChange(m_state);
}

void DictationEngine::fail(const EngineError& error)
{
    // The failed state carries the error so the delayed reset below can tell whether this failure
    // is still showing.
    setState(EngineState::failed(error));
    if (m_configuration && m_configuration->soundsEnabled) {
        if (SoundCue* sound = cue(m_errorSound)) {
            // A cue still playing from an earlier failure starts again.
            sound->stop();
            sound->play();
        }
    }
    // After failureResetSeconds the state returns to idle only if this same failure still shows;
    // any newer state is left alone. Using this is covered by alive() in afterDelay.
    afterDelay(failureResetSeconds, [this, error] {
        if (m_state == EngineState::failed(error))
            setState(EngineState::idle());
    });
}

SoundCue* DictationEngine::cue(LazyCue& lazy)
{
    // Looked up once; a missing cue is remembered as missing and never asked for again.
    if (!lazy.lookedUp) {
        lazy.lookedUp = true;
        lazy.cue = m_services.sounds->cue(lazy.name, lazy.volume);
    }
    return lazy.cue.get();
}

EngineMicrophone& DictationEngine::microphone()
{
    // The microphone is made on first use; a factory that returns none is a programming error and
    // throws.
    if (!m_mic) {
        m_mic = m_services.makeMicrophone();
        if (!m_mic)
            throw std::logic_error("the microphone factory made no microphone");
    }
    return *m_mic;
}

std::optional<qint64> DictationEngine::frontmostPID() const
{
    // Without a provider there is no frontmost process.
    return m_frontmostPIDProvider ? m_frontmostPIDProvider() : std::nullopt;
}

// Only mouse-button triggers contribute; the tap router watches these button numbers.
QSet<qint64> DictationEngine::mouseButtonsOf(const QList<TriggerKind>& triggers)
{
    QSet<qint64> buttons;
    for (const TriggerKind& trigger : triggers) {
        if (const auto* mouse = trigger.as<TriggerKind::MouseButton>())
            buttons.insert(mouse->number);
    }
    return buttons;
}

bool DictationEngine::hasTurnInProgress() const
{
    return m_active.has_value();
}

// ---- start and stop

void DictationEngine::start(const EngineConfiguration& configuration, std::shared_ptr<AccessTokenProvider> tokens)
{
    // A missing permission changes nothing: a running engine goes on as it was.
    if (!m_services.permissions->microphoneAuthorized())
        throw EngineError::microphoneDenied();
    // The microphone is checked first, so with both permissions missing the microphone error is
    // the one thrown.
    if (!m_services.permissions->accessibilityTrusted())
        throw EngineError::accessibilityMissing();

    // Captured before the new configuration replaces the old one; the stayIdle decision below
    // needs them.
    const bool wasRunning = m_lifecycle.isRunning;
    const bool hadConfiguration = m_configuration.has_value();
    const bool previousLocal = hadConfiguration && m_configuration->localDictationEnabled;
    m_configuration = configuration;
    m_recent->setEnabled(configuration.useRecentContext);
    if (!configuration.useRecentContext)
        m_recent->clear();
    m_paster->setKeepTranscriptOnClipboard(configuration.keepTranscriptOnClipboard);

    // The generation rises only when the engine was not running, so restarting a running engine
    // keeps its callbacks, and a turn, valid.
    if (!m_lifecycle.isRunning)
        ++m_lifecycle.generation;
    m_lifecycle.isRunning = true;
    m_lifecycle.isStopped = false;
    const quint64 generation = m_lifecycle.generation;

    // The backend is rebuilt only when there is none or the base URL changed; otherwise the given
    // token provider is not used.
    if (!m_server || m_server->baseURL() != configuration.apiBaseURL)
        replaceBackend(configuration.apiBaseURL, std::move(tokens), generation);

    // A failed tap install stops the engine fully, raising the generation, before the error
    // reaches the caller.
    try {
        reinstallInputTap();
    } catch (const EngineError&) {
        stop();
        throw;
    }
    m_recognizer.registerHotKeys(configuration.triggers);

    std::weak_ptr<DictationEngine*> self = m_self;
    Scheduler* scheduler = &m_scheduler;
    // The microphone's failure report is posted to the scheduler and then checked with alive(), so
    // a failure from an ended run is dropped.
    microphone().setOnFailure([self, generation, scheduler](const QString& code) {
        scheduler->post([self, generation, code] {
            if (DictationEngine* engine = alive(self, generation))
                engine->microphoneFailed(code);
        });
    });
    microphone().prepare();

    // Both cues are looked up now rather than at their first use.
    cue(m_tick);
    cue(m_endCue);

    // The old repeating timers go first, so a restart does not run the gate and supervision ticks
    // twice.
    cancelTimers();
    m_timers.append(m_scheduler.every(gateTimerInterval, [self, generation] {
        if (DictationEngine* engine = alive(self, generation))
            engine->m_recognizer.gateTick();
    }));
    m_timers.append(m_scheduler.every(supervisionInterval, [self, generation] {
        if (DictationEngine* engine = alive(self, generation))
            engine->supervise();
    }));
    m_supervisor->installObservers();
    m_retrier->purgeExpiredRecoveries(true);

    // A turn in progress keeps its state: the restart must not hide it.
    if (configuration.localDictationEnabled) {
        if (!hasTurnInProgress())
            setState(EngineState::idle());
        prewarmLocalTranscriber(false);
        return;
    }
    // Example: a running engine that was already in cloud mode and idle stays idle on restart,
    // while a first start or a switch from local mode shows connecting; the warm-up runs in every
    // case.
    const bool stayIdle = wasRunning && hadConfiguration && !previousLocal && m_state.is<EngineState::Idle>();
    if (!stayIdle && !hasTurnInProgress())
        setState(EngineState::connecting());
    startWarmUp(generation);
}

void DictationEngine::replaceBackend(const QUrl& baseURL, std::shared_ptr<AccessTokenProvider> tokens,
                                     quint64 generation)
{
    if (m_server) {
        // The old connection and pipeline go now, and a turn that ran on them cannot go
        // on: it ends with its audio kept for the user's retry instead of waiting forever.
        if (m_active && !m_active->localMode) {
            // Ends the running cloud turn and keeps its audio for recovery before its pipeline is
            // shut down.
            endTurnForShutdown();
            if (m_onRecordingNotice)
                m_onRecordingNotice(DictationNotice::recoveryAvailable());
        }
        if (m_pipeline)
            m_pipeline->shutdown();
        if (m_socket)
            m_socket->close();
        EngineLog::engine().notice(QStringLiteral("backend_replaced"));
    }

    EngineBackendObjects objects = m_services.makeBackend(baseURL, std::move(tokens), m_recent);
    // Socket events feed the new pipeline, and pipeline events reach the engine only while this
    // generation runs.
    if (objects.socket && objects.pipeline)
        objects.socket->setOnEvent(objects.pipeline->socketEventHandler());
    if (objects.pipeline) {
        std::weak_ptr<DictationEngine*> self = m_self;
        objects.pipeline->setOnEvent([self, generation](const EnginePipeline::Event& event) {
            if (DictationEngine* engine = alive(self, generation))
                engine->handlePipelineEvent(event);
        });
    }
    // The old objects, already shut down and closed, are released when the new ones replace them.
    m_server = std::move(objects.server);
    m_socket = std::move(objects.socket);
    m_pipeline = std::move(objects.pipeline);
}

void DictationEngine::startWarmUp(quint64 generation)
{
    std::weak_ptr<DictationEngine*> self = m_self;
    auto body = [self, generation](CancellationToken) -> QCoro::Task<void> {
        // The engine can stop or be destroyed while the body is suspended, so it is looked up
        // again after each await.
        DictationEngine* engine = alive(self, generation);
        if (!engine)
            co_return;
        if (std::shared_ptr<EngineBackend> server = engine->m_server)
            co_await server->prewarm();
        engine = alive(self, generation);
        if (!engine)
            co_return;
        if (std::shared_ptr<EnginePipeline> pipeline = engine->m_pipeline)
            co_await pipeline->ensureFreshConnection(warmUpTurnLimit, warmUpMaxAgeSeconds);
        engine = alive(self, generation);
        // A turn begun meanwhile moved the state on; leave it.
        if (engine && engine->m_state.is<EngineState::Connecting>())
            engine->setState(EngineState::idle());
    };
    m_warmUp = TaskHandle<void>::spawn(m_scheduler, std::move(body));
}

void DictationEngine::prewarmLocalTranscriber(bool unload)
{
    std::shared_ptr<LocalDictationTranscriber> transcriber = m_localTranscriber;
    if (!transcriber)
        return;
    // Neither awaited nor tracked, and it does not hold the engine.
    auto body = [transcriber, unload](CancellationToken) -> QCoro::Task<void> {
        // Unloading is asked for when local dictation is turned off, prewarming otherwise.
        if (unload)
            co_await transcriber->unload();
        else
            co_await transcriber->prewarm();
    };
    TaskHandle<void>::spawn(m_scheduler, std::move(body));
}

void DictationEngine::reinstallInputTap()
{
    // A stopped engine installs no tap; start() calls this after it marks the engine running.
    if (!m_lifecycle.isRunning)
        return;
    const quint64 generation = m_lifecycle.generation;
    // The old router is stopped and dropped before the new one exists, so after a failed install
    // there is no router at all.
    if (m_router) {
        m_router->stop();
        m_router.reset();
    }
    const QSet<qint64> buttons = m_configuration ? mouseButtonsOf(m_configuration->triggers) : QSet<qint64>();
    std::weak_ptr<DictationEngine*> self = m_self;
    auto router = std::make_unique<InputTapRouter>(
        m_services.makeInputTap(), m_scheduler, buttons, [self, generation](const InputEvent& event) {
            if (DictationEngine* engine = alive(self, generation))
                engine->m_recognizer.handleTapEvent(event);
        });
    if (!router->install(InputTapRouter::eventMask())) {
        EngineLog::input().error(QStringLiteral("tap_install_failed"));
        // When accessibility is granted, the failure is blamed on input monitoring; otherwise on
        // accessibility.
        if (m_services.permissions->accessibilityTrusted())
            throw EngineError::inputMonitoringMissing();
        throw EngineError::accessibilityMissing();
    }
    m_router = std::move(router);
}

void DictationEngine::endTurnForShutdown()
{
    if (!m_active)
        return;
    // The id is copied because m_active is cleared before the store is told.
    const QString id = m_active->id;
    cancelLocalStream();
    m_active.reset();
    microphone().endCapture(0);
    // The store's failures change nothing here: the turn ends either way.
    try {
        m_recovery->closeWriter(id);
    } catch (const std::exception&) {
    }
    try {
        // The recovery entry is marked with the engine-stopped code.
        m_recovery->update(id, std::nullopt, std::nullopt, engineStoppedCode(), std::nullopt);
    } catch (const std::exception&) {
    }
}

void DictationEngine::stop()
{
    // A second stop does nothing until a start clears isStopped.
    if (m_lifecycle.isStopped)
        return;
    // Raising the generation first makes every pending callback of the ended run drop its work.
    ++m_lifecycle.generation;
    m_lifecycle.isRunning = false;
    m_lifecycle.isStopped = true;

    endTurnForShutdown();
    m_localQueue->stop(engineStoppedCode());
    m_retrier->cancelFeeding();
    // The application is told that no processing progress is showing.
    if (m_onProcessingProgress)
        m_onProcessingProgress(std::nullopt);
    m_recognizer.resetInputState();
    cancelLevelTimer();
    cancelRecordingTimers();
    cancelTimers();
    m_pasteWatcher->stop();
    m_supervisor->removeObservers();

    if (m_router) {
        m_router->stop(); // joins the tap's thread before the router goes
        m_router.reset();
    }
    m_recognizer.unregisterHotKeys();
    m_recognizer.removeHotKeyHandler();

    if (m_pipeline)
        m_pipeline->shutdown();
    if (m_socket)
        m_socket->close();
    // The backend objects are released only after the pipeline was shut down and the socket
    // closed.
    m_pipeline.reset();
    m_socket.reset();
    m_server.reset();

    stopMicrophone();
    // Idle is set once everything is torn down; the state callback fires only if the state was
    // different.
    setState(EngineState::idle());
    m_recognizer.finishCapture(std::nullopt);
}

void DictationEngine::stopMicrophone()
{
    // This creates the microphone if none was made yet.
    EngineMicrophone& mic = microphone();
    mic.setOnFailure(nullptr);
    mic.endCapture(0);
    // The stop runs on a thread of its own, so a sound server that hangs cannot hang
    // the main thread; the microphone lives as long as the stop needs it.
    std::shared_ptr<EngineMicrophone> held = m_mic;
    // On timeout the stop is only logged; held keeps the microphone alive until the stop finishes.
    if (!runWithBoundedWait([held] { held->stop(); }, microphoneStopTimeoutSeconds))
        EngineLog::engine().error(QStringLiteral("microphone_stop_timeout"));
}

void DictationEngine::cancelTimers()
{
    // Only the repeating timers from start() are here; one-shot delays are dropped by their
    // generation check.
    for (Scheduler::TimerId timer : std::as_const(m_timers))
        m_scheduler.cancel(timer);
    m_timers.clear();
}

void DictationEngine::supervise()
{
    // The supervisor gets the current generation for the work it starts.
    m_supervisor->supervisionTick(m_lifecycle.generation);
}

// ---- configuration setters

QList<TriggerKind> DictationEngine::updateTriggers(const QList<TriggerKind>& triggers)
{
    // The triggers are stored even while stopped and take effect at the next start; a stopped
    // engine registers no hot keys and answers an empty list.
    if (m_configuration)
        m_configuration->triggers = triggers;
    if (!m_lifecycle.isRunning)
        return {};
    if (m_router)
        m_router->setMouseButtons(mouseButtonsOf(triggers));
    return m_recognizer.registerHotKeys(triggers);
}

void DictationEngine::setSoundsEnabled(bool enabled)
{
    if (m_configuration)
        m_configuration->soundsEnabled = enabled;
}

void DictationEngine::setUseRecentContext(bool enabled)
{
    if (m_configuration)
        m_configuration->useRecentContext = enabled;
    m_recent->setEnabled(enabled);
    // Turning recent context off also forgets what was gathered and every paste watch.
    if (!enabled) {
        m_recent->clear();
        m_pasteWatcher->clearWatches();
    }
}

void DictationEngine::clearContext()
{
    m_recent->clear();
    // Resetting the learner changes its generation, so a confirmation still pending from before is
    // ignored.
    m_learner->reset();
    m_pasteWatcher->clearWatches();
}

void DictationEngine::setUseScreenContext(bool enabled)
{
    if (m_configuration)
        m_configuration->useScreenContext = enabled;
}

void DictationEngine::setLocalDictationEnabled(bool enabled)
{
    if (m_configuration)
        m_configuration->localDictationEnabled = enabled;
    // The realtime connection opens again with the next refresh or cloud turn.
    if (enabled && m_socket)
        m_socket->close();
    // Loads the local transcriber when enabled and unloads it when disabled; without a transcriber
    // nothing happens.
    prewarmLocalTranscriber(!enabled);
}

void DictationEngine::setAutoEnter(const std::set<DictationMode>& modes, const QSet<QString>& extraBundleIDs)
{
    // Before the first start there is no configuration and this setting is dropped.
    if (!m_configuration)
        return;
    m_configuration->autoEnterModes = modes;
    m_configuration->autoEnterExtraBundleIDs = extraBundleIDs;
}

void DictationEngine::setSendByVoice(bool enabled, const QStringList& phrases, bool allApps)
{
    if (!m_configuration)
        return;
    m_configuration->sendByVoiceEnabled = enabled;
    m_configuration->sendByVoicePhrases = phrases;
    m_configuration->sendByVoiceAllApps = allApps;
}

void DictationEngine::setLocalTranscriber(std::shared_ptr<LocalDictationTranscriber> transcriber)
{
    // Only stored; it is used by the next prewarm or unload.
    m_localTranscriber = std::move(transcriber);
}

void DictationEngine::setKeepTranscriptOnClipboard(bool keep)
{
    if (m_configuration)
        m_configuration->keepTranscriptOnClipboard = keep;
    // The paster follows the setting even when there is no configuration yet.
    m_paster->setKeepTranscriptOnClipboard(keep);
}

void DictationEngine::captureTrigger(double timeout, CaptureHandler handler)
{
    m_recognizer.captureTrigger(timeout, std::move(handler));
}

// ---- what trigger recognition reads and drives

QList<TriggerKind> DictationEngine::triggers() const
{
    return m_configuration ? m_configuration->triggers : QList<TriggerKind>();
}

bool DictationEngine::canBeginTurn()
{
    if (!m_lifecycle.isRunning)
        return false;
    if (m_active)
        return m_active->origin.kind() == Origin::Kind::recovery; // a live press may take over a retry
    // The pipeline still works on a cloud turn, so no new turn begins.
    if (m_pipeline && m_pipeline->currentTurnID())
        return false;
    // Local turns queue behind each other: a new one may begin whatever the state.
    if (localModeEnabled() && hasLocalWork())
        return true;
    // Otherwise a turn may begin only when no turn is preparing, listening or processing.
    return !(m_state.is<EngineState::Preparing>() || m_state.is<EngineState::Listening>()
             || m_state.is<EngineState::Processing>());
}

std::optional<TriggerSink::ActiveTurn> DictationEngine::activeTurn() const
{
    if (!m_active)
        return std::nullopt;
    // The last member tells whether the trigger was already released.
    return ActiveTurn { m_active->origin, m_active->beganAt, m_active->released.has_value() };
}

bool DictationEngine::microphoneAuthorized()
{
    return m_services.permissions->microphoneAuthorized();
}

void DictationEngine::keepMicrophoneWarm(double seconds)
{
    microphone().keepWarm(seconds);
}

quint64 DictationEngine::currentModifierFlags()
{
    // Without a router no modifier flags are reported.
    return m_router ? m_router->currentFlags() : 0;
}
