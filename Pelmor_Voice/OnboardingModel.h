#pragma once

#include "DictationEngine/EngineTypes.h"
#include "DictationEngine/TriggerKind.h"
#include "Pelmor_Voice/FnKeyUsage.h"
#include "Pelmor_Voice/KeyTestState.h"
#include "Pelmor_Voice/MicCheckDetector.h"
#include "Pelmor_Voice/OnboardingStatsRecorder.h"
#include "Pelmor_Voice/OnboardingStep.h"
#include "Pelmor_Voice/PendingKeyMove.h"
#include "Pelmor_Voice/PermissionMonitor.h"
#include "Pelmor_Voice/TidyShortcut.h"
#include "Pelmor_Voice/VoiceRefresh.h"
#include "Platform/Scheduler.h"
#include "Platform/TaskHandle.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <set>

class APIClient;
class AuthService;
class Defaults;
class DictationEngineProtocol;
class KeyboardLayout;
class MeetingModelSetup;
class PermissionCoach;
class SettingsLauncher;

// What the onboarding window, the settings window and their trigger-key screens show,
// one instance per window. The dictation settings start as stored and every change made
// through the model is stored and handed to the running engine at once; another open
// model keeps its own copy until it reloads (`reloadStoredSettings`).
//
// Each published field has a property with its own change signal, and every change also
// emits `changed()` for views that redraw whole. The account service's changes are
// relayed as `changed()` as well.
//
// Main thread only. Work that finishes later holds the model through a QPointer and drops
// its result when `generation()` moved on meanwhile.
class OnboardingModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(OnboardingStep step READ step NOTIFY stepChanged)
    Q_PROPERTY(PermissionState permissions READ permissions NOTIFY permissionsChanged)
    Q_PROPERTY(float micLevel READ micLevel NOTIFY micLevelChanged)
    Q_PROPERTY(bool micHeard READ micHeard NOTIFY micHeardChanged)
    Q_PROPERTY(QList<TriggerKind> triggers READ triggers NOTIFY triggersChanged)
    Q_PROPERTY(bool autoEnterBilingual READ autoEnterBilingual NOTIFY autoEnterBilingualChanged)
    Q_PROPERTY(bool autoEnterEnglish READ autoEnterEnglish NOTIFY autoEnterEnglishChanged)
    Q_PROPERTY(bool sendByVoiceEnabled READ sendByVoiceEnabled NOTIFY sendByVoiceEnabledChanged)
    Q_PROPERTY(QString sendByVoicePhrasesText READ sendByVoicePhrasesText NOTIFY sendByVoicePhrasesTextChanged)
    Q_PROPERTY(bool sendByVoiceAllApps READ sendByVoiceAllApps NOTIFY sendByVoiceAllAppsChanged)
    Q_PROPERTY(bool capturing READ capturing NOTIFY capturingChanged)
    Q_PROPERTY(std::optional<QString> captured READ captured NOTIFY capturedChanged)
    Q_PROPERTY(QMap<QString, QString> connections READ connections NOTIFY connectionsChanged)
    Q_PROPERTY(QMap<QString, QString> cards READ cards NOTIFY cardsChanged)
    Q_PROPERTY(QMap<QString, QString> savedCards READ savedCards NOTIFY savedCardsChanged)
    Q_PROPERTY(bool buildingVoice READ buildingVoice NOTIFY buildingVoiceChanged)
    Q_PROPERTY(std::optional<VoiceRefresh::Stats> voiceStats READ voiceStats NOTIFY voiceStatsChanged)
    Q_PROPERTY(std::optional<QString> voiceError READ voiceError NOTIFY voiceErrorChanged)
    Q_PROPERTY(std::optional<QString> connectionError READ connectionError NOTIFY connectionErrorChanged)
    Q_PROPERTY(QSet<QString> disconnecting READ disconnecting NOTIFY disconnectingChanged)
    Q_PROPERTY(QString tryText READ tryText NOTIFY tryTextChanged)
    Q_PROPERTY(std::optional<QString> signInError READ signInError NOTIFY signInErrorChanged)
    Q_PROPERTY(bool localModelReady READ localModelReady NOTIFY localModelReadyChanged)
    Q_PROPERTY(bool localModelDownloading READ localModelDownloading NOTIFY localModelDownloadingChanged)
    Q_PROPERTY(double localModelProgress READ localModelProgress NOTIFY localModelProgressChanged)
    Q_PROPERTY(std::optional<QString> localModelError READ localModelError NOTIFY localModelErrorChanged)
    Q_PROPERTY(std::set<Permission> retryVisible READ retryVisible NOTIFY retryVisibleChanged)
    Q_PROPERTY(std::optional<DictationMode> capturingMode READ capturingMode NOTIFY capturingModeChanged)
    Q_PROPERTY(std::optional<QString> keyMessage READ keyMessage NOTIFY keyMessageChanged)
    Q_PROPERTY(std::optional<QString> capturedConfirmation READ capturedConfirmation NOTIFY capturedConfirmationChanged)
    Q_PROPERTY(std::optional<TriggerKind> capturingReplacement READ capturingReplacement NOTIFY capturingReplacementChanged)
    Q_PROPERTY(std::optional<PendingKeyMove> pendingMove READ pendingMove NOTIFY pendingMoveChanged)
    Q_PROPERTY(KeyTestState keyTest READ keyTest NOTIFY keyTestChanged)
    Q_PROPERTY(FnKeyUsage fnUsage READ fnUsage NOTIFY fnUsageChanged)
    Q_PROPERTY(bool confirmingReset READ confirmingReset NOTIFY confirmingResetChanged)
    Q_PROPERTY(QList<TidyShortcut> tidyKeys READ tidyKeys NOTIFY tidyKeysChanged)
    Q_PROPERTY(bool capturingTidy READ capturingTidy NOTIFY capturingTidyChanged)
    Q_PROPERTY(bool tidyCaptureReplacesPrimary READ tidyCaptureReplacesPrimary NOTIFY tidyCaptureReplacesPrimaryChanged)
    Q_PROPERTY(bool googleCalendarAllowed READ googleCalendarAllowed NOTIFY changed)
    Q_PROPERTY(bool canContinue READ canContinue NOTIFY changed)

public:
    // What the application does for the model; each may be empty.
    struct Callbacks {
        std::function<void()> onFinish;
        // Builds the engine configuration and starts the engine.
        std::function<void()> startEngine;
        std::function<void()> openWords;
        std::function<void()> openHandsFreeSettings;
        // Sign-in state or dictation mode changed: menus and engine follow.
        std::function<void()> onAuthChanged;
        // Holds the given tidy hot keys; answers those that could not be had.
        std::function<QList<TidyShortcut>(const QList<TidyShortcut>&)> applyTidyKeys;
        // Brings the application's windows to the front (a grant arrived meanwhile).
        std::function<void()> bringToFront;
        // Opens a page in the user's default browser (a writing source's authorisation).
        std::function<bool(const QUrl&)> openURL;
    };

    // What decides whether a step is ready, read at one moment.
    struct Readiness {
        // A user is signed in and owes no consent.
        bool authorized = false;
        // A user is signed in and consent is required.
        bool consentPending = false;
        PermissionState permissions;
        bool micHeard = false;
        bool hasTriggers = false;
        bool localModelReady = false;
        bool operator==(const Readiness&) const = default;
    };

    static constexpr double stateTimerIntervalSeconds = 1.0;
    // A permission asked for longer ago than this gets its retry link.
    static constexpr double retryAfterSeconds = 10.0;

    // Reads the stored settings, the monitor's permissions, the engine's on-device
    // transcriber and the layouts behind the Fn-key default. `keyboardLayout` names keys
    // and counts layouts; it may be null (no layout names, one layout).
    OnboardingModel(AuthService& auth, APIClient& api, PermissionMonitor& monitor, DictationEngineProtocol& engine,
                    Defaults& defaults, std::shared_ptr<KeyboardLayout> keyboardLayout, QObject* parent = nullptr);
    ~OnboardingModel() override;

    // ---- published state
    OnboardingStep step() const { return m_step; }
    const PermissionState& permissions() const { return m_permissions; }
    float micLevel() const { return m_micLevel; }
    bool micHeard() const { return m_micHeard; }
    const QList<TriggerKind>& triggers() const { return m_triggers; }
    bool autoEnterBilingual() const { return m_autoEnterBilingual; }
    bool autoEnterEnglish() const { return m_autoEnterEnglish; }
    bool sendByVoiceEnabled() const { return m_sendByVoiceEnabled; }
    const QString& sendByVoicePhrasesText() const { return m_sendByVoicePhrasesText; }
    bool sendByVoiceAllApps() const { return m_sendByVoiceAllApps; }
    bool capturing() const { return m_capturing; }
    const std::optional<QString>& captured() const { return m_captured; }
    const QMap<QString, QString>& connections() const { return m_connections; }
    const QMap<QString, QString>& cards() const { return m_cards; }
    const QMap<QString, QString>& savedCards() const { return m_savedCards; }
    bool buildingVoice() const { return m_buildingVoice; }
    const std::optional<VoiceRefresh::Stats>& voiceStats() const { return m_voiceStats; }
    const std::optional<QString>& voiceError() const { return m_voiceError; }
    const std::optional<QString>& connectionError() const { return m_connectionError; }
    const QSet<QString>& disconnecting() const { return m_disconnecting; }
    const QString& tryText() const { return m_tryText; }
    const std::optional<QString>& signInError() const { return m_signInError; }
    bool localModelReady() const { return m_localModelReady; }
    bool localModelDownloading() const { return m_localModelDownloading; }
    double localModelProgress() const { return m_localModelProgress; }
    const std::optional<QString>& localModelError() const { return m_localModelError; }
    const std::set<Permission>& retryVisible() const { return m_retryVisible; }
    const std::optional<DictationMode>& capturingMode() const { return m_capturingMode; }
    const std::optional<QString>& keyMessage() const { return m_keyMessage; }
    const std::optional<QString>& capturedConfirmation() const { return m_capturedConfirmation; }
    const std::optional<TriggerKind>& capturingReplacement() const { return m_capturingReplacement; }
    const std::optional<PendingKeyMove>& pendingMove() const { return m_pendingMove; }
    const KeyTestState& keyTest() const { return m_keyTest; }
    FnKeyUsage fnUsage() const { return m_fnUsage; }
    bool confirmingReset() const { return m_confirmingReset; }
    const QList<TidyShortcut>& tidyKeys() const { return m_tidyKeys; }
    bool capturingTidy() const { return m_capturingTidy; }
    bool tidyCaptureReplacesPrimary() const { return m_tidyCaptureReplacesPrimary; }

    // True exactly while a signed-in user has given consent: calendars may be read.
    bool googleCalendarAllowed() const;

    // ---- collaborators and plain state
    AuthService& auth() const { return m_auth; }
    APIClient& api() const { return m_api; }
    PermissionMonitor& monitor() const { return m_monitor; }
    DictationEngineProtocol& engine() const { return m_engine; }
    Defaults& defaults() const { return m_defaults; }
    KeyboardLayout* keyboardLayout() const { return m_keyboardLayout.get(); }
    const Callbacks& callbacks() const { return m_callbacks; }
    // Set by the application before the model starts.
    void setCallbacks(Callbacks callbacks);
    // A model built for screenshots: nothing is loaded, counted or downloaded.
    bool isPreview() const { return m_isPreview; }
    void setPreview(bool preview) { m_isPreview = preview; }
    // Moves on when the model stops; later results of earlier work are dropped.
    quint64 generation() const { return m_generation; }
    quint64 connectionRevision() const { return m_connectionRevision; }
    // Identifies the running trigger capture; a capture answer with an older token is dropped.
    quint64 captureToken() const { return m_captureToken; }

    // ---- the flow
    // Starts (or restarts) onboarding at `step`, or at the step that fits the user:
    // sign-in while consent is owed, else the microphone check when every required
    // permission is granted, else sign-in. Polls the permissions until `stop`.
    void start(std::optional<OnboardingStep> step = std::nullopt);
    // The step `start` without a step would choose now, from the monitor's permissions.
    OnboardingStep firstStep() const;
    // Ends what `start` and the steps started: timer, polling, the microphone, the coach.
    void stop();
    // From the start of `start` (a callback it runs may ask) until `stop`.
    bool isStarted() const { return m_starting || m_stateTimer.has_value(); }
    // Clears the onboarding state (not the dictation settings), marks onboarding as not
    // completed and starts again.
    void restartOnboarding();
    // After a sign-in or a consent: nothing unless the user is now authorised.
    void didSignIn();
    // The steps this user is shown, in order (computed on every call).
    QList<OnboardingStep> visibleSteps() const;
    Readiness readinessSnapshot() const;
    // Whether the current step lets the user continue.
    bool isStepReady() const;
    // Whether the current step's task is done.
    bool canContinue() const;
    // Starts what `step` needs; `step()` is not changed.
    void enterStep(OnboardingStep step);
    // To the next visible step, or finishes after the last one.
    void advanceStep();
    void goBack();
    // Only to a visible step other than the current one.
    void goToStep(OnboardingStep target);
    // Stops, stores "onboardingCompleted" and hands over through `onFinish`.
    void finishOnboarding();

    // Where steps are counted for the statistics; unset: nothing is counted.
    void setStatsRecorder(OnboardingStatsRecorder recorder) { m_stats = std::move(recorder); }
    // The stored "localDictationEnabled": true only when stored as a Boolean true.
    static bool storedLocalDictationEnabled(const Defaults& defaults);

    // ---- permissions and the microphone check
    // The monitor's report of a newly granted permission.
    void permissionGranted(Permission permission);
    // The state timer's work: the permissions copied, the retry links recomputed.
    void stateTimerTick();
    // Opens the microphone through the engine and listens for speech.
    void startMicCheck();
    const MicCheckDetector& micCheck() const { return m_micCheck; }
    // Reads whether the on-device model is ready (the coordinator's word, else the engine's
    // transcriber's) and, with a coordinator, whether and how far it is being prepared.
    void refreshLocalModelStatus();

    // ---- sign-in
    // The browser sign-in of the account service. Success goes on past the sign-in step
    // and brings the windows back in front of the browser; a failure leaves its message in
    // `signInError` (none for a cancelled sign-in). The task outlives any page that started it.
    QCoro::Task<void> signInWithGoogle();
    // The sign-in page clears the previous message before each attempt.
    void setSignInError(std::optional<QString> error);

    // ---- try-it
    // A transcript delivered while the try-it page shows: trimmed, joined to what came
    // before with one space (none after a space or a line break); blank text is ignored.
    void appendTryText(const QString& text);
    // The try area's own edits, kept exactly as typed.
    void setTryText(const QString& text);

    // ---- the on-device model
    // Free bytes for the on-device model; nothing when they cannot be measured.
    using DiskSpaceProvider = std::function<std::optional<qint64>()>;
    // Below this many free bytes (decimal) the preparation is refused.
    static constexpr qint64 minimumFreeBytes = 1'500'000'000;

    // The coordinator's model setup, or null. Refreshes the status and follows its change
    // notices; it must outlive the model or be replaced first.
    void attachMeetings(MeetingModelSetup* meetings);
    MeetingModelSetup* meetings() const { return m_meetings; }
    // Replaces the free-space measurement (default `defaultDiskSpace`).
    void setDiskSpaceProvider(DiskSpaceProvider provider) { m_diskSpaceProvider = std::move(provider); }
    // Starts preparing the model through the coordinator, unless one runs; refuses with
    // "ob.localModel.lowDisk" below `minimumFreeBytes` and with "ob.localModel.failed"
    // without a coordinator.
    void startLocalModelDownload();
    // Starts the preparation when this user dictates on the device (signed out, or the
    // local mode chosen) and the model is neither ready nor being prepared.
    void ensureLocalModel();
    // Store the dictation mode, hand it to the engine and tell the application. Switching
    // to the cloud leaves the model on disk.
    void useLocalDictation();
    void useCloudDictation();
    // Free bytes of the volume that holds the local model folder (or its nearest existing
    // parent): what the user may use, else the plain free space; nothing when unreadable.
    static std::optional<qint64> defaultDiskSpace();
    static std::optional<qint64> diskSpaceAt(const QString& path);

    // ---- writing-source connections and voice cards
    // A ready-made voice card: its name's string key and its text (not translated).
    struct VoicePreset {
        QString nameKey;
        QString text;
        bool operator==(const VoicePreset&) const = default;
    };
    // Three presets for each of "ko" and "en", in the order they are offered.
    static const QMap<QString, QList<VoicePreset>>& voicePresets();

    // Reads the connection statuses and the saved cards (signed-in users only). The
    // statuses are kept when a connection changed here meanwhile; a card being edited keeps
    // its draft. A reply after `stop` or a sign-out is dropped.
    QCoro::Task<void> loadVoiceSummary();
    // Asks the backend for the source's authorisation page, opens it in the browser and
    // polls until the backend reports the source. Nothing while it is pending or signed out.
    void connectSource(const QString& key);
    // Nothing while that source is being disconnected or signed out; a failure keeps the status.
    void disconnectSource(const QString& key);
    // Re-reads the statuses every 2 s while a source is pending; after 180 s the pending
    // sources become "error". Restarting restarts the deadline; `stop` cancels it.
    void startConnectionPolling();
    void expireConnectionPolling();
    bool isPollingConnections() const { return m_pollTask && !m_pollTask->isFinished(); }
    // What the voice step and the settings pane call: nothing while a build runs, else
    // marks the build, clears the message and runs `buildVoice`.
    void startBuildingVoice();
    // The backend rebuilds the cards from the connected sources. `generation` is the one
    // read when the build started; a later reply is dropped but the build still ends.
    QCoro::Task<void> buildVoice(quint64 generation);
    // The card editor's draft.
    void setCard(const QString& kind, const QString& text);
    // Saves the draft of `kind`; an empty draft sends nothing.
    void saveCard(const QString& kind);
    QCoro::Task<void> deleteCard(QString kind, quint64 generation);

    // ---- dictation settings
    // The triggers of one mode, in the order of `triggers()`.
    QList<TriggerKind> triggersFor(DictationMode mode) const;
    // Replaces the published list; nothing is stored until `saveAndApplyTriggers`.
    void setTriggers(QList<TriggerKind> triggers);
    // Stores `triggers()`, hands them to the engine and clears the key message.
    void saveAndApplyTriggers();
    // Removes every copy of `trigger`, then stores and applies.
    void removeTrigger(const TriggerKind& trigger);
    // The default triggers and tidy key, stored and applied; auto-enter and send by
    // voice stay as they are.
    void restoreDefaultKeys();
    void setConfirmingReset(bool confirming);

    bool autoEnter(DictationMode mode) const;
    // Stores the mode's switch and hands the engine both modes' switches with the extra
    // applications.
    void setAutoEnter(bool enabled, DictationMode mode);

    // Each stores its value (the phrases exactly as typed) and applies send by voice.
    void setSendByVoiceEnabled(bool enabled);
    void setSendByVoiceAllApps(bool allApps);
    void setSendByVoicePhrasesText(const QString& text);
    // Hands the engine the switch, the phrases parsed from the text and the all-apps switch.
    void applySendByVoice();

    // Replaces the published list; nothing is registered or stored until `applyTidyShortcuts`.
    void setTidyKeys(QList<TidyShortcut> shortcuts);
    // Removes every copy of `shortcut`, the rest keeping their order, then applies.
    void removeTidyKey(const TidyShortcut& shortcut);
    // Registers `tidyKeys()`; keys another application holds are dropped (with
    // "settings.tidy.taken") and the rest registered again; the list is stored.
    void applyTidyShortcuts();

    // ---- trigger and tidy-key capture
    // How long a capture waits for a gesture.
    static constexpr double captureTimeoutSeconds = 10.0;
    // Captures the next gesture as a trigger of `mode`, in place of `replacing` or, with
    // nothing, as a further trigger; the answer arrives in `captureCompleted`.
    void startCapture(DictationMode mode, std::optional<TriggerKind> replacing);
    // The engine's answer to `startCapture`: nothing on a timeout or a stopped engine.
    // Dropped when `token` is no longer `captureToken()`.
    void captureCompleted(const std::optional<TriggerKind>& gesture, quint64 token, DictationMode mode,
                          const std::optional<TriggerKind>& replacing);
    // Captures the next gesture as a tidy key, in place of `replacing` or added; no tidy
    // key is held while the capture runs.
    void startTidyCapture(std::optional<TidyShortcut> replacing);
    void tidyCaptureCompleted(const std::optional<TriggerKind>& gesture, quint64 token,
                              const std::optional<TidyShortcut>& replacing);
    // Ends the capture state; after a tidy capture the tidy keys are held again.
    void clearCapture();
    // The user's cancel (also when the keys screen goes away): the pending answer is
    // dropped and the engine stops listening.
    void cancelCapture();
    // Checks `trigger` against the triggers and tidy keys and stores it for `mode` (in
    // place of `replacing` when that is still there), or says in `keyMessage` why not. A
    // gesture of the other mode becomes `pendingMove` unless `moving` confirms the move.
    void applyCapturedTrigger(const TriggerKind& trigger, DictationMode mode, const std::optional<TriggerKind>& replacing,
                              bool moving);
    // The move offer; the status line's cancel clears it.
    void setPendingMove(std::optional<PendingKeyMove> move);
    // Set by the view that starts a tidy capture; the model only publishes it.
    void setTidyCaptureReplacesPrimary(bool replacesPrimary);

    // ---- the key test
    // How long one listening period waits for a gesture.
    static constexpr double keyTestPeriodSeconds = 8.0;
    // Periods of a test the screen starts by itself; one started by hand listens once.
    static constexpr int keyTestAutoAttempts = 60;
    // A period that ends without a gesture sooner than this ends the test (the engine
    // could not listen).
    static constexpr double keyTestMinimumPeriodSeconds = 1.0;
    // Whether the test starts again by itself after captures and applies (the onboarding
    // keys screen while it shows).
    bool keyTestAuto() const { return m_keyTestAuto; }
    void setKeyTestAuto(bool automatic) { m_keyTestAuto = automatic; }
    // Sets the state as it is (previews and screenshots); the engine is not asked.
    void setKeyTest(KeyTestState state);
    // Identifies the listening period; an answer with an older token is dropped.
    quint64 keyTestToken() const { return m_keyTestToken; }
    // Listens one period for the trigger, the test going on for at most `attemptsLeft`
    // periods. Nothing in a preview, during a capture, without a bilingual trigger, or
    // with no attempts left.
    void startKeyTest(int attemptsLeft);
    // Stops listening; a pending answer is dropped.
    void stopKeyTest();
    // The engine's answer to a period started at `startedAt` (the scheduler's clock):
    // nothing on a timeout or a stopped engine.
    void keyTestResult(const std::optional<TriggerKind>& heard, quint64 token, double startedAt, int attemptsLeft);
    // Adopts the gesture the test heard as the first bilingual trigger, with every check
    // of a capture.
    void useHeardKey();
    // Holds of Fn become holds of right Alt (which X reports); stored and applied.
    void replaceFnWithRightOption();
    // The rewrite behind it: Fn replaced by right Alt in every modifier hold, the keys
    // in their declaration order, and later duplicates of a gesture dropped (pure).
    static QList<TriggerKind> triggersWithFnReplaced(const QList<TriggerKind>& triggers);

    // ---- the keyboard layout's claim on hold triggers
    // Some trigger of either mode holds modifier keys: keys the layout may claim.
    bool usesFnHold() const;
    // What takes the held keys away, while a trigger holds keys; nothing otherwise.
    std::optional<FnKeyUsage> fnConflict() const;
    // Reads the keymap again; nothing in a preview.
    void refreshFnUsage();
    // `inputSource` when the layout claims the keys of some hold trigger, else `nothing`
    // (also without a layout or a readable keymap).
    static FnKeyUsage keymapFnUsage(const QList<TriggerKind>& triggers, KeyboardLayout* layout);
    // The stored codes of the keys a hold trigger holds (left-hand keys for the plain
    // modifiers); empty for other triggers and for Fn, which has no key here.
    static QList<quint16> heldKeyCodes(const TriggerKind& trigger);
    // Where the fix sends the user: the desktop's keyboard settings (pure).
    static SettingsLink keyboardSettingsLink(DesktopKind desktop);
    // What the fix opens settings with and coaches through; either may be null.
    void setFnFixServices(SettingsLauncher* launcher, PermissionCoach* coach);
    // The banner's fix: opens the keyboard settings of `desktop` (the session's when not
    // given) or, where there are none, says what to do; then the coach's key form watches
    // the keymap until the conflict is gone.
    void fixFnUsage(std::optional<DesktopKind> desktop = std::nullopt);

    // Re-reads the dictation settings from the store: triggers, tidy keys, auto-enter and
    // send by voice (the settings window does this each time it opens).
    void reloadStoredSettings();

    // ---- screenshots: published fields set as they are (nothing is stored, started or
    // asked; `setTriggers`, `setKeyTest`, `setPendingMove`, `setConfirmingReset`,
    // `setTidyKeys` and `setTryText` serve the other fields the same way)
    void setStep(OnboardingStep step);
    void setPermissions(const PermissionState& permissions);
    void setMicLevel(float level);
    void setMicHeard(bool heard);
    void setFnUsage(FnKeyUsage usage);
    void setCapturing(bool capturing);
    void setCapturingMode(std::optional<DictationMode> mode);
    void setCapturingReplacement(std::optional<TriggerKind> replacement);
    void setKeyMessage(std::optional<QString> message);
    void setConnections(QMap<QString, QString> connections);
    void setCards(QMap<QString, QString> cards);
    void setSavedCards(QMap<QString, QString> cards);
    void setBuildingVoice(bool building);
    void setVoiceStats(std::optional<VoiceRefresh::Stats> stats);
    void setLocalModelReady(bool ready);
    void setLocalModelDownloading(bool downloading);
    void setLocalModelProgress(double progress);
    void setRetryVisible(std::set<Permission> permissions);

    // Why `capture` cannot become a tidy hot key, first rule first: not a key; a key
    // without Control, Option or Command that types; already a tidy key; the reserved
    // copy-latest shortcut; a dictation trigger's key. Absent when it can.
    static std::optional<QString> tidyShortcutProblem(const TriggerKind& capture, const QList<TidyShortcut>& tidyKeys,
                                                      const QList<TriggerKind>& triggers, KeyboardLayout* layout);

Q_SIGNALS:
    void stepChanged();
    void permissionsChanged();
    void micLevelChanged();
    void micHeardChanged();
    void triggersChanged();
    void autoEnterBilingualChanged();
    void autoEnterEnglishChanged();
    void sendByVoiceEnabledChanged();
    void sendByVoicePhrasesTextChanged();
    void sendByVoiceAllAppsChanged();
    void capturingChanged();
    void capturedChanged();
    void connectionsChanged();
    void cardsChanged();
    void savedCardsChanged();
    void buildingVoiceChanged();
    void voiceStatsChanged();
    void voiceErrorChanged();
    void connectionErrorChanged();
    void disconnectingChanged();
    void tryTextChanged();
    void signInErrorChanged();
    void localModelReadyChanged();
    void localModelDownloadingChanged();
    void localModelProgressChanged();
    void localModelErrorChanged();
    void retryVisibleChanged();
    void capturingModeChanged();
    void keyMessageChanged();
    void capturedConfirmationChanged();
    void capturingReplacementChanged();
    void pendingMoveChanged();
    void keyTestChanged();
    void fnUsageChanged();
    void confirmingResetChanged();
    void tidyKeysChanged();
    void capturingTidyChanged();
    void tidyCaptureReplacesPrimaryChanged();
    // After every change of a published field, and on every account change.
    void changed();

private:
    template<typename T>
    void assign(T& field, T value, void (OnboardingModel::*signal)())
    {
        if (field == value)
            return;
        field = std::move(value);
        Q_EMIT(this->*signal)();
        Q_EMIT changed();
    }
    void applyAutoEnter();
    // Starts the test again when it runs by itself and nothing else listens.
    void restartKeyTestIfAutomatic();
    // The common start of every capture: a new token and a clean status.
    void beginCapture();
    // Holds `shortcuts` as the tidy hot keys through the application; answers those refused.
    QList<TidyShortcut> holdTidyKeys(const QList<TidyShortcut>& shortcuts);
    void handleMicLevel(float level);
    // Lets go of the microphone the check holds; nothing when it holds none.
    void releaseMicCheck();
    // Hides the coach and lets go of the microphone when leaving the microphone check.
    void leaveCurrentStep();
    void moveTo(OnboardingStep step);
    bool requiredPermissionsGranted() const;
    bool statsLocalMode() const;
    void recordStep(OnboardingStep step, bool oncePerRun);
    void recordLocalModelFailure();
    void prewarmLocalModel();
    // Entering the connect or voice step: the statuses, then polling while one is pending.
    void loadConnectionsForStep();
    void cancelConnectionPolling();
    bool anyConnectionPending() const;
    void setConnection(const QString& key, const QString& status);

    AuthService& m_auth;
    APIClient& m_api;
    PermissionMonitor& m_monitor;
    DictationEngineProtocol& m_engine;
    Defaults& m_defaults;
    std::shared_ptr<KeyboardLayout> m_keyboardLayout;
    Callbacks m_callbacks;
    bool m_isPreview = false;
    quint64 m_generation = 0;
    quint64 m_connectionRevision = 0;
    quint64 m_captureToken = 0;
    OnboardingStatsRecorder m_stats;
    DiskSpaceProvider m_diskSpaceProvider;
    MeetingModelSetup* m_meetings = nullptr;
    QMetaObject::Connection m_meetingsObserver;
    std::optional<TaskHandle<void>> m_pollTask;
    std::optional<Scheduler::TimerId> m_stateTimer;
    MicCheckDetector m_micCheck;
    // The engine keeps the microphone open for the check.
    bool m_micWarm = false;
    bool m_starting = false;

    OnboardingStep m_step = OnboardingStep::signIn;
    PermissionState m_permissions;
    float m_micLevel = 0;
    bool m_micHeard = false;
    QList<TriggerKind> m_triggers;
    bool m_autoEnterBilingual = false;
    bool m_autoEnterEnglish = false;
    bool m_sendByVoiceEnabled = true;
    QString m_sendByVoicePhrasesText;
    bool m_sendByVoiceAllApps = false;
    bool m_capturing = false;
    std::optional<QString> m_captured;
    QMap<QString, QString> m_connections;
    QMap<QString, QString> m_cards;
    QMap<QString, QString> m_savedCards;
    bool m_buildingVoice = false;
    std::optional<VoiceRefresh::Stats> m_voiceStats;
    std::optional<QString> m_voiceError;
    std::optional<QString> m_connectionError;
    QSet<QString> m_disconnecting;
    QString m_tryText;
    std::optional<QString> m_signInError;
    bool m_localModelReady = false;
    bool m_localModelDownloading = false;
    double m_localModelProgress = 0;
    std::optional<QString> m_localModelError;
    std::set<Permission> m_retryVisible;
    std::optional<DictationMode> m_capturingMode;
    std::optional<QString> m_keyMessage;
    std::optional<QString> m_capturedConfirmation;
    std::optional<TriggerKind> m_capturingReplacement;
    std::optional<PendingKeyMove> m_pendingMove;
    KeyTestState m_keyTest;
    bool m_keyTestAuto = false;
    quint64 m_keyTestToken = 0;
    SettingsLauncher* m_fnFixLauncher = nullptr;
    PermissionCoach* m_fnFixCoach = nullptr;
    FnKeyUsage m_fnUsage = FnKeyUsage::nothing;
    bool m_confirmingReset = false;
    QList<TidyShortcut> m_tidyKeys;
    bool m_capturingTidy = false;
    bool m_tidyCaptureReplacesPrimary = false;
};
