/*
 * Builds an AuthService over fakes the harness owns: a virtual-time scheduler, a settings file in
 * a temporary folder, an in-memory secret store, scripted web sign-in sessions and a browser
 * opener that records each URL. start constructs the service from the current field values, so
 * tests change configuredBaseURL or browserOpens before calling it. spinUntil and advance then
 * drive the Qt event loop and the scheduler's posted work together. The static helpers build
 * backend replies and seed stored sessions.
 */
#include "AuthServiceHarness.h"

#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <algorithm>

// The temporary folder is declared before defaults, so it already exists when this initializer
// runs.
AuthServiceHarness::AuthServiceHarness()
    : defaults(std::make_unique<Defaults>(folder.filePath(QStringLiteral("settings.json"))))
{
    // Defaults to the loopback server's "/v1" URL; tests may replace or reset it before start.
    configuredBaseURL = baseURL();
}

AuthServiceHarness::~AuthServiceHarness()
{
    // The service refers to the scheduler, settings and secret store, so it goes before they do.
    m_service.reset();
}

AuthService& AuthServiceHarness::start(bool waitForRestore)
{
    m_service = std::make_unique<AuthService>(AuthService::Collaborators{
        .scheduler = scheduler,
        .defaults = *defaults,
        .secrets = secrets,
        .makeWebSession = webSessions.factory(),
        .openBrowser =
            [this](const QUrl& url) {
                openedInBrowser.append(url);
                // browserOpens is read at each call, so a test can change it after start.
                return browserOpens;
            },
        .configuredBaseURL = configuredBaseURL,
        .urlScheme = QStringLiteral("pelmorvoice"),
    });
    // The restore runs as a scheduled task. Waiting for it lets a test inspect the restored state
    // as soon as start returns.
    if (waitForRestore) {
        auto restore = run<void>([this](CancellationToken) { return m_service->restored(); });
        finishes(restore);
    }
    return *m_service;
}

bool AuthServiceHarness::spinUntil(const std::function<bool()>& done, int timeoutMs)
{
    return TestEnvironment::waitUntil(
        [&] {
            scheduler.runPending();
            return done();
        },
        timeoutMs);
}

void AuthServiceHarness::advance(double seconds)
{
    // Steps of 0.1 s let a request started by a timer be answered before the next one fires.
    // The scheduler counts whole nanoseconds, so the last step may fall short by less than one.
    constexpr double step = 0.1;
    const double target = scheduler.now() + seconds;
    // For example, advance(0.25) takes steps of 0.1, 0.1 and 0.05. The 1e-6 tolerance stops the
    // loop despite the nanosecond rounding.
    while (target - scheduler.now() > 1e-6) {
        scheduler.advance(std::min(step, target - scheduler.now()));
        // Socket replies need the Qt loop, and the work they post needs runPending, so each step
        // does both.
        QCoreApplication::processEvents();
        scheduler.runPending();
    }
}

QJsonObject AuthServiceHarness::tokenReply(const QString& access, const QString& refresh,
                                           std::optional<QJsonObject> user, std::optional<QJsonObject> consent)
{
    // expires_in is always 3600; tests that need another lifetime edit the returned object.
    QJsonObject reply{{"access_token", access}, {"refresh_token", refresh}, {"expires_in", 3600}};
    if (user)
        reply.insert("user", *user);
    if (consent)
        reply.insert("consent", *consent);
    return reply;
}

QJsonObject AuthServiceHarness::userJson(const QString& id, const QString& email)
{
    return QJsonObject{{"id", id}, {"email", email}};
}

void AuthServiceHarness::storeSession(const QString& userID, const QString& refreshToken,
                                      const std::optional<QString>& acceptedConsent)
{
    // Written as compact JSON with the default email, so the profile decodes on restore.
    defaults->setData("profile", QJsonDocument(userJson(userID)).toJson(QJsonDocument::Compact));
    // Goes straight into the fake's map, not through the service.
    secrets.secrets.insert("refresh_token", refreshToken);
    if (acceptedConsent)
        defaults->setString("acceptedConsent", *acceptedConsent);
}

void AuthServiceHarness::signInWith(const QJsonObject& reply)
{
    m_service->applyTokenReply(reply);
    // Runs the posted store writes so the settings and secret store show the reply at once.
    scheduler.runPending();
}
