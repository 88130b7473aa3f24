#pragma once

#include "Pelmor_Voice/AuthError.h"
#include "Pelmor_Voice/AuthService.h"
#include "Platform/Defaults.h"
#include "Platform/TaskHandle.h"
#include "Platform/fake/FakeScheduler.h"
#include "Platform/fake/FakeSecretStore.h"
#include "Platform/fake/FakeWebAuthSession.h"
#include "support/LoopbackServer.h"

#include <QJsonObject>
#include <QList>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

// Everything an account-service test needs: virtual time, the loopback backend under
// "/v1", an in-memory secret store, scripted sign-in windows and a settings file of its own.
class AuthServiceHarness {
public:
    AuthServiceHarness();
    ~AuthServiceHarness();

    // A service over this harness's collaborators (restoring whatever the stores hold).
    // Waits for the restore to finish unless told not to.
    AuthService& start(bool waitForRestore = true);
    AuthService& service() { return *m_service; }

    QUrl baseURL() const { return server.url(QStringLiteral("/v1")); }

    // Runs the Qt event loop (the sockets) and the fake scheduler's posted work until `done`.
    bool spinUntil(const std::function<bool()>& done, int timeoutMs = 5000);
    // Like LoopbackServer::waitForRequests, running the scheduler's posted work as well.
    bool waitForRequests(const QString& path, int count, int timeoutMs = 5000)
    {
        return spinUntil([&] { return server.requests(path).size() >= count; }, timeoutMs);
    }
    // Moves virtual time forward in small steps, serving the sockets between them.
    void advance(double seconds);

    template<typename T>
    TaskHandle<T> run(std::function<QCoro::Task<T>(CancellationToken)> body)
    {
        return TaskHandle<T>::spawn(scheduler, std::move(body));
    }
    // Starts `body` and waits for it to finish; answers whether it did in time.
    template<typename T>
    bool finishes(const TaskHandle<T>& task, int timeoutMs = 5000)
    {
        return spinUntil([&] { return task.isFinished(); }, timeoutMs);
    }

    // A token reply of the backend.
    static QJsonObject tokenReply(const QString& access, const QString& refresh,
                                  std::optional<QJsonObject> user = std::nullopt,
                                  std::optional<QJsonObject> consent = std::nullopt);
    static QJsonObject userJson(const QString& id, const QString& email = QStringLiteral("ada@example.com"));

    // Puts a signed-in session in the stores, as an earlier run would have left it.
    void storeSession(const QString& userID, const QString& refreshToken,
                      const std::optional<QString>& acceptedConsent = std::nullopt);
    // Signs in directly with a token reply (as a finished sign-in would).
    void signInWith(const QJsonObject& reply);

    // The error a finished task failed with, or none.
    template<typename T>
    static std::optional<AuthError> authError(const TaskHandle<T>& task)
    {
        try {
            task.finishedValue();
        } catch (const AuthError& error) {
            return error;
        } catch (...) {
        }
        return std::nullopt;
    }

    QTemporaryDir folder;
    LoopbackServer server;
    FakeScheduler scheduler;
    std::unique_ptr<Defaults> defaults;
    FakeSecretStore secrets{scheduler};
    FakeWebAuthSessions webSessions;
    QList<QUrl> openedInBrowser;
    bool browserOpens = true;
    // Changed before start() to build the service differently.
    std::optional<QUrl> configuredBaseURL;

private:
    std::unique_ptr<AuthService> m_service;
};
