/*
 * Test double for the dictation engine interface. Most calls append an "engine.<call>" entry to a
 * shared CallLog and keep what they were given in public fields. Tests read those fields to check
 * what the application passed, and call the stored handlers to play engine events. Before running
 * the application, a test sets fields such as currentState, startError, reinstallError,
 * takenKeyTriggers, holdCaptures and transcriber to script the engine's answers. A capture request
 * either answers at once with no gesture or waits until the test calls answerCapture.
 */
#pragma once

#include "DictationEngine/DictationEngineProtocol.h"
#include "DictationEngine/DictationRecoveryRecord.h"
#include "DictationEngine/EngineTypes.h"

#include "Pelmor_Voice/App/CallLog.h"

#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

// An engine that writes every call into a shared call log ("engine.<call>") and keeps
// what it was given, so tests can see the order in which the application wires and
// starts it, and play its callbacks.
class RecordingEngine final : public DictationEngineProtocol {
public:
    // The log is held jointly, so its entries stay readable through any other holder of the same
    // CallLog.
    explicit RecordingEngine(std::shared_ptr<CallLog> log)
        : m_log(std::move(log))
    {
    }

    // Answers whatever the test last stored in currentState. Nothing in this class changes it, so
    // a state change reaches the application only when a test calls onStateChange itself.
    EngineState state() const override { return currentState; }
    // Each handler setter goes through note, which logs "engine.<name>" and stores the handler in
    // its public field, replacing any earlier one.
    void setOnStateChange(StateHandler handler) override { note("setOnStateChange", onStateChange, handler); }
    void setOnLevel(LevelHandler handler) override { note("setOnLevel", onLevel, handler); }
    void setOnRecordingNotice(NoticeHandler handler) override { note("setOnRecordingNotice", onNotice, handler); }
    // Returns the scripted recoveries list. retryRecovery and clearRecoveries below neither log
    // nor change it.
    QList<DictationRecoveryRecord> pendingRecoveries() const override { return recoveries; }
    QCoro::Task<void> retryRecovery(QString) override { co_return; }
    void clearRecoveries() override {}
    void setInsertIntoOwnWindow(OwnWindowInserter inserter) override
    {
        note("setInsertIntoOwnWindow", insertIntoOwnWindow, inserter);
    }
    void setOnDelivery(DeliveryHandler handler) override { note("setOnDelivery", onDelivery, handler); }
    void setOnDiagnostic(DiagnosticHandler handler) override { note("setOnDiagnostic", onDiagnostic, handler); }
    // The configuration and token provider are recorded before the throw, so a test that scripts
    // startError can still inspect what the failed start received.
    void start(const EngineConfiguration& configuration, std::shared_ptr<AccessTokenProvider> tokens) override
    {
        m_log->add(QStringLiteral("engine.start"));
        started = configuration;
        startTokens = std::move(tokens);
        if (startError)
            throw *startError;
    }
    // Counts stops so a test can tell one stop from repeated ones; nothing resets the count.
    void stop() override
    {
        m_log->add(QStringLiteral("engine.stop"));
        ++stops;
    }
    // Keeps the whole request and answers with the requested triggers that appear in
    // takenKeyTriggers, in request order. For example, triggers {A, B, A} with takenKeyTriggers
    // {A} return {A, A}, and an empty takenKeyTriggers returns an empty list.
    QList<TriggerKind> updateTriggers(const QList<TriggerKind>& triggers) override
    {
        m_log->add(QStringLiteral("engine.updateTriggers"));
        updatedTriggers = triggers;
        QList<TriggerKind> refused;
        for (const TriggerKind& trigger : triggers) {
            if (takenKeyTriggers.contains(trigger))
                refused.append(trigger);
        }
        return refused;
    }
    void setSoundsEnabled(bool enabled) override { noteSetting("setSoundsEnabled", enabled); }
    void setUseRecentContext(bool enabled) override { noteSetting("setUseRecentContext", enabled); }
    void setUseScreenContext(bool enabled) override { noteSetting("setUseScreenContext", enabled); }
    void setLocalDictationEnabled(bool enabled) override
    {
        // Writes the same "name:true" or "name:false" form as noteSetting, but builds the text
        // here.
        m_log->add(QStringLiteral("engine.setLocalDictationEnabled:") + (enabled ? QStringLiteral("true") : QStringLiteral("false")));
    }
    void setAutoEnter(const std::set<DictationMode>& modes, const QSet<QString>& extraBundleIDs) override
    {
        m_log->add(QStringLiteral("engine.setAutoEnter"));
        // Both sets replace the earlier ones whole.
        autoEnterModes = modes;
        autoEnterExtraBundleIDs = extraBundleIDs;
    }
    void setSendByVoice(bool enabled, const QStringList& phrases, bool allApps) override
    {
        m_log->add(QStringLiteral("engine.setSendByVoice"));
        // Kept in an optional so a test can tell "never called" from a call with all-false values.
        sendByVoice = SendByVoice { enabled, phrases, allApps };
    }
    // Answers only the transcriber the test set. What the application hands to setLocalTranscriber
    // goes to givenTranscriber and never comes back out of here.
    std::shared_ptr<LocalDictationTranscriber> localTranscriber() const override { return transcriber; }
    void setLocalTranscriber(std::shared_ptr<LocalDictationTranscriber> given) override
    {
        m_log->add(QStringLiteral("engine.setLocalTranscriber"));
        givenTranscriber = std::move(given);
    }
    void setOnProcessingProgress(ProgressHandler handler) override
    {
        note("setOnProcessingProgress", onProgress, handler);
    }
    void clearContext() override {}
    void setKeepTranscriptOnClipboard(bool keep) override { noteSetting("setKeepTranscriptOnClipboard", keep); }
    void captureTrigger(double, CaptureHandler handler) override
    {
        // The duration argument is ignored. With holdCaptures false, the handler runs before this
        // call returns and answers no gesture, as a timeout would.
        if (!holdCaptures) {
            handler(std::nullopt);
            return;
        }
        // As the engine: a new call replaces the pending one, whose handler never runs.
        pendingCapture = std::move(handler);
    }
    // Answers the pending capture (nothing: a timeout).
    void answerCapture(const std::optional<TriggerKind>& gesture)
    {
        // pendingCapture is cleared before the call, so a handler that starts a new capture keeps
        // its new pending handler. A second answerCapture with no capture in between does nothing.
        CaptureHandler handler = std::exchange(pendingCapture, {});
        if (handler)
            handler(gesture);
    }
    void pasteLastResult() override { m_log->add(QStringLiteral("engine.pasteLastResult")); }
    void reinstallInputTap() override
    {
        // Logged before the throw, so the attempt shows in the log even when reinstallError is
        // scripted.
        m_log->add(QStringLiteral("engine.reinstallInputTap"));
        if (reinstallError)
            throw *reinstallError;
    }
    void warmMicrophone(LevelHandler handler) override
    {
        m_log->add(QStringLiteral("engine.warmMicrophone"));
        // Kept so the test can feed levels; a second warmMicrophone replaces it.
        warmLevels = std::move(handler);
    }
    void releaseMicrophone() override
    {
        m_log->add(QStringLiteral("engine.releaseMicrophone"));
        warmLevels = nullptr;
    }

    EngineState currentState;
    std::optional<EngineError> startError;
    std::optional<EngineError> reinstallError;
    // The level handler of the microphone check, until it is released.
    LevelHandler warmLevels;
    std::optional<EngineConfiguration> started;
    std::shared_ptr<AccessTokenProvider> startTokens;
    int stops = 0;
    QList<TriggerKind> updatedTriggers;
    // Key triggers the engine answers as refused by the system.
    QList<TriggerKind> takenKeyTriggers;
    // Captures wait for `answerCapture` instead of timing out at once.
    bool holdCaptures = false;
    CaptureHandler pendingCapture;
    std::set<DictationMode> autoEnterModes;
    QSet<QString> autoEnterExtraBundleIDs;
    // The defaulted equality lets a test compare the recorded sendByVoice with an expected value
    // directly.
    struct SendByVoice {
        bool enabled = false;
        QStringList phrases;
        bool allApps = false;
        bool operator==(const SendByVoice&) const = default;
    };
    std::optional<SendByVoice> sendByVoice;
    // What `localTranscriber` answers; the application's own is kept apart in `givenTranscriber`.
    std::shared_ptr<LocalDictationTranscriber> transcriber;
    std::shared_ptr<LocalDictationTranscriber> givenTranscriber;
    QList<DictationRecoveryRecord> recoveries;

    // Each handler stays empty until its setter runs; a test invokes them as the engine would.
    StateHandler onStateChange;
    LevelHandler onLevel;
    NoticeHandler onNotice;
    OwnWindowInserter insertIntoOwnWindow;
    DeliveryHandler onDelivery;
    DiagnosticHandler onDiagnostic;
    ProgressHandler onProgress;

private:
    // Shared by the handler setters. The handler is taken by non-const reference so it can be
    // moved out of the calling override's by-value parameter.
    template<typename Handler>
    void note(const char* call, Handler& slot, Handler& handler)
    {
        m_log->add(QStringLiteral("engine.") + QLatin1String(call));
        slot = std::move(handler);
    }
    // "engine.setSoundsEnabled:true"
    void noteSetting(const char* call, bool value)
    {
        m_log->add(QStringLiteral("engine.") + QLatin1String(call) + (value ? QStringLiteral(":true") : QStringLiteral(":false")));
    }

    std::shared_ptr<CallLog> m_log;
};
