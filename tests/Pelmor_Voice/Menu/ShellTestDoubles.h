/*
 * Test doubles for the dictation engine, the engine commands and the meeting coordinator
 * interfaces. Calls the menu tests care about append a fixed tag to a QStringList owned by the
 * test, and every other override does nothing or returns an empty value. Public fields let a test
 * choose answers before acting: pending recoveries and a refusal for the engine commands, and the
 * phase, busy flag and suspend length for the coordinator. The coordinator's suspend waits on the
 * given Scheduler, so its end entry appears only after the test advances that scheduler's clock.
 * Each double holds the journal and the scheduler by reference, so both must outlive it.
 */
#pragma once

// Stand-ins for the engine and the meeting coordinator that write what they are asked to
// do into one journal, so tests can check the order of a whole sequence.

#include "DictationEngine/DictationEngineProtocol.h"
#include "Pelmor_Voice/DictationEngineCommands.h"
#include "Pelmor_Voice/MeetingCoordinating.h"
#include "Platform/CancellableSleep.h"
#include "Platform/Scheduler.h"

#include <QStringList>

#include <stdexcept>

// Only start, stop, setLocalDictationEnabled, clearContext and pasteLastResult leave entries; the
// recovery calls are empty here because the tests give those to FakeEngineCommands.
class JournalingEngine final : public DictationEngineProtocol {
public:
    explicit JournalingEngine(QStringList& journal)
        : m_journal(journal)
    {
    }

    // Returned unchanged by state(), so a test sets the engine state by assigning this field.
    EngineState currentState = EngineState::idle();
    // Holds the last value passed to setLocalDictationEnabled; it stays empty until that is
    // called.
    std::optional<bool> localDictation;

    EngineState state() const override { return currentState; }
    // Handlers are dropped, so this engine never calls back into the code under test.
    void setOnStateChange(StateHandler) override {}
    void setOnLevel(LevelHandler) override {}
    void setOnRecordingNotice(NoticeHandler) override {}
    void setInsertIntoOwnWindow(OwnWindowInserter) override {}
    void setOnDelivery(DeliveryHandler) override {}
    void setOnDiagnostic(DiagnosticHandler) override {}
    void start(const EngineConfiguration&, std::shared_ptr<AccessTokenProvider>) override { m_journal << "engine.start"; }
    void stop() override { m_journal << "engine.stop"; }
    void updateTriggers(const QList<TriggerKind>&) override {}
    void setSoundsEnabled(bool) override {}
    void setUseRecentContext(bool) override {}
    void setUseScreenContext(bool) override {}
    void setLocalDictationEnabled(bool enabled) override
    {
        localDictation = enabled;
        m_journal << QStringLiteral("engine.local=%1").arg(enabled ? "true" : "false");
    }
    void setAutoEnter(const std::set<DictationMode>&, const QSet<QString>&) override {}
    void setSendByVoice(bool, const QStringList&, bool) override {}
    std::shared_ptr<LocalDictationTranscriber> localTranscriber() const override { return nullptr; }
    void setLocalTranscriber(std::shared_ptr<LocalDictationTranscriber>) override {}
    void setOnProcessingProgress(ProgressHandler) override {}
    void clearContext() override { m_journal << "engine.clearContext"; }
    void setKeepTranscriptOnClipboard(bool) override {}
    // Answers at once, inside the call, with no capture, and only when a handler was given.
    void captureTrigger(double, CaptureHandler handler) override
    {
        if (handler)
            handler(std::nullopt);
    }
    void reinstallInputTap() override {}
    QList<DictationRecoveryRecord> pendingRecoveries() const override { return {}; }
    QCoro::Task<void> retryRecovery(QString) override { co_return; }
    void clearRecoveries() override {}
    // Writes "engine.pasteLastResult", which differs from FakeEngineCommands' "engine.pasteLast",
    // so the journal shows which collaborator was asked to paste.
    void pasteLastResult() override { m_journal << "engine.pasteLastResult"; }
    void warmMicrophone(LevelHandler) override {}
    void releaseMicrophone() override {}

private:
    // A reference to the test's list: the list must outlive the engine.
    QStringList& m_journal;
};

// Engine commands whose answers come from the public fields below; retry, clear, paste and replay
// log to the shared journal.
class FakeEngineCommands final : public DictationEngineCommands {
public:
    explicit FakeEngineCommands(QStringList& journal)
        : m_journal(journal)
    {
    }

    // Returned by pendingRecoveries and emptied by a clearRecoveries call that succeeds.
    QList<DictationRecoveryRecord> recoveries;
    // When true, clearRecoveries throws before logging, so the records stay and no
    // "engine.clearRecoveries" entry appears.
    bool refuseClear = false;
    bool real = true;
    // Replays that answer "not started" before the first one that starts; -1: never starts.
    int failingReplays = 0;
    // Counts every replay call, including those that answer "not started".
    int replayCalls = 0;
    // Runs when a replay starts a turn (the engine "delivers" later).
    std::function<void()> onReplayStarted;

    QList<DictationRecoveryRecord> pendingRecoveries() const override { return recoveries; }
    // Logs the id without checking it against `recoveries`, so a retry shows up even when nothing
    // is pending.
    QCoro::Task<void> retryRecovery(QString id) override
    {
        m_journal << QStringLiteral("engine.retry:%1").arg(id);
        co_return;
    }
    void clearRecoveries() override
    {
        if (refuseClear)
            throw std::runtime_error("a turn is running");
        m_journal << "engine.clearRecoveries";
        recoveries.clear();
    }
    void pasteLastResult() override { m_journal << "engine.pasteLast"; }
    bool isRealEngine() const override { return real; }
    // The entry is logged before the outcome is decided, so failed attempts also appear. With
    // failingReplays = 2, calls 1 and 2 return nullopt, and call 3 runs onReplayStarted and
    // returns 1.0. With -1, every call returns nullopt.
    QCoro::Task<std::optional<double>> replayRecordedDictation(QByteArray pcm, DictationMode mode) override
    {
        ++replayCalls;
        m_journal << QStringLiteral("engine.replay:%1:%2").arg(rawValue(mode)).arg(pcm.size());
        if (failingReplays < 0 || replayCalls <= failingReplays)
            co_return std::nullopt;
        if (onReplayStarted)
            onReplayStarted();
        co_return 1.0;
    }

private:
    QStringList& m_journal;
};

// A meeting coordinator driven by its public fields; the panel, folder, recording, suspend and
// disconnect calls are logged to the shared journal.
class FakeMeetingCoordinator final : public MeetingCoordinating {
public:
    FakeMeetingCoordinator(QStringList& journal, Scheduler& scheduler)
        : m_journal(journal)
        , m_scheduler(scheduler)
    {
    }

    // Stored by setHooks but never called by this fake.
    Hooks hooks;
    bool ready = false;
    MeetingPhase currentPhase = MeetingPhase::idle;
    // Returned by isBusy; the menu tests set it to see meeting settings open the panel instead of
    // the settings pane.
    bool busy = false;
    MeetingTranscriptionState transcriptionState;
    std::optional<MeetingTranscriptionProgress> summary;
    // The phase a started recording reaches.
    MeetingPhase phaseAfterStart = MeetingPhase::recording;
    // Seconds `suspend` takes.
    double suspendSeconds = 1.0;

    void setHooks(Hooks newHooks) override { hooks = std::move(newHooks); }
    bool modelReady() const override { return ready; }
    double setupProgress() const override { return 0; }
    // Returns an empty connection and never calls the observer, so changes to these fields notify
    // nobody.
    QMetaObject::Connection observeChanges(const QObject*, std::function<void()>) override { return {}; }
    MeetingPhase phase() const override { return currentPhase; }
    bool isBusy() const override { return busy; }
    MeetingTranscriptionState transcription() const override { return transcriptionState; }
    std::optional<MeetingTranscriptionProgress> transcriptionSummary() const override { return summary; }
    // Ignores the progress and returns one fixed phrase per language flag.
    QString timeLeftPhrase(const MeetingTranscriptionProgress&, bool korean) const override
    {
        return korean ? QStringLiteral("1분 남음") : QStringLiteral("1 min left");
    }
    void showPanel() override { m_journal << "meetings.showPanel"; }
    void dismissPanel() override { m_journal << "meetings.dismissPanel"; }
    void openTranscriptsFolder() override { m_journal << "meetings.openTranscriptsFolder"; }
    bool openTranscript(const QString& folder) override
    {
        m_journal << QStringLiteral("meetings.openTranscript:%1").arg(folder);
        return true;
    }
    QCoro::Task<void> prepareModels(bool) override
    {
        m_journal << "meetings.prepareModels";
        co_return;
    }
    // Moves the phase to phaseAfterStart, and stopRecording below moves it back to idle, so
    // phase() follows the recording calls.
    QCoro::Task<void> startRecording() override
    {
        m_journal << "meetings.startRecording";
        currentPhase = phaseAfterStart;
        co_return;
    }
    QCoro::Task<void> stopRecording() override
    {
        m_journal << "meetings.stopRecording";
        currentPhase = MeetingPhase::idle;
        co_return;
    }
    // The begin entry is written at once and the end entry only after suspendSeconds of scheduler
    // time. The token is made here and not kept, so no caller can cancel the wait.
    QCoro::Task<void> suspend() override
    {
        m_journal << "meetings.suspend.begin";
        co_await sleepFor(m_scheduler, suspendSeconds, CancellationToken());
        m_journal << "meetings.suspend.end";
    }
    void disconnectGoogleCalendar() override { m_journal << "meetings.disconnectGoogle"; }

private:
    QStringList& m_journal;
    Scheduler& m_scheduler;
};
