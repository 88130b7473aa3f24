#pragma once

#include "support/LoopbackServer.h"
#include "support/WebSocketSession.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

// A scripted realtime transcription service on a LoopbackServer websocket route, as the
// speech connection meets it directly or through the backend's relay.
//
// It refuses a handshake without the expected bearer secret (401). Directly, the first
// message must be a "session.update" without "event_id"; the relay expects nothing and
// speaks first. Then it answers as scripted: "session.updated", an "error", or nothing.
// Afterwards it acknowledges each commit with "input_audio_buffer.committed" (items
// "item_1", "item_2", ... chained by "previous_item_id"), streams the item's scripted
// pieces as deltas and completes it with their join, and can reject prompt updates.
// Its events carry the fields the protocol's published types declare ("event_id" on
// each, "content_index" on transcription events, "usage" on completed ones).
// Anything against these rules lands in `problems()`.
//
//   LoopbackServer server;
//   RealtimeSTTService speech(server);
//   speech.setTranscripts({{"Hello", " there"}});
//   backend.answerSessionGrant({ScriptedResponse::json(200, EngineBackendRoutes::grantFor(speech.url()))});
class RealtimeSTTService {
public:
    enum class Mode { direct, relay };
    enum class Acceptance { accept, reject, silent };

    explicit RealtimeSTTService(LoopbackServer& server, QString path = QStringLiteral("/realtime"));

    // "ws://127.0.0.1:PORT/realtime".
    QUrl url() const;

    // The secret a handshake must carry as "Authorization: Bearer <secret>".
    void requireSecret(const QString& secret);
    void setMode(Mode mode);
    // `reject` sends {"type":"error","error":{"code": code}}; without a code, an error
    // object without one.
    void setAcceptance(Acceptance acceptance, std::optional<QString> rejectionCode = std::nullopt);
    // Sent ahead of the acceptance answer (other types, junk, binary messages).
    void setPreamble(QList<WebSocketMessage> messages);
    // Prompt updates ("session.update" with "event_id") are answered with an error that
    // names their event id; `code` absent gives an error object without code.
    void rejectPromptUpdates(bool reject, std::optional<QString> code = std::nullopt);
    // The pieces of item n (from 1) are entry n-1; the last entry serves every later item.
    void setTranscripts(QList<QStringList> piecesPerItem);

    // Sessions oldest first.
    QList<WebSocketSession*> sessions() const;
    WebSocketSession* session(int index) const;
    bool waitForSessions(int count, int timeoutMs = 5000);

    QStringList problems() const { return m_state->problems; }

    // --- playing the service's side by hand
    // Sends one server event; like the real service, each gets an "event_id" when it has none.
    static void sendJson(WebSocketSession& session, const QJsonObject& message);
    // "conversation.item.input_audio_transcription.failed" for `item`, with its error object.
    static QJsonObject transcriptionFailed(const QString& item, const QString& code);
    static void sendSessionUpdated(WebSocketSession& session);
    static QJsonObject errorMessage(const std::optional<QString>& code,
                                    const std::optional<QString>& eventID = std::nullopt);

    // --- what a session received
    static QList<QJsonObject> received(const WebSocketSession& session);
    static QStringList receivedTypes(const WebSocketSession& session);
    // The decoded audio of every append, in order, one entry per message.
    static QList<QByteArray> appendedAudio(const WebSocketSession& session);

private:
    struct State {
        Mode mode = Mode::direct;
        Acceptance acceptance = Acceptance::accept;
        std::optional<QString> rejectionCode;
        QList<WebSocketMessage> preamble;
        bool rejectPrompts = false;
        std::optional<QString> promptRejectionCode;
        QList<QStringList> transcripts;
        std::optional<QString> secret;
        QStringList problems;
    };

    static void open(const std::shared_ptr<State>& state, WebSocketSession& session);
    static void answerAcceptance(const std::shared_ptr<State>& state, WebSocketSession& session);

    LoopbackServer& m_server;
    QString m_path;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};
