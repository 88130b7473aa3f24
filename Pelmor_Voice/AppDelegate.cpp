#include "Pelmor_Voice/AppDelegate.h"

#include "DictationEngine/DictationEngineProtocol.h"
#include "DictationEngine/DictationRecoveryRecord.h"
#include "DictationEngine/Tidier.h"
#include "LocalMeetingEngine/MeetingServiceProviding.h"
#include "LocalMeetingEngine/WhisperLocalDictation.h"
#include "Pelmor_Voice/APIClient.h"
#include "Pelmor_Voice/CoordinatorModelSetup.h"
#include "Pelmor_Voice/Diagnostics.h"
#include "Pelmor_Voice/AnonymousStats.h"
#include "Pelmor_Voice/AppIdentity.h"
#include "Pelmor_Voice/AuthService.h"
#include "Pelmor_Voice/BugReportView.h"
#include "Pelmor_Voice/BundledFonts.h"
#include "Pelmor_Voice/ClipboardTidy.h"
#include "Pelmor_Voice/DictationEngineCommands.h"
#include "Pelmor_Voice/DictationErrorMessage.h"
#include "Pelmor_Voice/EngineEventHandler.h"
#include "Pelmor_Voice/Gallery.h"
#include "Pelmor_Voice/GalleryLaunch.h"
#include "Pelmor_Voice/GallerySession.h"
#include "Pelmor_Voice/GlobalHotKey.h"
#include "Pelmor_Voice/GoogleCalendarAuth.h"
#include "Pelmor_Voice/GoogleMeetingCalendarProviding.h"
#include "Pelmor_Voice/HUD.h"
#include "Pelmor_Voice/HUDPanel.h"
#include "Pelmor_Voice/HandsFreeCursorBridge.h"
#include "Pelmor_Voice/LaunchedVersion.h"
#include "Pelmor_Voice/LocalDictationBridge.h"
#include "Pelmor_Voice/LoginItemSwitch.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/GoogleMeetingCalendarProviding.h"
#include "Pelmor_Voice/MeetingCalendarProviding.h"
#include "Pelmor_Voice/MeetingCoordinating.h"
#include "Pelmor_Voice/MeetingCoordinator.h"
#include "Pelmor_Voice/MeetingDetecting.h"
#include "Pelmor_Voice/MeetingPanelController.h"
#include "Platform/PanelWindowSystem.h"
#include "Pelmor_Voice/MenuHeaderModel.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/PelmorVoiceUpdateDriver.h"
#include "Pelmor_Voice/PermissionMonitor.h"
#include "Pelmor_Voice/RecentTranscripts.h"
#include "Pelmor_Voice/RuntimeActivityMarker.h"
#include "Pelmor_Voice/StartDictationIntent.h"
#include "Pelmor_Voice/StatusMenuComposition.h"
#include "Pelmor_Voice/StoredEngineSettings.h"
#include "Pelmor_Voice/UILanguageObserver.h"
#include "Pelmor_Voice/UpdateDialogs.h"
#include "Pelmor_Voice/UpdateReminder.h"
#include "Pelmor_Voice/URLCommandRouter.h"
#include "Pelmor_Voice/WakeController.h"
#include "Pelmor_Voice/WatchRecordingCalendarSync.h"
#include "Platform/BuildSettings.h"
#include "Platform/Defaults.h"
#include "Platform/FileManager.h"
#include "Platform/FontRegistry.h"
#include "Platform/InputEventTap.h"
#include "Platform/Log.h"
#include "Platform/LoginItem.h"
#include "Platform/Pasteboard.h"
#include "Platform/PermissionProbe.h"
#include "Platform/SingleInstance.h"
#include "Platform/SoftwareUpdater.h"
#include "Platform/SoundPlayer.h"

#include <QApplication>
#include <QCoro/QCoroFuture>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTextEdit>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// The scheme the browser's Google sign-in redirect arrives with, when the build has a client id.
QStringList googleRedirectSchemes()
{
    const QString& clientID = BuildSettings::current().gidClientID;
    const std::optional<QString> scheme = GoogleCalendarAuth::redirectScheme(clientID);
    if (!clientID.endsWith(GoogleCalendarAuth::clientIDSuffix()) || !scheme)
        return {};
    return {*scheme};
}

const Logger& logger()
{
    static const Logger log(QStringLiteral("app"));
    return log;
}

// Seconds the statistics notice waits behind the updated-version notice.
constexpr double statisticsNoticeDelaySeconds = 10.5;

// Writes or removes the runtime activity marker on `writer`'s one thread, in order.
QFuture<void> writeMarkerLater(QThreadPool& writer, std::optional<QString> kind, QString path)
{
    const qint32 pid = qint32(QCoreApplication::applicationPid());
    return QtConcurrent::run(&writer, [kind = std::move(kind), path = std::move(path), pid] {
        writeRuntimeActivity(kind, path, pid);
    });
}

std::unique_ptr<QSystemTrayIcon> makeTrayIcon()
{
    auto icon = std::make_unique<QSystemTrayIcon>(QIcon(QStringLiteral(":/images/menubar-mark.svg")));
    icon->setToolTip(appDisplayName());
    icon->show();
    return icon;
}

} // namespace

AppDelegate::AppDelegate(Collaborators collaborators, QObject* parent)
    : QObject(parent)
    , m_scheduler(collaborators.scheduler)
    , m_defaults(collaborators.defaults)
    , m_arguments(std::move(collaborators.arguments))
    , m_urlSchemes(QStringList{appURLScheme()} + collaborators.otherURLSchemes.value_or(googleRedirectSchemes()))
    , m_makeAuth(std::move(collaborators.makeAuth))
    , m_permissions(std::move(collaborators.permissions))
    , m_fonts(std::move(collaborators.fonts))
    , m_singleInstance(std::move(collaborators.singleInstance))
    , m_loginItem(std::move(collaborators.loginItem))
    , m_loginItemEligible(std::move(collaborators.loginItemEligible))
    , m_apiBaseURL(std::move(collaborators.apiBaseURL))
    , m_makeStatusItem(std::move(collaborators.makeStatusItem))
    , m_exitApplication(std::move(collaborators.exitApplication))
    , m_startDetached(std::move(collaborators.startDetached))
    , m_updaterCandidate(std::move(collaborators.updater))
    , m_consentRecheckInterval(collaborators.consentRecheckInterval)
    , m_stats(collaborators.stats ? collaborators.stats : &AnonymousStats::shared())
    , m_retentionCheckInterval(collaborators.retentionCheckInterval)
    , m_pasteboard(std::move(collaborators.pasteboard))
    , m_frontmostApplication(std::move(collaborators.frontmostApplication))
    , m_readSelection(std::move(collaborators.readSelection))
    , m_keyboardLayout(std::move(collaborators.keyboardLayout))
    , m_shortcutTap(std::move(collaborators.shortcutTap))
    , m_readKeyEvent(std::move(collaborators.readKeyEvent))
    , m_settingsLauncher(std::move(collaborators.settingsLauncher))
    , m_permissionCoach(collaborators.permissionCoach)
{
    m_makeMeetingService = std::move(collaborators.makeMeetingService);
    m_makeMeetingDetector = std::move(collaborators.makeMeetingDetector);
    m_panelWindowSystem = std::move(collaborators.panelWindowSystem);
    m_makeMeetingCalendar = std::move(collaborators.makeMeetingCalendar);
    m_makeGoogleCalendar = std::move(collaborators.makeGoogleCalendar);
    m_meetingSounds = std::move(collaborators.meetingSounds);
    m_fileManager = std::move(collaborators.fileManager);
    if (!collaborators.engine || !m_makeAuth || !m_permissions)
        throw std::invalid_argument("the application needs an engine, an account service and a permission probe");
    if (!m_loginItemEligible)
        m_loginItemEligible = [] { return AppIdentity::isLoginItemEligibleBuild(); };
    if (!m_apiBaseURL)
        m_apiBaseURL = [] { return AppIdentity::apiBaseURL(); };
    if (!m_makeStatusItem)
        m_makeStatusItem = makeTrayIcon;
    // Queued: an exit asked for while launching, before the event loop runs, would
    // otherwise do nothing and leave the program running.
    if (!m_exitApplication)
        m_exitApplication = [](int status) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [status] { QCoreApplication::exit(status); }, Qt::QueuedConnection);
        };
    if (!m_startDetached)
        m_startDetached = [](const QString& program) { return QProcess::startDetached(program, {}); };
    m_openURL = std::move(collaborators.openURL);
    if (!m_openURL)
        m_openURL = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    m_runtimeActivityPath = collaborators.runtimeActivityPath.value_or(RuntimeActivityMarker::fileURL());
    m_releaseNotesSite = collaborators.releaseNotesSite.value_or(BuildSettings::current().releaseNotesURL);
    m_markerWriter.setMaxThreadCount(1);
    m_reminder = std::make_unique<UpdateReminder>(m_scheduler, m_defaults, std::move(collaborators.notifier),
                                                  std::move(collaborators.idleTime));
    wireUpdateReminder();

    m_hud = std::make_unique<HUD>(m_scheduler);
    m_recentTranscripts = std::make_unique<RecentTranscripts>(collaborators.recentTranscriptsPath);
    m_header = std::make_unique<MenuHeaderModel>();
    if (collaborators.tidyHotKeys)
        m_tidyHotKey = std::make_unique<GlobalHotKey>(std::move(collaborators.tidyHotKeys), m_scheduler);
    m_engine = std::move(collaborators.engine);
    m_makeWakeController = std::move(collaborators.makeWakeController);
    m_launchers = std::move(collaborators.launchers);
    m_applicationCatalog = std::move(collaborators.applicationCatalog);
    QPointer<AppDelegate> self(this);
    m_events = std::make_unique<EngineEventHandler>(m_scheduler, *m_hud, *m_recentTranscripts,
                                                    [self] { return self ? self->isLocalMode() : true; });
    // Deliveries and failures (the account service's included) feed the statistics.
    AnonymousStats* stats = m_stats;
    m_events->setDictationCounter(
        [stats](std::optional<double> latencyMs, bool localMode) { stats->recordDictation(latencyMs, localMode); });
    m_events->setErrorRecorder(
        [stats](const std::optional<QString>& code, bool localMode) { stats->recordError(code, localMode); });
    // Onboarding reports its steps and errors to the same statistics; a test may replace this.
    m_onboardingStats.recordStep = [stats](OnboardingStep step, bool localMode, bool oncePerRun) {
        stats->recordOnboardingStep(step, localMode, oncePerRun);
    };
    m_onboardingStats.recordError = [stats](const QString& code, bool localMode) { stats->recordError(code, localMode); };

    connect(&m_defaults, &Defaults::changed, this, [self](const QString& key) {
        if (!self)
            return;
        // Settings may change on any thread; the reactions belong to the main one.
        if (key == URLCommandRouter::diagnosticsKey()) {
            self->post([](AppDelegate& delegate) { delegate.applyDiagnosticReplays(); });
        } else if (key == TidyShortcut::listKey() || key == QStringLiteral("triggers")) {
            // A trigger that moves off a tidy shortcut's key frees that shortcut.
            self->post([](AppDelegate& delegate) {
                if (delegate.m_tidyKeysInstalled)
                    delegate.registerTidyHotKeys(TidyShortcut::loadAll(delegate.m_defaults));
            });
        }
    });

    // Every quit request of the application (the session manager's included) arrives as
    // a Quit event; it is answered later, by the quit sequence.
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->installEventFilter(this);
        connect(application, &QCoreApplication::aboutToQuit, this, [this] {
            // The loop ended without the quit sequence: still let the engine close its turn.
            if (!m_flags.endingSession) {
                m_flags.endingSession = true;
                m_engine->stop();
            }
        });
    }
}

AppDelegate::~AppDelegate()
{
    // The form reads the diagnostics and the account service.
    delete m_feedbackWindow.data();
    if (m_consentTimer)
        m_scheduler.cancel(*m_consentTimer);
    if (m_retentionTimer)
        m_scheduler.cancel(*m_retentionTimer);
    if (m_liveLevelTimer)
        m_scheduler.cancel(*m_liveLevelTimer);
    if (m_launchTask)
        m_launchTask->cancel();
    // The models and the engine's callbacks reach into the objects below: drop them first.
    m_onboardingModel.reset();
    m_settingsModel.reset();
    // The wake controller unhooks itself from the engine as it goes.
    m_wakeController.reset();
    m_engine.reset();
    m_markerWriter.waitForDone();
}

void AppDelegate::setStatusRefresher(std::function<void(const EngineState&)> refresher)
{
    m_statusRefresher = std::move(refresher);
}

void AppDelegate::setEngineCommands(std::unique_ptr<DictationEngineCommands> commands)
{
    m_engineCommands = std::move(commands);
    applyDiagnosticReplays();
}

void AppDelegate::applyDiagnosticReplays()
{
    // The try-it replays are a diagnostics tool: they run only while the user has
    // diagnostics on, the same gate as the diagnostic links.
    if (m_engineCommands)
        m_engineCommands->setDiagnosticReplaysAllowed(m_defaults.boolValue(URLCommandRouter::diagnosticsKey(), false));
}

ClipboardTidy* AppDelegate::clipboardTidy()
{
    if (m_clipboardTidy || !m_pasteboard)
        return m_clipboardTidy.get();
    QPointer<AppDelegate> self(this);
    auto makeTidier = [self]() -> std::optional<ClipboardTidy::TidyOperation> {
        if (!self || !self->auth().isAuthorized())
            return std::nullopt;
        const std::optional<QUrl> baseURL = self->m_apiBaseURL();
        if (!baseURL)
            return std::nullopt;
        // One client for the life of the process, even when the backend URL changes later.
        if (!self->m_tidier)
            self->m_tidier = std::make_shared<Tidier>(*baseURL, self->sharedAuth(), self->m_scheduler);
        return ClipboardTidy::operationOf(self->m_tidier);
    };
    m_clipboardTidy = std::make_unique<ClipboardTidy>(*m_hud, *m_pasteboard, m_scheduler, std::move(makeTidier));
    return m_clipboardTidy.get();
}

void AppDelegate::runClipboardTidy()
{
    ClipboardTidy* tidy = clipboardTidy();
    if (!tidy)
        return;
    if (m_readSelection) {
        // The application in front at the press, not whichever is in front when the
        // reader gets to it.
        const std::optional<RunningApplication> target
            = m_frontmostApplication ? m_frontmostApplication() : std::nullopt;
        auto read = m_readSelection;
        std::shared_ptr<Pasteboard> board = m_pasteboard;
        tidy->setReadSelection([read, board, target]() { return read(target, *board); });
    }
    tidy->run();
}

void AppDelegate::runTidyCommand()
{
    if (m_tidyCommand)
        m_tidyCommand();
    else
        runClipboardTidy();
}

QList<TidyShortcut> AppDelegate::registerTidyHotKeys(const QList<TidyShortcut>& shortcuts)
{
    if (!m_tidyHotKey)
        return shortcuts;
    // A shortcut on a dictation trigger's key (or the copy-latest chord) would be grabbed
    // twice, and whichever grab came second would silently lose it: it is never held.
    const QList<TriggerKind> triggers = StoredEngineSettings::triggers(m_defaults);
    QList<TidyShortcut> usable;
    QList<TidyShortcut> colliding;
    for (qsizetype index = 0; index < shortcuts.size(); ++index) {
        const TidyShortcut& shortcut = shortcuts[index];
        if (shortcut.collides(triggers)) {
            colliding.append(shortcut);
            logger().info("tidy_hotkey_collides", { { "position", qint64(index + 1) } });
        } else {
            usable.append(shortcut);
        }
    }
    QPointer<AppDelegate> self(this);
    const QList<TidyShortcut> failed = m_tidyHotKey->registerShortcuts(usable, [self] {
        if (self)
            self->runTidyCommand();
    });
    QList<TidyShortcut> refused;
    std::optional<QKeySequence> shown;
    for (const TidyShortcut& shortcut : shortcuts) {
        if (colliding.contains(shortcut) || failed.contains(shortcut))
            refused.append(shortcut);
        else if (!shown)
            shown = shortcut.menuKeySequence(m_keyboardLayout.get());
    }
    if (m_tidyKeyDisplay)
        m_tidyKeyDisplay(shown.value_or(QKeySequence()));
    logger().info("tidy_hot_keys", { { "requested", qint64(shortcuts.size()) }, { "failed", qint64(refused.size()) } });
    return refused;
}

AuthService& AppDelegate::auth()
{
    return *sharedAuth();
}

std::shared_ptr<AuthService> AppDelegate::sharedAuth()
{
    if (!m_auth)
        m_auth = m_makeAuth();
    return m_auth;
}

APIClient& AppDelegate::api()
{
    if (!m_api)
        m_api = std::make_unique<APIClient>(auth());
    return *m_api;
}

WatchRecordingCalendarSync& AppDelegate::watchRecordingCalendarSync()
{
    if (!m_watchRecordingCalendarSync) {
        GoogleMeetingCalendarProviding* google = m_meetingCoordinator ? m_meetingCoordinator->googleCalendar() : nullptr;
        m_watchRecordingCalendarSync =
            std::make_unique<WatchRecordingCalendarSync>(api(), &auth(), google, m_scheduler);
    }
    return *m_watchRecordingCalendarSync;
}

Diagnostics& AppDelegate::diagnostics()
{
    if (!m_diagnostics)
        m_diagnostics = std::make_unique<Diagnostics>(auth(), api(), m_scheduler, m_defaults,
                                                      Diagnostics::standardSettings(m_defaults));
    return *m_diagnostics;
}

bool AppDelegate::isLocalMode()
{
    return StoredEngineSettings::isLocalMode(auth().isSignedIn(), m_defaults);
}

void AppDelegate::post(std::function<void(AppDelegate&)> work)
{
    QPointer<AppDelegate> self(this);
    m_scheduler.post([self, work = std::move(work)] {
        if (self)
            work(*self);
    });
}

void AppDelegate::launch()
{
    QPointer<AppDelegate> self(this);
    auto body = [self](CancellationToken) -> QCoro::Task<void> {
        if (self)
            co_await self->finishLaunching();
    };
    m_launchTask = TaskHandle<void>::spawn(m_scheduler, std::move(body));
}

QCoro::Task<void> AppDelegate::finishLaunching()
{
    QPointer<AppDelegate> self(this);

    // 1. Fonts shipped as resources.
    if (m_fonts)
        registerBundledFonts(*m_fonts);

    // 2-4. The screenshot modes render and quit (the vocabulary dry run ran before the
    // application was made); a tray application has no task-bar presence to switch off.
    if (const std::optional<GalleryLaunch> screenshots = GalleryLaunch::requested(m_arguments, QDir::tempPath())) {
        {
            // Its own settings, account and permissions: the user's are never touched.
            GallerySession session(m_scheduler, *m_engine);
            if (screenshots->mode == GalleryLaunch::Mode::testerGuide)
                Gallery::renderTesterGuide(screenshots->folder, session.services());
            else
                Gallery::render(screenshots->folder, session.services());
        }
        if (self)
            requestQuit();
        co_return;
    }

    // 5. One copy per session: a later copy hands over its URLs and ends without any
    // quit or recovery work of its own.
    if (m_singleInstance) {
        m_singleInstance->setActivationHandler([self](const QStringList& urls) {
            if (!self)
                return;
            self->post([urls](AppDelegate& delegate) {
                if (urls.isEmpty())
                    delegate.reopen();
                else
                    delegate.handleURLs(urls);
            });
        });
        m_singleInstance->setStartDictationHandler([self] {
            if (self)
                self->post([](AppDelegate& delegate) { delegate.startDictationFromDesktop(); });
        });
        const SingleInstance::Claim claim = co_await m_singleInstance->claim();
        if (!self)
            co_return;
        if (claim == SingleInstance::Claim::secondary) {
            const QStringList urls = urlArguments(m_arguments, m_urlSchemes);
            const bool startDictation = StartDictationIntent::isRequested(m_arguments);
            bool handed = true;
            // `--start-dictation` alone only starts dictation: no window comes forward.
            if (!urls.isEmpty() || !startDictation) {
                handed = co_await m_singleInstance->handOver(urls);
                if (!self)
                    co_return;
            }
            if (startDictation) {
                const bool started = co_await m_singleInstance->requestStartDictation();
                if (!self)
                    co_return;
                handed = handed && started;
            }
            m_handedOver = true;
            logger().notice("handed_over_to_running_copy", { { "urls", qint64(urls.size()) }, { "answered", handed } });
            m_exitApplication(handed ? 0 : 1);
            co_return;
        }
    }

    // 6. Software updates. The launched-version record needs the updater's first-launch
    // flag as an earlier run left it, before this start sets it.
    m_updaterHadLaunchedBefore = m_defaults.boolValue(SoftwareUpdater::hasLaunchedBeforeKey(), false);
    startUpdater();

    // 7. The status item.
    m_statusItem = m_makeStatusItem();

    // 8. The one on-device meeting service and the meeting coordinator over it.
    // 9. The update reminder was made with this object and routes the clicks on its
    // notifications.
    if (m_makeMeetingService && !m_meetingService)
        m_meetingService = m_makeMeetingService();
    // The meeting coordinator over that service; it starts nothing until monitoring starts.
    if (m_makeMeetingDetector && !m_meetingDetector)
        m_meetingDetector = m_makeMeetingDetector();
    // The desktop calendar's meetings; the coordinator starts it only with the calendar setting on.
    if (m_makeMeetingCalendar && !m_meetingCalendar)
        m_meetingCalendar = m_makeMeetingCalendar();
    // The Google Calendar source; the coordinator starts it with its monitoring.
    if (m_makeGoogleCalendar && !m_googleCalendar)
        m_googleCalendar = m_makeGoogleCalendar();
    if (m_meetingService && !m_meetingCoordinator) {
        MeetingCoordinator::Collaborators meetings {
            *m_meetingService, m_defaults, m_permissions, m_scheduler, m_meetingDetector.get(), m_meetingCalendar.get(),
            m_googleCalendar.get() };
        meetings.sounds = m_meetingSounds.get();
        QPointer<AppDelegate> self(this);
        meetings.openTranscript = [self](const QString& path) {
            if (self)
                self->m_openURL(QUrl::fromLocalFile(path));
        };
        if (m_fileManager) {
            std::shared_ptr<FileManager> files = m_fileManager;
            meetings.revealTranscript = [files](const QString& path) { files->revealFile(path); };
        }
        m_meetingCoordinator = std::make_unique<MeetingCoordinator>(std::move(meetings));
        // The menu, its commands and the window models reach the meetings through it.
        if (m_meetingsAttacher)
            m_meetingsAttacher(*m_meetingCoordinator);
        else
            setMeetings(m_meetingCoordinator.get());
        // Its cards float in one panel, made at the first presentation.
        if (m_panelWindowSystem) {
            m_meetingPanelController = std::make_unique<MeetingPanelController>(m_scheduler, *m_panelWindowSystem);
            m_meetingCoordinator->setPanelPresenter(m_meetingPanelController.get());
        }
    }

    // 10. The status menu.
    rebuildMenu();

    // 11. The HUD's panel, made without showing it.
    m_hud->window();

    // 12. The idle state in the status item.
    refreshStatusItem(EngineState::idle());

    // 13. Interface language changes rebuild the menu and refresh the status item.
    connect(&UILanguageObserver::shared(), &UILanguageObserver::uiLanguageDidChange, this, [this] {
        post([](AppDelegate& delegate) {
            delegate.rebuildMenu();
            delegate.refreshStatusItem(delegate.engine().state());
        });
    });

    // 14. The meeting state in the menu follows the coordinator (wired at step 8). 15. Meeting monitoring; its first
    // start resumes the transcriptions an earlier run left.
    if (m_meetingCoordinator)
        m_meetingCoordinator->startMonitoring();

    // 16. The engine's on-device transcriber: one dictation actor for the whole run, over
    // the model folder the meetings use. Nothing is loaded until local mode asks for it.
    m_engine->setLocalTranscriber(std::make_shared<LocalDictationBridge>(
        m_scheduler, std::make_shared<WhisperLocalDictation>(LocalDictationBridge::defaultModelDirectory()),
        m_defaults));

    // 17. Engine states, to the status display and then to the hands-free live test.
    m_engine->setOnStateChange([self](const EngineState& state) {
        if (!self)
            return;
        self->refreshStatusItem(state);
        self->refreshRuntimeActivity();
        HandsFreeCursorBridge::shared().engineStateChanged(state);
    });
    // A marker an earlier process left behind goes now.
    refreshRuntimeActivity();

    // 18. The wake controller, for an engine with hands-free turns; its menu item follows
    // the wake-targets file and the wake settings.
    if (m_makeWakeController)
        m_wakeController = m_makeWakeController(*m_engine);
    if (m_wakeController) {
        m_wakeController->setCanStartPublicCommand([self] {
            return self && !self->m_flags.meetingCaptureActive && !self->m_flags.endingSession;
        });
        connect(m_wakeController.get(), &WakeController::wakeItemChanged, this, [this] { rebuildMenu(); });
        m_wakeController->setShowNotice([self](const std::optional<QString>& notice) {
            if (self)
                self->m_hud->model().setNotice(notice);
        });
        rebuildMenu();
    }

    // 19. The hands-free bridge's closures and its live level.
    installHandsFreeBridge();

    // 25. The engine's, the HUD's and the account service's handlers.
    installEngineHandlers();

    // The account's state as an earlier run left it decides the rest.
    std::shared_ptr<AuthService> account = sharedAuth();
    co_await account->restored();
    if (!self)
        co_return;

    // 20-24. The statistics, once the stored session tells whether dictation is local.
    const bool statisticsNoticeDue = startStatistics();

    // 26-27. Consent observers.
    installConsentObservers();

    // 28. The consent check at launch, for a signed-in user.
    if (account->isSignedIn()) {
        auto check = [self](CancellationToken) -> QCoro::Task<void> {
            if (self)
                co_await self->checkConsentAtLaunch();
        };
        TaskHandle<void>::spawn(m_scheduler, std::move(check));
    }
    if (account->isAuthorized())
        diagnostics().bindToSignedInUser();

    // 29. The consent re-check timer.
    scheduleRepeatingConsentCheck();

    // 30. The copy-latest shortcut.
    installCopyLatestMonitors();

    // 31. The HUD's undo puts back the clipboard the tidy replaced.
    m_hud->setOnUndo([self] {
        if (!self)
            return;
        if (ClipboardTidy* tidy = self->clipboardTidy())
            tidy->undo();
    });

    // 32. The tidy hot keys, for a signed-in user; later changes of the stored list
    // register again.
    registerTidyHotKeys(account->isSignedIn() ? TidyShortcut::loadAll(m_defaults) : QList<TidyShortcut>());
    m_tidyKeysInstalled = true;

    // 33. Text for the application's own windows, and the HUD's action button.
    m_engine->setInsertIntoOwnWindow([self](const QString& text) {
        if (!self)
            return false;
        // The try-it page comes first: it is where a new user's first dictation goes.
        if (self->onboardingShowsTryIt())
            return self->insertTextIntoOwnWindow(text);
        // The hands-free test shows what it heard instead of typing into its own window.
        HandsFreeCursorBridge& bridge = HandsFreeCursorBridge::shared();
        if (bridge.isTestArmed() && self->m_handsFreeTestVisible && self->m_handsFreeTestVisible()) {
            bridge.appendTestTranscript(text);
            return true;
        }
        return self->insertTextIntoOwnWindow(text);
    });
    m_hud->setOnAction([self](HUDAction action) {
        if (self)
            self->handleHUDAction(action);
    });

    // 34. The login item, unless the try-it check runs.
    const bool tryItRequested = m_arguments.contains(QStringLiteral("--tryit-check"))
        && m_defaults.boolValue(URLCommandRouter::diagnosticsKey(), false);
    if (!tryItRequested) {
        co_await updateLoginItem();
        if (!self)
            co_return;
        // 34.2. The launched version; the statistics notice waits behind an updated notice
        // and shows only if the HUD is hidden by then.
        const std::optional<QString> updated = announceLaunchedVersion();
        if (statisticsNoticeDue && StoredEngineSettings::onboardingCompleted(m_defaults)) {
            if (!updated) {
                m_hud->show(HUDState::diagnosticsNotice());
            } else {
                m_scheduler.after(statisticsNoticeDelaySeconds, [self] {
                    if (self && self->m_hud->state().as<HUDState::Hidden>())
                        self->m_hud->show(HUDState::diagnosticsNotice());
                });
            }
        }
    }

    // The one permission monitor both windows' models share.
    permissionMonitor();

    // 35. The permissions, read now; nothing here waits for a grant.
    const EnginePermissions permissions = co_await readPermissions();
    if (!self)
        co_return;

    // 36. The engine gate: a signed-out user dictates locally; a signed-in one needs consent.
    const bool signedIn = account->isSignedIn();
    if ((account->isAuthorized() || !signedIn) && permissions.allGranted())
        startEngine();

    // 37. The onboarding gate.
    const bool onboardingCompleted = StoredEngineSettings::onboardingCompleted(m_defaults);
    if (!onboardingCompleted || !permissions.allGranted()
        || (signedIn && account->consentRequired() && account->consentChecked()))
        showOnboarding(std::nullopt);

    // 38. The try-it check.
    if (tryItRequested && m_tryItCheck)
        m_tryItCheck();

    m_launchFinished = true;
    logger().info("launch_finished", { { "local_mode", isLocalMode() }, { "signed_in", signedIn } });
    dispatchLaunchURLs();
    if (m_startDictationPending || StartDictationIntent::isRequested(m_arguments)) {
        m_startDictationPending = false;
        startDictationFromDesktop();
    }
}

bool AppDelegate::startStatistics()
{
    QPointer<AppDelegate> self(this);
    // 20. The first launch's default: statistics stay as the user chose (off unless opted in).
    const bool noticeDue = AnonymousStats::applyFirstLaunchDefault(m_defaults);

    // 21. The anonymous breadcrumb log, until a user is bound.
    diagnostics().prepareAnonymousStorage();

    // 22. The health monitor.
    if (m_healthMonitorStarter)
        m_healthMonitorStarter([self] { return self ? self->isLocalMode() : true; });

    // 23. The first-launch event and the retention ping.
    m_stats->recordFirstLaunch(isLocalMode());
    m_stats->sendRetentionPingIfDue(isLocalMode());

    // 24. The retention ping again every six hours, with the local mode of that moment.
    m_retentionTimer = m_scheduler.every(m_retentionCheckInterval, [self] {
        if (self)
            self->m_stats->sendRetentionPingIfDue(self->isLocalMode());
    });
    logger().info("statistics", { { "enabled", AnonymousStats::enabledSetting(m_defaults) },
                                  { "notice_due", noticeDue } });
    return noticeDue;
}

void AppDelegate::installHandsFreeBridge()
{
    QPointer<AppDelegate> self(this);
    HandsFreeCursorBridge& bridge = HandsFreeCursorBridge::shared();
    bridge.setLauncherStore(m_launchers);
    bridge.onTrigger = [self](const QString& source) {
        if (!self)
            return;
        if (self->m_flags.meetingCaptureActive || self->m_flags.endingSession) {
            HandsFreeCursorBridge::shared().fail(localized(QStringLiteral("handsfree.test.errorBusy")));
            return;
        }
        if (self->m_wakeController)
            self->m_wakeController->startPublicCommand(source, std::nullopt, std::nullopt);
    };
    bridge.onTestCommand = [self](const HandsFreeCommand& command) {
        if (self && self->m_wakeController)
            self->m_wakeController->startPublicCommand(QStringLiteral("settings_test"), command, std::nullopt);
    };
    bridge.onStop = [self] {
        if (self && self->m_wakeController && self->m_wakeController->isHandsFreeListening())
            self->m_wakeController->finish(false, QStringLiteral("manual_stop"));
    };
    // The level is kept atomically by the engine's handler; an armed test samples it as
    // the HUD does, never one main-thread event per audio chunk.
    auto follow = [self] {
        if (!self)
            return;
        HandsFreeCursorBridge& shared = HandsFreeCursorBridge::shared();
        if (shared.isTestArmed() && !self->m_liveLevelTimer) {
            self->m_liveLevelTimer = self->m_scheduler.every(HUD::levelInterval, [self] {
                if (self && HandsFreeCursorBridge::shared().isTestArmed()
                    && HandsFreeCursorBridge::shared().livePhase().kind == HandsFreeCursorBridge::LivePhase::Kind::listening)
                    HandsFreeCursorBridge::shared().setLiveLevel(self->m_events->lastLevel());
            });
        } else if (!shared.isTestArmed() && self->m_liveLevelTimer) {
            self->m_scheduler.cancel(*self->m_liveLevelTimer);
            self->m_liveLevelTimer.reset();
        }
    };
    connect(&bridge, &HandsFreeCursorBridge::isTestArmedChanged, this, follow);
    follow();
}

void AppDelegate::installEngineHandlers()
{
    QPointer<AppDelegate> self(this);
    EngineEventHandler* events = m_events.get();
    m_engine->setOnProcessingProgress([self](const std::optional<double>& progress) {
        if (self)
            self->m_events->handleProcessingProgress(progress);
    });
    m_engine->setOnRecordingNotice([self](const std::optional<DictationNotice>& notice) {
        if (self)
            self->m_events->handleRecordingNotice(notice);
    });
    // Any thread: the handler stores the level atomically. The engine, and with it every
    // level callback, is gone before the handler (see the destructor).
    m_engine->setOnLevel([events](float level) { events->handleLevel(level); });
    m_hud->setLevelProvider([self] { return self ? self->m_events->lastLevel() : 0.0f; });
    m_hud->setOnPaste([self] {
        if (self)
            self->m_engine->pasteLastResult();
    });
    m_hud->setOnDiscard([self] {
        if (self)
            self->m_hud->show(HUDState::hidden());
    });
    m_engine->setOnDelivery([self](const DeliveryRecord& record) {
        if (!self)
            return false;
        self->diagnostics().uploadDelivery(record);
        return self->m_events->handleDelivery(record);
    });
    auth().setDiagnosticErrorHandler([self](const QString& code) {
        if (!self)
            return;
        self->m_events->handleClientError(code);
        self->diagnostics().record(DiagnosticEvent(QStringLiteral("client_error"), std::nullopt, std::nullopt,
                                                   std::nullopt, code));
    });
    m_engine->setOnDiagnostic([self](const DiagnosticEvent& event) {
        if (!self)
            return;
        self->m_events->handleDiagnostic(event);
        self->diagnostics().record(event);
    });
}

void AppDelegate::installCopyLatestMonitors()
{
    if (m_copyLatestMonitor)
        return;
    if (!m_copyLatestCommand) {
        logger().info("copy_latest_shortcut_not_available", {});
        return;
    }
    QPointer<AppDelegate> self(this);
    m_copyLatestMonitor = std::make_unique<CopyLatestMonitor>(m_scheduler, std::move(m_shortcutTap), m_readKeyEvent,
                                                              [self] {
                                                                  if (self && self->m_copyLatestCommand)
                                                                      self->m_copyLatestCommand();
                                                              });
    m_copyLatestMonitor->install();
}

void AppDelegate::installConsentObservers()
{
    AuthService& account = auth();
    // Changes of the consent-required flag only; the pair of flags from its current value on.
    m_lastConsentRequired = account.consentRequired();
    m_lastConsentPair.reset();
    auto observe = [this] {
        AuthService& service = auth();
        const bool required = service.consentRequired();
        if (m_lastConsentRequired != required) {
            m_lastConsentRequired = required;
            post([required](AppDelegate& delegate) { delegate.consentRequiredChanged(required); });
        }
        const std::pair<bool, bool> pair { required, service.consentChecked() };
        if (m_lastConsentPair != pair) {
            m_lastConsentPair = pair;
            post([pair](AppDelegate& delegate) { delegate.consentStateChanged(pair.first, pair.second); });
        }
    };
    connect(&account, &AuthService::consentChanged, this, observe);
    connect(&account, &AuthService::userChanged, this, observe);
    observe();
}

void AppDelegate::consentRequiredChanged(bool required)
{
    if (required) {
        if (auth().isSignedIn()) {
            m_engine->stop();
            diagnostics().reset();
        }
        return;
    }
    diagnostics().bindToSignedInUser();
    rebuildMenu();
    QPointer<AppDelegate> self(this);
    auto restart = [self](CancellationToken) -> QCoro::Task<void> {
        if (!self)
            co_return;
        const EnginePermissions permissions = co_await self->readPermissions();
        if (!self)
            co_return;
        if (permissions.allGranted())
            self->startEngine();
        self->refreshStatusItem(self->m_engine->state());
    };
    TaskHandle<void>::spawn(m_scheduler, std::move(restart));
}

void AppDelegate::consentStateChanged(bool required, bool checked)
{
    // Closing the onboarding window once consent is given belongs to that window.
    if (required && checked && auth().isSignedIn())
        showOnboarding(QStringLiteral("signIn"));
}

QCoro::Task<void> AppDelegate::checkConsentAtLaunch()
{
    QPointer<AppDelegate> self(this);
    std::shared_ptr<AuthService> account = sharedAuth();
    bool failed = false;
    try {
        co_await account->refreshConsent();
    } catch (...) {
        failed = true;
    }
    if (failed && self && account->isSignedIn() && account->consentRequired())
        self->showOnboarding(QStringLiteral("signIn"));
}

void AppDelegate::scheduleRepeatingConsentCheck()
{
    QPointer<AppDelegate> self(this);
    m_consentTimer = m_scheduler.every(m_consentRecheckInterval, [self] {
        if (self)
            self->recheckConsent();
    });
}

void AppDelegate::recheckConsent()
{
    std::shared_ptr<AuthService> account = sharedAuth();
    if (!account->isSignedIn())
        return;
    auto check = [account](CancellationToken) -> QCoro::Task<void> {
        try {
            co_await account->refreshConsent();
        } catch (...) {
            // A failed periodic check changes nothing; the next one tries again.
        }
    };
    TaskHandle<void>::spawn(m_scheduler, std::move(check));
}

QCoro::Task<void> AppDelegate::updateLoginItem()
{
    if (!m_loginItem)
        co_return;
    const bool wanted = StoredEngineSettings::openAtLogin(m_defaults);
    const bool eligible = m_loginItemEligible();
    const QString identifier = BuildSettings::current().identifier;
    const QString path = QCoreApplication::applicationFilePath();
    std::shared_ptr<LoginItem> item = m_loginItem;
    // The entry lives on disk: decide and change it off the main thread.
    auto work = [item, wanted, eligible, identifier, path] {
        LoginItemSwitch::sync(*item, wanted, eligible, identifier, path, logger());
    };
    co_await QtConcurrent::run(work);
}

QCoro::Task<EnginePermissions> AppDelegate::readPermissions()
{
    std::shared_ptr<PermissionProbe> probe = m_permissions;
    // The probe may wait for the sound server and the buses on its first answer.
    auto read = [probe] {
        EnginePermissions permissions;
        permissions.microphone = probe->microphoneAuthorized();
        permissions.accessibility = probe->accessibilityTrusted();
        permissions.inputMonitoring = probe->inputMonitoringAvailable();
        return permissions;
    };
    const EnginePermissions permissions = co_await QtConcurrent::run(read);
    co_return permissions;
}

void AppDelegate::startEngine()
{
    if (m_flags.blocksDictation())
        return;
    // Meeting monitoring starts again with the engine.
    if (m_meetingCoordinator)
        m_meetingCoordinator->startMonitoring();
    AuthService& account = auth();
    const bool localMode = isLocalMode();
    if (!account.isAuthorized() && account.isSignedIn()) {
        logger().info("engine_start_refused", { { "reason", QStringLiteral("consent_required") } });
        return;
    }
    const std::optional<EngineConfiguration> configuration
        = StoredEngineSettings::configuration(m_defaults, m_apiBaseURL(), localMode);
    if (!configuration) {
        logger().info("engine_start_refused", { { "reason", QStringLiteral("no_base_url") } });
        return;
    }
    try {
        m_engine->start(*configuration, sharedAuth());
    } catch (const EngineError& error) {
        // The onboarding window explains what is missing; the engine stays stopped.
        logger().info("engine_start_failed", { { "error", error.description() } });
        showOnboarding(std::nullopt);
    }
}

void AppDelegate::applyEngineSettings()
{
    m_engine->updateTriggers(StoredEngineSettings::triggers(m_defaults));
    m_engine->setAutoEnter(StoredEngineSettings::autoEnterModes(m_defaults),
                           StoredEngineSettings::autoEnterExtraBundleIDs(m_defaults));
    registerTidyHotKeys(TidyShortcut::loadAll(m_defaults));
}

void AppDelegate::prepareLocalModelsIfNeeded()
{
    // Cloud dictation needs no local models.
    if (auth().isSignedIn() && !StoredEngineSettings::localDictationEnabled(m_defaults))
        return;
    MeetingServiceProviding* service = m_meetingService.get();
    if (!service || service->modelReady() || service->phase() == MeetingPhase::preparing)
        return;
    QPointer<AppDelegate> self(this);
    auto prepare = [self](CancellationToken) -> QCoro::Task<void> {
        if (!self || !self->m_meetingService)
            co_return;
        try {
            // Through the coordinator, so that it counts as its operation and mirrors the outcome.
            if (self->m_meetingCoordinator) {
                QCoro::Task<void> preparing = self->m_meetingCoordinator->prepareModels(false);
                co_await std::move(preparing);
            } else {
                QCoro::Task<void> preparing = self->m_meetingService->prepareModels();
                co_await std::move(preparing);
            }
        } catch (const std::exception& error) {
            // The service shows the failure in its phase and status.
            logger().notice("local_models_not_prepared", { { "error", QString::fromUtf8(error.what()) } });
        }
        if (!self)
            co_return;
        self->rebuildMenu();
        self->refreshStatusItem(self->m_engine->state());
    };
    TaskHandle<void>::spawn(m_scheduler, std::move(prepare));
    // The setup is under way now: the menu stops offering it.
    rebuildMenu();
}

void AppDelegate::openLocalModelSetup()
{
    prepareLocalModelsIfNeeded();
    if (!StoredEngineSettings::onboardingCompleted(m_defaults))
        showOnboarding(QStringLiteral("localModel"));
    else
        showSettings(SettingsNavigation::Pane::general);
}

QCoro::Task<void> AppDelegate::authChanged()
{
    QPointer<AppDelegate> self(this);
    rebuildMenu();
    applyEngineSettings();
    const EnginePermissions permissions = co_await readPermissions();
    if (!self)
        co_return;
    if (permissions.allGranted())
        startEngine();
    refreshStatusItem(m_engine->state());
}

PermissionMonitor& AppDelegate::permissionMonitor()
{
    if (!m_permissionMonitor) {
        PermissionMonitor::SettingsOpener opener;
        if (m_settingsLauncher)
            opener = PermissionMonitor::systemSettingsOpener(*m_settingsLauncher);
        else
            opener = [](Permission permission) {
                logger().info("permission_settings_unavailable", { { "permission", permissionRawValue(permission) } });
            };
        m_permissionMonitor
            = std::make_unique<PermissionMonitor>(*m_permissions, m_scheduler, std::move(opener), m_permissionCoach);
    }
    return *m_permissionMonitor;
}

std::unique_ptr<OnboardingModel> AppDelegate::makeOnboardingModel(bool forOnboardingWindow)
{
    auto model = std::make_unique<OnboardingModel>(auth(), api(), permissionMonitor(), *m_engine, m_defaults,
                                                   m_keyboardLayout);
    QPointer<AppDelegate> self(this);
    OnboardingModel::Callbacks callbacks;
    callbacks.startEngine = [self] {
        if (self)
            self->startEngine();
    };
    callbacks.onAuthChanged = [self] {
        if (!self)
            return;
        auto body = [self](CancellationToken) -> QCoro::Task<void> {
            if (self)
                co_await self->authChanged();
        };
        TaskHandle<void>::spawn(self->m_scheduler, std::move(body));
    };
    callbacks.applyTidyKeys = [self](const QList<TidyShortcut>& shortcuts) {
        return self ? self->registerTidyHotKeys(shortcuts) : QList<TidyShortcut>();
    };
    callbacks.bringToFront = [self] {
        if (self)
            self->bringToFront();
    };
    callbacks.openURL = [self](const QUrl& url) { return self && self->m_openURL(url); };
    callbacks.openHandsFreeSettings = [self] {
        if (self)
            self->showHandsFreeSettings();
    };
    if (m_wordsOpener) {
        callbacks.openWords = [self] {
            if (self && self->m_wordsOpener)
                self->m_wordsOpener();
        };
    }
    if (forOnboardingWindow) {
        // The window closes; the engine may start now that setup is done.
        callbacks.onFinish = [self] {
            if (!self)
                return;
            if (self->m_onboardingWindow && self->m_onboardingWindow->isVisible())
                self->m_onboardingWindow->close();
            if (self)
                self->startEngine();
        };
    }
    model->setCallbacks(std::move(callbacks));
    // The keys screen's fix for a layout switch on the trigger keys.
    model->setFnFixServices(m_settingsLauncher.get(), m_permissionCoach);
    model->setStatsRecorder(m_onboardingStats);
    model->attachMeetings(modelSetup());
    return model;
}

void AppDelegate::setMeetings(MeetingCoordinating* meetings)
{
    m_meetings = meetings;
    // The models let go of the old setup below; it lives until then.
    std::unique_ptr<CoordinatorModelSetup> previous = std::move(m_coordinatorSetup);
    if (meetings)
        m_coordinatorSetup = std::make_unique<CoordinatorModelSetup>(*meetings);
    for (OnboardingModel* model : { m_onboardingModel.get(), m_settingsModel.get() }) {
        if (model)
            model->attachMeetings(modelSetup());
    }
}

MeetingModelSetup* AppDelegate::modelSetup() const
{
    if (m_coordinatorSetup)
        return m_coordinatorSetup.get();
    return m_localModelSetup;
}

void AppDelegate::setLocalModelSetup(MeetingModelSetup* setup)
{
    m_localModelSetup = setup;
    setMeetings(m_meetings);
}

QList<std::function<void()>> AppDelegate::connectionRefreshers()
{
    QList<std::function<void()>> refreshers;
    for (OnboardingModel* model : { m_onboardingModel.get(), m_settingsModel.get() }) {
        if (!model)
            continue;
        QPointer<OnboardingModel> weak(model);
        Scheduler* scheduler = &m_scheduler;
        refreshers.append([weak, scheduler] {
            auto load = [weak](CancellationToken) -> QCoro::Task<void> {
                if (!weak)
                    co_return;
                QCoro::Task<void> loading = weak->loadVoiceSummary();
                co_await std::move(loading);
            };
            TaskHandle<void>::spawn(*scheduler, std::move(load));
        });
    }
    return refreshers;
}

void AppDelegate::setOnboardingStatsRecorder(OnboardingStatsRecorder recorder)
{
    m_onboardingStats = std::move(recorder);
    for (OnboardingModel* model : { m_onboardingModel.get(), m_settingsModel.get() }) {
        if (model)
            model->setStatsRecorder(m_onboardingStats);
    }
}

std::optional<bool> AppDelegate::onboardingCanContinue() const
{
    if (!m_onboardingModel)
        return std::nullopt;
    return m_onboardingModel->canContinue();
}

void AppDelegate::bringToFront()
{
    // Qt's activation is the window manager's activation request (_NET_ACTIVE_WINDOW from
    // an application), which focus-stealing prevention may turn into an attention hint.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = window->windowType();
        if (!window->isVisible() || window->isMinimized() || (type != Qt::Window && type != Qt::Dialog))
            continue;
        window->raise();
        window->activateWindow();
    }
}

OnboardingModel& AppDelegate::onboardingModel()
{
    if (!m_onboardingModel)
        m_onboardingModel = makeOnboardingModel(true);
    return *m_onboardingModel;
}

OnboardingModel& AppDelegate::settingsModel()
{
    if (!m_settingsModel)
        m_settingsModel = makeOnboardingModel(false);
    return *m_settingsModel;
}

void AppDelegate::showOnboarding(const std::optional<QString>& step)
{
    if (m_flags.meetingCaptureActive)
        return;
    OnboardingModel& model = onboardingModel();
    const std::optional<OnboardingStep> named = step ? onboardingStepNamed(*step) : std::nullopt;
    // Reopening onboarding keeps the user on the step they are at.
    if (named || !model.isStarted()) {
        PermissionMonitor& monitor = permissionMonitor();
        monitor.refresh();
        if (named || m_onboardingShowsSteps || model.firstStep() != OnboardingStep::mic)
            model.start(named);
        else
            logger().info("onboarding_mic_check_skipped", { { "reason", QStringLiteral("no_onboarding_window") } });
    }
    if (m_onboardingPresenter)
        m_onboardingPresenter(step);
    else
        logger().info("onboarding_not_available", { { "step", step.value_or(QStringLiteral("none")) } });
}

void AppDelegate::reportBug()
{
    Diagnostics& trail = diagnostics();
    trail.prepareAnonymousStorage();
    if (auth().isAuthorized())
        trail.bindToSignedInUser();
    if (!m_feedbackWindow || !m_feedbackWindow->isVisible()) {
        // A window closed before keeps its old form: a new report starts afresh.
        delete m_feedbackWindow.data();
        const bool localMode = !auth().isSignedIn() || StoredEngineSettings::localDictationEnabled(m_defaults);
        m_feedbackWindow = BugReportView::makeWindow({.diagnostics = trail, .scheduler = m_scheduler, .localMode = localMode});
    }
    m_feedbackWindow->show();
    m_feedbackWindow->raise();
    m_feedbackWindow->activateWindow();
}

void AppDelegate::closeFeedbackWindow()
{
    delete m_feedbackWindow.data();
}

BugReportView* AppDelegate::feedbackWindow() const
{
    return m_feedbackWindow.data();
}

void AppDelegate::onboardingWindowClosed()
{
    logger().info("onboarding_window_closed", { { "signed_in", auth().isSignedIn() } });
    if (OnboardingModel* model = m_onboardingModel.get()) {
        // Nobody watches the microphone check once its window is gone.
        if (model->isStarted() && model->step() == OnboardingStep::mic)
            model->stop();
        if (!auth().isSignedIn()) {
            model->engine().setLocalDictationEnabled(true);
            if (model->callbacks().onAuthChanged)
                model->callbacks().onAuthChanged();
            // Signed out dictation runs on the device: the model is fetched now if missing.
            model->ensureLocalModel();
        }
    }
    QPointer<AppDelegate> self(this);
    auto start = [self](CancellationToken) -> QCoro::Task<void> {
        if (!self)
            co_return;
        QCoro::Task<EnginePermissions> read = self->readPermissions();
        const EnginePermissions permissions = co_await std::move(read);
        if (self && permissions.allGranted())
            self->startEngine();
    };
    TaskHandle<void>::spawn(m_scheduler, std::move(start));
}

void AppDelegate::showSettings()
{
    if (m_flags.meetingCaptureActive)
        return;
    // Another window may have changed the settings since this model last read them.
    settingsModel().reloadStoredSettings();
    if (m_settingsPresenter)
        m_settingsPresenter();
    else
        logger().info("settings_not_available", {});
}

void AppDelegate::showSettings(SettingsNavigation::Pane pane)
{
    if (m_flags.meetingCaptureActive)
        return;
    m_settingsNavigation->setPane(pane);
    showSettings();
}

void AppDelegate::showHandsFreeSettings()
{
    showSettings(SettingsNavigation::Pane::handsFree);
}

void AppDelegate::discardSettingsModel()
{
    if (!m_settingsModel)
        return;
    m_settingsModel->stop();
    m_settingsModel.release()->deleteLater();
}

void AppDelegate::reopen()
{
    if (!StoredEngineSettings::onboardingCompleted(m_defaults)) {
        showOnboarding(std::nullopt);
        return;
    }
    AuthService& account = auth();
    if (account.isSignedIn() && account.consentRequired()) {
        showOnboarding(std::nullopt);
        return;
    }
    showSettings();
}

void AppDelegate::requestQuit(QuitSource source)
{
    if (m_flags.terminatingAfterMeeting)
        return;
    m_flags.terminatingAfterMeeting = true;
    QPointer<AppDelegate> self(this);
    auto body = [self, source](CancellationToken) -> QCoro::Task<void> {
        if (self)
            co_await self->runQuitSequence(source);
    };
    m_quitTask = TaskHandle<void>::spawn(m_scheduler, std::move(body));
}

QCoro::Task<void> AppDelegate::runQuitSequence(QuitSource source)
{
    QPointer<AppDelegate> self(this);
    // A staged update is withdrawn first (automatic installation off), or left to the
    // install at quit below.
    QCoro::Task<bool> withdrawing = m_reminder->withdrawStagedInstall(m_updater.get());
    const bool settled = co_await withdrawing;
    if (!self)
        co_return;
    if (!settled) {
        // Only the user's first menu quit gives way; the session manager or a signal would
        // kill the program in the middle of its own shutdown, and the user asked twice.
        if (source == QuitSource::menu && !m_menuQuitCancelled) {
            m_menuQuitCancelled = true;
            m_flags.terminatingAfterMeeting = false;
            logger().notice("quit_cancelled", { { "reason", QStringLiteral("staged_install_unsettled") } });
            co_return;
        }
        logger().notice("quit_with_staged_install_unsettled", {});
    }
    m_flags.endingSession = true;
    logger().notice("quit_sequence", {});
    m_engine->stop();
    // A running meeting recording is stopped and saved before the program goes.
    if (m_meetingShutdown) {
        co_await m_meetingShutdown();
        if (!self)
            co_return;
    } else if (m_meetingCoordinator) {
        QCoro::Task<void> shuttingDown = m_meetingCoordinator->shutdown();
        co_await std::move(shuttingDown);
        if (!self)
            co_return;
    }
    // A staged update goes in now (automatic installation on); a failure keeps the running
    // version and the quit goes on.
    if (m_updater) {
        co_await m_updater->installStagedUpdateAtQuit();
        if (!self)
            co_return;
    }
    // No meeting work runs any more: the marker goes, and is gone before the exit.
    m_lastMarkerWrite = writeMarkerLater(m_markerWriter, std::nullopt, m_runtimeActivityPath);
    const QFuture<void> markerRemoved = m_lastMarkerWrite;
    co_await markerRemoved;
    if (!self)
        co_return;
    if (m_relaunchLauncher) {
        // The new copy must find the single-instance name free, or it would hand over to us.
        if (m_singleInstance)
            co_await m_singleInstance->release();
        if (!self)
            co_return;
        const bool started = m_startDetached(*m_relaunchLauncher);
        logger().notice("relaunch_started", { { "started", started } });
    }
    m_exitApplication(0);
}

std::optional<QUrl> AppDelegate::betaFeedURL(const Defaults& defaults, const QString& betaOrigin)
{
    return UpdateReminder::betaFeedURL(defaults, betaOrigin);
}

void AppDelegate::startUpdater()
{
    // No updater was made: the build has no usable public key, and updates stay off.
    if (!m_updaterCandidate)
        return;
    std::shared_ptr<SoftwareUpdater> updater = std::move(m_updaterCandidate);
    QPointer<AppDelegate> self(this);
    UpdateReminder* reminder = m_reminder.get();
    SoftwareUpdater::Delegate delegate;
    delegate.feedURL = [reminder]() { return reminder->betaFeedURL(); };
    delegate.mayCheck = [reminder](SoftwareUpdater::CheckKind kind, QString* whyNot) {
        return reminder->mayCheck(kind, whyNot);
    };
    delegate.willInstallOnQuit = [reminder](const QString& version) { reminder->noteStagedAutoInstall(version); };
    delegate.cycleFinished = [self](SoftwareUpdater::CheckKind, const std::optional<QString>& error) {
        if (!self)
            return;
        if (self->m_updateDriver)
            self->m_updateDriver->cycleWillFinish();
        self->m_reminder->finishUpdateCycle(error);
    };
    delegate.postponeRelaunch = [reminder](const QString& version, std::function<void()> resume) {
        return reminder->postponeRelaunch(version, std::move(resume));
    };
    delegate.relaunch = [self](const QString& launcher) {
        if (self)
            self->relaunch(launcher);
    };
    updater->setDelegate(std::move(delegate));

    SoftwareUpdater::Driver standard;
    const QString running = BuildSettings::current().shortVersion;
    standard.updateFound = [running](const SoftwareUpdater::Offer& offer, SoftwareUpdater::Reply reply) {
        const QUrl notes = offer.releaseNotes.isValid() ? offer.releaseNotes
                                                        : UpdateReminder::releaseNotesURL(offer.displayVersion);
        UpdateDialogs::offer(offer, running, notes, std::move(reply));
    };
    standard.upToDate = [running] { UpdateDialogs::upToDate(running); };
    standard.checkFailed = [](const QString& error) { UpdateDialogs::checkFailed(error); };
    standard.installFailed = [](const QString& error) { UpdateDialogs::installFailed(error); };
    // The program is in front when one of its windows other than the HUD is active.
    auto inFront = [self] {
        QWidget* active = QApplication::activeWindow();
        return self && active && active != self->m_hud->panel();
    };
    m_updateDriver = std::make_unique<PelmorVoiceUpdateDriver>(*m_reminder, std::move(standard), std::move(inFront));
    updater->setDriver(m_updateDriver->callbacks());

    // A background check brings a staged update back as a stage-2 offer.
    std::weak_ptr<SoftwareUpdater> weakUpdater = updater;
    m_reminder->reconnectToInstaller = [weakUpdater] {
        if (std::shared_ptr<SoftwareUpdater> running = weakUpdater.lock())
            running->checkForUpdates(SoftwareUpdater::CheckKind::scheduled);
    };

    QString error;
    if (!updater->start(&error)) {
        logger().error("updater_failed_to_start", { { "error", error } });
        m_reminder->reconnectToInstaller = [] {};
        return;
    }
    m_updater = std::move(updater);
}

void AppDelegate::wireUpdateReminder()
{
    QPointer<AppDelegate> self(this);
    m_reminder->isBusy = [self] { return self && self->runtimeActivityKind().has_value(); };
    m_reminder->hasVisibleWindow = [self] { return self && self->hasVisibleAppWindow(); };
    m_reminder->showUpdate = [self] {
        if (self)
            self->checkUpdates();
    };
    m_reminder->onChange = [self](const std::optional<QString>& version) {
        if (self)
            self->updateUpdateMenuItem(version);
    };
    m_reminder->openMeetingForNotification = [self](const QString& folder) {
        if (self && self->m_meetings)
            self->m_meetings->openTranscript(folder);
    };
}

void AppDelegate::checkUpdates()
{
    if (m_reminder->stagedAutoInstallVersion()) {
        if (!m_reminder->isBusy() && m_reminder->isAutoInstallEnabled())
            m_reminder->resolveStagedInstall(SoftwareUpdater::Choice::install);
        return;
    }
    // An announced update waits with its offer: show that rather than check again.
    if (m_updateDriver && m_updateDriver->showPendingUpdate())
        return;
    if (m_updater)
        m_updater->checkForUpdates(SoftwareUpdater::CheckKind::userInitiated);
}

void AppDelegate::updateUpdateMenuItem(const std::optional<QString>& version)
{
    logger().info("update_menu_item", { { "shown", version.has_value() },
                                        { "staged", m_reminder->stagedAutoInstallVersion().has_value() } });
    // The menu reads the reminder's versions when it is built.
    rebuildMenu();
}

void AppDelegate::setAutomaticUpdates(bool enabled)
{
    // The updater reads the same setting whenever it decides.
    m_defaults.setBool(StoredEngineSettings::automaticUpdatesKey(), enabled);
    if (!m_reminder->isAutoInstallEnabled())
        m_reminder->resolveStagedInstall(SoftwareUpdater::Choice::skip);
}

void AppDelegate::prepareMeetingNotifications()
{
    if (m_reminder->meetingNotificationPermission)
        return;
    QPointer<AppDelegate> self(this);
    m_reminder->meetingNotificationPermission
        = TaskHandle<bool>::spawn(m_scheduler, [self](CancellationToken) -> QCoro::Task<bool> {
              if (!self)
                  co_return false;
              QCoro::Task<bool> asking = self->m_reminder->requestNotificationPermission();
              const bool granted = co_await asking;
              co_return granted;
          });
}

std::optional<QString> AppDelegate::announceLaunchedVersion()
{
    const BuildSettings& build = BuildSettings::current();
    const bool onboardingCompleted = StoredEngineSettings::onboardingCompleted(m_defaults);
    std::optional<QString> updated = recordLaunchedVersion(build.shortVersion, build.build, onboardingCompleted,
                                                           m_updaterHadLaunchedBefore, m_defaults);
    if (!updated)
        return std::nullopt;
    logger().notice("launched_updated_version", { { "version", *updated } });
    m_recentlyUpdatedVersion = updated;
    rebuildMenu();
    if (onboardingCompleted)
        m_hud->show(HUDState::updated(*updated));
    return updated;
}

void AppDelegate::openWhatsNew()
{
    const QString version
        = std::exchange(m_recentlyUpdatedVersion, std::nullopt).value_or(BuildSettings::current().shortVersion);
    rebuildMenu();
    if (m_hud->state().as<HUDState::Updated>())
        m_hud->show(HUDState::hidden());
    const QUrl page = UpdateReminder::releaseNotesURL(m_releaseNotesSite, version);
    if (!page.isValid()) {
        logger().notice("release_notes_not_configured", {});
        return;
    }
    m_openURL(page);
}

std::optional<QString> AppDelegate::runtimeActivityKind() const
{
    const bool coordinatorBusy = m_meetings && m_meetings->isBusy();
    const MeetingTranscriptionState transcription = m_meetings ? m_meetings->transcription() : MeetingTranscriptionState{};
    return StatusMenuComposition::runtimeActivityKind(m_flags.meetingCaptureActive, coordinatorBusy, transcription,
                                                      m_engine->state());
}

bool AppDelegate::hasVisibleAppWindow() const
{
    const QWidget* hud = m_hud->panel();
    for (const QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget == hud || !widget->isVisible() || !widget->isWindow())
            continue;
        const Qt::WindowType type = widget->windowType();
        if (type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet || type == Qt::Tool)
            return true;
    }
    return false;
}

void AppDelegate::refreshRuntimeActivity()
{
    const std::optional<QString> kind = runtimeActivityKind();
    // A dictation keeps updates waiting but is no meeting work: no marker for it.
    const std::optional<QString> written = RuntimeActivityMarker::isMeetingKind(kind) ? kind : std::nullopt;
    m_lastMarkerWrite = writeMarkerLater(m_markerWriter, written, m_runtimeActivityPath);
    if (!kind)
        m_reminder->activityDidChange();
}

void AppDelegate::relaunch(const QString& launcher)
{
    logger().notice("relaunch_requested", {});
    m_relaunchLauncher = launcher;
    requestQuit();
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) {
        requestQuit();
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void AppDelegate::rebuildMenu()
{
    if (m_menuBuilder)
        m_menuBuilder();
}

void AppDelegate::refreshStatusItem(const EngineState& state)
{
    if (m_statusRefresher)
        m_statusRefresher(state);
    else
        m_hud->show(hudStateForEngineState(state, m_hud->state()));
    logger().info("engine_state", { { "state", state.name() }, { "hud", m_hud->state().caseName() } });
}

void AppDelegate::handleHUDAction(HUDAction action)
{
    switch (action) {
    case HUDAction::close:
    case HUDAction::reconnect:
        return;
    case HUDAction::retryTranscription: {
        if (m_flags.blocksDictation() || !m_engineCommands)
            return;
        for (const DictationRecoveryRecord& record : m_engineCommands->pendingRecoveries()) {
            if (record.complete || record.audioBytes <= 0)
                continue;
            QPointer<AppDelegate> self(this);
            const QString id = record.id;
            auto retry = [self, id](CancellationToken) -> QCoro::Task<void> {
                if (self && self->m_engineCommands)
                    co_await self->m_engineCommands->retryRecovery(id);
            };
            TaskHandle<void>::spawn(m_scheduler, std::move(retry));
            return;
        }
        return;
    }
    case HUDAction::openLocalModel:
        openLocalModelSetup();
        return;
    case HUDAction::openDiagnosticsSettings:
        showSettings(SettingsNavigation::Pane::general);
        return;
    case HUDAction::openAccount:
        showSettings(SettingsNavigation::Pane::account);
        return;
    case HUDAction::openWhatsNew:
        openWhatsNew();
        return;
    case HUDAction::microphoneSettings:
        permissionMonitor().openSettings(Permission::microphone);
        return;
    case HUDAction::accessibilitySettings:
        permissionMonitor().openSettings(Permission::accessibility);
        return;
    }
}

bool AppDelegate::onboardingShowsTryIt() const
{
    // A minimised window is not on screen, though Qt still calls it visible on X11: the text
    // then belongs to whatever the user dictates into.
    return m_onboardingModel && m_onboardingWindow && m_onboardingWindow->isVisible()
        && !m_onboardingWindow->isMinimized() && m_onboardingModel->step() == OnboardingStep::tryIt;
}

bool AppDelegate::insertTextIntoOwnWindow(const QString& text)
{
    if (onboardingShowsTryIt()) {
        // The count only: a transcript never goes into the log.
        logger().info("try_text_appended", { { "characters", qint64(text.size()) } });
        m_onboardingModel->appendTryText(text);
        return true;
    }
    QWidget* focus = QApplication::focusWidget();
    if (!focus || !QApplication::activeWindow())
        return false;
    if (auto* line = qobject_cast<QLineEdit*>(focus); line && !line->isReadOnly()) {
        line->insert(text);
        return true;
    }
    if (auto* edit = qobject_cast<QTextEdit*>(focus); edit && !edit->isReadOnly()) {
        edit->textCursor().insertText(text);
        return true;
    }
    if (auto* plain = qobject_cast<QPlainTextEdit*>(focus); plain && !plain->isReadOnly()) {
        plain->textCursor().insertText(text);
        return true;
    }
    return false;
}

QStringList AppDelegate::urlArguments(const QStringList& arguments, const QString& scheme)
{
    return urlArguments(arguments, QStringList{scheme});
}

QStringList AppDelegate::urlArguments(const QStringList& arguments, const QStringList& schemes)
{
    QStringList urls;
    for (qsizetype index = 1; index < arguments.size(); ++index) {
        for (const QString& scheme : schemes) {
            if (arguments[index].startsWith(scheme + u':', Qt::CaseInsensitive)) {
                urls.append(arguments[index]);
                break;
            }
        }
    }
    return urls;
}

void AppDelegate::handleURLs(const QStringList& urls)
{
    if (!m_launchFinished) {
        m_pendingURLs.append(urls);
        return;
    }
    for (const QString& url : urls) {
        if (m_urlHandler)
            m_urlHandler(url);
        else
            // The link may carry a sign-in code: never log it.
            logger().info("url_not_handled", {});
    }
}

void AppDelegate::startDictationFromDesktop()
{
    if (!m_launchFinished) {
        m_startDictationPending = true;
        return;
    }
    StartDictationIntent::perform(HandsFreeCursorBridge::shared());
}

void AppDelegate::dispatchLaunchURLs()
{
    QStringList urls = urlArguments(m_arguments, m_urlSchemes);
    urls.append(m_pendingURLs);
    m_pendingURLs.clear();
    if (!urls.isEmpty())
        handleURLs(urls);
}
