/*
 * Registers routes on a LoopbackServer under a base path, wrapping each handler in a bearer-token
 * check. It also turns answer lists into handlers that keep their own position. The list form of
 * `install` builds such a handler and passes it to the handler form, which registers it with the
 * server. Routes share the accepted-token list through one `shared_ptr`, so `acceptTokens` also
 * applies to routes installed before it was called.
 */
#include "support/BackendRoutes.h"

#include <QJsonObject>

#include <algorithm>

BackendRoutes::BackendRoutes(LoopbackServer& server, QString basePath)
    : m_server(server)
    , m_basePath(std::move(basePath))
{
}

QUrl BackendRoutes::baseURL() const
{
    return m_server.url(m_basePath);
}

QString BackendRoutes::path(const QString& relative) const
{
    // No slash handling: a relative path starting with '/' would give "//" in the server path.
    return m_basePath + QLatin1Char('/') + relative;
}

QList<RecordedRequest> BackendRoutes::requests(const QString& relative) const
{
    return m_server.requests(path(relative));
}

std::optional<RecordedRequest> BackendRoutes::lastRequest(const QString& relative) const
{
    return m_server.lastRequest(path(relative));
}

void BackendRoutes::acceptTokens(const QStringList& tokens)
{
    *m_acceptedTokens = tokens;
}

bool BackendRoutes::tokenAccepted(const QStringList& accepted, const RecordedRequest& request)
{
    if (accepted.isEmpty())
        return true;
    const QByteArray authorization = request.header("Authorization");
    // The scheme must match "Bearer " exactly, case included; mid(7) drops those 7 characters and
    // the token is compared case-sensitively.
    if (!authorization.startsWith("Bearer "))
        return false;
    return accepted.contains(QString::fromUtf8(authorization.mid(7)));
}

void BackendRoutes::install(const QString& method, const QString& relative, const QList<ScriptedResponse>& answers)
{
    struct Script {
        QList<ScriptedResponse> answers;
        qsizetype next = 0;
    };
    // The shared_ptr lets the cursor persist across calls and across copies of the handler.
    auto script = std::make_shared<Script>();
    script->answers = answers;
    if (script->answers.isEmpty())
        script->answers.append(ScriptedResponse::text(500, "no scripted answer\n"));
    install(method, relative, [script](const RecordedRequest&) {
        // Clamped to the last answer: with 3 answers, calls 1 to 3 use indices 0, 1, 2 and every
        // later call uses 2.
        const qsizetype index = std::min(script->next, script->answers.size() - 1);
        ++script->next;
        return script->answers.at(index);
    });
}

void BackendRoutes::install(const QString& method, const QString& relative,
                            std::function<ScriptedResponse(const RecordedRequest&)> choose)
{
    m_server.route(method, path(relative),
                   [accepted = m_acceptedTokens, choose = std::move(choose)](const RecordedRequest& request) {
                       // A refused request returns before `choose`, so a script's cursor does not
                       // advance.
                       if (!tokenAccepted(*accepted, request))
                           return failure(401, QStringLiteral("token_expired"));
                       return choose(request);
                   });
}

ScriptedResponse BackendRoutes::failure(int status, const QString& code)
{
    return ScriptedResponse::json(status, QJsonObject{{"error", QJsonObject{{"code", code}}}});
}
