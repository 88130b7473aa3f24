/*
 * Builds an EngineServices bundle made entirely of fakes, so the real dictation engine can run in
 * shell tests, and starts an engine against it. make() creates one microphone that every
 * makeMicrophone call hands back, and a backend factory that builds a fresh backend, socket and
 * pipeline on each call while ignoring the token provider and recent context it is given. Every
 * other service is a single fake created up front, and the recovery store is built on the
 * scheduler's clock. Both `scheduler` and `defaults` are held by reference, so they must outlive
 * the returned services and any engine built on them.
 */
#include "Pelmor_Voice/FakeEngineServices.h"

#include "DictationEngine/fake/FakeAccessTokenProvider.h"
#include "DictationEngine/fake/FakeEngineBackend.h"
#include "DictationEngine/fake/FakeMicrophone.h"
#include "DictationEngine/fake/FakeTranscriptionSocket.h"
#include "DictationEngine/fake/InMemoryRecoveryStore.h"
#include "DictationEngine/fake/RecordingPaster.h"
#include "DictationEngine/fake/ScriptedPipeline.h"
#include "Platform/Defaults.h"
#include "Platform/Scheduler.h"
#include "Platform/fake/FakeGlobalHotKeys.h"
#include "Platform/fake/FakeInputEventTap.h"
#include "Platform/fake/FakePasteboard.h"
#include "Platform/fake/FakePermissionProbe.h"
#include "Platform/fake/FakeSoundPlayer.h"
#include "Platform/fake/FakeWorkspace.h"

namespace FakeEngineServices {

EngineServices make(Scheduler& scheduler, Defaults& defaults)
{
    EngineServices services;
    auto microphone = std::make_shared<FakeMicrophone>();
    // The lambda captures one shared microphone, so every call returns the same object and a test
    // holding it sees what the engine opened.
    services.makeMicrophone = [microphone]() -> std::shared_ptr<EngineMicrophone> { return microphone; };
    // The scheduler is captured by reference: each socket made later is built on it, so it must
    // still be alive whenever the engine asks for a backend.
    services.makeBackend = [&scheduler](const QUrl& url, std::shared_ptr<AccessTokenProvider>,
                                        std::shared_ptr<RecentContext>) {
        return EngineBackendObjects { std::make_shared<FakeEngineBackend>(url),
                                      std::make_shared<FakeTranscriptionSocket>(scheduler),
                                      std::make_shared<ScriptedPipeline>() };
    };
    services.makeInputTap = [] { return std::make_unique<FakeInputEventTap>(); };
    services.hotKeys = std::make_shared<FakeGlobalHotKeys>();
    services.sounds = std::make_shared<FakeSoundPlayer>();
    services.permissions = std::make_shared<FakePermissionProbe>();
    services.workspace = std::make_shared<FakeWorkspace>();
    services.paster = std::make_shared<RecordingPaster>();
    services.pasteboard = std::make_shared<FakePasteboard>();
    services.recovery = std::make_shared<InMemoryRecoveryStore>(scheduler.clock());
    // This is a plain pointer to the caller's settings and is not owned by the services.
    services.defaults = &defaults;
    return services;
}

void startWithDefaultTriggers(DictationEngine& engine)
{
    EngineConfiguration configuration;
    // The .invalid top-level domain never resolves, so no request can leave the machine.
    configuration.apiBaseURL = QUrl(QStringLiteral("https://backend.invalid/v1"));
    configuration.triggers = TriggerKind::defaultTriggers();
    engine.start(configuration, std::make_shared<FakeAccessTokenProvider>());
}

} // namespace FakeEngineServices
