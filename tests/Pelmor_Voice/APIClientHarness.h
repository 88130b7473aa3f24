#pragma once

#include "AuthServiceHarness.h"

#include "Pelmor_Voice/APIClient.h"
#include "support/AppBackendRoutes.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

// A backend client over a real account service and the loopback backend: the application's
// routes under "/v1", a token route that hands out "a1", "a2", ... in turn, and the lines
// the client reports to the diagnostic hook.
class APIClientHarness {
public:
    APIClientHarness();
    explicit APIClientHarness(APIClient::Timeouts timeouts);
    ~APIClientHarness();

    // "u1" restored from an earlier run with accepted consent, so authorised at once; the
    // first request fetches "a1". `refreshUser` is the user the token replies carry.
    APIClient& startSignedIn(const QString& refreshUser = QStringLiteral("u1"));
    // No session at all.
    APIClient& startSignedOut();
    // "u1" restored without a consent record: signed in, consent required.
    APIClient& startConsentRequired();

    APIClient& client() { return *m_client; }
    AuthService& auth() { return h.service(); }

    // Starts `call` as a task; the call gets the client.
    template<typename T>
    TaskHandle<T> start(std::function<QCoro::Task<T>(APIClient&)> call)
    {
        return h.run<T>([this, call = std::move(call)](CancellationToken) { return call(*m_client); });
    }
    // Starts `call` and waits for it to finish.
    template<typename T>
    TaskHandle<T> finish(std::function<QCoro::Task<T>(APIClient&)> call, int timeoutMs = 10'000)
    {
        TaskHandle<T> task = start<T>(std::move(call));
        if (!h.finishes(task, timeoutMs))
            ADD_FAILURE() << "the request did not finish in time";
        return task;
    }
    // `sendRequest<Reply>` with the given arguments, waited for.
    template<typename Reply>
    TaskHandle<Reply> request(const QString& method, const QString& path,
                              std::optional<QJsonObject> body = std::nullopt, APIClient::Query query = {})
    {
        return finish<Reply>([method, path, body, query](APIClient& client) {
            return client.sendRequest<Reply>(method, path, body, query);
        });
    }

    // The error a finished task failed with, when it is an `E`.
    template<typename E, typename T>
    static std::optional<E> failure(const TaskHandle<T>& task)
    {
        try {
            task.finishedValue();
        } catch (const E& error) {
            return error;
        } catch (...) {
        }
        return std::nullopt;
    }
    // A short name of what a finished task failed with ("APIError http(500, \"x\")", "none", ...).
    template<typename T>
    static QString failureName(const TaskHandle<T>& task);

    int tokenRefreshes() const { return int(h.server.requests(QStringLiteral("/v1/api/auth/token")).size()); }
    // The bearer token a recorded request carried.
    static QString bearer(const RecordedRequest& request);

    AuthServiceHarness h;
    AppBackendRoutes backend{h.server};
    QStringList diagnostics;

private:
    APIClient& makeClient();

    APIClient::Timeouts m_timeouts;
    std::unique_ptr<APIClient> m_client;
};

QString describeFailure(const std::exception_ptr& failure);

template<typename T>
QString APIClientHarness::failureName(const TaskHandle<T>& task)
{
    try {
        task.finishedValue();
    } catch (...) {
        return describeFailure(std::current_exception());
    }
    return QStringLiteral("none");
}
