/*
 * Provides a scripted realtime transcription endpoint on a LoopbackServer web-socket route. The
 * handshake hook turns away requests that lack the required bearer secret with a 401, and each
 * accepted connection gets a message handler that follows the script held in the shared State. The
 * setters change that State through the same shared_ptr the route lambdas hold, so a change
 * reaches open sessions as well as later ones. A SessionProgress per connection tracks whether the
 * session is configured and how many commits it has seen. Deviations from the expected client
 * protocol are appended to state->problems instead of ending the connection.
 */
#include "support/RealtimeSTTService.h"

#include "support/TestEnvironment.h"

#include <QJsonDocument>

#include <atomic>

namespace {

// Per-connection progress of the script.
struct SessionProgress {
    bool configured = false; // the first message was seen (direct) or the relay spoke first
    // The number of commits on this connection; the items are named item_1, item_2 and so on.
    int items = 0;
};

QString typeOf(const QJsonObject& message)
{
    return message.value(QLatin1String("type")).toString();
}

} // namespace

RealtimeSTTService::RealtimeSTTService(LoopbackServer& server, QString path)
    : m_server(server)
    , m_path(std::move(path))
{
    // The lambdas capture the pointer by value, so State stays alive as long as the route holds
    // them.
    const std::shared_ptr<State> state = m_state;
    m_server.webSocketRoute(
        m_path, [state](WebSocketSession& session) { open(state, session); },
        [state](const RecordedRequest& handshake) -> std::optional<ScriptedResponse> {
            // The check runs only once a secret has been required, and the header must equal
            // "Bearer <secret>" byte for byte. Returning nullopt lets the handshake go on.
            if (state->secret && handshake.header("Authorization") != "Bearer " + state->secret->toUtf8())
                return ScriptedResponse::json(401, QJsonObject{{"error", QJsonObject{{"code", "invalid_secret"}}}});
            return std::nullopt;
        });
}

QUrl RealtimeSTTService::url() const
{
    return m_server.webSocketUrl(m_path);
}

void RealtimeSTTService::requireSecret(const QString& secret)
{
    m_state->secret = secret;
}

void RealtimeSTTService::setMode(Mode mode)
{
    m_state->mode = mode;
}

void RealtimeSTTService::setAcceptance(Acceptance acceptance, std::optional<QString> rejectionCode)
{
    m_state->acceptance = acceptance;
    m_state->rejectionCode = std::move(rejectionCode);
}

void RealtimeSTTService::setPreamble(QList<WebSocketMessage> messages)
{
    m_state->preamble = std::move(messages);
}

void RealtimeSTTService::rejectPromptUpdates(bool reject, std::optional<QString> code)
{
    m_state->rejectPrompts = reject;
    m_state->promptRejectionCode = std::move(code);
}

void RealtimeSTTService::setTranscripts(QList<QStringList> piecesPerItem)
{
    m_state->transcripts = std::move(piecesPerItem);
}

QList<WebSocketSession*> RealtimeSTTService::sessions() const
{
    return m_server.webSocketSessions(m_path);
}

WebSocketSession* RealtimeSTTService::session(int index) const
{
    const auto all = sessions();
    // An index at or past the number of sessions yields null.
    return index < all.size() ? all.at(index) : nullptr;
}

bool RealtimeSTTService::waitForSessions(int count, int timeoutMs)
{
    // Succeeds once at least `count` sessions exist, not exactly that many.
    return TestEnvironment::waitUntil([&] { return sessions().size() >= count; }, timeoutMs);
}

void RealtimeSTTService::sendJson(WebSocketSession& session, const QJsonObject& message)
{
    // One counter serves every session and service in the process, giving event_1, event_2 and so
    // on. A message that already has an event_id keeps it.
    static std::atomic<int> nextEvent = 1;
    QJsonObject event = message;
    if (!event.contains(QLatin1String("event_id")))
        event.insert(QStringLiteral("event_id"), QStringLiteral("event_%1").arg(nextEvent++));
    session.sendText(QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact)));
}

QJsonObject RealtimeSTTService::transcriptionFailed(const QString& item, const QString& code)
{
    return QJsonObject{{"type", "conversation.item.input_audio_transcription.failed"},
                       {"item_id", item},
                       {"content_index", 0},
                       {"error", QJsonObject{{"type", "transcription_error"},
                                             {"code", code},
                                             {"message", "scripted failure"},
                                             {"param", QJsonValue::Null}}}};
}

void RealtimeSTTService::sendSessionUpdated(WebSocketSession& session)
{
    sendJson(session, QJsonObject{{"type", "session.updated"}, {"session", QJsonObject{{"type", "transcription"}}}});
}

QJsonObject RealtimeSTTService::errorMessage(const std::optional<QString>& code, const std::optional<QString>& eventID)
{
    // The code and the event_id are added only when given. A rejected prompt update passes its own
    // event_id, so the error can be matched to that request.
    QJsonObject error{{"type", "invalid_request_error"}, {"message", "scripted failure"}};
    if (code)
        error.insert(QStringLiteral("code"), *code);
    if (eventID)
        error.insert(QStringLiteral("event_id"), *eventID);
    return QJsonObject{{"type", "error"}, {"error", error}};
}

void RealtimeSTTService::answerAcceptance(const std::shared_ptr<State>& state, WebSocketSession& session)
{
    // The preamble always comes first. In silent mode it is all the client receives.
    for (const WebSocketMessage& message : state->preamble)
        session.send(message);
    switch (state->acceptance) {
    case Acceptance::accept:
        sendSessionUpdated(session);
        break;
    case Acceptance::reject:
        sendJson(session, errorMessage(state->rejectionCode));
        break;
    case Acceptance::silent:
        break;
    }
}

void RealtimeSTTService::open(const std::shared_ptr<State>& state, WebSocketSession& session)
{
    auto progress = std::make_shared<SessionProgress>();
    // In relay mode the server speaks first, so acceptance is answered at once and the first
    // client message is handled like any other.
    if (state->mode == Mode::relay) {
        progress->configured = true;
        answerAcceptance(state, session);
    }

    session.onMessage([state, progress, &session](const WebSocketMessage& incoming) {
        if (incoming.isBinary) {
            state->problems.append(QStringLiteral("binary message"));
            return;
        }
        const QJsonObject message = incoming.json().object();
        const QString type = typeOf(message);

        // In direct mode the first message must be a session.update with no event_id whose session
        // type is "transcription". If it is not, a problem is recorded, but acceptance is still
        // answered.
        if (!progress->configured) {
            progress->configured = true;
            const QJsonObject configuration = message.value(QLatin1String("session")).toObject();
            if (type != QLatin1String("session.update") || message.contains(QLatin1String("event_id"))
                || typeOf(configuration) != QLatin1String("transcription"))
                state->problems.append(QStringLiteral("first message is not a session configuration: ") + type);
            answerAcceptance(state, session);
            return;
        }

        if (type == QLatin1String("session.update")) {
            if (state->mode == Mode::relay)
                state->problems.append(QStringLiteral("session.update sent to the relay"));
            const QString eventID = message.value(QLatin1String("event_id")).toString();
            if (eventID.isEmpty())
                state->problems.append(QStringLiteral("prompt update without event_id"));
            if (state->rejectPrompts)
                sendJson(session, errorMessage(state->promptRejectionCode, eventID));
        } else if (type == QLatin1String("input_audio_buffer.append")) {
            // With AbortOnBase64DecodingErrors, malformed base64 decodes to empty and is caught by
            // the size check.
            const QByteArray audio = QByteArray::fromBase64(message.value(QLatin1String("audio")).toString().toLatin1(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
            // Each append must carry from 1 to 48,000 bytes of audio.
            if (audio.isEmpty() || audio.size() > 48'000)
                state->problems.append(QStringLiteral("append of %1 bytes").arg(audio.size()));
        } else if (type == QLatin1String("input_audio_buffer.commit")) {
            ++progress->items;
            const QString item = QStringLiteral("item_%1").arg(progress->items);
            QJsonObject committed{{"type", "input_audio_buffer.committed"}, {"item_id", item}};
            // From the second item on, previous_item_id links each item to the one before it.
            if (progress->items > 1)
                committed.insert(QStringLiteral("previous_item_id"), QStringLiteral("item_%1").arg(progress->items - 1));
            sendJson(session, committed);
            // With no scripted transcripts, a commit gets only the committed event.
            if (state->transcripts.isEmpty())
                return;
            // Item n uses entry n-1, and the last entry repeats after that. For example, with two
            // entries the third commit gives min(3,2)-1 = 1, which is the second entry.
            const QStringList pieces = state->transcripts.at(std::min<qsizetype>(progress->items, state->transcripts.size()) - 1);
            for (const QString& piece : pieces)
                sendJson(session, QJsonObject{{"type", "conversation.item.input_audio_transcription.delta"},
                                              {"item_id", item},
                                              {"content_index", 0},
                                              {"delta", piece}});
            const QString transcript = pieces.join(QString());
            // A rough token count: an 11-character transcript gives 11/4+1 = 3 output tokens and a
            // total of 23 with the fixed 20 input tokens.
            const qsizetype outputTokens = transcript.size() / 4 + 1;
            sendJson(session, QJsonObject{{"type", "conversation.item.input_audio_transcription.completed"},
                                          {"item_id", item},
                                          {"content_index", 0},
                                          {"transcript", transcript},
                                          {"usage", QJsonObject{{"type", "tokens"},
                                                                {"input_tokens", 20},
                                                                {"output_tokens", outputTokens},
                                                                {"total_tokens", 20 + outputTokens}}}});
        } else if (type == QLatin1String("pv.turn")) {
            // Turn announcements are expected only from a relay.
            if (state->mode != Mode::relay)
                state->problems.append(QStringLiteral("turn announcement on a direct connection"));
        } else {
            state->problems.append(QStringLiteral("unexpected message: ") + type);
        }
    });
}

QList<QJsonObject> RealtimeSTTService::received(const WebSocketSession& session)
{
    QList<QJsonObject> messages;
    // Parses each message the session recorded as a JSON object, in the order the messages
    // arrived.
    for (const WebSocketMessage& message : session.messages())
        messages.append(message.json().object());
    return messages;
}

QStringList RealtimeSTTService::receivedTypes(const WebSocketSession& session)
{
    QStringList types;
    for (const QJsonObject& message : received(session))
        types.append(typeOf(message));
    return types;
}

QList<QByteArray> RealtimeSTTService::appendedAudio(const WebSocketSession& session)
{
    QList<QByteArray> pieces;
    for (const QJsonObject& message : received(session)) {
        // Keeps only the append messages and decodes their audio in order, leaving out every other
        // type.
        if (typeOf(message) == QLatin1String("input_audio_buffer.append"))
            pieces.append(QByteArray::fromBase64(message.value(QLatin1String("audio")).toString().toLatin1()));
    }
    return pieces;
}
