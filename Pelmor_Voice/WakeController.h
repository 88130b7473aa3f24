#pragma once

#include "DictationEngine/EngineTypes.h"
#include "Pelmor_Voice/HandsFreeCommand.h"
#include "Pelmor_Voice/WakeTarget.h"
#include "Platform/AccessibleElement.h"
#include "Platform/RunningApplication.h"
#include "Platform/Scheduler.h"
#include "Platform/Workspace.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class AccessibilityReader;
class ApplicationLauncher;
class Defaults;
class DictationEngineProtocol;
class HandsFreeCursorBridge;
class HandsFreeEngine;
class Logger;
class PartialSpeechRecognizer;
class QUrl;
class SyntheticKeyboard;
class WakeTargetsFile;

// The one object that runs hands-free turns against the dictation engine: it knows
// which application the user last worked in, brings an application, a command's link or
// a wake target's text field to the front, and prepares each hands-free delivery there
// (refocus, clear what the previous command left, or append after the user's draft).
//
// Main thread only; the waits suspend tasks and never block. It installs the engine's
// delivery hooks and the workspace's activation handler, each holding it weakly, and
// lives as long as the process.
//
// It runs hands-free turns: cursor sessions that dictate at the text cursor of the
// application in front and end after silence, and wake sessions for a developer target
// whose spoken end phrase (heard by a partial speech recogniser) submits with Return.
// The engine's audio hook runs on the engine's audio thread and touches only the shared
// audio tap.
class WakeController final : public QObject {
    Q_OBJECT

public:
    struct Collaborators {
        Scheduler& scheduler;
        HandsFreeEngine& engine;
        Workspace& workspace;
        ApplicationLauncher& launcher;
        AccessibilityReader& accessibility;
        SyntheticKeyboard& keyboard;
        Defaults& defaults;
        // The developer's "wake-targets.json".
        QString targetsPath;
        // This process and its application identifier: our own windows.
        qint64 ownProcessID = 0;
        QString ownIdentifier;
        // Hears spoken end phrases in wake sessions; none: never available.
        PartialSpeechRecognizer* recognizer = nullptr;
        // The live test's bridge; none: the shared one.
        HandsFreeCursorBridge* bridge = nullptr;
        // The engine's state now; unset: idle.
        std::function<EngineState()> engineState = {};
        // Both the microphone and accessibility are granted; unset: granted.
        std::function<bool()> permissionsGranted = {};
        // The session is locked or not the active one; unset: never.
        std::function<bool()> sessionLocked = {};
    };

    // How long activation waits for the application to come to the front.
    static constexpr double activationTimeoutSeconds = 3.0;
    static constexpr double frontmostPollSeconds = 0.03;
    // Delays answered to the engine before a hands-free insertion.
    static constexpr double defaultDeliveryDelay = 0.25;
    static constexpr double linkDeliveryDelay = 0.6;
    static constexpr double preparedDeliveryDelay = 0.35;
    // Settling time after a target's link brought it forward.
    static constexpr double linkSettleSeconds = 0.25;
    // Bound of each accessibility question (a search of a large window included).
    static constexpr double accessibilityTimeoutSeconds = 2.0;
    // How long the delivery preparation waits for the re-activated window before it
    // sends keys (they would otherwise reach whatever window is in front).
    static constexpr double refocusWaitSeconds = 1.0;

    // Listening rules of the sessions (seconds; every limit must be exceeded).
    static constexpr double cursorSilenceSeconds = 2.2;
    static constexpr double cursorNoSpeechSeconds = 10.0;
    static constexpr double silenceSeconds = 3.5;
    static constexpr double noSpeechSeconds = 12.0;
    static constexpr double enterPause = 0.8;
    static constexpr double watchdogInterval = 0.25;
    // A session whose turn the engine ended is torn down after this.
    static constexpr double engineEndedGraceSeconds = 2.0;
    // RMS level of an audio chunk that counts as speech.
    static constexpr double speechLevel = 0.015;
    // Our own activation this recent still counts as the user's trigger, not a switch.
    static constexpr double recentOwnActivationSeconds = 1.5;
    static constexpr double visibleAppFocusSeconds = 2.0;
    static constexpr double wakeRefocusSeconds = 1.0;

    static QString wakeEnabledKey() { return QStringLiteral("wakeEnabled"); }
    static QString wakeDeveloperEnabledKey() { return QStringLiteral("wakeDeveloperEnabled"); }
    static QString wakeDryRunKey() { return QStringLiteral("wakeDryRun"); }
    static QString wakeHintsKey() { return QStringLiteral("wakeHints"); }

    // A controller for `engine`, or none when it cannot run hands-free turns (the
    // stand-in engine of the mock and gallery launches).
    static std::unique_ptr<WakeController> make(DictationEngineProtocol& engine,
                                                std::function<Collaborators(HandsFreeEngine&)> collaborators);

    explicit WakeController(Collaborators collaborators, QObject* parent = nullptr);
    ~WakeController() override;

    // ---- which application the user works in
    // Follows one activation: our own windows stamp `ownActivation`; launchers, run
    // dialogs and the desktop's settings programs are passed over; an ordinary
    // application window becomes `visibleApp`.
    void noteActivation(const std::optional<ApplicationActivation>& activation);
    const std::optional<RunningApplication>& visibleApp() const { return m_visibleApp; }
    const std::optional<double>& ownActivation() const { return m_ownActivation; }
    // The processes that hold the focus while the user starts something by voice or by
    // name (krunner, rofi, ...), and the desktops' settings programs.
    static bool isLauncherProcess(const QString& identifier);
    static bool isSettingsProgram(const QString& identifier);

    // Set by the application shell: whether a public command may start now.
    void setCanStartPublicCommand(std::function<bool()> gate) { m_canStartPublicCommand = std::move(gate); }
    bool canStartPublicCommand() const { return !m_canStartPublicCommand || m_canStartPublicCommand(); }
    // Set by the application shell: shows a notice line on the HUD (absent clears it).
    void setShowNotice(std::function<void(const std::optional<QString>&)> show) { m_showNotice = std::move(show); }

    // ---- bringing things forward
    // True once the application `bundleID` is in front, polled until `timeoutSeconds`.
    QCoro::Task<bool> waitForFrontmost(QString bundleID, double timeoutSeconds);
    // Brings the running application forward and waits for it; false when it is not
    // running or did not come forward in time.
    QCoro::Task<bool> activate(QString bundleID);
    // Opens a command's application (with its link, when it has an allowed one) and
    // waits for it in front.
    QCoro::Task<bool> openCommandApp(HandsFreeCommand command, QString bundleID);
    // Opens or activates a wake target and focuses its text field; false when it did not
    // come forward or the field was not found or would not take the focus.
    QCoro::Task<bool> activateTarget(WakeTarget target);
    // The target's field in the application of `processID`.
    QCoro::Task<std::optional<AccessibleElement>> findElement(qint64 processID, QString role, QString description);

    // ---- around each hands-free delivery (installed as the engine's hooks)
    // Re-activates the application, refocuses the target's field and clears our
    // leftover or appends after the user's draft; answers the seconds to wait.
    QCoro::Task<double> prepareDelivery(std::optional<QString> bundleID);
    void noteInserted(const std::optional<QString>& bundleID, const QString& text);
    const QHash<QString, QString>& lastInserted() const { return m_lastInserted; }

    // The wake target of the running wake session; none in cursor mode.
    const std::optional<WakeTarget>& currentTarget() const { return m_currentTarget; }
    void setCurrentTarget(std::optional<WakeTarget> target) { m_currentTarget = std::move(target); }

    // ---- wake targets and settings
    WakeTargetsFile& targetsFile() const { return *m_targetsFile; }
    // The target of a wake link's id, read from the file now.
    QCoro::Task<std::optional<WakeTarget>> lookupTarget(QString id);
    // The status menu's wake item: shown while the developer switch is on or the file
    // has a target; its title from the last reading of the file.
    bool showsWakeItem() const;
    QString menuTitle() const;
    static bool wakeEnabled(const Defaults& defaults);
    static bool wakeHints(const Defaults& defaults);

    // ---- outside triggers (WakeControllerRoutes.cpp)
    // A link of our scheme as received (its host must be exactly "wake"): the cursor
    // link, a stored command's link or a developer target's.
    void handleWakeURL(const QString& link);
    // Starts hands-free dictation for `source`: at the cursor, or in the command's
    // application (brought forward first). Outcomes go to the bridge and the log.
    void startPublicCommand(const QString& source, const std::optional<HandsFreeCommand>& command,
                            const std::optional<QString>& phrase);
    bool publicFocusPending() const { return m_publicFocusPending; }
    // Whether a public command dictates into the application the user was in, judged
    // from the application in front.
    bool shouldUseVisibleApp(const std::optional<QString>& frontmostBundleID, bool recentOwnActivation,
                             bool settingsTest) const;

    // ---- hands-free sessions (WakeControllerSessions.cpp)
    void startCursorSession(const QString& source, const std::optional<QString>& phrase,
                            const std::optional<QString>& endWord, const std::optional<QString>& expectedBundleID);
    QCoro::Task<void> beginWakeSession(WakeTarget target, double receivedAt);
    // Ends the running session once: the first reason wins until the next session.
    void finish(bool submit, const QString& reason);
    void startRecognition();
    void stopRecognition();
    void handlePartial(const QString& text);
    void watchdogTick();
    // The engine's audio hook: 16-bit signed little-endian mono PCM; any thread.
    void handleAudio(const QByteArray& chunk);
    void markAudioSpeech(double at);

    // ---- developer diagnostics (WakeControllerDiagnostics.cpp)
    // A diagnostic insert link ("target", "text", "submit", "cleanup"): focuses the wake
    // target as a wake link would and delivers the text there. Acts only in a developer
    // build with "diagnostics" on.
    void handleDiagnosticInsertURL(const QUrl& url);
    // A benchmark link: replays the recorded cases of its "dir" (inside the application's
    // folder) as hands-free turns and writes how soon the end phrase was heard. One run at
    // a time; wake links are refused while it runs. Acts only with "diagnostics" on.
    void handleWakeBenchmarkURL(const QUrl& url);
    QCoro::Task<void> runEndPhraseBenchmark(QString folder);
    bool isBenchmarkRunning() const { return m_benchmarkRunning; }
    // The text a diagnostic link may deliver: control characters other than line breaks
    // removed, at most `diagnosticTextLimit` characters.
    static QString diagnosticText(const QString& text);

    static constexpr double diagnosticCleanupSeconds = 1.8;
    static constexpr int diagnosticTextLimit = 2000;
    static constexpr double benchmarkPollSeconds = 0.05;
    static constexpr double benchmarkResultSeconds = 15.0;
    static constexpr double benchmarkPauseSeconds = 1.5;

    // The engine's hands-free turn is listening.
    bool isHandsFreeListening() const;
    bool isCursorMode() const { return m_cursorMode; }
    bool isFinishing() const { return m_finishing; }
    bool hasWatchdog() const { return m_watchdog.has_value(); }
    bool isRecognizing() const { return m_recognizing; }
    double startedAt() const { return m_startedAt; }
    double lastChangeAt() const { return m_lastChangeAt; }
    const QString& lastPartial() const { return m_lastPartial; }
    std::optional<double> endPhraseSeenAt() const { return m_endPhraseSeenAt; }

Q_SIGNALS:
    // What the wake item shows may have changed.
    void wakeItemChanged();

private:
    // What the engine's audio thread shares with the main thread: the recogniser fed now,
    // under one lock.
    struct AudioTap {
        std::mutex lock;
        PartialSpeechRecognizer* live = nullptr;
    };

    std::optional<RunningApplication> runningApplication(const QString& bundleID);
    HandsFreeCursorBridge& bridge() const;
    void installAudioHook();
    static void tapAudio(AudioTap& tap, const std::weak_ptr<WakeController*>& weak, Scheduler& scheduler,
                         const QByteArray& chunk);
    double now() const;
    bool sessionLocked() const;
    // Still running (it has not quit since it was recorded).
    bool isRunning(const RunningApplication& app);
    EngineState engineState() const;
    void bridgeFailure(const QString& key);
    void startWatchdog();
    void stopTimer(std::optional<Scheduler::TimerId>& timer);
    void showNoRecognizerNotice();
    QCoro::Task<void> routeDeveloperTarget(QString id, double receivedAt);
    QCoro::Task<void> focusAndStart(QString source, std::optional<HandsFreeCommand> command,
                                    std::optional<QString> commandApp, std::optional<RunningApplication> focusApp,
                                    std::optional<QString> phrase, std::optional<QString> endWord);
    // Clears our leftover from the field or prepares to append after the user's draft;
    // answers `delay`, raised when the field held text.
    QCoro::Task<double> clearOrAppend(QString bundleID, AccessibleElement field, double delay);
    static bool isOpenableLink(const std::optional<QString>& link);
    bool diagnosticsOn() const;
    QCoro::Task<void> diagnosticInsert(QString targetID, QString text, bool submit, bool cleanup);
    // Removes what we inserted into the target's field, and only that.
    QCoro::Task<bool> removeInsertedText(WakeTarget target);

    Collaborators m_c;
    std::unique_ptr<WakeTargetsFile> m_targetsFile;
    QHash<QString, QString> m_lastInserted;
    std::optional<WakeTarget> m_currentTarget;
    std::optional<RunningApplication> m_visibleApp;
    std::optional<double> m_ownActivation;
    std::function<bool()> m_canStartPublicCommand;
    bool m_publicFocusPending = false;
    bool m_benchmarkRunning = false;
    std::function<void(const std::optional<QString>&)> m_showNotice;

    // The running session.
    std::shared_ptr<AudioTap> m_audioTap;
    bool m_recognizing = false;
    std::optional<Scheduler::TimerId> m_watchdog;
    std::optional<Scheduler::TimerId> m_enterTimer;
    double m_startedAt = 0;
    double m_lastChangeAt = 0;
    QString m_lastPartial;
    bool m_finishing = false;
    bool m_cursorMode = false;
    // A wake session without a recogniser ends by the audio level, as a cursor one does.
    bool m_audioRules = false;
    bool m_heardAudioSpeech = false;
    double m_lastAudioSpeechAt = 0;
    std::optional<double> m_endPhraseSeenAt;
    bool m_noticeShown = false;
    quint64 m_sessionGeneration = 0;

    std::shared_ptr<WakeController*> m_self;
};
