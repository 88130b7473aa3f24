#pragma once

#include "support/BackendRoutes.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

// The backend routes the application's own client calls, on a LoopbackServer under a
// base path: the voice summary, refresh and cards, the writing-source connections, the
// vocabulary list, changes and import, the watch recordings with their calendar
// matches, and the diagnostics uploads (events, reports, history). Each route plays a
// script of answers in order (the last one repeats) and can refuse tokens it does not
// know with 401, like the real backend does with an expired one. Every route starts
// with a plain success answer.
//
//   LoopbackServer server;
//   AppBackendRoutes backend(server);                   // base URL http://127.0.0.1:PORT/v1
//   backend.acceptTokens({"a2"});                       // anything else gets 401
//   backend.answer("GET", "api/voice", {AppBackendRoutes::failure(500, "server_error")});
//   ... client calls ...
//   EXPECT_EQ(backend.requests("api/voice").size(), 1);
class AppBackendRoutes : public BackendRoutes {
public:
    explicit AppBackendRoutes(LoopbackServer& server, QString basePath = QStringLiteral("/v1"));

    // Requests to any route of this backend, oldest first.
    QList<RecordedRequest> allRequests() const;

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

    // --- answers (besides `failure`)
    static ScriptedResponse redirect(int status, const QUrl& location);
};
