#pragma once

#include "support/BackendRoutes.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

// The backend routes the dictation engine calls, on a LoopbackServer under a base path:
// the speech session grant, segment transcription, rewrite (also tidy), history,
// vocabulary, usage and health. Each route plays a script of answers in order (the
// last one repeats), and can refuse tokens it does not know with 401, like the real
// backend does with an expired one.
//
//   LoopbackServer server;
//   EngineBackendRoutes backend(server);            // base URL http://127.0.0.1:PORT/v1
//   backend.acceptTokens({"fresh"});                // anything else gets 401
//   backend.answerRewrite({EngineBackendRoutes::rewriteStream({"Hello", " world"})});
//   ... client = ServerClient::create(backend.baseURL(), tokens) ...
//   EXPECT_EQ(backend.requests("api/rewrite").size(), 2);
class EngineBackendRoutes : public BackendRoutes {
public:
    explicit EngineBackendRoutes(LoopbackServer& server, QString basePath = QStringLiteral("/v1"));

    // Scripts, one per route. Every route starts with a plain success answer.
    void answerSessionGrant(const QList<ScriptedResponse>& answers);
    void answerTranscription(const QList<ScriptedResponse>& answers);
    void answerRewrite(const QList<ScriptedResponse>& answers);
    // Rewrite answers chosen per request (by its body, say).
    void answerRewrite(std::function<ScriptedResponse(const RecordedRequest&)> choose);
    void answerHistory(const QList<ScriptedResponse>& answers);
    void answerVocabulary(const QList<ScriptedResponse>& answers);
    void answerUsage(const QList<ScriptedResponse>& answers);
    void answerHealth(const QList<ScriptedResponse>& answers);

    // --- answers

    // A complete grant; `transport` absent means a direct connection.
    static QJsonObject grant(const std::optional<QString>& transport = std::nullopt);
    // The same grant pointing the speech connection at `url` (a RealtimeSTTService, say).
    static QJsonObject grantFor(const QUrl& url, const std::optional<QString>& transport = std::nullopt);
    // A server-sent transcription stream: "delta" events, then "complete" when given.
    static ScriptedResponse transcriptionStream(const QStringList& deltas, const std::optional<QString>& complete,
                                                int delayMs = 0);
    // A plain JSON transcription answer {"text": ...}.
    static ScriptedResponse transcriptionJson(const QString& text);
    // A streamed rewrite: one chunk per piece, then a finishing chunk with `finishReason`
    // and "[DONE]". `mode`, when not empty, becomes the "X-Rewrite-Mode" header.
    static ScriptedResponse rewriteStream(const QStringList& pieces, const QString& finishReason = QStringLiteral("stop"),
                                          const QByteArray& mode = QByteArray(), int delayMs = 0);
    // One "data: " line of a rewrite stream, for hand-made streams.
    static QByteArray rewriteChunk(const QString& content, const std::optional<QString>& finishReason = std::nullopt);
    // A failure answer as a proxy would give it: an HTML page (`failure` gives the
    // backend's own JSON error body).
    static ScriptedResponse htmlFailure(int status);
};
