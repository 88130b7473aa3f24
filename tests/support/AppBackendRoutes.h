#pragma once

#include "support/LoopbackServer.h"
#include "support/ScriptedResponse.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

// The backend routes the application's own client calls, on a LoopbackServer under a
// base path: the voice summary, refresh and cards, the writing-source connections, the
// vocabulary list, changes and import, and the watch recordings with their calendar
// matches. Each route plays a script of answers in order (the last one repeats) and
// can refuse tokens it does not know with 401, like the real backend does with an
// expired one. Every route starts with a plain success answer.
//
//   LoopbackServer server;
//   AppBackendRoutes backend(server);                   // base URL http://127.0.0.1:PORT/v1
//   backend.acceptTokens({"a2"});                       // anything else gets 401
//   backend.answer("GET", "api/voice", {AppBackendRoutes::failure(500, "server_error")});
//   ... client calls ...
//   EXPECT_EQ(backend.requests("api/voice").size(), 1);
class AppBackendRoutes {
public:
    explicit AppBackendRoutes(LoopbackServer& server, QString basePath = QStringLiteral("/v1"));

    // "http://127.0.0.1:PORT/v1".
    QUrl baseURL() const;
    // The server path of a route: path("api/voice") is "/v1/api/voice".
    QString path(const QString& relative) const;
    // Requests that reached one concrete path, oldest first.
    QList<RecordedRequest> requests(const QString& relative) const;
    std::optional<RecordedRequest> lastRequest(const QString& relative) const;
    // Requests to any route of this backend, oldest first.
    QList<RecordedRequest> allRequests() const;

    // Only these bearer tokens pass; every other request gets 401 without using up its
    // script. An empty list (the default) lets every token pass.
    void acceptTokens(const QStringList& tokens);

    // Replaces the script of one route. `relative` may end in "/*" for the routes whose
    // path holds a card kind, a provider or a recording id ("api/voice/*").
    void answer(const QString& method, const QString& relative, const QList<ScriptedResponse>& answers);
    void answer(const QString& method, const QString& relative,
                std::function<ScriptedResponse(const RecordedRequest&)> choose);

    // --- reply bodies
    static QJsonObject voiceCard(const QString& text);
    // Cards "ko" (none) and "en", connections gmail (active) and slack (not connected).
    static QJsonObject voiceSummary();
    static QJsonObject voiceRefresh();
    static QJsonObject vocabList();
    static QJsonObject ok(bool value = true);
    static QJsonObject link(const QString& redirectURL, const QString& connectionID = QStringLiteral("c1"));
    static QJsonObject importStats(qint64 messages, qint64 candidates, qint64 terms);
    static QJsonObject watchRecording(const QString& id, const QString& status = QStringLiteral("ready"));
    static QJsonObject watchPage(const QStringList& ids, const std::optional<QString>& nextBefore = std::nullopt);
    // A match in its JSON form, with an interval source when given.
    static QJsonObject calendarMatch(const std::optional<QString>& intervalSource = std::nullopt);

    // --- answers
    // The backend's error body {"error": {"code": code}}.
    static ScriptedResponse failure(int status, const QString& code);
    static ScriptedResponse redirect(int status, const QUrl& location);

private:
    struct Script {
        QList<ScriptedResponse> answers;
        qsizetype next = 0;
    };

    void install(const QString& method, const QString& relative,
                 std::function<ScriptedResponse(const RecordedRequest&)> choose);
    static bool tokenAccepted(const QStringList& accepted, const RecordedRequest& request);

    LoopbackServer& m_server;
    QString m_basePath;
    std::shared_ptr<QStringList> m_acceptedTokens = std::make_shared<QStringList>();
};
