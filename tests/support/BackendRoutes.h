#pragma once

#include "support/LoopbackServer.h"
#include "support/ScriptedResponse.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

// Backend routes on a LoopbackServer under a base path. Each route plays a script of
// answers in order (the last one repeats) or chooses its answer per request, and can
// refuse tokens it does not know with 401, like the real backend does with an expired one.
class BackendRoutes {
public:
    // "http://127.0.0.1:PORT/v1": what a client is given as its base URL.
    QUrl baseURL() const;
    // The server path of a route: path("api/usage") is "/v1/api/usage".
    QString path(const QString& relative) const;
    // Requests that reached one concrete path, oldest first.
    QList<RecordedRequest> requests(const QString& relative) const;
    std::optional<RecordedRequest> lastRequest(const QString& relative) const;

    // Only these bearer tokens pass; every other request gets 401 without using up its
    // script. An empty list (the default) lets every token pass.
    void acceptTokens(const QStringList& tokens);

    // A failure answer with the backend's error body {"error": {"code": code}}.
    static ScriptedResponse failure(int status, const QString& code);

protected:
    BackendRoutes(LoopbackServer& server, QString basePath);

    // Replaces the script of one route; no answers at all make it answer 500.
    void install(const QString& method, const QString& relative, const QList<ScriptedResponse>& answers);
    void install(const QString& method, const QString& relative,
                 std::function<ScriptedResponse(const RecordedRequest&)> choose);

    LoopbackServer& server() const { return m_server; }
    const QString& basePath() const { return m_basePath; }

private:
    static bool tokenAccepted(const QStringList& accepted, const RecordedRequest& request);

    LoopbackServer& m_server;
    QString m_basePath;
    std::shared_ptr<QStringList> m_acceptedTokens = std::make_shared<QStringList>();
};
