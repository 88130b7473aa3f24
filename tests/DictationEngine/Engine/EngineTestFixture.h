/*
 * Builds a DictationEngine over fake services driven by a FakeScheduler, so the engine's tests run
 * in virtual time. buildEngine passes in factories that record each microphone, backend, input tap
 * and path monitor the engine asks for, so a test can inspect them afterwards. HeldBackend and
 * HangingMicrophone let a test hold a backend's warm-up or a microphone's stop until it releases
 * them. putTurnInPlace sets up a live turn through test access rather than a key press, and it
 * uses the most recently made backend, so it must be called after start has made one.
 */
#pragma once

// The engine with fakes for every service, in virtual time, shared by the engine's tests.
#include "DictationEngine/DictationEngine.h"
#include "DictationEngine/CorrectionLearner.h"
#include "DictationEngine/EngineBackend.h"
#include "DictationEngine/EngineMicrophone.h"
#include "DictationEngine/RecentContext.h"
#include "DictationEngine/fake/FakeAccessTokenProvider.h"
#include "DictationEngine/fake/FakeEngineBackend.h"
#include "DictationEngine/fake/FakeLocalTranscriber.h"
#include "DictationEngine/fake/FakeMicrophone.h"
#include "DictationEngine/fake/FakeTranscriptionSocket.h"
#include "DictationEngine/fake/InMemoryRecoveryStore.h"
#include "DictationEngine/fake/RecordingPaster.h"
#include "DictationEngine/fake/ScriptedPipeline.h"
#include "Platform/Defaults.h"
#include "Platform/OneShot.h"
#include "Platform/fake/FakeGlobalHotKeys.h"
#include "Platform/fake/FakeInputEventTap.h"
#include "Platform/fake/FakeNetworkPathMonitor.h"
#include "Platform/fake/FakePasteboard.h"
#include "Platform/fake/FakePermissionProbe.h"
#include "Platform/fake/FakeScheduler.h"
#include "Platform/fake/FakeSessionEvents.h"
#include "Platform/fake/FakeSoundPlayer.h"
#include "Platform/fake/FakeWorkspace.h"
#include "Platform/fake/TestLogSink.h"
#include "tests/DictationEngine/Engine/DictationEngineTestAccess.h"

#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>


using Access = DictationEngineTestAccess;

// The .invalid domain never resolves, so neither URL can reach a real server.
inline const QUrl kBackend(QStringLiteral("https://backend.invalid/v1"));
inline const QUrl kOtherBackend(QStringLiteral("https://other.invalid/v1"));

// A backend whose warm-up waits until the test lets it finish.
class HeldBackend final : public EngineBackend {
public:
    HeldBackend(QUrl url, Scheduler& scheduler)
        : m_url(std::move(url))
        , m_release(scheduler)
    {
    }
    QUrl baseURL() const override { return m_url; }
    // The coroutine stays suspended until finishWarmUp sets the value, which keeps the engine's
    // warm-up pending for as long as the test wants.
    QCoro::Task<void> prewarm() override
    {
        OneShot<void> release = m_release;
        co_await release;
    }
    QCoro::Task<void> reportUsage(double, int) override { co_return; }
    QCoro::Task<void> reportEdit(QString, QString) override { co_return; }
    QCoro::Task<void> addVocabulary(QStringList) override { co_return; }
    void finishWarmUp() { m_release.setValue(); }

private:
    QUrl m_url;
    OneShot<void> m_release;
};

// A microphone whose stop hangs until the test lets it go, as a stuck sound server would.
class HangingMicrophone final : public EngineMicrophone {
public:
    void setOnFailure(FailureHandler) override { }
    float recentPeak() const override { return 0; }
    void prepare() override { }
    void keepWarm(double) override { }
    void beginCapture(double, qint64, Sink) override { }
    void endCapture(double) override { }
    // Blocks the calling thread on the shared future until release() is called. m_stopped is
    // atomic so the test can read it while stop runs on another thread.
    void stop() override
    {
        m_released.wait();
        m_stopped = true;
    }
    void release() { m_release.set_value(); }
    bool stopped() const { return m_stopped; }

private:
    std::promise<void> m_release;
    // This initializer reads m_release, so m_release must stay declared above it; reordering the
    // members would read a promise that has not been constructed yet.
    std::shared_future<void> m_released = m_release.get_future().share();
    std::atomic<bool> m_stopped = false;
};

// Holds what one makeBackend call produced. server is set to whichever of fakeServer or heldServer
// was built, and the other one stays null.
struct MadeBackend {
    std::shared_ptr<EngineBackend> server;
    std::shared_ptr<FakeEngineBackend> fakeServer; // null for a held backend
    std::shared_ptr<HeldBackend> heldServer;
    std::shared_ptr<FakeTranscriptionSocket> socket;
    std::shared_ptr<ScriptedPipeline> pipeline;
};

class DictationEngineTest : public ::testing::Test {
protected:
    // All members are initialized before this body runs, so every fake exists by the time the
    // engine is built.
    DictationEngineTest() { buildEngine(paster); }

    // (Re)builds the engine over the fixture's fakes, with `withPaster` as its paster.
    void buildEngine(std::shared_ptr<EnginePaster> withPaster)
    {
        // Destroys any previous engine before the new one is built, so two engines never run over
        // the same fakes at once.
        engine.reset();
        EngineServices services;
        // Every call adds one to microphonesMade. When hangingMicrophone is set it is returned
        // instead of the shared FakeMicrophone; for example, two calls with it set leave the count
        // at 2, and both return the hanging one.
        services.makeMicrophone = [this]() -> std::shared_ptr<EngineMicrophone> {
            ++microphonesMade;
            if (hangingMicrophone)
                return hangingMicrophone;
            return microphone;
        };
        // The tokens and context given on each call are appended in call order. holdWarmUp is read
        // at call time, so setting it only affects backends made afterwards.
        services.makeBackend = [this](const QUrl& url, std::shared_ptr<AccessTokenProvider> tokens,
                                      std::shared_ptr<RecentContext> context) {
            tokensGiven.append(tokens);
            contextsGiven.append(context);
            MadeBackend made;
            if (holdWarmUp) {
                made.heldServer = std::make_shared<HeldBackend>(url, scheduler);
                made.server = made.heldServer;
            } else {
                made.fakeServer = std::make_shared<FakeEngineBackend>(url);
                made.server = made.fakeServer;
            }
            made.socket = std::make_shared<FakeTranscriptionSocket>(scheduler);
            made.pipeline = std::make_shared<ScriptedPipeline>();
            backends.append(made);
            return EngineBackendObjects { made.server, made.socket, made.pipeline };
        };
        // refuseTaps is copied into each tap's record when the tap is created, so it must be set
        // before the engine asks for a tap.
        services.makeInputTap = [this] {
            auto tap = std::make_unique<FakeInputEventTap>();
            tap->record()->refuseInstall = refuseTaps;
            taps.append(tap->record());
            return tap;
        };
        services.hotKeys = hotKeys;
        services.sounds = sounds;
        services.permissions = permissions;
        services.workspace = workspace;
        services.paster = std::move(withPaster);
        services.pasteboard = pasteboard;
        services.recovery = recovery;
        services.defaults = &defaults;
        services.sessionEvents = sessionEvents;
        // The engine owns the monitor; pathMonitor only points at the most recently made one and
        // must not be used once that engine is destroyed.
        services.makePathMonitor = [this] {
            auto monitor = std::make_unique<FakeNetworkPathMonitor>();
            pathMonitor = monitor.get();
            return monitor;
        };
        engine = std::make_unique<DictationEngine>(scheduler, std::move(services));
        // Appends each state's name, so a test can assert the sequence of transitions.
        engine->setOnStateChange([this](const EngineState& state) { states.append(state.name()); });
    }

    // The default setup uses three triggers: a control hold for bilingual mode, mouse button 3 for
    // English, and key 40 with control for English.
    EngineConfiguration configuration(QUrl url = kBackend) const
    {
        EngineConfiguration config;
        config.apiBaseURL = std::move(url);
        config.triggers = { TriggerKind::controlHold(DictationMode::bilingual, 180),
                            TriggerKind::mouseButton(3, DictationMode::english),
                            TriggerKind::key(40, TriggerKind::modifierControl, DictationMode::english) };
        return config;
    }

    // Passes the fixture's token provider, which holds the single token "token".
    void start(EngineConfiguration config) { engine->start(config, tokens); }
    void start() { start(configuration()); }

    // A live turn, as the turn's own code would leave it: recording into the store.
    void putTurnInPlace(const QString& id, const EngineState& state)
    {
        // Follows the order of a real turn: the recovery record and the pipeline turn are opened
        // under the same id as the active turn. states is cleared last, so the test only sees
        // changes made after this setup.
        recovery->begin(id, DictationMode::bilingual, std::nullopt, std::nullopt, std::nullopt);
        DictationEngine::Active active;
        active.id = id;
        active.origin = TurnOrigin::modifier(0);
        active.beganAt = scheduler.now();
        Access::setActive(*engine, active);
        backends.last().pipeline->startTurn(id, DictationMode::bilingual, std::nullopt);
        Access::setState(*engine, state);
        states.clear();
    }

    InputEvent controlDown() const
    {
        InputEvent event;
        event.type = InputEvent::Type::flagsChanged;
        event.keyCode = 59;
        event.flags = InputEvent::flagControl;
        // Uses virtual time, so the event lines up with the scheduler's clock.
        event.timestamp = scheduler.now();
        return event;
    }

    FakeScheduler scheduler;
    std::shared_ptr<FakeMicrophone> microphone = std::make_shared<FakeMicrophone>();
    std::shared_ptr<FakeGlobalHotKeys> hotKeys = std::make_shared<FakeGlobalHotKeys>();
    std::shared_ptr<FakeSoundPlayer> sounds = std::make_shared<FakeSoundPlayer>();
    std::shared_ptr<FakePermissionProbe> permissions = std::make_shared<FakePermissionProbe>();
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    std::shared_ptr<RecordingPaster> paster = std::make_shared<RecordingPaster>();
    std::shared_ptr<FakePasteboard> pasteboard = std::make_shared<FakePasteboard>();
    // The store reads the scheduler's clock, so its times follow virtual time; scheduler is
    // declared above it, so the clock exists first.
    std::shared_ptr<InMemoryRecoveryStore> recovery = std::make_shared<InMemoryRecoveryStore>(scheduler.clock());
    std::shared_ptr<FakeAccessTokenProvider> tokens
        = std::make_shared<FakeAccessTokenProvider>(QStringList { QStringLiteral("token") });
    QTemporaryDir settingsFolder;
    // Settings are written inside the temporary folder, which is declared first and removed when
    // the fixture is destroyed.
    Defaults defaults { settingsFolder.filePath(QStringLiteral("settings.json")) };
    std::shared_ptr<FakeSessionEvents> sessionEvents = std::make_shared<FakeSessionEvents>();
    FakeNetworkPathMonitor* pathMonitor = nullptr; // the engine's current one
    std::unique_ptr<DictationEngine> engine;

    bool holdWarmUp = false;
    bool refuseTaps = false;
    std::shared_ptr<HangingMicrophone> hangingMicrophone;
    int microphonesMade = 0;
    QList<MadeBackend> backends;
    QList<std::shared_ptr<AccessTokenProvider>> tokensGiven;
    QList<std::shared_ptr<RecentContext>> contextsGiven;
    QList<std::shared_ptr<FakeInputEventTap::Record>> taps;
    QStringList states;
};
