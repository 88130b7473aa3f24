#pragma once

#include "DictationEngine/DictationEngineProtocol.h"
#include "DictationEngine/DictationRecoveryRecord.h"
#include "Platform/Scheduler.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <set>

// The engine for screenshots and for work on the interface ("--gallery", "--mock-engine"):
// no microphone, input tap, network or permission. It stays idle, never delivers and never
// calls the callbacks it keeps; it accepts every call, remembers the settings it is given,
// answers a trigger capture with F18 after half a second and reports a flickering level
// while the microphone is warmed. Main thread only; timers come from the scheduler.
class MockDictationEngine final : public DictationEngineProtocol {
public:
    // F18, no modifiers: the key every capture answers with.
    static constexpr quint16 capturedKeyCode = 79;
    static constexpr double captureDelay = 0.5;
    static constexpr double minimumCaptureTimeout = 0.1;
    static constexpr double levelInterval = 0.05;

    explicit MockDictationEngine(Scheduler& scheduler);
    ~MockDictationEngine() override;
    MockDictationEngine(const MockDictationEngine&) = delete;
    MockDictationEngine& operator=(const MockDictationEngine&) = delete;

    // DictationEngineProtocol
    EngineState state() const override;
    void setOnStateChange(StateHandler handler) override { m_onStateChange = std::move(handler); }
    void setOnLevel(LevelHandler handler) override { m_onLevel = std::move(handler); }
    void setOnRecordingNotice(NoticeHandler handler) override { m_onRecordingNotice = std::move(handler); }
    void setInsertIntoOwnWindow(OwnWindowInserter inserter) override { m_insertIntoOwnWindow = std::move(inserter); }
    void setOnDelivery(DeliveryHandler handler) override { m_onDelivery = std::move(handler); }
    // Not kept.
    void setOnDiagnostic(DiagnosticHandler) override {}
    void start(const EngineConfiguration& configuration, std::shared_ptr<AccessTokenProvider> tokens) override;
    void stop() override;
    QList<TriggerKind> updateTriggers(const QList<TriggerKind>&) override { return {}; }
    void setSoundsEnabled(bool) override {}
    void setUseRecentContext(bool) override {}
    void setUseScreenContext(bool) override {}
    void setLocalDictationEnabled(bool) override {}
    void setAutoEnter(const std::set<DictationMode>& modes, const QSet<QString>& extraBundleIDs) override;
    void setSendByVoice(bool enabled, const QStringList& phrases, bool allApps) override;
    // Nothing is kept.
    std::shared_ptr<LocalDictationTranscriber> localTranscriber() const override { return nullptr; }
    void setLocalTranscriber(std::shared_ptr<LocalDictationTranscriber>) override {}
    void setOnProcessingProgress(ProgressHandler) override {}
    void clearContext() override {}
    void setKeepTranscriptOnClipboard(bool) override {}
    void captureTrigger(double timeout, CaptureHandler handler) override;
    void reinstallInputTap() override {}

    // The rest of the engine's interface.
    QList<DictationRecoveryRecord> pendingRecoveries() const override { return {}; }
    QCoro::Task<void> retryRecovery(QString id) override;
    void clearRecoveries() override {}
    void pasteLastResult() override {}
    // Reports a random level between 0 and `simulatedLevel` every 0.05 s to `handler` until
    // the next warm-up, release or stop.
    void warmMicrophone(LevelHandler handler) override;
    void releaseMicrophone() override;

    // The callbacks as set; never called.
    const StateHandler& onStateChange() const { return m_onStateChange; }
    const LevelHandler& onLevel() const { return m_onLevel; }
    const NoticeHandler& onRecordingNotice() const { return m_onRecordingNotice; }
    const OwnWindowInserter& insertIntoOwnWindow() const { return m_insertIntoOwnWindow; }
    const DeliveryHandler& onDelivery() const { return m_onDelivery; }

    // The upper bound of the simulated level.
    float simulatedLevel() const { return m_simulatedLevel; }
    // The settings as last given; nothing reads them.
    const std::set<DictationMode>& autoEnterModes() const { return m_autoEnterModes; }
    const QSet<QString>& autoEnterExtraBundleIDs() const { return m_autoEnterExtraBundleIDs; }
    bool sendByVoiceEnabled() const { return m_sendByVoiceEnabled; }
    const QStringList& sendByVoicePhrases() const { return m_sendByVoicePhrases; }
    bool sendByVoiceAllApps() const { return m_sendByVoiceAllApps; }

private:
    void stopLevelTimer();

    Scheduler& m_scheduler;
    StateHandler m_onStateChange;
    LevelHandler m_onLevel;
    NoticeHandler m_onRecordingNotice;
    OwnWindowInserter m_insertIntoOwnWindow;
    DeliveryHandler m_onDelivery;
    float m_simulatedLevel = 0.3f;
    std::optional<Scheduler::TimerId> m_levelTimer;
    std::set<DictationMode> m_autoEnterModes;
    QSet<QString> m_autoEnterExtraBundleIDs;
    bool m_sendByVoiceEnabled = true;
    QStringList m_sendByVoicePhrases;
    bool m_sendByVoiceAllApps = false;
};
