#pragma once

#include "DictationEngine/EngineTypes.h"
#include "Pelmor_Voice/CopyLatestMonitor.h"
#include "Pelmor_Voice/HUDState.h"
#include "Pelmor_Voice/OnboardingStatsRecorder.h"
#include "Pelmor_Voice/SettingsNavigation.h"
#include "Pelmor_Voice/ShellSessionFlags.h"
#include "Pelmor_Voice/TidyShortcut.h"
#include "Platform/InputEventTap.h"
#include "Platform/RunningApplication.h"
#include "Platform/Scheduler.h"
#include "Platform/TaskHandle.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class APIClient;
class BugReportView;
class Diagnostics;
class AnonymousStats;
class AuthService;
class ClipboardTidy;
class CoordinatorModelSetup;
class Defaults;
class DictationEngineCommands;
class DictationEngineProtocol;
class EngineEventHandler;
class FileManager;
class FontRegistry;
class GlobalHotKey;
class GlobalHotKeys;
class GoogleMeetingCalendarProviding;
class HUD;
class KeyboardLayout;
class LoginItem;
class LoginItemSwitch;
struct GeneralPaneDependencies;
struct MeetingSettingsDependencies;
class GoogleMeetingCalendarProviding;
class MeetingCalendarProviding;
class MeetingCoordinating;
class MeetingCoordinator;
class MeetingDetecting;
class MeetingServiceProviding;
class MeetingModelSetup;
class MeetingPanelController;
class PanelWindowSystem;
class MenuHeaderModel;
class OnboardingModel;
class Pasteboard;
class PermissionCoach;
class PermissionMonitor;
class PermissionProbe;
class PelmorVoiceUpdateDriver;
class QSystemTrayIcon;
class RecentTranscripts;
class SettingsLauncher;
class SoundPlayer;
class SingleInstance;
class SoftwareUpdater;
class Tidier;
class UpdateReminder;
class UserIdleTime;
class LauncherStore;
class ApplicationCatalog;
class UserNotifier;
class WakeController;
class WatchRecordingCalendarSync;

// The permissions every engine start needs, read at one moment.
struct EnginePermissions {
    bool microphone = false;
    bool accessibility = false;
    bool inputMonitoring = false; // read, but it never blocks the engine

    // Microphone and Accessibility, the engine's permission list.
    bool allGranted() const { return microphone && accessibility; }
    bool operator==(const EnginePermissions&) const = default;
};

// The running application: it creates and owns every long-lived object, runs the launch
// sequence, starts the dictation engine under its gate with the user's settings, turns
// the engine's events into HUD and record updates, keeps one copy running per session,
// keeps the login item in step with the user's setting, and orders termination.
//
// The status menu, the URL commands, the windows and the meeting wiring plug in through
// the hooks below, set before `finishLaunching` runs. A hook that is not set means that
// part is not in this build: its step does nothing.
//
// Main thread only. Every hook and handler it hands to another object holds it weakly.
class AppDelegate final : public QObject {
    Q_OBJECT

public:
    struct Collaborators {
        Scheduler& scheduler;
        Defaults& defaults;
        // The launch arguments, program first.
        QStringList arguments;
        // The engine this process drives (see `makeDictationEngine`).
        std::unique_ptr<DictationEngineProtocol> engine;
        // The account service, made on first use and kept for the life of the process.
        std::function<std::shared_ptr<AuthService>()> makeAuth;
        std::shared_ptr<PermissionProbe> permissions;
        std::shared_ptr<FontRegistry> fonts;
        std::shared_ptr<SingleInstance> singleInstance;
        std::shared_ptr<LoginItem> loginItem;
        // Absent: nothing is kept on disk.
        std::optional<QString> recentTranscriptsPath;
        // Defaults: `AppIdentity::isLoginItemEligibleBuild`, `AppIdentity::apiBaseURL`, a
        // tray icon with the application's mark, and `QCoreApplication::exit`.
        std::function<bool()> loginItemEligible = {};
        std::function<std::optional<QUrl>()> apiBaseURL = {};
        std::function<std::unique_ptr<QSystemTrayIcon>()> makeStatusItem = {};
        std::function<void(int status)> exitApplication = {};
        // Seconds between the consent re-checks.
        double consentRecheckInterval = 300;
        // The tidy hot keys' own hot-key layer (the engine keeps another for its
        // triggers); absent: no tidy hot keys.
        std::shared_ptr<GlobalHotKeys> tidyHotKeys = {};
        // The clipboard the tidy works on; absent: no clipboard tidy in this build.
        std::shared_ptr<Pasteboard> pasteboard = {};
        // The application in front now, and the text selected in it
        // (`SelectedTextReader::read`); absent: the tidy works on the clipboard only.
        std::function<std::optional<RunningApplication>()> frontmostApplication = {};
        std::function<QCoro::Task<std::optional<QString>>(std::optional<RunningApplication>, Pasteboard&)>
            readSelection = {};
        // Names the keys of the tidy shortcuts in the menu and the windows, and counts the
        // user's layouts; absent: keys known to the fixed tables only.
        std::shared_ptr<KeyboardLayout> keyboardLayout = {};
        // The system-wide input tap the copy-latest shortcut watches in other
        // applications, and the reading of key presses in the program's own windows;
        // absent: the shortcut is not seen there.
        std::unique_ptr<InputEventTap> shortcutTap = {};
        CopyLatestMonitor::KeyEventReader readKeyEvent = {};
        // Opens the desktop's settings where a permission is granted; absent: the
        // permission texts alone say where.
        std::shared_ptr<SettingsLauncher> settingsLauncher = {};
        // The coach the permission monitor shows beside the desktop's settings; absent: none.
        PermissionCoach* permissionCoach = nullptr;
        // Schemes besides the application's own whose links the program takes at launch and
        // hands to a running copy; absent: the build's Google sign-in redirect scheme.
        std::optional<QStringList> otherURLSchemes = std::nullopt;
        // The anonymous statistics, over the same settings store; absent:
        // `AnonymousStats::shared()`. Outlives the application.
        AnonymousStats* stats = nullptr;
        // Seconds between the retention checks.
        double retentionCheckInterval = 21'600;
        // The software-update component, started at launch; absent: updates are off in this
        // build (no usable public key), and the menu offers no update check.
        std::shared_ptr<SoftwareUpdater> updater = {};
        // Starts a program detached from this process (a relaunch after an update);
        // default `QProcess::startDetached`.
        std::function<bool(const QString& program)> startDetached = {};
        // Makes the hands-free wake controller for the engine at launch; answers none
        // for an engine without hands-free turns. Absent: no wake controller.
        std::function<std::unique_ptr<WakeController>(DictationEngineProtocol&)> makeWakeController = {};
        // Desktop notifications (update available, meeting ready); absent: none are posted.
        std::shared_ptr<UserNotifier> notifier = {};
        // The user's idle time, for quiet installs of a staged update; absent: never idle.
        std::shared_ptr<UserIdleTime> idleTime = {};
        // The launchers of hands-free commands and of starting dictation; absent: none are
        // made or listed.
        std::shared_ptr<LauncherStore> launchers = {};
        // The installed applications a hands-free command can name; absent: none are listed.
        std::shared_ptr<ApplicationCatalog> applicationCatalog = {};
        // Opens a web page in the browser; default `QDesktopServices::openUrl`.
        std::function<bool(const QUrl&)> openURL = {};
        // The runtime activity marker; absent: `RuntimeActivityMarker::fileURL()`.
        std::optional<QString> runtimeActivityPath = std::nullopt;
        // The release-notes site What's New opens; absent: the build's.
        std::optional<QString> releaseNotesSite = std::nullopt;
        // Makes the one on-device meeting service at launch; absent: no local model setup.
        std::function<std::unique_ptr<MeetingServiceProviding>()> makeMeetingService = {};
        // Makes the meeting detector the coordinator starts and stops; absent: no call is noticed.
        std::function<std::unique_ptr<MeetingDetecting>()> makeMeetingDetector = {};
        // What the floating meeting panel needs of the window system; absent: the
        // coordinator publishes its cards but no panel shows them.
        std::shared_ptr<PanelWindowSystem> panelWindowSystem = {};
        // Makes the system calendar source the coordinator offers meetings from; absent: none.
        std::function<std::unique_ptr<MeetingCalendarProviding>()> makeMeetingCalendar = {};
        // Makes the Google Calendar source of the coordinator and the meetings pane; absent: none.
        std::function<std::unique_ptr<GoogleMeetingCalendarProviding>()> makeGoogleCalendar = {};
        // The meeting coordinator's alert cue and the file manager that shows its transcripts;
        // absent: no alert, and the transcripts folder opens with the default handler.
        std::shared_ptr<SoundPlayer> meetingSounds = {};
        std::shared_ptr<FileManager> fileManager = {};
    };

    // Where a quit came from: only a quit from the menu may be cancelled by an unsettled
    // staged install.
    enum class QuitSource { system, menu };

    // Onboarding steps by name ("signIn", "localModel", ...); nothing lets the window choose.
    using OnboardingPresenter = std::function<void(const std::optional<QString>& step)>;

    explicit AppDelegate(Collaborators collaborators, QObject* parent = nullptr);
    ~AppDelegate() override;

    // ---- hooks of the parts that plug in (set before finishLaunching)
    // Builds the status menu anew and attaches it to `statusItem()`.
    void setMenuBuilder(std::function<void()> builder) { m_menuBuilder = std::move(builder); }
    // Shows an engine state in the status item, its menu header and the HUD. The default
    // only drives the HUD (`hudStateForEngineState`).
    void setStatusRefresher(std::function<void(const EngineState&)> refresher);
    // Receives each URL given at launch or handed over by a later copy, as written.
    void setURLHandler(std::function<void(const QString&)> handler) { m_urlHandler = std::move(handler); }
    void setOnboardingPresenter(OnboardingPresenter presenter) { m_onboardingPresenter = std::move(presenter); }
    // Whether the presenter shows the onboarding steps. Until one does, a flow that would
    // open on the microphone check is not started: nobody would see the microphone listen.
    void setOnboardingShowsSteps(bool shows) { m_onboardingShowsSteps = shows; }
    // The window the presenter shows: finishing onboarding closes it.
    void setOnboardingWindow(QWidget* window) { m_onboardingWindow = window; }
    QWidget* onboardingWindow() const { return m_onboardingWindow; }
    void setSettingsPresenter(std::function<void()> presenter) { m_settingsPresenter = std::move(presenter); }
    // Opens the words window: the voice step's link to the words found in the user's mail.
    void setWordsOpener(std::function<void()> opener) { m_wordsOpener = std::move(opener); }
    // Runs the developer try-it check started by "--tryit-check" (diagnostics on).
    void setTryItCheck(std::function<void()> check) { m_tryItCheck = std::move(check); }
    // Starts the health monitor at launch with a local-mode provider (the statistics'
    // first-launch default has been applied; the first-launch event follows).
    void setHealthMonitorStarter(std::function<void(std::function<bool()> localMode)> starter)
    {
        m_healthMonitorStarter = std::move(starter);
    }
    // Wires the meeting coordinator into the menu, its commands and its hooks once launch
    // made it; unset, only the window models get it.
    void setMeetingsAttacher(std::function<void(MeetingCoordinating&)> attacher) { m_meetingsAttacher = std::move(attacher); }
    // Shuts the meeting coordinator down during the quit sequence; unset, the coordinator
    // made at launch is shut down.
    void setMeetingShutdown(std::function<QCoro::Task<void>()> shutdown) { m_meetingShutdown = std::move(shutdown); }
    // The engine's saved-dictation and paste-again operations (retry from the HUD). Its
    // synthetic replays follow the "diagnostics" setting from now on.
    void setEngineCommands(std::unique_ptr<DictationEngineCommands> commands);
    // The tidy command a hot-key press runs (the menu's, with its sign-in check); the
    // default runs the clipboard tidy directly.
    void setTidyCommand(std::function<void()> command) { m_tidyCommand = std::move(command); }
    // Copies the latest recent transcript (the menu's command); the copy-latest shortcut
    // runs it. Unset: no copy-latest shortcut.
    void setCopyLatestCommand(std::function<void()> command) { m_copyLatestCommand = std::move(command); }
    // Shows the key of the first tidy shortcut held (empty: none) on the menu's tidy item.
    void setTidyKeyDisplay(std::function<void(const QKeySequence&)> display) { m_tidyKeyDisplay = std::move(display); }
    // Where both windows' models count onboarding steps; unset: nothing is counted.
    void setOnboardingStatsRecorder(OnboardingStatsRecorder recorder);

    // ---- launch
    // The launch sequence; ends early for a later copy, which hands over and exits.
    QCoro::Task<void> finishLaunching();
    // Starts `finishLaunching` as a task.
    void launch();
    bool launchFinished() const { return m_launchFinished; }
    // This copy handed its arguments to the running one and is ending.
    bool handedOver() const { return m_handedOver; }

    // ---- the engine (Part of its life the application owns)
    // Builds the configuration and starts the engine, or does nothing when the gate refuses.
    void startEngine();
    // Re-applies triggers, auto-enter settings and the tidy hot keys.
    void applyEngineSettings();
    // Sets up the on-device models when local dictation needs them and they are neither
    // ready nor being set up; the menu follows.
    void prepareLocalModelsIfNeeded();
    // The HUD's local-model action: the setup, then onboarding's local-model step until
    // onboarding is done, else the settings.
    void openLocalModelSetup();
    // The on-device meeting service once launch made it; null before or without one.
    MeetingServiceProviding* meetingService() const { return m_meetingService.get(); }
    // The meeting coordinator over that service, made at the same launch step.
    MeetingCoordinator* meetingCoordinator() const { return m_meetingCoordinator.get(); }
    // Matches the watch recordings to the coordinator's Google calendar after each of its
    // synchronisations; made on first use, with no Google source when there is no coordinator.
    WatchRecordingCalendarSync& watchRecordingCalendarSync();
    // Holds `shortcuts` as the tidy hot keys (the previous ones let go) and shows the first
    // one held on the menu's tidy item; answers those that could not be had. One on a
    // stored dictation trigger's key, or on the copy-latest chord, is never held.
    QList<TidyShortcut> registerTidyHotKeys(const QList<TidyShortcut>& shortcuts);
    // After a sign-in or sign-out in a window: menu, settings, engine, status item.
    QCoro::Task<void> authChanged();
    // Reads the permissions off the main thread.
    QCoro::Task<EnginePermissions> readPermissions();
    bool isLocalMode();

    // ---- clipboard tidy
    // Made on first use; null when this build has no clipboard for it.
    ClipboardTidy* clipboardTidy();
    // Whether `clipboardTidy` would give one, without making it.
    bool hasClipboardTidy() const { return m_clipboardTidy || m_pasteboard; }
    // Tidies the selection of the application in front now, else the clipboard.
    void runClipboardTidy();
    GlobalHotKey* tidyHotKey() const { return m_tidyHotKey.get(); }
    // The copy-latest shortcut once the launch installed it; null before or without a command.
    CopyLatestMonitor* copyLatestMonitor() const { return m_copyLatestMonitor.get(); }

    // ---- windows, reached through the presenters
    // Makes the onboarding window's model when it does not exist yet and starts the flow
    // at the named step ("signIn", "tryIt", ...); a flow already running keeps its step
    // when none is named.
    void showOnboarding(const std::optional<QString>& step);
    // The onboarding window closed: a signed-out user dictates on the device, and the
    // engine starts when its permissions are granted. A microphone check still listening
    // lets go of the microphone.
    void onboardingWindowClosed();
    // Makes the settings window's model when needed and reloads its settings from the store;
    // the window shows the pane the navigation holds.
    void showSettings();
    // The same on `pane`.
    void showSettings(SettingsNavigation::Pane pane);
    // The onboarding model's `openHandsFreeSettings`: the settings at the hands-free pane.
    void showHandsFreeSettings();
    // The settings pane shown last; made at start-up, kept for the life of the process.
    SettingsNavigation& settingsNavigation() const { return *m_settingsNavigation; }
    // Sign-out: the settings model stops and is let go one event later (its window's
    // sign-out button may be what is running); the next show makes a new one.
    void discardSettingsModel();
    // The settings window's model when it was made; null before.
    OnboardingModel* existingSettingsModel() const { return m_settingsModel.get(); }
    // The models of the onboarding and the settings window, made on first use with every
    // callback set, kept for the life of the application.
    OnboardingModel& onboardingModel();
    OnboardingModel& settingsModel();
    // What the settings window's general pane is built from, over this application's
    // objects: the settings model, the menu and status item after a mode switch, the
    // meeting coordinator's model state, the automatic-update switch, the feedback form,
    // the login item and the statistics. The window adds its `onOpenMeetings`.
    GeneralPaneDependencies generalPaneDependencies();
    // What the settings window's meetings pane is built from: the meeting coordinator
    // (null fields when there is none) and the scheduler.
    MeetingSettingsDependencies meetingSettingsDependencies();
    // The onboarding window's model when it was made; null before.
    OnboardingModel* existingOnboardingModel() const { return m_onboardingModel.get(); }
    // For the browser's return after a writing source was connected: one re-read of the
    // connection statuses for each window model that exists, the onboarding's first.
    QList<std::function<void()>> connectionRefreshers();
    // What the try-it check reports as "can_continue": the onboarding model's answer,
    // nothing while there is no model.
    std::optional<bool> onboardingCanContinue() const;
    // Raises the application's visible windows and asks the window manager to activate
    // them (its focus-stealing prevention decides).
    void bringToFront();
    // The report-a-bug action: the diagnostics trail made ready (bound when authorised),
    // then a visible bug report window brought forward, or else a new form in a new window.
    void reportBug();
    // Closes the bug report window at sign-out; its form is gone with it.
    void closeFeedbackWindow();
    // The bug report window while one exists, shown or not.
    BugReportView* feedbackWindow() const;
    // Watches the permissions for both windows; made on first use.
    PermissionMonitor& permissionMonitor();
    // A reopen of the running application: onboarding when it is not done or consent is
    // owed, else the settings.
    void reopen();

    // ---- software updates
    // The running updater; null when updates are off or it failed to start.
    SoftwareUpdater* updater() const { return m_updater.get(); }
    // The update reminder, made with this object.
    UpdateReminder& updateReminder() const { return *m_reminder; }
    // "Check for updates" and the update item: installs a staged update now (automatic
    // installation on, nothing busy), shows an announced one, or starts a check the user
    // started.
    void checkUpdates();
    // The menu's update item follows the available version.
    void updateUpdateMenuItem(const std::optional<QString>& version);
    // The settings switch of automatic updates; switched off, a pending staged install is
    // withdrawn.
    void setAutomaticUpdates(bool enabled);
    // The version this launch was updated to, while its What's New item shows.
    const std::optional<QString>& recentlyUpdatedVersion() const { return m_recentlyUpdatedVersion; }
    // What's New: the release notes of the updated (or running) version in the browser;
    // the item and an updated-state HUD go away.
    void openWhatsNew();
    // The reminder's permission request for meeting notifications, made once.
    void prepareMeetingNotifications();
    // The meeting coordinator once it is wired; its clicked notifications open its meetings.
    // Both window models follow its model setup.
    void setMeetings(MeetingCoordinating* meetings);
    // Until a coordinator is wired: the model setup over the meeting service alone. The
    // coordinator, once set, wins.
    void setLocalModelSetup(MeetingModelSetup* setup);
    // What the window models prepare the on-device model through: the coordinator's setup,
    // else the one over the meeting service, else none.
    MeetingModelSetup* modelSetup() const;

    // ---- runtime activity
    // "meeting_recording", "meeting_transcription", "dictation", or nothing.
    std::optional<QString> runtimeActivityKind() const;
    // Any visible window of the program but the HUD panel (and menus).
    bool hasVisibleAppWindow() const;
    // Writes or removes the marker for the activity now; with nothing busy, lets the
    // reminder go on with a postponed relaunch or an idle install.
    void refreshRuntimeActivity();
    // Completes when the marker writes asked for so far are on disk.
    QFuture<void> runtimeActivitySettled() const { return m_lastMarkerWrite; }
    // Ends through the quit sequence, then starts `launcher` once the single-instance name
    // is free.
    void relaunch(const QString& launcher);
    // The beta feed when the stored update channel is exactly "beta" and the build names a
    // beta origin; nothing otherwise.
    static std::optional<QUrl> betaFeedURL(const Defaults& defaults, const QString& betaOrigin);

    // ---- termination
    // The one quit path (menu, SIGTERM, session manager, application quit): starts the
    // quit sequence unless one is running.
    void requestQuit(QuitSource source = QuitSource::system);
    bool quitSequenceRunning() const { return m_flags.terminatingAfterMeeting; }

    // ---- engine events and the HUD's buttons
    void refreshStatusItem(const EngineState& state);
    void rebuildMenu();
    void handleHUDAction(HUDAction action);
    // Text meant for one of the application's own windows: into the onboarding window's try
    // area while that window is on screen at the try-it step, else into a focused editable
    // field of this application; false when none has the focus.
    bool insertTextIntoOwnWindow(const QString& text);
    // The onboarding window is shown, not minimised, at its try-it step.
    bool onboardingShowsTryIt() const;
    void handleURLs(const QStringList& urls);

    // ---- what the plugged-in parts use
    Scheduler& scheduler() const { return m_scheduler; }
    Defaults& defaults() const { return m_defaults; }
    DictationEngineProtocol& engine() const { return *m_engine; }
    DictationEngineCommands* engineCommands() const { return m_engineCommands.get(); }
    AuthService& auth();
    std::shared_ptr<AuthService> sharedAuth();
    APIClient& api();
    // The breadcrumb log and the diagnostics uploads, made on first use.
    Diagnostics& diagnostics();
    HUD& hud() const { return *m_hud; }
    RecentTranscripts& recentTranscripts() const { return *m_recentTranscripts; }
    MenuHeaderModel& header() const { return *m_header; }
    EngineEventHandler& events() const { return *m_events; }
    AnonymousStats& stats() const { return *m_stats; }
    ShellSessionFlags& flags() { return m_flags; }
    // The hands-free wake controller once launch step 18 made it; null before, and with
    // an engine without hands-free turns.
    WakeController* wakeController() const { return m_wakeController.get(); }
    // Whether a window that runs the hands-free live test (the onboarding window, the
    // settings' hands-free pane) is shown and not minimised; until they exist, never.
    void setHandsFreeTestVisible(std::function<bool()> visible) { m_handsFreeTestVisible = std::move(visible); }
    // Opens the desktop's settings panels; null when the application was given none.
    SettingsLauncher* settingsLauncher() const { return m_settingsLauncher.get(); }
    ApplicationCatalog* applicationCatalog() const { return m_applicationCatalog.get(); }
    // The backend the application talks to: the build's, or the launch's override.
    std::optional<QUrl> apiBaseURL() const { return m_apiBaseURL(); }
    // The tray icon once launch step 7 made it; null before.
    QSystemTrayIcon* statusItem() const { return m_statusItem.get(); }
    const QStringList& arguments() const { return m_arguments; }
    // The URLs among the launch arguments (those of the application's scheme).
    static QStringList urlArguments(const QStringList& arguments, const QString& scheme);
    // The same for several schemes, in argument order.
    static QStringList urlArguments(const QStringList& arguments, const QStringList& schemes);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<void> runQuitSequence(QuitSource source);
    void startUpdater();
    void wireUpdateReminder();
    // Launch step 34.2: the launched-version record, its What's New item and HUD notice.
    std::optional<QString> announceLaunchedVersion();
    QCoro::Task<void> updateLoginItem();
    QCoro::Task<void> checkConsentAtLaunch();
    void installConsentObservers();
    void consentRequiredChanged(bool required);
    void consentStateChanged(bool required, bool checked);
    void recheckConsent();
    void installEngineHandlers();
    void installHandsFreeBridge();
    void installCopyLatestMonitors();
    void scheduleRepeatingConsentCheck();
    // Launch steps 20-24: the statistics default, the health monitor, the first-launch event,
    // the retention ping and its timer. Answers whether the statistics notice is due.
    bool startStatistics();
    void dispatchLaunchURLs();
    // Starts hands-free dictation at the cursor now, or once the launch has finished.
    void startDictationFromDesktop();
    void runTidyCommand();
    void applyDiagnosticReplays();
    std::unique_ptr<OnboardingModel> makeOnboardingModel(bool forOnboardingWindow);
    // Posts `work` to the main loop, holding this object weakly.
    void post(std::function<void(AppDelegate&)> work);

    Scheduler& m_scheduler;
    Defaults& m_defaults;
    QStringList m_arguments;
    QStringList m_urlSchemes;
    std::function<std::shared_ptr<AuthService>()> m_makeAuth;
    std::shared_ptr<PermissionProbe> m_permissions;
    std::shared_ptr<FontRegistry> m_fonts;
    std::shared_ptr<SingleInstance> m_singleInstance;
    std::shared_ptr<LoginItem> m_loginItem;
    // The general pane's start-at-login switch; made on first use, shared by every pane.
    std::shared_ptr<LoginItemSwitch> m_loginItemSwitch;
    std::function<bool()> m_loginItemEligible;
    std::function<std::optional<QUrl>()> m_apiBaseURL;
    std::function<std::unique_ptr<QSystemTrayIcon>()> m_makeStatusItem;
    std::function<void(int)> m_exitApplication;
    std::function<bool(const QString&)> m_startDetached;
    // Until launch step 6 starts it; then the running updater.
    std::shared_ptr<SoftwareUpdater> m_updaterCandidate;
    std::shared_ptr<SoftwareUpdater> m_updater;
    std::optional<QString> m_relaunchLauncher;
    // The updater's has-launched-before flag as it was before this launch started it.
    bool m_updaterHadLaunchedBefore = false;
    std::function<bool(const QUrl&)> m_openURL;
    std::unique_ptr<UpdateReminder> m_reminder;
    std::unique_ptr<PelmorVoiceUpdateDriver> m_updateDriver;
    std::optional<QString> m_recentlyUpdatedVersion;
    MeetingCoordinating* m_meetings = nullptr;
    std::function<std::unique_ptr<MeetingServiceProviding>()> m_makeMeetingService;
    std::unique_ptr<MeetingServiceProviding> m_meetingService;
    std::function<std::unique_ptr<MeetingDetecting>()> m_makeMeetingDetector;
    // Outlives the coordinator that starts and stops it.
    std::unique_ptr<MeetingDetecting> m_meetingDetector;
    // The coordinator's panel presenter; outlives the coordinator that calls it.
    std::shared_ptr<PanelWindowSystem> m_panelWindowSystem;
    std::unique_ptr<MeetingPanelController> m_meetingPanelController;
    std::function<std::unique_ptr<MeetingCalendarProviding>()> m_makeMeetingCalendar;
    std::unique_ptr<MeetingCalendarProviding> m_meetingCalendar;
    std::function<std::unique_ptr<GoogleMeetingCalendarProviding>()> m_makeGoogleCalendar;
    std::unique_ptr<GoogleMeetingCalendarProviding> m_googleCalendar;
    // Declared after the service it mirrors, so it goes first.
    std::unique_ptr<MeetingCoordinator> m_meetingCoordinator;
    // The coordinator's model setup for the window models, while a coordinator is set.
    std::unique_ptr<CoordinatorModelSetup> m_coordinatorSetup;
    MeetingModelSetup* m_localModelSetup = nullptr;
    // A menu quit was cancelled once already: the next one goes on.
    bool m_menuQuitCancelled = false;
    QString m_runtimeActivityPath;
    QString m_releaseNotesSite;
    // Marker writes, one at a time and in order, off the main thread.
    QThreadPool m_markerWriter;
    QFuture<void> m_lastMarkerWrite;
    double m_consentRecheckInterval;
    AnonymousStats* m_stats;
    double m_retentionCheckInterval;

    // Fields in the order the application makes them.
    std::shared_ptr<AuthService> m_auth;
    std::unique_ptr<APIClient> m_api;
    std::unique_ptr<Diagnostics> m_diagnostics;
    // After the backend client it calls, so it goes first.
    std::unique_ptr<WatchRecordingCalendarSync> m_watchRecordingCalendarSync;
    std::unique_ptr<HUD> m_hud;
    std::unique_ptr<RecentTranscripts> m_recentTranscripts;
    std::unique_ptr<MenuHeaderModel> m_header;
    std::unique_ptr<DictationEngineProtocol> m_engine;
    std::unique_ptr<DictationEngineCommands> m_engineCommands;
    std::unique_ptr<EngineEventHandler> m_events;
    std::unique_ptr<GlobalHotKey> m_tidyHotKey;
    std::shared_ptr<Pasteboard> m_pasteboard;
    std::function<std::optional<RunningApplication>()> m_frontmostApplication;
    std::function<QCoro::Task<std::optional<QString>>(std::optional<RunningApplication>, Pasteboard&)> m_readSelection;
    std::shared_ptr<KeyboardLayout> m_keyboardLayout;
    std::unique_ptr<InputEventTap> m_shortcutTap; // until the monitor takes it
    CopyLatestMonitor::KeyEventReader m_readKeyEvent;
    std::unique_ptr<CopyLatestMonitor> m_copyLatestMonitor;
    std::shared_ptr<SettingsLauncher> m_settingsLauncher;
    PermissionCoach* m_permissionCoach = nullptr;
    OnboardingStatsRecorder m_onboardingStats;
    bool m_onboardingShowsSteps = false;
    std::unique_ptr<PermissionMonitor> m_permissionMonitor;
    std::unique_ptr<OnboardingModel> m_onboardingModel;
    std::unique_ptr<OnboardingModel> m_settingsModel;
    std::unique_ptr<SettingsNavigation> m_settingsNavigation = std::make_unique<SettingsNavigation>();
    std::shared_ptr<Tidier> m_tidier;
    std::unique_ptr<ClipboardTidy> m_clipboardTidy;
    // Set once the launch registered the tidy hot keys; later setting changes re-register.
    bool m_tidyKeysInstalled = false;
    std::unique_ptr<QSystemTrayIcon> m_statusItem;
    QPointer<BugReportView> m_feedbackWindow;
    ShellSessionFlags m_flags;

    std::optional<Scheduler::TimerId> m_consentTimer;
    std::optional<Scheduler::TimerId> m_retentionTimer;
    std::optional<bool> m_lastConsentRequired;
    std::optional<std::pair<bool, bool>> m_lastConsentPair;
    bool m_launchFinished = false;
    bool m_handedOver = false;
    std::optional<TaskHandle<void>> m_launchTask;
    std::optional<TaskHandle<void>> m_quitTask;
    QStringList m_pendingURLs;
    // A start-dictation request that came before the launch had finished.
    bool m_startDictationPending = false;
    std::shared_ptr<LauncherStore> m_launchers;
    std::shared_ptr<ApplicationCatalog> m_applicationCatalog;

    std::function<void()> m_menuBuilder;
    std::function<void(const EngineState&)> m_statusRefresher;
    std::function<void(const QString&)> m_urlHandler;
    OnboardingPresenter m_onboardingPresenter;
    QPointer<QWidget> m_onboardingWindow;
    std::function<void()> m_wordsOpener;
    std::function<void()> m_settingsPresenter;
    std::function<void()> m_tryItCheck;
    std::function<QCoro::Task<void>()> m_meetingShutdown;
    std::function<void(MeetingCoordinating&)> m_meetingsAttacher;
    std::shared_ptr<SoundPlayer> m_meetingSounds;
    std::shared_ptr<FileManager> m_fileManager;
    std::function<void(std::function<bool()>)> m_healthMonitorStarter;
    std::function<void()> m_tidyCommand;
    std::function<void(const QKeySequence&)> m_tidyKeyDisplay;
    std::function<void()> m_copyLatestCommand;

    // Last: it drives the engine and goes before it.
    std::function<std::unique_ptr<WakeController>(DictationEngineProtocol&)> m_makeWakeController;
    std::unique_ptr<WakeController> m_wakeController;
    std::function<bool()> m_handsFreeTestVisible = [] { return false; };
    std::optional<Scheduler::TimerId> m_liveLevelTimer;
};
