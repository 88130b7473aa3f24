#pragma once

#include "DictationEngine/BoundedSTTTransport.h"
#include "DictationEngine/STTSessionGrant.h"
#include "DictationEngine/TranscriptionSocket.h"
#include "Platform/CancellationToken.h"
#include "Platform/Scheduler.h"
#include "Platform/TaskHandle.h"

#include <QJsonObject>
#include <QNetworkRequest>

#include <functional>
#include <memory>
#include <optional>

class ServerClient;
class STTWebSocket;

// The engine's one speech-to-text connection. Each connection starts with a fresh session
// grant from the backend; as the grant says, it opens a websocket to the realtime
// transcription service (directly, or through the backend's relay) or sets up the
// bounded upload transport. It configures the session, streams the turn's audio,
// commits segments, keeps the websocket alive and turns the service's messages into
// STTEvents for the turn pipeline.
//
// A connection is ready once the service accepted the session (at most 15 s after the
// grant) or at once with the bounded transport. After that, a receive, send or ping
// failure on the current websocket, or a pong that does not come back before the next
// keep-alive ping, makes it not ready with one `disconnected` event; the pipeline
// decides whether to reconnect.
//
// The grant's secret goes only to wss, or to ws on a loopback host, and never into a log.
// Incoming messages are limited to 8 MiB.
//
// Create with `create` and share the pointer; main thread only. Its loops hold it weakly.
class RealtimeSTTSocket final : public TranscriptionSocket, public std::enable_shared_from_this<RealtimeSTTSocket> {
public:
    using MintSession = std::function<QCoro::Task<STTSessionGrant>(CancellationToken cancellation)>;

    static constexpr double acceptanceDeadlineSeconds = 15.0;
    static constexpr double keepAliveIntervalSeconds = 20.0;
    // The websocket handshake's time-out.
    static constexpr double openTimeoutSeconds = 60.0;
    static constexpr quint64 maxMessageBytes = 8 * 1024 * 1024;

    // Over the engine's backend client: grants and segment uploads go through it.
    static std::shared_ptr<RealtimeSTTSocket> create(std::shared_ptr<ServerClient> server, Scheduler& scheduler);
    // Over explicit operations.
    static std::shared_ptr<RealtimeSTTSocket> create(MintSession mintSession,
                                                     BoundedSTTTransport::Transcribe transcribePCM,
                                                     Scheduler& scheduler);
    ~RealtimeSTTSocket() override;

    RealtimeSTTSocket(const RealtimeSTTSocket&) = delete;
    RealtimeSTTSocket& operator=(const RealtimeSTTSocket&) = delete;

    // --- TranscriptionSocket
    void setOnEvent(EventHandler handler) override { m_onEvent = std::move(handler); }
    bool isReady() const override { return m_ready; }
    double connectedAt() const override { return m_connectedAt; }
    std::optional<QString> grantTransport() const override;
    bool usesBoundedTransport() const override { return m_bounded != nullptr; }
    QString basePrompt() const override { return m_basePrompt; }
    QStringList keywords() const override { return m_keywords; }
    QList<std::pair<QString, QString>> replacements() const override { return m_replacements; }
    QString prompt() const override { return m_prompt; }

    QCoro::Task<void> connect() override;
    void close() override;
    void sendAudio(const QByteArray& pcm) override;
    void commit() override;
    void updatePrompt(const QString& prompt) override;
    void announceTurn(const QString& id, const std::optional<QString>& app) override;

    // --- for the engine's diagnostics and tests
    const std::optional<STTSessionGrant>& grant() const { return m_grant; }
    // Incremented by every `close()`.
    quint64 connectionGeneration() const { return m_connectionGeneration; }
    // Prompt updates sent so far; never reset.
    int promptUpdates() const { return m_promptUpdates; }
    bool isConnecting() const { return m_connecting.has_value(); }
    int keepAlivePingsSent() const { return m_keepAlivePings; }
    // The last keep-alive ping has not been answered yet.
    bool awaitingKeepAlivePong() const;

private:
    RealtimeSTTSocket(MintSession mintSession, BoundedSTTTransport::Transcribe transcribePCM, Scheduler& scheduler);

    QCoro::Task<void> attempt(quint64 generation, CancellationToken cancellation);
    void throwIfStale(quint64 generation, const CancellationToken& cancellation) const;
    void becomeBounded(const STTSessionGrant& grant, quint64 generation);
    void adopt(const STTSessionGrant& grant);
    QNetworkRequest webSocketRequest(const STTSessionGrant& grant) const;
    static QCoro::Task<std::optional<QString>> acceptance(std::shared_ptr<STTWebSocket> webSocket, bool waitForOpen,
                                                          CancellationToken cancellation);

    static QCoro::Task<void> receiveLoop(std::weak_ptr<RealtimeSTTSocket> weak, std::shared_ptr<STTWebSocket> webSocket,
                                         CancellationToken cancellation);
    static QCoro::Task<void> keepAliveLoop(std::weak_ptr<RealtimeSTTSocket> weak, Scheduler& scheduler,
                                           std::shared_ptr<STTWebSocket> webSocket, CancellationToken cancellation);
    void handleMessage(const QString& text);
    void emitEvent(const STTEvent& event) const;

    // Sends one message on the current websocket; a failed send counts as a loss of it.
    void send(const QJsonObject& message);
    // The connection-loss rule: only the current, ready websocket can be lost.
    void connectionLost(const std::shared_ptr<STTWebSocket>& webSocket);
    void connectionLostLater(const std::shared_ptr<STTWebSocket>& webSocket);

    MintSession m_mintSession;
    BoundedSTTTransport::Transcribe m_transcribePCM;
    Scheduler& m_scheduler;

    std::shared_ptr<STTWebSocket> m_task;
    std::optional<TaskHandle<void>> m_receiver;
    std::optional<TaskHandle<void>> m_pinger;
    std::optional<TaskHandle<void>> m_connecting;
    quint64 m_connectionGeneration = 0;
    bool m_ready = false;
    double m_connectedAt = 0;
    QStringList m_keywords;
    QList<std::pair<QString, QString>> m_replacements;
    QString m_basePrompt;
    QString m_prompt;
    std::optional<STTSessionGrant> m_grant;
    std::shared_ptr<BoundedSTTTransport> m_bounded;
    int m_promptUpdates = 0;
    int m_keepAlivePings = 0;
    EventHandler m_onEvent;
};
