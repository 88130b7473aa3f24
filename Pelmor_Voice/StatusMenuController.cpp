/*
 * Wires the status menu, the tray status item, menu commands, developer commands and URL routing
 * to the application delegate, and owns the words, settings and onboarding windows it opens. The
 * constructor builds MenuCommands, DeveloperCommands and URLCommandRouter from hook lambdas;
 * install then gives the delegate callbacks for rebuilding the menu, refreshing status, routing
 * links and opening windows. On each refresh, menuInputs, recentInputs and statusInputs read the
 * delegate's current state into plain structs, StatusMenuComposition turns them into entries or an
 * appearance, and StatusMenu and StatusItem show the result. attachMeetings later sets the meeting
 * coordinator that those inputs and hooks consult.
 */
#include "Pelmor_Voice/StatusMenuController.h"

#include "DictationEngine/DictationEngineProtocol.h"
#include "DictationEngine/Tidier.h"
#include "LocalMeetingEngine/MeetingServiceProviding.h"
#include "Pelmor_Voice/AppDelegate.h"
#include "Pelmor_Voice/AppIdentity.h"
#include "Pelmor_Voice/AuthService.h"
#include "Pelmor_Voice/DeveloperCommands.h"
#include "Pelmor_Voice/Diagnostics.h"
#include "Pelmor_Voice/DictationEngineCommands.h"
#include "Pelmor_Voice/DictationErrorMessage.h"
#include "Pelmor_Voice/GoogleCalendarAuth.h"
#include "Pelmor_Voice/HUD.h"
#include "Pelmor_Voice/HUDPanel.h"
#include "Pelmor_Voice/HandsFreeCursorBridge.h"
#include "Pelmor_Voice/GeneralPane.h"
#include "Pelmor_Voice/MeetingSettingsView.h"
#include "Pelmor_Voice/HandsFreePane.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/MeetingCoordinating.h"
#include "Pelmor_Voice/MeetingWiring.h"
#include "Pelmor_Voice/WatchRecordingCalendarSync.h"
#include "Pelmor_Voice/MenuCommands.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/OnboardingWindow.h"
#include "Pelmor_Voice/RecentTranscripts.h"
#include "Pelmor_Voice/SettingsPaneSources.h"
#include "Pelmor_Voice/SettingsWindow.h"
#include "Pelmor_Voice/StartDictationIntent.h"
#include "Pelmor_Voice/StatusMenu.h"
#include "Pelmor_Voice/StoredEngineSettings.h"
#include "Pelmor_Voice/UILanguageObserver.h"
#include "Pelmor_Voice/URLCommandRouter.h"
#include "Pelmor_Voice/UpdateReminder.h"
#include "Pelmor_Voice/UserProfile.h"
#include "Pelmor_Voice/WordsWindow.h"
#include "Pelmor_Voice/WakeController.h"
#include "Platform/AppPaths.h"
#include "Platform/BuildSettings.h"
#include "Platform/Defaults.h"
#include "Platform/Workspace.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QMessageBox>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

namespace {

// The engine's commands, or a stand-in that has nothing saved and starts no turn, for a
// build whose engine lacks them.
class NoEngineCommands final : public DictationEngineCommands {
public:
    // With these commands the recent submenu lists no recovery rows, and isRealEngine reports
    // false so callers can tell them apart.
    QList<DictationRecoveryRecord> pendingRecoveries() const override { return {}; }
    QCoro::Task<void> retryRecovery(QString) override { co_return; }
    void clearRecoveries() override {}
    void pasteLastResult() override {}
    bool isRealEngine() const override { return false; }
    // Replay finishes at once with no value.
    QCoro::Task<std::optional<double>> replayRecordedDictation(QByteArray, DictationMode) override
    {
        co_return std::nullopt;
    }
};

// Brings the application's active window, when it has one, to the front.
void activateApplication()
{
    // Does nothing when no window of the application is active.
    if (QWidget* window = QApplication::activeWindow())
        window->activateWindow();
}

std::function<QCoro::Task<bool>()> enginePermissionsReader(AppDelegate* app)
{
    // The returned coroutine reads permissions again each time it runs and reports true only when
    // all of them are granted.
    return [app]() -> QCoro::Task<bool> {
        const EnginePermissions permissions = co_await app->readPermissions();
        co_return permissions.allGranted();
    };
}

DictationEngineCommands& engineCommandsOf(AppDelegate& delegate)
{
    // One fallback is shared for the life of the process and returned whenever the delegate has no
    // engine commands, so callers always get a reference.
    static NoEngineCommands none;
    DictationEngineCommands* commands = delegate.engineCommands();
    return commands ? *commands : none;
}

} // namespace

StatusMenuController::StatusMenuController(AppDelegate& delegate, Pasteboard& pasteboard, Workspace& workspace,
                                           TrayDesktop tray, QObject* parent)
    : QObject(parent)
    , m_delegate(delegate)
    , m_pasteboard(pasteboard)
    , m_workspace(workspace)
    , m_menu(std::make_unique<StatusMenu>(delegate.header()))
    , m_statusItem(std::make_unique<StatusItem>(StatusItem::Collaborators{
          .scheduler = delegate.scheduler(),
          .appearance = tray.appearance,
          .backdrop = std::move(tray.backdrop),
          .trayAvailable = {},
          .trayRecheckSeconds = tray.trayRecheckSeconds,
          .showNoTrayNotice = std::move(tray.showNoTrayNotice),
          .themeIconName = BuildSettings::current().identifier + QStringLiteral("-symbolic"),
      }))
{
    // Plain header lines until the tray is known to show widgets.
    m_menu->setShowsWidgets(false);
    // The menu's window carries the program's name, for window lists and screen readers.
    m_menu->menu()->setWindowTitle(appDisplayName());
    // Hooks capture the delegate by raw pointer and this object through a QPointer. Hooks that
    // touch the controller's members check that the QPointer is still set.
    AppDelegate* app = &delegate;
    QPointer<StatusMenuController> self(this);

    MenuCommands::Hooks hooks;
    hooks.rebuildMenu = [app] { app->rebuildMenu(); };
    hooks.refreshStatusItem = [app] { app->refreshStatusItem(app->engine().state()); };
    hooks.applyEngineSettings = [app] { app->applyEngineSettings(); };
    hooks.prepareLocalModelsIfNeeded = [app] { app->prepareLocalModelsIfNeeded(); };
    hooks.startEngine = [app] { app->startEngine(); };
    hooks.enginePermissionsGranted = enginePermissionsReader(app);
    // The dialog is modal and returns true only when the confirm button was clicked. Cancel, or
    // closing the box, keeps the recoveries.
    hooks.confirmDiscardRecoveries = [] {
        QMessageBox box(QMessageBox::Warning, localized(QStringLiteral("dictation.discardRecovery")),
                        localized(QStringLiteral("dictation.discardRecovery")));
        box.setInformativeText(localized(QStringLiteral("dictation.discardRecovery.body")));
        QPushButton* confirm =
            box.addButton(localized(QStringLiteral("dictation.discardRecovery.confirm")), QMessageBox::AcceptRole);
        box.addButton(localized(QStringLiteral("vocab.cancel")), QMessageBox::RejectRole);
        box.exec();
        return box.clickedButton() == static_cast<QAbstractButton*>(confirm);
    };
    hooks.showDiscardFailed = [] {
        QMessageBox box(QMessageBox::Warning, localized(QStringLiteral("dictation.discardRecovery")),
                        localized(QStringLiteral("dictation.discardRecovery.failed")));
        box.exec();
    };
    hooks.restartOnboardingAtSignIn = [app] { app->showOnboarding(QStringLiteral("signIn")); };
    hooks.openSetup = [app] { app->showOnboarding(std::nullopt); };
    hooks.resetDiagnostics = [app] { app->diagnostics().reset(); };
    hooks.openWords = [self] {
        if (self)
            self->openWordsWindow();
    };
    hooks.reportBug = [app] { app->reportBug(); };
    hooks.closeFeedbackWindow = [app] { app->closeFeedbackWindow(); };
    // The words and settings windows are removed only while the controller exists, but the
    // settings model is discarded either way.
    hooks.closeSessionWindows = [self, app] {
        if (self) {
            delete self->m_wordsWindow.data();
            self->discardSettingsWindow();
        }
        app->discardSettingsModel();
    };
    hooks.stopWindowModels = [self] {
        if (self)
            self->stopWindowModels();
    };
    // An unknown pane name opens settings at their default pane.
    hooks.openSettings = [app](const QString& pane) {
        if (const std::optional<SettingsNavigation::Pane> named = SettingsNavigation::paneNamed(pane))
            app->showSettings(*named);
        else
            app->showSettings();
    };
    hooks.openOnboarding = [app](const QString& step) { app->showOnboarding(step); };
    hooks.quit = [app] { app->requestQuit(AppDelegate::QuitSource::menu); };
    hooks.checkForUpdates = [app] { app->checkUpdates(); };
    hooks.openWhatsNew = [app] { app->openWhatsNew(); };
    // Asked on each call, so the answer follows whether the delegate currently has an updater.
    hooks.updaterExists = [app] { return app->updater() != nullptr; };
    hooks.setWakeChecked = [self](bool checked) {
        if (self)
            self->m_menu->setWakeChecked(checked);
    };
    // Without clipboard tidy, the hook is left empty.
    if (delegate.hasClipboardTidy())
        hooks.runClipboardTidy = [app] { app->runClipboardTidy(); };

    // MenuCommands reaches meetings through a getter that returns null until attachMeetings runs
    // and after this controller is destroyed.
    m_commands = std::make_unique<MenuCommands>(
        MenuCommands::Collaborators{
            delegate.scheduler(), delegate.engine(), engineCommandsOf(delegate), delegate.recentTranscripts(),
            pasteboard, delegate.defaults(), delegate.flags(), [app]() -> AuthService& { return app->auth(); },
            [self]() -> MeetingCoordinating* { return self ? self->m_meetings : nullptr; },
            [app](const HUDState& state) { app->hud().show(state); }},
        hooks);

    // Once the controller is gone, every command counts as unavailable, so a rebuild would list
    // only rows without commands.
    m_menu->setAvailability([self](MenuCommand command) { return self && self->m_commands->isAvailable(command); });
    m_menu->setCommandHandler([self](MenuCommand command, const QString& argument) {
        if (self)
            self->m_commands->run(command, argument);
    });
    // After destruction, the submenu receives default inputs, with no transcripts and no
    // recoveries.
    m_menu->setRecentSource([self] { return self ? self->recentInputs() : StatusMenuComposition::RecentInputs{}; });

    DeveloperCommands::TryItHooks tryIt;
    tryIt.startEngine = [app] { app->startEngine(); };
    tryIt.openOnboardingAtTryIt = [app] { app->showOnboarding(QStringLiteral("tryIt")); };
    tryIt.canContinue = [app] { return app->onboardingCanContinue(); };
    // Reads the try-it text only from an onboarding model that already exists; none is created
    // here.
    tryIt.tryText = [app]() -> std::optional<QString> {
        if (const OnboardingModel* model = app->existingOnboardingModel())
            return model->tryText();
        return std::nullopt;
    };
    tryIt.setTryText = [app](const QString& text) {
        if (OnboardingModel* model = app->existingOnboardingModel())
            model->setTryText(text);
    };
    // The workspace is captured by pointer for the frontmost-process query.
    Workspace* desktop = &workspace;
    m_developer = std::make_unique<DeveloperCommands>(
        DeveloperCommands::Collaborators{
            delegate.scheduler(),
            delegate.flags(),
            delegate.engine(),
            engineCommandsOf(delegate),
            AppPaths::applicationSupportFolder(),
            [] { return DeveloperCommands::bundledFixture(); },
            [app] { return app->auth().isAuthorized(); },
            [] { return QProcessEnvironment::systemEnvironment().contains(DeveloperCommands::devLoginSecretVariable()); },
            [app]() -> QCoro::Task<void> {
                // Keep the service alive while its sign-in runs.
                std::shared_ptr<AuthService> auth = app->sharedAuth();
                co_await auth->signIn();
            },
            [desktop] { return desktop->frontmostProcessID(); },
            QCoreApplication::applicationPid(),
            [app]() -> QCoro::Task<bool> {
                const EnginePermissions permissions = co_await app->readPermissions();
                co_return permissions.accessibility;
            },
            activateApplication,
            [self]() -> MeetingCoordinating* { return self ? self->m_meetings : nullptr; },
            BuildSettings::current().build,
            [app](QUrl baseURL, QString text) -> QCoro::Task<TidyResult> {
                // The shared auth pointer lives in the coroutine frame until the tidy finishes.
                std::shared_ptr<AuthService> auth = app->sharedAuth();
                Tidier tidier(baseURL, auth, app->scheduler());
                co_return co_await tidier.tidy(text, CancellationToken());
            }},
        tryIt);

    URLCommandRouter::Targets targets;
    // The Google Calendar sign-in waiting for its redirect, whoever started it.
    targets.googleRedirect = [](const QString& link) { return GoogleCalendarAuth::handleRedirect(link); };
    // Hands-free wake links, once launch made the wake controller (none with the stand-in engine).
    targets.wake = [app](const QString& link) {
        // Wake links are dropped when there is no delegate or no wake controller yet; the two
        // links below are handled the same way.
        if (WakeController* wake = app ? app->wakeController() : nullptr)
            wake->handleWakeURL(link);
    };
    targets.diagnosticInsert = [app](const QUrl& url) {
        if (WakeController* wake = app ? app->wakeController() : nullptr)
            wake->handleDiagnosticInsertURL(url);
    };
    targets.wakeBenchmark = [app](const QUrl& url) {
        if (WakeController* wake = app ? app->wakeController() : nullptr)
            wake->handleWakeBenchmarkURL(url);
    };
    DeveloperCommands* developer = m_developer.get();
    // Try-it and tidy-fixture links go straight to the developer commands.
    targets.tryIt = [developer](const QUrl& url) { developer->startTryItCheck(url); };
    targets.tidyFixture = [developer](const QUrl& baseURL) { developer->startTidyFixtureBenchmark(baseURL); };
    // Meeting diagnostics run only after attachMeetings has set a coordinator.
    targets.meetingDiagnostic = [self](const QUrl& url) {
        if (self && self->m_meetings)
            self->m_developer->runMeetingDiagnostic(url);
    };
    // The browser's return from a writing source's authorisation.
    targets.connectionRefreshers = [app] {
        return app->connectionRefreshers();
    };
    // When no dictation benchmark handler is set, the link is ignored.
    targets.dictationBenchmark = [self](const QUrl& url) {
        if (self && self->m_dictationBenchmark)
            self->m_dictationBenchmark(url);
    };
    // The router uses the app's URL scheme and the same defaults, flags and auth as the commands.
    m_router = std::make_unique<URLCommandRouter>(
        URLCommandRouter::Collaborators{appURLScheme(), delegate.defaults(), delegate.flags(),
                                        [app]() -> AuthService& { return app->auth(); },
                                        [app] { return app->apiBaseURL(); },
                                        activateApplication,
                                        AppPaths::applicationSupportFolder()},
        targets);
}

void StatusMenuController::detectWidgetMenus()
{
    // A tray that exports its menu over D-Bus (a StatusNotifier host) drops widget items;
    // only the X11 system tray shows the real menu. The bus is asked without waiting.
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        return;
    // Without a session bus no menu can be exported, so widgets are allowed at once.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        m_menu->setShowsWidgets(true);
        return;
    }
    // Asks the bus whether any client owns the StatusNotifierWatcher name. The reply arrives
    // through a watcher parented to this object.
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("/org/freedesktop/DBus"),
                                                      QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("NameHasOwner"));
    ask << QStringLiteral("org.kde.StatusNotifierWatcher");
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(ask), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        // The watcher is deleted after this handler returns.
        call->deleteLater();
        const QDBusPendingReply<bool> reply = *call;
        // An error counts as no watcher and turns widgets on. Only a confirmed owner keeps the
        // plain header lines; otherwise the menu is rebuilt so the header becomes the card.
        const bool exported = !reply.isError() && reply.value();
        if (!exported) {
            m_menu->setShowsWidgets(true);
            rebuildMenu();
        }
    });
}

StatusMenuController::~StatusMenuController()
{
    // The windows have no parent. Each QPointer is null if its window was already deleted, and
    // deleting null does nothing.
    delete m_onboardingWindow.data();
    delete m_wordsWindow.data();
    delete m_settingsWindow.data();
}

WordsWindow* StatusMenuController::wordsWindow() const
{
    return m_wordsWindow.data();
}

void StatusMenuController::openWordsWindow()
{
    AuthService& auth = m_delegate.auth();
    // Computed on demand, so each user change reads the account again: guest from the user record,
    // signed-out from the auth service.
    const auto accountState = [&auth] {
        const bool guest = auth.user() && auth.user()->guest.value_or(false);
        // Signed out the window edits the local words (the settings' words pane does the same).
        return std::pair{guest, !auth.isSignedIn()};
    };
    // Made once and kept; later calls only present the existing window.
    if (!m_wordsWindow) {
        const auto [guest, signedOut] = accountState();
        m_wordsWindow = new WordsWindow(m_delegate.api(), VocabularyView::Options{.isGuest = guest, .isSignedOut = signedOut});
        WordsWindow* window = m_wordsWindow;
        // The window is the connection's context object, so the connection ends when the window is
        // deleted.
        connect(&auth, &AuthService::userChanged, window, [window, accountState] {
            const auto [guest, signedOut] = accountState();
            window->view().setAccountState(guest, signedOut, false);
        });
    }
    m_wordsWindow->present();
}

SettingsWindow* StatusMenuController::settingsWindow() const
{
    return m_settingsWindow.data();
}

void StatusMenuController::presentSettings()
{
    // Built on first presentation and reused until discardSettingsWindow drops it.
    if (!m_settingsWindow) {
        AppDelegate* app = &m_delegate;
        QPointer<StatusMenuController> self(this);
        OnboardingModel* model = &m_delegate.settingsModel();
        SettingsNavigation* navigation = &m_delegate.settingsNavigation();
        m_settingsWindow = new SettingsWindow(
            SettingsView::Inputs { *model, *navigation, UILanguageObserver::shared(),
                                   [self] {
                                       // Sign-out from settings goes through the menu commands, as
                                       // the menu item does.
                                       if (self)
                                           self->m_commands->signOut();
                                   } },
            m_delegate.api());
        Pasteboard* pasteboard = &m_pasteboard;
        SettingsPaneSources sources;
        // The hands-free services are assembled each time the source is called, from the
        // scheduler, pasteboard and application catalogue.
        sources.handsFree = [app, pasteboard] {
            HandsFreePane::Services services { .scheduler = app->scheduler(), .pasteboard = pasteboard };
            services.applications = app->applicationCatalog();
            services.openVocalShortcuts = [app] {
                SettingsLauncher* launcher = app->settingsLauncher();
                // Reports false when no settings launcher exists.
                return launcher && openVocalShortcutsSettings(*launcher);
            };
            return services;
        };
        sources.general = [app] { return app->generalPaneDependencies(); };
        // The meetings pane exists with the meeting coordinator.
        if (app->meetingCoordinator())
            sources.meetings = [app] { return app->meetingSettingsDependencies(); };
        // The sources are installed into the view, together with the delegate's settings model and
        // navigation.
        sources.installIn(m_settingsWindow->view(), *model, *navigation);
    }
    m_settingsWindow->present();
}

void StatusMenuController::discardSettingsWindow()
{
    if (!m_settingsWindow)
        return;
    // The window is hidden now and deleted on a later event-loop pass. Nulling the pointer makes
    // the next presentSettings build a new window.
    m_settingsWindow->hide();
    m_settingsWindow->deleteLater();
    m_settingsWindow = nullptr;
}

void StatusMenuController::stopWindowModels()
{
    // Only models that already exist are stopped; none are created here.
    for (OnboardingModel* model : { m_delegate.existingOnboardingModel(), m_delegate.existingSettingsModel() }) {
        if (model)
            model->stop();
    }
}

void StatusMenuController::install()
{
    // Widget detection comes first; its asynchronous reply may rebuild the menu later.
    detectWidgetMenus();
    QPointer<StatusMenuController> self(this);
    // Each delegate callback checks the QPointer, so calls that arrive after the controller is
    // destroyed are dropped.
    m_delegate.setMenuBuilder([self] {
        if (self)
            self->rebuildMenu();
    });
    m_delegate.setStatusRefresher([self](const EngineState& state) {
        if (self)
            self->refreshStatusItem(state);
    });
    // Each link from the delegate reaches the router as a one-element list.
    m_delegate.setURLHandler([self](const QString& url) {
        if (self)
            self->m_router->openLinks({url});
    });
    m_delegate.setTryItCheck([self] {
        if (self)
            self->m_developer->startTryItCheck(QUrl(appURLScheme() + QStringLiteral("://diagnostic/tryit")));
    });
    m_delegate.setOnboardingPresenter([self](const std::optional<QString>& step) {
        if (self)
            self->presentOnboarding(step);
    });
    m_delegate.setSettingsPresenter([self] {
        if (self)
            self->presentSettings();
    });
    // The hands-free pane's live test shows what is dictated into it while it is on screen.
    m_delegate.setHandsFreeTestVisible([self] {
        const SettingsWindow* window = self ? self->m_settingsWindow.data() : nullptr;
        // True only while the settings window is visible, not minimized, and showing the
        // hands-free pane.
        return window && window->isVisible() && !window->isMinimized()
            && window->view().shownPane() == SettingsNavigation::Pane::handsFree;
    });
    // The onboarding window shows every step, the microphone check included.
    m_delegate.setOnboardingShowsSteps(true);
    m_delegate.setWordsOpener([self] {
        if (self)
            self->openWordsWindow();
    });
    // A tidy hot key runs the menu's command, sign-in check included.
    m_delegate.setTidyCommand([self] {
        if (self)
            self->m_commands->tidyClipboard();
    });
    // The copy-latest shortcut copies as the menu's item does.
    m_delegate.setCopyLatestCommand([self] {
        if (self)
            self->m_commands->copyLatestTranscript();
    });
    // The meeting coordinator made at launch lights up the meeting items and hooks.
    m_delegate.setMeetingsAttacher([self](MeetingCoordinating& meetings) {
        if (self)
            self->attachMeetings(meetings);
    });
    m_delegate.setTidyKeyDisplay([self](const QKeySequence& shortcut) {
        if (self)
            self->m_menu->setTidyShortcut(shortcut);
    });
    // A change of account reshapes the menu.
    connect(&m_delegate.auth(), &AuthService::authorizationChanged, this, [this] {
        // Both depend on the account: rows such as sign-out, and the header's account line.
        rebuildMenu();
        refreshStatusItem(m_delegate.engine().state());
    });
}

void StatusMenuController::attachMeetings(MeetingCoordinating& meetings)
{
    // Set first, because the hooks, menuInputs and statusInputs all read m_meetings.
    m_meetings = &meetings;
    AppDelegate* app = &m_delegate;
    QPointer<StatusMenuController> self(this);
    MeetingWiring::Hooks hooks;
    hooks.startEngine = [app] { app->startEngine(); };
    hooks.enginePermissionsGranted = enginePermissionsReader(app);
    hooks.refreshMeetingItem = [self] {
        if (self)
            self->refreshMeetingItem();
    };
    hooks.refreshStatusItem = [app] { app->refreshStatusItem(app->engine().state()); };
    hooks.updateRuntimeActivity = [app] { app->refreshRuntimeActivity(); };
    // A meeting recording takes the audio: the onboarding window (with its microphone
    // check) closes.
    hooks.closeOnboardingWindow = [self] {
        if (self && self->m_onboardingWindow)
            self->m_onboardingWindow->close();
    };
    hooks.requestNotificationPermission = [app] { app->prepareMeetingNotifications(); };
    // The result card's settings button: the meetings pane.
    hooks.showMeetingSettings = [app] { app->showSettings(SettingsNavigation::Pane::meetings); };
    hooks.closeSettingsWindow = [self] {
        if (self && self->m_settingsWindow)
            self->m_settingsWindow->close();
    };
    hooks.stopWindowModels = [self] {
        if (self)
            self->stopWindowModels();
    };
    hooks.postMeetingReadyNotification
        = [app](const QString& transcriptPath) { app->updateReminder().postMeetingReadyNotification(transcriptPath); };
    // Watch recordings are matched after a Google sync only once the settings were opened.
    hooks.settingsModelExists = [app] { return app->existingSettingsModel() != nullptr; };
    hooks.startWatchRecordingSync = [app] { app->watchRecordingCalendarSync().start(); };
    m_delegate.setMeetings(&meetings);
    m_meetingWiring = std::make_unique<MeetingWiring>(
        MeetingWiring::Collaborators{
            m_delegate.scheduler(), m_delegate.engine(), m_delegate.flags(),
            [app](const HUDState& state) { app->hud().show(state); },
            [app]() -> std::optional<QString> {
                // With no user, there is no email.
                const auto& user = app->auth().user();
                return user ? std::optional<QString>(user->email) : std::nullopt;
            },
            [app] { return app->auth().isAuthorized(); }},
        hooks);
    // After the wiring is installed, the meeting item's title and the menu are refreshed so the
    // meeting rows reflect the coordinator.
    m_meetingWiring->install(meetings);
    refreshMeetingItem();
    rebuildMenu();
}

bool StatusMenuController::localDictationOn() const
{
    return StoredEngineSettings::localDictationEnabled(m_delegate.defaults());
}

StatusMenuComposition::MenuInputs StatusMenuController::menuInputs() const
{
    AuthService& auth = m_delegate.auth();
    StatusMenuComposition::MenuInputs in;
    in.signedIn = auth.isSignedIn();
    in.authorized = auth.isAuthorized();
    in.guest = auth.user() && auth.user()->guest.value_or(false);
    in.localDictationOn = localDictationOn();
    // The coordinator is preferred. Without one, the meeting service, if any, supplies readiness
    // and phase; otherwise the defaults (not ready, idle) stay.
    if (m_meetings) {
        in.modelReady = m_meetings->modelReady();
        in.meetingPhase = m_meetings->phase();
    } else if (const MeetingServiceProviding* service = m_delegate.meetingService()) {
        in.modelReady = service->modelReady();
        in.meetingPhase = service->phase();
    }
    // Reads back the kept meeting item's text, which rebuildMenu sets through refreshMeetingItem
    // just before calling this.
    in.meetingTitle = m_menu->meetingItem()->text();
    in.appName = appDisplayName();
    in.updaterExists = m_delegate.updater() != nullptr;
    in.recentlyUpdatedVersion = m_delegate.recentlyUpdatedVersion();
    in.availableVersion = m_delegate.updateReminder().availableVersion();
    in.stagedAutoInstallVersion = m_delegate.updateReminder().stagedAutoInstallVersion();
    // The wake row appears only when a wake controller exists and wants the item shown.
    if (const WakeController* wake = m_delegate.wakeController(); wake && wake->showsWakeItem()) {
        in.wakeTitle = wake->menuTitle();
        in.wakeEnabled = WakeController::wakeEnabled(m_delegate.defaults());
    }
    return in;
}

StatusMenuComposition::RecentInputs StatusMenuController::recentInputs() const
{
    StatusMenuComposition::RecentInputs in;
    in.transcripts = m_delegate.recentTranscripts().items();
    in.recoveries = engineCommandsOf(m_delegate).pendingRecoveries();
    // When dictation is blocked, the submenu disables retry and discard.
    in.busy = m_delegate.flags().blocksDictation();
    in.now = m_delegate.scheduler().clock().now();
    in.locale = QLocale();
    return in;
}

StatusMenuComposition::StatusInputs StatusMenuController::statusInputs(const EngineState& state) const
{
    AuthService& auth = m_delegate.auth();
    StatusMenuComposition::StatusInputs in;
    in.engine = state;
    in.meetingCaptureActive = m_delegate.flags().meetingCaptureActive;
    in.languageCode = currentUILanguageCode();
    if (m_meetings) {
        in.transcription = m_meetings->transcriptionSummary();
        // The time-left phrase is fetched only with a running transcription, in Korean when the
        // interface language is "ko".
        if (in.transcription)
            in.timeLeftPhrase = m_meetings->timeLeftPhrase(*in.transcription, in.languageCode == QStringLiteral("ko"));
    }
    in.signedIn = auth.isSignedIn();
    in.localDictationOn = localDictationOn();
    if (auth.user())
        in.email = auth.user()->email;
    in.currentHUD = m_delegate.hud().state();
    return in;
}

void StatusMenuController::rebuildMenu()
{
    // Also after a change of the interface language, which the item's text follows.
    refreshMeetingItem();
    // The menu is rebuilt, then set again as the tray item's context menu. With no tray item, only
    // the menu is rebuilt.
    m_menu->rebuild(menuInputs());
    if (QSystemTrayIcon* item = m_delegate.statusItem()) {
        item->setContextMenu(m_menu->menu());
        m_statusItem->attach(*item, m_menu->menu());
    }
}

void StatusMenuController::refreshStatusItem(const EngineState& state)
{
    // Failures show the dictation error message together with its HUD action.
    const auto presenter = [](const EngineError& error) {
        return std::pair{dictationErrorMessage(error), hudAction(error)};
    };
    const StatusMenuComposition::StatusAppearance look =
        StatusMenuComposition::status(statusInputs(state), presenter, appDisplayName());
    // The HUD is given the computed state on every refresh, including the kept-or-hidden state
    // derived from the current one.
    m_delegate.hud().show(look.hud);
    m_menu->applyStatus(look);
    m_statusItem->setSymbol(look.symbol);
    if (QSystemTrayIcon* item = m_delegate.statusItem())
        item->setToolTip(look.toolTip);
}

void StatusMenuController::refreshMeetingItem()
{
    const std::optional<MeetingTranscriptionProgress> progress =
        m_meetings ? m_meetings->transcriptionSummary() : std::nullopt;
    const bool korean = currentUILanguageCode() == QStringLiteral("ko");
    // There is no time-left phrase without progress.
    const QString phrase = progress && m_meetings ? m_meetings->timeLeftPhrase(*progress, korean) : QString();
    m_menu->setMeetingTitle(
        StatusMenuComposition::meetingTitle(m_delegate.flags().meetingCaptureActive, progress, phrase, korean));
}

void StatusMenuController::presentOnboarding(const std::optional<QString>& step)
{
    Q_UNUSED(step);
    // Created once, registered with the delegate, and set to tell the delegate when it closes.
    if (!m_onboardingWindow) {
        auto* window = new OnboardingWindow(m_delegate.onboardingModel(), UILanguageObserver::shared());
        AppDelegate* app = &m_delegate;
        window->setOnClosed([app] { app->onboardingWindowClosed(); });
        m_onboardingWindow = window;
        m_delegate.setOnboardingWindow(window);
    }
    m_onboardingWindow->present();
}
