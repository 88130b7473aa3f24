#pragma once

#include "DictationEngine/DeliveryRecord.h"
#include "DictationEngine/DictationEngine.h"
#include "DictationEngine/RealtimeSTTSocket.h"
#include "DictationEngine/ServerClient.h"
#include "DictationEngine/TurnPipeline.h"
#include "DictationEngine/fake/FakeAccessTokenProvider.h"
#include "DictationEngine/fake/FakeMicrophone.h"
#include "DictationEngine/fake/InMemoryRecoveryStore.h"
#include "DictationEngine/fake/RecordingPaster.h"
#include "Platform/Defaults.h"
#include "Platform/fake/FakeGlobalHotKeys.h"
#include "Platform/fake/FakePasteboard.h"
#include "Platform/fake/FakePermissionProbe.h"
#include "Platform/fake/FakeScheduler.h"
#include "Platform/fake/FakeSoundPlayer.h"
#include "Platform/fake/FakeWorkspace.h"
#include "support/EngineBackendRoutes.h"
#include "support/LoopbackServer.h"
#include "support/RealtimeSTTService.h"

#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>

// One cloud dictation turn from the trigger to the paste, with everything real between:
// the engine drives the real turn pipeline, speech connection and backend client against
// the loopback server's scripted backend, speech service and rewrite. Only the edges are
// fakes: the microphone is fed from a WAV fixture, the paster records what it is asked.
//
// The engine's timers run on `scheduler`: a FakeScheduler (pass it as `virtualTime`
// too) keeps them in virtual time while the sockets run for real, a real scheduler
// measures real latencies.
class EndToEndRig {
public:
    enum class Transport { direct, relay, bounded };

    static const RunningApplication& targetApplication();
    static const AccessibleElement& targetField();

    // `store`: where turns are saved, the in-memory `recovery` when none is given.
    EndToEndRig(Scheduler& scheduler, FakeScheduler* virtualTime, Transport transport,
                std::shared_ptr<RecoveryStore> store = nullptr);
    ~EndToEndRig();

    EndToEndRig(const EndToEndRig&) = delete;
    EndToEndRig& operator=(const EndToEndRig&) = delete;

    // The speech service (or the segment upload) recognises `pieces`, and the rewrite
    // service streams `rewrite` back; each answer after `delayMs`.
    void script(const QStringList& pieces, const QStringList& rewrite, int delayMs = 0);

    // Starts the engine; answers whether it runs.
    bool start();
    // The fixture's audio as the microphone converts it: 0.1 s chunks of 24 kHz 16-bit mono.
    static QList<QByteArray> fixtureChunks();

    // Presses the trigger: answers the new turn's id once the pipeline has begun it;
    // `pressToListeningMs` is how long the press itself took to show listening.
    std::optional<QString> press(DictationMode mode = DictationMode::bilingual);
    // Feeds the fixture's chunks as the microphone hands them over.
    void speak();
    void release();
    // Runs the event loop (and the virtual time's pending work) until `done`.
    bool settle(const std::function<bool()>& done, int timeoutMs = 10'000);
    // Handles what is ready now, without waiting.
    void pump();

    LoopbackServer server;
    EngineBackendRoutes backend { server };
    RealtimeSTTService speech { server };

    Scheduler& scheduler;
    FakeScheduler* virtualTime;
    std::shared_ptr<FakeMicrophone> microphone = std::make_shared<FakeMicrophone>();
    std::shared_ptr<RecordingPaster> paster = std::make_shared<RecordingPaster>();
    std::shared_ptr<InMemoryRecoveryStore> recovery;
    std::shared_ptr<FakeAccessTokenProvider> tokens
        = std::make_shared<FakeAccessTokenProvider>(QStringList { QStringLiteral("backend-token") });
    std::shared_ptr<FakeGlobalHotKeys> hotKeys = std::make_shared<FakeGlobalHotKeys>();
    std::shared_ptr<FakeSoundPlayer> sounds = std::make_shared<FakeSoundPlayer>();
    std::shared_ptr<FakePermissionProbe> permissions = std::make_shared<FakePermissionProbe>();
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    std::shared_ptr<FakePasteboard> pasteboard = std::make_shared<FakePasteboard>();
    QTemporaryDir settingsFolder;
    Defaults defaults { settingsFolder.filePath(QStringLiteral("settings.json")) };

    // The backend objects the engine made.
    std::shared_ptr<ServerClient> client;
    std::shared_ptr<RealtimeSTTSocket> socket;
    std::shared_ptr<TurnPipeline> pipeline;
    std::unique_ptr<DictationEngine> engine;

    QList<DeliveryRecord> deliveries;
    double pressToListeningMs = -1.0;
    // Latencies the engine reported for successful turns (release to ready, ms).
    QList<double> releaseToReadyMs;
    // Failure codes the engine reported for failed turns.
    QStringList failures;

private:
    Transport m_transport;
};
