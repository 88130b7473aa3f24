/*
 * Builds the scripted answers for the dictation backend's routes and installs them on the shared
 * BackendRoutes machinery. Each answerX method binds one HTTP method and relative path to a
 * script. The static helpers produce typical payloads: a session grant, server-sent transcription
 * events and a chunked rewrite stream framed as "data:" lines. The constructor installs a success
 * answer on every route, so a test only replaces the routes it cares about.
 */
#include "support/EngineBackendRoutes.h"

#include <QJsonArray>
#include <QJsonDocument>

EngineBackendRoutes::EngineBackendRoutes(LoopbackServer& server, QString basePath)
    : BackendRoutes(server, std::move(basePath))
{
    // Default scripts: a full grant, a transcription that streams "hello" and completes with the
    // same text, a one-piece rewrite, and bare JSON successes for the remaining routes.
    answerSessionGrant({ScriptedResponse::json(200, grant())});
    answerTranscription({transcriptionStream({QStringLiteral("hello")}, QStringLiteral("hello"))});
    answerRewrite({rewriteStream({QStringLiteral("Hello.")})});
    answerHistory({ScriptedResponse::json(200, QJsonObject{{"ok", true}})});
    answerVocabulary({ScriptedResponse::json(200, QJsonObject{{"ok", true}})});
    answerUsage({ScriptedResponse::json(200, QJsonObject{{"ok", true}})});
    answerHealth({ScriptedResponse::json(200, QJsonObject{{"status", "ok"}})});
}

void EngineBackendRoutes::answerSessionGrant(const QList<ScriptedResponse>& answers)
{
    // Paths carry no leading slash; they are handed to install relative to the base path given to
    // the constructor ("/v1" by default).
    install(QStringLiteral("POST"), QStringLiteral("api/stt/session"), answers);
}

void EngineBackendRoutes::answerTranscription(const QList<ScriptedResponse>& answers)
{
    install(QStringLiteral("POST"), QStringLiteral("api/stt/transcribe"), answers);
}

void EngineBackendRoutes::answerRewrite(const QList<ScriptedResponse>& answers)
{
    install(QStringLiteral("POST"), QStringLiteral("api/rewrite"), answers);
}

// Unlike the list overloads, this one decides each answer from the recorded request, for example
// to answer the tidy and rewrite requests differently on the same path.
void EngineBackendRoutes::answerRewrite(std::function<ScriptedResponse(const RecordedRequest&)> choose)
{
    install(QStringLiteral("POST"), QStringLiteral("api/rewrite"), std::move(choose));
}

void EngineBackendRoutes::answerHistory(const QList<ScriptedResponse>& answers)
{
    install(QStringLiteral("POST"), QStringLiteral("api/history"), answers);
}

void EngineBackendRoutes::answerVocabulary(const QList<ScriptedResponse>& answers)
{
    // Vocabulary is the only route installed as PATCH; a POST to "api/vocab" does not match it.
    install(QStringLiteral("PATCH"), QStringLiteral("api/vocab"), answers);
}

void EngineBackendRoutes::answerUsage(const QList<ScriptedResponse>& answers)
{
    install(QStringLiteral("POST"), QStringLiteral("api/usage"), answers);
}

void EngineBackendRoutes::answerHealth(const QList<ScriptedResponse>& answers)
{
    install(QStringLiteral("GET"), QStringLiteral("api/health"), answers);
}

// Every field is a fixed test value, so assertions can compare against grant() itself; "transport"
// is added only when one is passed.
QJsonObject EngineBackendRoutes::grant(const std::optional<QString>& transport)
{
    QJsonObject grant{
        {"client_secret", "ek_test_secret"},
        {"expires_at", 1767225600.5},
        {"url", "wss://speech.example.test/v1/realtime"},
        {"model", "transcribe-test"},
        {"session",
         QJsonObject{
             {"delay", "low"},
             {"prompt", "Dictation in Korean and English."},
             {"keywords", QJsonArray{"Pelmor", "Roduv"}},
             {"languages", QJsonArray{"ko", "en"}},
         }},
        {"replacements", QJsonArray{QJsonObject{{"from", "펠모어"}, {"to", "Pelmor"}}}},
    };
    if (transport)
        grant.insert(QStringLiteral("transport"), *transport);
    return grant;
}

// Starts from the same grant and overwrites only "url", keeping transport, model and session
// settings as grant() builds them.
QJsonObject EngineBackendRoutes::grantFor(const QUrl& url, const std::optional<QString>& transport)
{
    QJsonObject answer = grant(transport);
    answer.insert(QStringLiteral("url"), url.toString());
    return answer;
}

// Each delta becomes one event whose data is compact JSON; with deltas {"he","llo"} and complete
// "hello" the stream holds three events, each sent after delayMs.
ScriptedResponse EngineBackendRoutes::transcriptionStream(const QStringList& deltas,
                                                          const std::optional<QString>& complete, int delayMs)
{
    QList<ServerSentEvent> events;
    for (const QString& delta : deltas) {
        const QJsonObject event{{"type", "delta"}, {"delta", delta}};
        events.append({QJsonDocument(event).toJson(QJsonDocument::Compact), {}, delayMs});
    }
    // Leaving `complete` empty ends the stream after the deltas alone, with no completion event.
    if (complete) {
        const QJsonObject event{{"type", "complete"}, {"text", *complete}};
        events.append({QJsonDocument(event).toJson(QJsonDocument::Compact), {}, delayMs});
    }
    return ScriptedResponse::events(events);
}

ScriptedResponse EngineBackendRoutes::transcriptionJson(const QString& text)
{
    return ScriptedResponse::json(200, QJsonObject{{"text", text}});
}

// A null `content` yields an empty "delta" object rather than one with empty content;
// rewriteStream relies on this for its finishing chunk.
QByteArray EngineBackendRoutes::rewriteChunk(const QString& content, const std::optional<QString>& finishReason)
{
    QJsonObject choice{{"index", 0}, {"delta", content.isNull() ? QJsonObject() : QJsonObject{{"content", content}}}};
    // Without a finish reason the member is still written, as JSON null.
    choice.insert(QStringLiteral("finish_reason"), finishReason ? QJsonValue(*finishReason) : QJsonValue());
    const QJsonObject chunk{{"object", "chat.completion.chunk"}, {"choices", QJsonArray{choice}}};
    // Server-sent framing: "data: " plus the JSON, then a blank line.
    return "data: " + QJsonDocument(chunk).toJson(QJsonDocument::Compact) + "\n\n";
}

ScriptedResponse EngineBackendRoutes::rewriteStream(const QStringList& pieces, const QString& finishReason,
                                                    const QByteArray& mode, int delayMs)
{
    QList<ResponsePart> parts;
    for (const QString& piece : pieces)
        parts.append({rewriteChunk(piece), delayMs});
    // The finishing chunk carries no content and only the finish reason; it waits delayMs like the
    // pieces.
    parts.append({rewriteChunk(QString(), finishReason), delayMs});
    // The "[DONE]" sentinel follows the finishing chunk with no delay.
    parts.append({"data: [DONE]\n\n", 0});
    ScriptedResponse response = ScriptedResponse::chunked(parts, "text/event-stream");
    // An empty `mode` leaves the response without an "X-Rewrite-Mode" header.
    if (!mode.isEmpty())
        response = response.withHeader("X-Rewrite-Mode", mode);
    return response;
}

// The body is always the same page whatever `status` is, so a 502 still reads "Service
// Unavailable".
ScriptedResponse EngineBackendRoutes::htmlFailure(int status)
{
    return ScriptedResponse::text(status, "<html><body><h1>Service Unavailable</h1></body></html>\n",
                                  "text/html; charset=utf-8");
}
