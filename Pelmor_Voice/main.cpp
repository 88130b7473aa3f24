// The program: a tray application that runs once per user session.
#include "DictationEngine/DictationEngine.h"
#include "LocalMeetingEngine/LocalMeetingService.h"
#include "LocalMeetingEngine/ScreenMeetingCapture.h"
#include "LocalMeetingEngine/UnavailableMeetingCapture.h"
#include "LocalMeetingEngine/MeetingFolders.h"
#include "LocalMeetingEngine/WhisperPartialRecognizer.h"
#include "Pelmor_Voice/GoogleMeetingCalendar.h"
#include "Pelmor_Voice/MeetingCalendar.h"
#include "Pelmor_Voice/MeetingDetectionReader.h"
#include "Pelmor_Voice/MeetingDetector.h"
#include "Pelmor_Voice/AnonymousHealthMonitor.h"
#include "Pelmor_Voice/AnonymousStats.h"
#include "Pelmor_Voice/AppDelegate.h"
#include "Pelmor_Voice/AppIdentity.h"
#include "Pelmor_Voice/AuthService.h"
#include "Pelmor_Voice/BackendURLOverride.h"
#include "Pelmor_Voice/CrashReportCollector.h"
#include "Pelmor_Voice/CrashReportFolder.h"
#include "Pelmor_Voice/DictationEngineCommands.h"
#include "Pelmor_Voice/DictationBenchmark.h"
#include "Pelmor_Voice/DictationEngineFactory.h"
#include "Pelmor_Voice/MockDictationEngine.h"
#include "Pelmor_Voice/NoTrayNotice.h"
#include "Pelmor_Voice/PermissionCoach.h"
#include "Pelmor_Voice/RealEngineServices.h"
#include "Pelmor_Voice/RecentTranscripts.h"
#include "Pelmor_Voice/SelectedTextReader.h"
#include "Pelmor_Voice/SoftwareUpdaterFactory.h"
#include "Pelmor_Voice/StatusMenuController.h"
#include "Pelmor_Voice/VocabDryRun.h"
#include "Pelmor_Voice/WakeController.h"
#include "Platform/AppPaths.h"
#include "Platform/BuildSettings.h"
#include "Platform/Defaults.h"
#include "Platform/Log.h"
#include "Platform/QtScheduler.h"
#include "Platform/SharedInputEventTap.h"
#include "Platform/StallReporter.h"
#include "Platform/StderrLogSink.h"
#include "Platform/SystemClock.h"
#include "Platform/linux/AtspiAccessibilityReader.h"
#include "Platform/linux/BootTimeClock.h"
#include "Platform/linux/CrashHandler.h"
#include "Platform/linux/DBusSingleInstance.h"
#include "Platform/linux/DetachedSettingsLauncher.h"
#include "Platform/linux/EdsCalendarStore.h"
#include "Platform/linux/FreedesktopFileManager.h"
#include "Platform/linux/FreedesktopUserNotifier.h"
#include "Platform/linux/GioApplicationCatalog.h"
#include "Platform/linux/GioApplicationLauncher.h"
#include "Platform/linux/GlibStallProbe.h"
#include "Platform/linux/JournalLogSink.h"
#include "Platform/linux/KeychainSecretStore.h"
#include "Platform/linux/LinuxFontRegistry.h"
#include "Platform/linux/LinuxPermissionProbe.h"
#include "Platform/linux/LogindSessionEvents.h"
#include "Platform/linux/PortalDesktopAppearance.h"
#include "Platform/linux/X11PanelWindowSystem.h"
#include "Platform/linux/PortalSleepInhibitor.h"
#include "Platform/linux/PulseSystemAudioCapture.h"
#include "Platform/linux/SystemBrowserAuthSession.h"
#include "Platform/linux/TerminationSignalWatcher.h"
#include "Platform/linux/UserInstallation.h"
#include "Platform/linux/X11GlobalHotKeys.h"
#include "Platform/linux/X11InputEventTap.h"
#include "Platform/linux/X11KeyCodes.h"
#include "Platform/linux/X11Pasteboard.h"
#include "Platform/linux/X11SyntheticKeyboard.h"
#include "Platform/linux/X11TrayBackdrop.h"
#include "Platform/linux/X11Workspace.h"
#include "Platform/linux/XdgLauncherStore.h"
#include "Platform/linux/XkbKeyboardLayout.h"
#include "Platform/linux/XdgAutostartLoginItem.h"
#include "Platform/linux/XssUserIdleTime.h"
#include "Platform/linux/ProcAppIdentityResolver.h"
#include "Platform/linux/PulseProcessAudioActivity.h"
#include "Platform/linux/PulseSoundPlayer.h"
#include "Platform/linux/X11WindowList.h"
#include "Platform/linux/AtspiAccessibleWindowTree.h"
#include "Platform/linux/XdgInstalledWebApps.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <memory>

namespace {

void installLogSinks(const QStringList& arguments)
{
    Log::setProcessIdentifier(BuildSettings::current().identifier);
    Log::addSink(std::make_shared<JournalLogSink>());
    if (qEnvironmentVariable("PELMOR_VOICE_LOG_STDERR") == QLatin1String("1")
        || arguments.contains(QStringLiteral("--verbose")))
        Log::addSink(std::make_shared<StderrLogSink>());
}

// The saved-dictation operations of whichever engine runs, when it has them all.
template<typename Engine>
std::unique_ptr<DictationEngineCommands> commandsFor(DictationEngineProtocol& engine, bool realEngine)
{
    if constexpr (requires(Engine& e) {
                      e.pendingRecoveries();
                      e.retryRecovery(QString());
                      e.clearRecoveries();
                      e.pasteLastResult();
                  }) {
        if (auto* concrete = dynamic_cast<Engine*>(&engine))
            return std::make_unique<DictationEngineCommandsFor<Engine>>(*concrete, realEngine);
    }
    return nullptr;
}

// Whether a PulseAudio or PipeWire sound server can be reached: its socket is there, or
// an address is given. Looked at without connecting, so the main thread never waits.
bool soundServerReachable()
{
    if (qEnvironmentVariableIsSet("PULSE_SERVER"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/pulse/native"));
}

// Seconds to wait for a tray before saying there is none: 10, or a shorter wait a test sets
// in PELMOR_VOICE_TRAY_RECHECK_SECONDS (0.1 to 10).
double trayRecheckSeconds()
{
    bool ok = false;
    const double seconds = qEnvironmentVariable("PELMOR_VOICE_TRAY_RECHECK_SECONDS").toDouble(&ok);
    return ok && seconds >= 0.1 && seconds <= 10 ? seconds : 10.0;
}

// A crash from here on leaves a record that the next launch turns into a report.
void installCrashHandler(const char* programPath)
{
    const BuildSettings& build = BuildSettings::current();
    CrashHandler::install({
        .folder = CrashReportFolder::path(),
        .name = AppIdentity::displayName(build, QString(), QFileInfo(QString::fromLocal8Bit(programPath)).fileName()),
        .identifier = build.identifier,
        .version = build.shortVersion,
        .build = build.build,
    });
}

// What the autostart entry starts: the per-user launcher (~/.local/bin/pelmor-voice) when this
// copy runs from the per-user layout, so the entry outlives the version it was written by.
QString launcherPath()
{
    const QString executable = QCoreApplication::applicationFilePath();
    if (!UserInstallation::containing(executable, UserInstallation::defaultRoot(QDir::homePath())))
        return executable;
    const QString launcher = QDir::homePath() + QStringLiteral("/.local/bin/pelmor-voice");
    return QFileInfo(launcher).canonicalFilePath().isEmpty() ? executable : launcher;
}

} // namespace

int main(int argc, char** argv)
{
    installCrashHandler(argv[0]);

    // The vocabulary dry run reads files and quits: it needs no display and no running copy.
    QStringList launchArguments;
    for (int i = 0; i < argc; ++i)
        launchArguments.append(QString::fromLocal8Bit(argv[i]));
    if (const std::optional<QString> output = VocabDryRun::requestedOutput(launchArguments, QDir::tempPath()))
        return VocabDryRun::run(QDir::homePath(), *output, stdout, stderr);

    QApplication application(argc, argv);
    // A tray application: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    const BuildSettings& build = BuildSettings::current();
    QApplication::setApplicationName(build.displayName);
    QApplication::setApplicationVersion(build.shortVersion);
    QGuiApplication::setDesktopFileName(build.identifier);

    const QStringList arguments = QApplication::arguments();
    installLogSinks(arguments);

    QtScheduler& scheduler = QtScheduler::main();
    const Clock& clock = SystemClock::shared();
    // Watches the main thread from the start, so a wait anywhere in the program shows in the log.
    GlibStallProbe stallProbe;
    StallReporter stallReporter(scheduler, stallProbe, Logger(QStringLiteral("app")));
    stallReporter.start();
    Defaults& defaults = Defaults::standard();
    const std::optional<QUrl> baseURL = BackendURLOverride::effectiveBaseURL();

    auto permissions = std::make_shared<LinuxPermissionProbe>();
    // One watcher of sleep, wake and unlock for the whole program (the engine and meeting
    // capture).
    auto sessionEvents = std::make_shared<LogindSessionEvents>();
    // One X connection, clipboard owner, synthetic keyboard and AT-SPI reader for the
    // engine and the clipboard tidy alike: two clipboard owners would each take the
    // other's writes for outside changes.
    auto pasteboard = std::make_shared<X11Pasteboard>();
    auto workspace = std::make_shared<X11Workspace>();
    auto accessibility = std::make_shared<AtspiAccessibilityReader>(scheduler);
    auto keyboard = std::make_shared<X11SyntheticKeyboard>(scheduler);
    // One input tap for the engine's triggers and the copy-latest shortcut: the session's
    // keys are read once, and each of our synthetic keys is recognised once.
    auto inputTap = std::make_shared<SharedInputEventTap>(
        [&clock]() -> std::unique_ptr<InputEventTap> { return std::make_unique<X11InputEventTap>(clock); });
    std::unique_ptr<DictationEngineProtocol> engine = makeDictationEngine(arguments, scheduler, [&] {
        return std::unique_ptr<DictationEngineProtocol>(RealEngineServices::makeEngine(
            scheduler, clock, permissions, sessionEvents,
            RealEngineServices::SharedDesktop {
                .workspace = workspace, .pasteboard = pasteboard, .keyboard = keyboard, .accessibility = accessibility,
                .inputTap = inputTap }));
    });
    const bool realEngine = !DictationEngineFactory::usesMockEngine(arguments);
    std::unique_ptr<DictationEngineCommands> engineCommands = realEngine
        ? commandsFor<DictationEngine>(*engine, true)
        : commandsFor<MockDictationEngine>(*engine, false);

    KeychainSecretStore secrets(AuthService::keychainServiceName(), scheduler);

    // The clipboard tidy and its hot keys: a hot-key layer of their own, and the selection
    // of the application in front read over AT-SPI, the primary selection or a copy.
    auto selectedTextReader
        = std::make_shared<SelectedTextReader>(scheduler, *permissions, *accessibility, *keyboard, *workspace);
    // Opens hands-free commands' applications and links.
    auto launcher = std::make_shared<GioApplicationLauncher>(scheduler);
    // Hears the end phrase of developer wake targets with the small Whisper model of the
    // model folder; without one it is unavailable and those turns end by silence.
    WhisperPartialRecognizer wakeRecognizer(MeetingFolders::defaultModelsRoot(), scheduler,
                                            WhisperPartialRecognizer::Options {
                                                .threadsPerDecode = std::clamp(QThread::idealThreadCount() / 2, 1, 4) });
    AppDelegate::Collaborators collaborators {
        .scheduler = scheduler,
        .defaults = defaults,
        .arguments = arguments,
        .engine = std::move(engine),
        .makeAuth =
            [&] {
                return std::make_shared<AuthService>(AuthService::Collaborators {
                    .scheduler = scheduler,
                    .defaults = defaults,
                    .secrets = secrets,
                    .makeWebSession = SystemBrowserAuthSession::make,
                    .openBrowser = SystemBrowserAuthSession::openInBrowser,
                    .configuredBaseURL = baseURL,
                });
            },
        .permissions = permissions,
        .fonts = std::make_shared<LinuxFontRegistry>(),
        .singleInstance = std::make_shared<DBusSingleInstance>(DBusSingleInstance::busNameFor(build.identifier)),
        .loginItem = std::make_shared<XdgAutostartLoginItem>(build.identifier, appDisplayName(), launcherPath()),
        .recentTranscriptsPath = RecentTranscripts::fileURL(),
        .apiBaseURL = [baseURL] { return baseURL; },
        .tidyHotKeys = std::make_shared<X11GlobalHotKeys>(clock),
        .pasteboard = pasteboard,
        .frontmostApplication = [workspace] { return workspace->frontmostApplication(); },
        // The reader's collaborators live as long as the reader.
        .readSelection =
            [selectedTextReader, accessibility, keyboard, workspace](std::optional<RunningApplication> target,
                                                                     Pasteboard& board) {
                return selectedTextReader->read(std::move(target), board);
            },
        .keyboardLayout = std::make_shared<XkbKeyboardLayout>(),
        .shortcutTap = inputTap->makeTap(),
        // Key events of our own windows come from the X server with its key code and state.
        .readKeyEvent = [](const QKeyEvent& event) { return X11KeyCodes::keyDownOf(event.nativeScanCode(),
                                                                                    event.nativeModifiers()); },
        .settingsLauncher = std::make_shared<DetachedSettingsLauncher>(),
        .permissionCoach = &PermissionCoach::shared(),
        // Installs in place only from the user's own per-user layout.
        .updater = SoftwareUpdaterFactory::make(build, scheduler, defaults, QCoreApplication::applicationFilePath(),
                                                QDir::homePath(), AppPaths::cacheFolder()),
        .makeWakeController =
            [&scheduler, &defaults, workspace, accessibility, keyboard, launcher, permissions, sessionEvents,
             &wakeRecognizer](DictationEngineProtocol& engine) {
                return WakeController::make(engine, [&](HandsFreeEngine& handsFree) {
                    return WakeController::Collaborators {
                        .scheduler = scheduler,
                        .engine = handsFree,
                        .workspace = *workspace,
                        .launcher = *launcher,
                        .accessibility = *accessibility,
                        .keyboard = *keyboard,
                        .defaults = defaults,
                        .targetsPath = AppPaths::applicationSupportFolder() + QLatin1Char('/') + WakeTargetConfig::fileName(),
                        .ownProcessID = QCoreApplication::applicationPid(),
                        .ownIdentifier = BuildSettings::current().identifier,
                        .recognizer = &wakeRecognizer,
                        .permissionsGranted =
                            [permissions] { return permissions->microphoneAuthorized() && permissions->accessibilityTrusted(); },
                        .sessionLocked = [sessionEvents] { return sessionEvents->isLocked(); },
                    };
                });
            },
        .notifier = std::make_shared<FreedesktopUserNotifier>(
            FreedesktopUserNotifier::Sender{ .applicationName = appDisplayName(), .desktopEntry = build.identifier }),
        .idleTime = std::make_shared<XssUserIdleTime>(),
        // Desktop launchers of hands-free commands and of starting dictation.
        .launchers = std::make_shared<XdgLauncherStore>(build.identifier, launcherPath(),
                                                        std::make_shared<FreedesktopFileManager>()),
        .applicationCatalog = std::make_shared<GioApplicationCatalog>(),
        .makeMeetingService =
            [&scheduler, &clock, sessionEvents]() -> std::unique_ptr<MeetingServiceProviding> {
                LocalMeetingService::Environment environment { .scheduler = scheduler };
                environment.sessionEvents = sessionEvents;
                environment.captureFactory = [&scheduler, &clock]() -> std::unique_ptr<MeetingCapturing> {
                    if (!soundServerReachable())
                        return std::make_unique<UnavailableMeetingCapture>();
                    return std::make_unique<ScreenMeetingCapture>(std::make_unique<PulseSystemAudioCapture>(), scheduler,
                                                                  clock);
                };
                environment.beginTranscriptionActivity = LocalMeetingService::transcriptionActivity(
                    std::make_shared<PortalSleepInhibitor>(appDisplayName()));
                return std::make_unique<LocalMeetingService>(environment);
            },
        .makeMeetingDetector =
            [&scheduler]() -> std::unique_ptr<MeetingDetecting> {
                auto reader = std::make_shared<MeetingDetectionReader>(
                    std::make_shared<PulseProcessAudioActivity>(), std::make_shared<ProcAppIdentityResolver>(),
                    std::make_shared<X11WindowList>(), qint64(QCoreApplication::applicationPid()),
                    std::make_shared<AtspiAccessibleWindowTree>(), std::make_shared<XdgInstalledWebApps>());
                return std::make_unique<MeetingDetector>(scheduler, std::move(reader));
            },
        .panelWindowSystem = std::make_shared<X11PanelWindowSystem>(),
        .makeMeetingCalendar =
            [&scheduler]() -> std::unique_ptr<MeetingCalendarProviding> {
                return std::make_unique<MeetingCalendar>(std::make_shared<EdsCalendarStore>(), scheduler);
            },
        // Google Calendar: its authorization beside the account's in the keyring, the sign-in
        // time-out counted through a suspend, a pass right after waking.
        .makeGoogleCalendar =
            [&scheduler, &defaults, &secrets, sessionEvents]() -> std::unique_ptr<GoogleMeetingCalendarProviding> {
                return GoogleMeetingCalendar::forApplication(scheduler, BootTimeClock::shared(), defaults, secrets,
                                                             sessionEvents.get(), SystemBrowserAuthSession::openInBrowser,
                                                             BuildSettings::current().gidClientID);
            },
        // The meeting card's alert for a recording that lost a source, and the transcripts
        // shown in the desktop's file manager.
        .meetingSounds = std::make_shared<PulseSoundPlayer>(),
        .fileManager = std::make_shared<FreedesktopFileManager>(),
    };
    // The last run's crash records become reports off the main thread; the health monitor's
    // crash scan waits for them.
    const QFuture<void> crashReportsCollected = QtConcurrent::run([] {
        CrashReportCollector::collect(CrashReportFolder::path(), QDateTime::currentDateTimeUtc());
    });
    AnonymousHealthMonitor healthMonitor(
        AnonymousHealthMonitor::standardSettings(),
        AnonymousHealthMonitor::Collaborators {
            .statisticsEnabled = [&defaults] { return AnonymousStats::enabledSetting(defaults); },
            .recordError = [](const QString& code, bool localMode) { AnonymousStats::shared().recordError(code, localMode); },
            .clock = clock,
            .sessionEvents = sessionEvents.get(),
            .reportsReady = crashReportsCollected,
        });

    AppDelegate delegate(std::move(collaborators));
    delegate.setEngineCommands(std::move(engineCommands));
    delegate.setHealthMonitorStarter(
        [&healthMonitor](std::function<bool()> localMode) { healthMonitor.start(std::move(localMode)); });

    TerminationSignalWatcher terminationSignals;
    QObject::connect(&terminationSignals, &TerminationSignalWatcher::terminationRequested, &delegate,
                     [&delegate](int) { delegate.requestQuit(); });

    // The status menu, the URL commands and the consent screen wire into `delegate` here,
    // before the launch sequence runs.
    // The tray icon is drawn to stand out from the panel: the tray's own hints, else the
    // desktop's light or dark preference.
    PortalDesktopAppearance appearance;
    StatusMenuController menus(delegate, *pasteboard, *workspace,
                               StatusMenuController::TrayDesktop {
                                   .appearance = &appearance,
                                   .backdrop = std::make_shared<X11TrayBackdrop>(),
                                   .showNoTrayNotice = [] { NoTrayNotice::present(); },
                                   .trayRecheckSeconds = trayRecheckSeconds(),
                               });
    menus.install();
    // The developer's dictation benchmark, reached through a "diagnostic" URL.
    DictationBenchmark benchmark(DictationBenchmark::Collaborators {
        .scheduler = scheduler,
        .engine = delegate.engine(),
        .engineCommands = *delegate.engineCommands(),
        .workspace = *workspace,
        .accessibility = *accessibility,
        .pasteboard = *pasteboard,
        .resultFolder = AppPaths::applicationSupportFolder(),
        .targets = DictationBenchmark::standardTargets(),
        .loadFixture = DictationBenchmark::bundledFixture,
    });
    menus.setDictationBenchmark([&benchmark](const QUrl& url) { benchmark.start(url); });

    delegate.launch();
    const int status = QApplication::exec();
    stallReporter.reportNow();
    Defaults::standard().flush();
    return status;
}
