#pragma once

#include "DictationEngine/EnginePipeline.h"

#include <QList>

#include <memory>
#include <optional>

// A turn pipeline the test scripts. It keeps the rules the engine relies on (one
// current turn, "busy" for another id, "recording_too_short" below the minimum, the
// prompt suffix consumed by `beginTurn`, nothing after shutdown), records every call,
// and lets the test report events and results.
class ScriptedPipeline final : public EnginePipeline {
public:
    struct BeginTurnCall {
        QString id;
        DictationMode mode = DictationMode::bilingual;
        std::optional<QString> bundleID;
        QStringList screenTerms;
        QString promptSuffix; // the suffix this call consumed
    };

    explicit ScriptedPipeline(Tuning tuning = Tuning());
    ~ScriptedPipeline() override;

    void setOnEvent(EventHandler handler) override;
    std::function<void(const STTEvent&)> socketEventHandler() override;
    std::optional<QString> currentTurnID() const override;
    void startTurn(const QString& id, DictationMode mode, const std::optional<QString>& bundleID) override;
    QCoro::Task<void> beginTurn(QString id, DictationMode mode, std::optional<QString> bundleID,
                                QStringList screenTerms) override;
    void appendAudio(const QByteArray& chunk) override;
    void release(double uptime) override;
    void cancelCurrentTurn() override;
    QCoro::Task<void> resetConnection() override;
    QCoro::Task<void> ensureFreshConnection(int turnLimit, double maxAgeSeconds) override;
    void shutdown() override;
    bool isShutdown() const override { return m_shutdown; }
    int turnCount() const override { return m_turnCount; }
    void setTurnCount(int count) override { m_turnCount = count; }
    QString turnPromptSuffix() const override { return m_promptSuffix; }
    void setTurnPromptSuffix(const QString& suffix) override { m_promptSuffix = suffix; }
    bool sessionStale() const override { return m_sessionStale; }
    void setSessionStale(bool stale) override { m_sessionStale = stale; }

    // Reports an event through the handler, as the pipeline does on the main thread.
    void emitEvent(const Event& event);
    // Ends the current turn with `text`: reports the result and forgets the turn.
    void finishTurn(const QString& text, Stats stats = Stats());
    // Ends the current turn with a failure code.
    void failTurn(const QString& code);

    // Record.
    std::optional<double> releasedAt() const { return m_releasedAt; }
    qint64 currentTurnBytes() const { return m_turnBytes; }
    const QList<QByteArray>& audio() const { return m_audio; }
    const QList<QString>& startedTurns() const { return m_startedTurns; }
    const QList<BeginTurnCall>& beginTurnCalls() const { return m_beginTurnCalls; }
    const QList<double>& releases() const { return m_releases; }
    const QList<STTEvent>& socketEvents() const { return *m_socketEvents; }
    int cancelCount() const { return m_cancelCount; }
    int resetCount() const { return m_resetCount; }
    const QList<std::pair<int, double>>& freshnessChecks() const { return m_freshnessChecks; }
    int shutdownCount() const { return m_shutdownCount; }

private:
    void forgetTurn();

    Tuning m_tuning;
    EventHandler m_onEvent;
    std::optional<QString> m_turnID;
    DictationMode m_turnMode = DictationMode::bilingual;
    std::optional<double> m_releasedAt;
    qint64 m_turnBytes = 0;
    bool m_shutdown = false;
    int m_turnCount = 0;
    QString m_promptSuffix;
    bool m_sessionStale = false;

    // Shared with the socket handler, which may outlive the pipeline.
    std::shared_ptr<QList<STTEvent>> m_socketEvents;
    std::shared_ptr<bool> m_alive;

    QList<QByteArray> m_audio;
    QList<QString> m_startedTurns;
    QList<BeginTurnCall> m_beginTurnCalls;
    QList<double> m_releases;
    int m_cancelCount = 0;
    int m_resetCount = 0;
    QList<std::pair<int, double>> m_freshnessChecks;
    int m_shutdownCount = 0;
};
