#pragma once

#include "DictationEngine/TranscriptionSocket.h"
#include "Platform/OneShot.h"

#include <QList>

#include <optional>

class Scheduler;

// A speech-to-text connection scripted by the test: `connect()` succeeds at once,
// fails with a failure code, or waits until the test settles it; everything the
// pipeline sends is recorded; `emitEvent` plays the service's side.
class FakeTranscriptionSocket final : public TranscriptionSocket {
public:
    // `failUncoded` fails with an error that carries no failure code.
    enum class ConnectBehaviour { succeed, fail, failUncoded, hold };

    explicit FakeTranscriptionSocket(Scheduler& scheduler);

    void setOnEvent(EventHandler handler) override;
    bool isReady() const override { return m_ready; }
    double connectedAt() const override { return m_connectedAt; }
    std::optional<QString> grantTransport() const override { return m_transport; }
    bool usesBoundedTransport() const override { return m_bounded; }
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

    // Script.
    void setConnectBehaviour(ConnectBehaviour behaviour, QString failureCode = QStringLiteral("stt_connect_failed"));
    // Settles held connects: ready (at `connectedAt`) or failed with the failure code.
    void finishHeldConnects(bool succeed);
    void setConnectedAtOnConnect(double uptime) { m_nextConnectedAt = uptime; }
    void setGrantTransport(std::optional<QString> transport) { m_transport = std::move(transport); }
    void setUsesBoundedTransport(bool bounded) { m_bounded = bounded; }
    void setGrantSession(QString basePrompt, QStringList keywords, QList<std::pair<QString, QString>> replacements);
    // Makes a ready connection unready without an event, as a silent drop would.
    void setReady(bool ready) { m_ready = ready; }
    // Hands an event to the handler, as the service would.
    void emitEvent(const STTEvent& event);

    // Record.
    int connectCount() const { return m_connectCount; }
    int closeCount() const { return m_closeCount; }
    int commitCount() const { return m_commitCount; }
    const QList<QByteArray>& sentAudio() const { return m_sentAudio; }
    // Audio bytes sent before each commit, counted from the first `sendAudio`.
    const QList<qint64>& commitPositions() const { return m_commitPositions; }
    qint64 sentBytes() const { return m_sentBytes; }
    const QStringList& promptUpdates() const { return m_promptUpdates; }
    const QList<std::pair<QString, std::optional<QString>>>& announcements() const { return m_announcements; }

private:
    void becomeReady();

    Scheduler& m_scheduler;
    EventHandler m_onEvent;
    ConnectBehaviour m_behaviour = ConnectBehaviour::succeed;
    QString m_failureCode;
    QList<OneShot<bool>> m_heldConnects;

    bool m_ready = false;
    double m_connectedAt = 0;
    double m_nextConnectedAt = 0;
    std::optional<QString> m_transport;
    bool m_bounded = false;
    QString m_basePrompt;
    QStringList m_keywords;
    QList<std::pair<QString, QString>> m_replacements;
    QString m_prompt;

    int m_connectCount = 0;
    int m_closeCount = 0;
    int m_commitCount = 0;
    QList<QByteArray> m_sentAudio;
    qint64 m_sentBytes = 0;
    QList<qint64> m_commitPositions;
    QStringList m_promptUpdates;
    QList<std::pair<QString, std::optional<QString>>> m_announcements;
};
