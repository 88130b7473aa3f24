/*
 * Builds and drives an AppDelegate for tests, wiring each collaborator to a fake or to a closure
 * that appends a named call to a shared log. The constructor scripts a token endpoint that refuses
 * renewal, so a launch starts signed out unless storeSignedInSession replaces that reply first.
 * make() starts the auth harness, creates the recording engine and the anonymous stats, and hands
 * them all to a new delegate. When installHooks is set, it swaps the delegate's menu, status,
 * onboarding, settings, URL and copy hooks for loggers. launch() builds on demand and spins until
 * the launch ends.
 */
#include "Pelmor_Voice/App/AppHarness.h"

#include "Pelmor_Voice/AuthService.h"
#include "Pelmor_Voice/HUD.h"
#include "Pelmor_Voice/HUDPanel.h"

#include <QJsonDocument>
#include <QSystemTrayIcon>

AppHarness::AppHarness()
{
    baseURL = auth.baseURL();
    // Each observer prefixes its call with its source, so instance and login-item calls stay apart
    // in the one log.
    instance->observer = [log = log](const QString& call) { log->add(QStringLiteral("instance.") + call); };
    loginItem->observer = [log = log](const QString& call) { log->add(QStringLiteral("loginItem.") + call); };
    // Nobody signed in unless a test stores a session; the backend renews nothing.
    auth.server.respond("POST", QStringLiteral("/v1/api/auth/token"),
                        ScriptedResponse::json(400, QJsonObject { { "error", QJsonObject { { "code", "invalid_grant" } } } }));
}

// The delegate goes first because it holds a raw pointer to stats; stats goes next because its
// send closure forwards to statsSender.
AppHarness::~AppHarness()
{
    delegate.reset();
    stats.reset();
    statsSender.reset();
}

// Stores a session for u1 and adds the consent marker only when consentGiven. It then rescripts
// the token endpoint to succeed, replacing the constructor's invalid_grant reply. The consent
// endpoint answers version V1, with required taken from the second argument.
void AppHarness::storeSignedInSession(bool consentGiven, bool consentRequiredOnServer)
{
    auth.storeSession(QStringLiteral("u1"), QStringLiteral("r1"),
                      consentGiven ? std::optional<QString>(QStringLiteral("u1|V1")) : std::nullopt);
    const QJsonObject consent { { "version", "V1" }, { "required", consentRequiredOnServer } };
    auth.server.respond("POST", QStringLiteral("/v1/api/auth/token"),
                        ScriptedResponse::json(200, AuthServiceHarness::tokenReply(
                                                        "a1", "r2", AuthServiceHarness::userJson("u1"), consent)));
    auth.server.respond("GET", QStringLiteral("/v1/api/consent"), ScriptedResponse::json(200, consent));
}

AppDelegate& AppHarness::make(QStringList arguments)
{
    auth.start();
    auto recording = std::make_unique<RecordingEngine>(log);
    // The raw pointer is taken before ownership moves into the collaborators, so tests can still
    // reach the engine's hooks while the delegate owns it.
    engine = recording.get();
    AuthService* service = &auth.service();
    statsSender = std::make_unique<AnonymousStatsSender>();
    stats = std::make_unique<AnonymousStats>(AnonymousStats::collaboratorsOver(
        *auth.defaults, [this] { return baseURL; }, auth.scheduler.clock(),
        [this](const QNetworkRequest& request, const QByteArray& body) {
            log->add(QStringLiteral("stats.sent"));
            statsSender->send(request, body);
        }));
    AppDelegate::Collaborators collaborators {
        .scheduler = auth.scheduler,
        .defaults = *auth.defaults,
        .arguments = std::move(arguments),
        .engine = std::move(recording),
        .makeAuth = [this, service] {
            // Logged on each call, so tests can see when and how often the delegate asks for its
            // auth service.
            log->add(QStringLiteral("auth.made"));
            // The harness owns the service.
            return std::shared_ptr<AuthService>(service, [](AuthService*) {});
        },
        .permissions = permissions,
        .fonts = std::make_shared<RecordingFonts>(log),
        .singleInstance = instance,
        .loginItem = loginItem,
        .recentTranscriptsPath = folder.filePath(QStringLiteral("recent-transcripts.json")),
        .loginItemEligible = [this] { return loginItemEligible; },
        .apiBaseURL = [this] { return baseURL; },
        .makeStatusItem =
            [this] {
                log->add(QStringLiteral("statusItem.made"));
                return std::make_unique<QSystemTrayIcon>();
            },
        .exitApplication = [this](int status) {
            log->add(QStringLiteral("exit"));
            exits.append(status);
        },
        .tidyHotKeys = realHotKeys ? realHotKeys : std::shared_ptr<GlobalHotKeys>(hotKeys),
        .pasteboard = pasteboard,
        .frontmostApplication = [this] { return frontmost; },
        .readSelection = [this](std::optional<RunningApplication> target,
                                Pasteboard&) -> QCoro::Task<std::optional<QString>> {
            // Logs the target's name, or nothing after the colon when there is no target or it has
            // no name, then hands back whatever selection the test set.
            log->add(QStringLiteral("selection.read:") + (target ? target->name.value_or(QString()) : QString()));
            co_return selection;
        },
        .keyboardLayout = keyboardLayout,
        .shortcutTap = std::make_unique<FakeInputEventTap>(shortcutTap),
        .settingsLauncher = settingsLauncher,
        .otherURLSchemes = otherURLSchemes,
        .stats = stats.get(),
        .updater = updater,
        .startDetached = [this](const QString& program) {
            log->add(QStringLiteral("startDetached"));
            detached.append(program);
            return true;
        },
        .makeWakeController = makeWakeController,
        .notifier = notifier,
        .idleTime = idleTime,
        .openURL = [this](const QUrl& url) {
            log->add(QStringLiteral("openURL"));
            openedURLs.append(url);
            return true;
        },
        .runtimeActivityPath = folder.filePath(QStringLiteral("support/runtime-activity.json")),
        .releaseNotesSite = releaseNotesSite,
        .makeMeetingService = makeMeetingService,
        .makeMeetingCalendar = makeMeetingCalendar,
        .makeGoogleCalendar = makeGoogleCalendar,
    };
    delegate = std::make_unique<AppDelegate>(std::move(collaborators));
    // With installHooks off, the delegate keeps its own builders and presenters, so real windows
    // and menus are made.
    if (installHooks) {
        delegate->setMenuBuilder([this] { log->add(QStringLiteral("menu.build")); });
        delegate->setStatusRefresher([this](const EngineState& state) {
            // Appends +panel when the HUD has a panel at refresh time, so one log entry shows both
            // the state and whether the panel was up.
            log->add(QStringLiteral("status.") + state.name()
                     + (delegate->hud().panel() ? QStringLiteral("+panel") : QString()));
            refreshedStates.append(state);
        });
        delegate->setOnboardingPresenter([this](const std::optional<QString>& step) {
            log->add(QStringLiteral("onboarding.") + step.value_or(QStringLiteral("none")));
            onboardingShown.append(step);
        });
        delegate->setSettingsPresenter([this] {
            log->add(QStringLiteral("settings"));
            ++settingsShown;
        });
        delegate->setURLHandler([this](const QString& url) {
            log->add(QStringLiteral("url"));
            urls.append(url);
        });
        delegate->setCopyLatestCommand([this] { log->add(QStringLiteral("copyLatest")); });
    }
    return *delegate;
}

bool AppHarness::launch()
{
    // Builds with no arguments only when no delegate exists, so a test that called make() with its
    // own arguments keeps that delegate.
    if (!delegate)
        make();
    delegate->launch();
    // The wait ends on either a finished launch or a handover; false means neither happened before
    // spinUntil gave up.
    return spinUntil([this] { return delegate->launchFinished() || delegate->handedOver(); });
}
