#pragma once

#include "DictationEngine/DictationRecoveryRecord.h"
#include "DictationEngine/EngineTypes.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>

// The engine operations the status menu and the developer commands call beyond the
// callbacks and settings of `DictationEngineProtocol`: saved dictations, pasting the last
// result again, and the synthetic turn of the try-it run. `DictationEngineCommandsFor`
// forwards them to any engine class that has them under these names.
class DictationEngineCommands {
public:
    virtual ~DictationEngineCommands() = default;

    // Saved dictations that can still be retried, in the engine's order.
    virtual QList<DictationRecoveryRecord> pendingRecoveries() const = 0;
    virtual QCoro::Task<void> retryRecovery(QString id) = 0;
    // Deletes every saved dictation; throws while a turn runs, deleting nothing.
    virtual void clearRecoveries() = 0;
    virtual void pasteLastResult() = 0;

    // Whether this is the real engine (not the stand-in of "--mock-engine" and "--gallery").
    virtual bool isRealEngine() const = 0;
    // Runs one synthetic turn from 16-bit PCM; nothing when the turn did not start. The
    // stand-in engine never starts one.
    virtual QCoro::Task<std::optional<double>> replayRecordedDictation(QByteArray pcm, DictationMode mode) = 0;
    // Whether synthetic replays may run; an engine without the gate ignores it.
    virtual void setDiagnosticReplaysAllowed([[maybe_unused]] bool allowed) {}
};

template<typename Engine>
class DictationEngineCommandsFor final : public DictationEngineCommands {
public:
    explicit DictationEngineCommandsFor(Engine& engine, bool realEngine)
        : m_engine(engine)
        , m_realEngine(realEngine)
    {
    }

    QList<DictationRecoveryRecord> pendingRecoveries() const override { return m_engine.pendingRecoveries(); }
    QCoro::Task<void> retryRecovery(QString id) override { return m_engine.retryRecovery(std::move(id)); }
    void clearRecoveries() override { m_engine.clearRecoveries(); }
    void pasteLastResult() override { m_engine.pasteLastResult(); }
    bool isRealEngine() const override { return m_realEngine; }
    QCoro::Task<std::optional<double>> replayRecordedDictation(QByteArray pcm, DictationMode mode) override
    {
        if constexpr (requires { m_engine.replayRecordedDictation(pcm, mode); })
            return m_engine.replayRecordedDictation(std::move(pcm), mode);
        else
            return notStarted();
    }

    void setDiagnosticReplaysAllowed([[maybe_unused]] bool allowed) override
    {
        if constexpr (requires { m_engine.setDiagnosticReplaysAllowed(allowed); })
            m_engine.setDiagnosticReplaysAllowed(allowed);
    }

private:
    static QCoro::Task<std::optional<double>> notStarted() { co_return std::nullopt; }

    Engine& m_engine;
    bool m_realEngine;
};
