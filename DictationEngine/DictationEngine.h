#pragma once

#include "DictationEngine/CursorWakePhrase.h"
#include "DictationEngine/DictationEngineProtocol.h"
#include "DictationEngine/EnginePaster.h"
#include "DictationEngine/EnginePipeline.h"
#include "DictationEngine/EngineServices.h"
#include "DictationEngine/EngineSupervisor.h"
#include "DictationEngine/HandsFreeEngine.h"
#include "DictationEngine/LocalPendingTurn.h"
#include "DictationEngine/LocalTurnQueue.h"
#include "DictationEngine/PasteWatcher.h"
#include "DictationEngine/RecoveryRetrier.h"
#include "DictationEngine/TriggerRecognizer.h"
#include "DictationEngine/TriggerSink.h"
#include "DictationEngine/TurnOrigin.h"
#include "Platform/Scheduler.h"
#include "Platform/TaskHandle.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class CorrectionLearner;
class EngineBackend;
class EngineMicrophone;
class InputTapRouter;
class LocalStreamingSession;
class Once;
class RecentContext;
class SoundCue;
class TranscriptionSocket;

// The engine's run bookkeeping. `generation` is raised when a start finds the engine
// not running and when a stop finds it not stopped; work that outlives its call
// captures it and does nothing once it changed.
struct EngineLifecycle {
    quint64 generation = 0;
    bool isRunning = false; // from a successful start until stop
    bool isStopped = false; // after stop until the next start; false before the first start

    bool operator==(const EngineLifecycle&) const = default;
};

// The push-to-talk dictation engine: the one long-lived object the application
// drives through `DictationEngineProtocol`. It owns the input tap and hot keys, the
// microphone, the backend client, the realtime connection and the turn pipeline, the
// recovery store, the cues and its timers.
//
// All of its state lives on the main thread. Work that outlives the call that made
// it (timers, delayed steps, tasks, the tap's, microphone's and pipeline's callbacks)
// holds the engine weakly with the generation of its run, and does nothing once the
// engine is gone, stopped, or stopped and started again.
class DictationEngine final : public DictationEngineProtocol, public HandsFreeEngine, private TriggerSink {
public:
    using Origin = TurnOrigin;

    // A turn's screen terms, shared with its on-device streaming session, which asks for
    // them before each chunk: terms read after the press still reach the model.
    struct TermsBox {
        QStringList terms;
    };

    // The turn in progress.
    struct Active {
        QString id;
        DictationMode mode = DictationMode::bilingual;
        Origin origin = Origin::manual();
        EnginePaster::Target target;
        double pressAt = 0; // uptime of the trigger press
        double beganAt = 0; // uptime at which the turn began
        std::optional<double> firstAudioAt;
        bool started = false; // started in the pipeline
        std::optional<double> released; // none while the trigger is held
        bool cued = false; // the start cue was played
        bool stopping = false; // the release has been taken in hand
        bool submit = false; // press Return after delivery
        std::optional<CursorWakePhrase> cursorWakePhrase;
        QStringList screenTerms;
        std::shared_ptr<TermsBox> screenTermsBox = std::make_shared<TermsBox>();
        bool localMode = false; // transcribed on the device
        QByteArray localAudio;
        // Transcribes the turn while it is recorded (local mode with a ready model).
        std::shared_ptr<LocalStreamingSession> localStream;
        // Receives the result of a synthetic turn: text, seconds, whether it was complete.
        std::function<void(const QString&, double, bool)> sink;
    };

    static constexpr double gateTimerInterval = TriggerRecognizer::gateInterval;
    static constexpr double supervisionInterval = 20.0;
    static constexpr double failureResetSeconds = 5.0;
    static constexpr int warmUpTurnLimit = 20;
    static constexpr double warmUpMaxAgeSeconds = 600.0;
    // How long stop waits for the microphone to stop before it goes on without it.
    static constexpr double microphoneStopTimeoutSeconds = 2.0;
    // The recovery code of turns ended by a stop.
    static QString engineStoppedCode() { return QStringLiteral("engine_stopped"); }

    // A turn's microphone: kept warm this long from the press, and after its end.
    static constexpr double turnKeepWarmSeconds = 20.0;
    // Level reports, during a turn and during a warm-up.
    static constexpr double levelInterval = 0.05;
    // A warm-up request keeps the microphone running this long, each level report
    // extends it, and it idles this long after the release.
    static constexpr double warmUpKeepWarmSeconds = 30.0;
    static constexpr double warmUpTickExtensionSeconds = 2.0;
    static constexpr double warmUpReleaseSeconds = 1.0;
    // A cancelled turn with less saved audio than this (1.5 s) loses it; so does a
    // failed microphone report `microphoneDenied` below it when access is really missing.
    static constexpr qint64 minimumSavedAudioBytes = 72'000;
    // 24 kHz 16-bit mono: bytes per millisecond.
    static constexpr double audioBytesPerMillisecond = 48.0;
    // How long the end cue is heard at most: the next turn's pre-roll starts after it.
    static constexpr double endCueAudibleSeconds = 0.3;
    // `pasted` returns to `idle` after this.
    static constexpr double pastedDisplaySeconds = 0.4;
    // A text held from a password field leaves the clipboard after this, unless the
    // user copied something else meanwhile.
    static constexpr double secureHoldClipboardSeconds = 60.0;
    // Automatic retries of a failed turn: after these delays, while fewer attempts
    // than the limit were made.
    static constexpr double userTurnRetryDelay = 2.0;
    static constexpr double retryTurnRetryDelay = 20.0;
    static constexpr double preemptedRetryDelay = 8.0;
    static constexpr int automaticRetryLimit = 3;
    // Turn-limit and age of the connection refresh after a turn.
    static constexpr int refreshTurnLimit = 20;
    static constexpr double refreshMaxAgeSeconds = 600.0;

    // Whether a failure code allows an automatic retry of the saved turn.
    static bool isRetryableFailure(const QString& code);
    // When a failed turn is retried automatically: the delay, or none.
    static std::optional<double> automaticRetryDelay(const QString& code, bool retryTurn, bool localDictationEnabled,
                                                     int attemptsSoFar);

    // The cues, by the names of the shipped sounds, and their volumes.
    static QString startCueName() { return QStringLiteral("tick"); }
    static QString endCueName() { return QStringLiteral("pop"); }
    static QString errorCueName() { return QStringLiteral("buzz"); }
    static constexpr float startCueVolume = 0.9f;
    static constexpr float endCueVolume = 0.45f;
    static constexpr float errorCueVolume = 0.4f;

    // Nothing starts here: no tap, timer, connection or microphone exists until start.
    // Throws std::invalid_argument when a required service is missing.
    DictationEngine(Scheduler& scheduler, EngineServices services);
    ~DictationEngine() override;
    DictationEngine(const DictationEngine&) = delete;
    DictationEngine& operator=(const DictationEngine&) = delete;

    // DictationEngineProtocol
    EngineState state() const override { return m_state; }
    void setOnStateChange(StateHandler handler) override { m_onStateChange = std::move(handler); }
    void setOnLevel(LevelHandler handler) override { m_onLevel = std::move(handler); }
    void setOnRecordingNotice(NoticeHandler handler) override { m_onRecordingNotice = std::move(handler); }
    QList<DictationRecoveryRecord> pendingRecoveries() const override;
    QCoro::Task<void> retryRecovery(QString id) override;
    void clearRecoveries() override;
    void setInsertIntoOwnWindow(OwnWindowInserter inserter) override { m_insertIntoOwnWindow = std::move(inserter); }
    void setOnDelivery(DeliveryHandler handler) override { m_onDelivery = std::move(handler); }
    void setOnDiagnostic(DiagnosticHandler handler) override { m_onDiagnostic = std::move(handler); }
    void start(const EngineConfiguration& configuration, std::shared_ptr<AccessTokenProvider> tokens) override;
    void stop() override;
    QList<TriggerKind> updateTriggers(const QList<TriggerKind>& triggers) override;
    void setSoundsEnabled(bool enabled) override;
    void setUseRecentContext(bool enabled) override;
    void setUseScreenContext(bool enabled) override;
    void setLocalDictationEnabled(bool enabled) override;
    void setAutoEnter(const std::set<DictationMode>& modes, const QSet<QString>& extraBundleIDs) override;
    void setSendByVoice(bool enabled, const QStringList& phrases, bool allApps) override;
    std::shared_ptr<LocalDictationTranscriber> localTranscriber() const override { return m_localTranscriber; }
    void setLocalTranscriber(std::shared_ptr<LocalDictationTranscriber> transcriber) override;
    void setOnProcessingProgress(ProgressHandler handler) override { m_onProcessingProgress = std::move(handler); }
    void clearContext() override;
    void setKeepTranscriptOnClipboard(bool keep) override;
    void captureTrigger(double timeout, CaptureHandler handler) override;
    void reinstallInputTap() override;
    void pasteLastResult() override;
    void warmMicrophone(LevelHandler handler) override;
    void releaseMicrophone() override;

    // Presses Return after a paste; by default through the synthetic keyboard.
    void setPostReturnKey(std::function<void()> post) { m_postReturnKey = std::move(post); }
    // When set, new turns deliver here instead of capturing the focused field, and skip
    // the permission checks and the screen terms (synthetic turns).
    void setFixtureTarget(std::optional<EnginePaster::Target> target) { m_fixtureTarget = std::move(target); }
    const QString& lastResult() const { return m_lastResult; }

    // Hands-free and synthetic turns (DictationEngineHandsFree.cpp). Their text and audio
    // come only from the application's own callers (its hands-free commands and its
    // diagnostic tools), never from outside input such as a URL's query. The one exception
    // is the developer build's diagnostic insert link, which the wake controller admits only
    // with diagnostics on, capped and stripped of control characters.
    using HandsFreeSink = HandsFreeEngine::HandsFreeSink;
    void setOnHandsFreeAudio(std::function<void(const QByteArray&)> handler) override
    {
        m_onHandsFreeAudio = std::move(handler);
    }
    void setHandsFreePromptHint(const QString& hint) override { m_handsFreePromptHint = hint; }
    void setHandsFreeSubmitAllowed(bool allowed) override { m_handsFreeSubmitAllowed = allowed; }
    void setHandsFreeInsertPrefix(const QString& prefix) override { m_handsFreeInsertPrefix = prefix; }
    void setOnHandsFreeInserted(InsertedHandler handler) override { m_onHandsFreeInserted = std::move(handler); }
    void setPrepareHandsFreeDelivery(DeliveryPreparation prepare) override
    {
        m_prepareHandsFreeDelivery = std::move(prepare);
    }
    // The synthetic replays run only while the application's diagnostics allow them.
    void setDiagnosticReplaysAllowed(bool allowed) { m_diagnosticReplaysAllowed = allowed; }
    bool isHandsFreeListening() const override;
    bool beginHandsFree(DictationMode mode, const std::optional<QString>& expectedBundleID, bool cursor,
                        const std::optional<QString>& customWakePhrase, const std::optional<QString>& endWord) override;
    void finishHandsFree(bool submit) override;
    void cancelHandsFree() override;
    void deliverHandsFreeText(const QString& text, bool submit) override;
    QCoro::Task<std::optional<double>> replayHandsFreeAudio(QByteArray pcm, HandsFreeSink sink) override;
    // Feeds PCM through a turn delivered into the focused field; answers when the turn was
    // released, or nothing when none could begin or it ended before all audio was fed.
    QCoro::Task<std::optional<double>> replayRecordedDictation(QByteArray pcm, DictationMode mode);

    const EngineLifecycle& lifecycle() const { return m_lifecycle; }
    const std::optional<EngineConfiguration>& configuration() const { return m_configuration; }

    // The frontmost application's process, asked before Return and hands-free inserts;
    // by default the workspace's. The application may replace it.
    using ProcessIDProvider = std::function<std::optional<qint64>()>;
    void setFrontmostPIDProvider(ProcessIDProvider provider) { m_frontmostPIDProvider = std::move(provider); }
    std::optional<qint64> frontmostPID() const;

    RecoveryStore& recovery() { return *m_recovery; }
    LocalPersonalDictionary& localDictionary() { return *m_localDictionary; }
    const RecentContext& recentContext() const { return *m_recent; }

private:
    friend class DictationEngineTestAccess;

    // A cue looked up once, on first use; a missing sound stays silent.
    struct LazyCue {
        QString name;
        float volume = 1;
        bool lookedUp = false;
        std::shared_ptr<SoundCue> cue;
    };

    // What one delivery shares among its steps: every record of it carries the same id
    // and date, and the saved audio is cleaned up once.
    struct DeliveryContext {
        std::optional<QString> turnID; // absent for a re-paste: nothing is reported
        QString text;
        DictationMode mode = DictationMode::bilingual;
        EnginePaster::Target target;
        QDateTime at;
        double startUptime = 0;
        bool cleaned = false;
        bool secureField = false; // the target turned out to be a password field
    };
    // The answers of the submit resolution.
    struct SubmitResolution {
        QString text;
        bool submit = false;
        bool sendPhraseMatched = false;
        bool allApps = false;
    };

    // TriggerSink
    bool isRunning() const override { return m_lifecycle.isRunning; }
    quint64 generation() const override { return m_lifecycle.generation; }
    QList<TriggerKind> triggers() const override;
    bool canBeginTurn() override;
    void beginTurn(DictationMode mode, const Origin& origin, double pressAt) override;
    void releaseTurn() override;
    void cancelTurn(bool dismissed, const QString& reason) override;
    std::optional<ActiveTurn> activeTurn() const override;
    void setState(const EngineState& state) override;
    bool microphoneAuthorized() override;
    void keepMicrophoneWarm(double seconds) override;
    quint64 currentModifierFlags() override;

    // The engine when it still exists and runs in `generation`; null otherwise.
    static DictationEngine* alive(const std::weak_ptr<DictationEngine*>& self, quint64 generation);
    // Runs `work` on the main thread after `seconds` while the run that asked lasts.
    Scheduler::TimerId afterDelay(double seconds, std::function<void()> work);
    // The one way a turn shows an error: `failed`, the error cue, `idle` 5 s later
    // unless the state changed meanwhile.
    void fail(const EngineError& error);

    EngineMicrophone& microphone();
    SoundCue* cue(LazyCue& lazy);
    bool hasTurnInProgress() const;
    static QSet<qint64> mouseButtonsOf(const QList<TriggerKind>& triggers);
    static EngineServices validated(EngineServices services);

    void replaceBackend(const QUrl& baseURL, std::shared_ptr<AccessTokenProvider> tokens, quint64 generation);
    // Ends the turn in progress as stop does: the microphone lets go, the turn's audio
    // is closed and marked "engine_stopped" for the user's retry.
    void endTurnForShutdown();
    void startWarmUp(quint64 generation);
    void prewarmLocalTranscriber(bool unload);
    void cancelTimers();
    void stopMicrophone();
    void supervise();
    void microphoneFailed(const QString& code);

    // Beginning and recording a turn.
    // `frontmost`: the frontmost application when the caller has just read it.
    void beginTurn(DictationMode mode, const Origin& origin, const std::optional<CursorWakePhrase>& cursorWakePhrase,
                   double pressAt, const std::optional<RunningApplication>* frontmost = nullptr);
    void preemptRecovery(const Active& retry);
    void enterListening();
    void armRecordingLimit(const QString& turnID, quint64 generation, const EngineConfiguration& configuration);
    void startLevelReports(const QString& turnID, quint64 generation);
    void startTurnPreparation(const Active& turn, quint64 generation, bool useScreenContext);
    // The on-device session that transcribes a local turn while it is recorded; none
    // without a ready transcriber.
    std::shared_ptr<LocalStreamingSession> makeLocalStream(DictationMode mode, std::shared_ptr<TermsBox> screenTerms);
    // Stops the active turn's streaming session, if it has one; its work is dropped.
    void cancelLocalStream();
    void acceptChunk(const QByteArray& chunk, const QString& turnID, bool localMode, bool first);
    void warnRecordingEnding(const QString& turnID, double cap, double lead);
    void recordingCapReached(const QString& turnID, double cap);
    void recoveryWriteFailed(const QString& turnID);
    void cancelLevelTimer();
    void cancelRecordingTimers();
    bool isActiveTurn(const QString& turnID) const { return m_active && m_active->id == turnID; }
    // The engine, when it exists, runs in `generation` and still has `turnID` active.
    static DictationEngine* aliveForTurn(const std::weak_ptr<DictationEngine*>& self, quint64 generation,
                                         const QString& turnID);

    // Ending a turn.
    void finishRelease(const Active& snapshot);
    void playEndCue(bool startCuePlayed);
    void startConnectionReset(quint64 generation);
    qint64 savedAudioBytes(const Active& turn) const;

    // The pipeline's events.
    void handlePipelineEvent(const EnginePipeline::Event& event);
    void handleStarted(const EnginePipeline::Event::Started& started);
    void handleResult(const EnginePipeline::Event::Result& result);
    void handleError(const EnginePipeline::Event::Error& error);
    void startUsageReport(double audioSeconds);
    void startConnectionRefresh();
    void diagnose(const DiagnosticEvent& event);
    void notify(const std::optional<DictationNotice>& notice);

    // Delivery.
    SubmitResolution resolveSubmit(const QString& text, DictationMode mode, const std::optional<QString>& bundleID,
                                   bool handsFree, bool fromRecovery, const std::optional<QString>& endWord) const;
    void deliver(const QString& text, const EnginePaster::Target& target, const std::optional<QString>& turnID,
                 DictationMode mode, bool handsFree, bool handsFreeSubmit, bool submit, bool allApps, bool keepState,
                 std::function<void()> then = {});
    // Inserts the context's text; `then` runs once the immediate answer has been acted on.
    void startInsertion(std::shared_ptr<DeliveryContext> context, bool submit, bool allApps, bool keepState,
                        std::function<void()> then = {});
    void actOnInsertResult(const EnginePaster::InsertResult& result, const std::shared_ptr<DeliveryContext>& context,
                           bool keepState);
    void holdText(const std::shared_ptr<DeliveryContext>& context, bool keepState);
    static void reportDelivery(const std::weak_ptr<DictationEngine*>& self,
                               const std::shared_ptr<DeliveryContext>& context, DeliveryOutcome outcome);
    void handlePasteCheck(const std::shared_ptr<DeliveryContext>& context, EnginePaster::Check check, bool submit,
                          bool allApps);
    bool autoEnterAfterPaste(DictationMode mode, const std::optional<QString>& bundleID, std::optional<qint64> pid,
                             EnginePaster::Check check, bool submit, bool allApps);
    void idleAfterDelivery();
    void postReturnKey();

    // Saved turns, local mode, supervision and correction learning: parts of their own
    // that drive the engine through these hosts (DictationEngineSupport.cpp).
    class RetryHost;
    class LocalHost;
    class SupervisionHost;
    class WatchHost;
    void createSupportParts();
    // Hands-free insertion: after the delay, into the target when it still has the focus,
    // else held on the clipboard.
    void scheduleHandsFreeInsertion(std::shared_ptr<DeliveryContext> context, bool handsFreeSubmit, bool keepState);
    void insertHandsFree(std::shared_ptr<DeliveryContext> context, bool handsFreeSubmit, bool keepState);
    void submitHandsFree(std::optional<qint64> pid);
    // Opens a synthetic turn's recovery entry; false when it cannot be made.
    bool beginSyntheticEntry(const QString& id, DictationMode mode);
    QCoro::Task<bool> feedSynthetic(QString id, QByteArray pcm, bool stopOnSaveFailure, bool toHandsFreeAudio);
    void startSyntheticPipelineTurn(const QString& id, DictationMode mode, const std::optional<QString>& bundleID);
    void enqueueLocalTurn(LocalPendingTurn turn);
    // A local turn is being transcribed or waits for it.
    bool hasLocalWork() const;
    bool localModeEnabled() const { return m_configuration && m_configuration->localDictationEnabled; }

    Scheduler& m_scheduler;
    EngineServices m_services;
    std::shared_ptr<DictationEngine*> m_self = std::make_shared<DictationEngine*>(this);

    EngineState m_state;
    StateHandler m_onStateChange;
    LevelHandler m_onLevel;
    OwnWindowInserter m_insertIntoOwnWindow;
    NoticeHandler m_onRecordingNotice;
    std::shared_ptr<RecoveryStore> m_recovery;
    DiagnosticHandler m_onDiagnostic;
    DeliveryHandler m_onDelivery;
    std::shared_ptr<LocalDictationTranscriber> m_localTranscriber;
    ProgressHandler m_onProcessingProgress;
    ProcessIDProvider m_frontmostPIDProvider;
    std::shared_ptr<LocalPersonalDictionary> m_localDictionary;

    std::optional<EngineConfiguration> m_configuration;
    std::shared_ptr<EngineBackend> m_server;
    std::shared_ptr<TranscriptionSocket> m_socket;
    std::shared_ptr<EnginePipeline> m_pipeline;
    std::shared_ptr<EngineMicrophone> m_mic;
    EngineLifecycle m_lifecycle;
    std::shared_ptr<EnginePaster> m_paster;
    std::unique_ptr<InputTapRouter> m_router;
    std::shared_ptr<RecentContext> m_recent;
    std::unique_ptr<CorrectionLearner> m_learner;
    TriggerRecognizer m_recognizer;
    QList<Scheduler::TimerId> m_timers;
    std::optional<Active> m_active;
    std::optional<TaskHandle<void>> m_warmUp;
    // Work of the turn in progress that is cancelled with it (target, terms, pipeline start).
    std::optional<TaskHandle<void>> m_turnPreparation;

    std::optional<EnginePaster::Target> m_fixtureTarget;
    std::function<void()> m_postReturnKey;
    // Turn id to whether the pipeline held the turn's whole audio.
    QHash<QString, bool> m_completeAudio;
    QString m_lastResult;
    // Saved turns: their targets, automatic attempts and deferrals.
    QHash<QString, EnginePaster::Target> m_recoveryTargets;
    QHash<QString, int> m_recoveryAttempts;
    QHash<QString, int> m_recoveryDeferrals;
    // Schedules the automatic retry of a saved turn after a delay; set by the retry code.
    std::function<void(const QString& id, double seconds)> m_scheduleRecoveryRetry;
    bool m_handsFreeSubmitAllowed = true;
    std::function<void(const QByteArray&)> m_onHandsFreeAudio;
    QString m_handsFreePromptHint;
    QString m_handsFreeInsertPrefix;
    std::function<void(const std::optional<QString>&, const QString&)> m_onHandsFreeInserted;
    DeliveryPreparation m_prepareHandsFreeDelivery;
    bool m_diagnosticReplaysAllowed = false;
    std::optional<Scheduler::TimerId> m_levelTimer;
    quint64 m_levelEpoch = 0; // raised whenever the level timer is replaced or cancelled
    std::optional<Scheduler::TimerId> m_maxRecordingTimer;
    std::optional<Scheduler::TimerId> m_recordingWarningTimer;
    double m_endCueAudibleUntil = 0;

    // The hosts outlive the parts that call them (members go in reverse order).
    std::shared_ptr<RetryHost> m_retryHost;
    std::shared_ptr<LocalHost> m_localHost;
    std::shared_ptr<SupervisionHost> m_supervisionHost;
    std::shared_ptr<WatchHost> m_watchHost;
    std::unique_ptr<RecoveryRetrier> m_retrier;
    std::unique_ptr<LocalTurnQueue> m_localQueue;
    std::unique_ptr<EngineSupervisor> m_supervisor;
    std::unique_ptr<PasteWatcher> m_pasteWatcher;

    LazyCue m_tick { startCueName(), startCueVolume };
    LazyCue m_endCue { endCueName(), endCueVolume };
    LazyCue m_errorSound { errorCueName(), errorCueVolume };
};
