/*
 * Builds the engine's service bundle for this Linux session and hands it to a new DictationEngine.
 * It holds factories for the microphone, the backend trio, the input tap and the network path
 * monitor, plus single instances for hot keys, sounds, clipboard, synthetic keys, pasting and
 * screen context. `make` fills the bundle from the desktop objects the caller shares, and
 * `makeEngine` passes it to the engine along with the same scheduler. The factory lambdas capture
 * the scheduler and the clock by reference, so both must outlive the bundle and everything its
 * factories create.
 */
#include "Pelmor_Voice/RealEngineServices.h"

#include "DictationEngine/DictationEngine.h"
#include "DictationEngine/MicEngine.h"
#include "DictationEngine/Paster.h"
#include "DictationEngine/RealtimeSTTSocket.h"
#include "DictationEngine/ScreenContext.h"
#include "DictationEngine/ServerClient.h"
#include "DictationEngine/TurnPipeline.h"
#include "Platform/AccessibilityReader.h"
#include "Platform/Pasteboard.h"
#include "Platform/SharedInputEventTap.h"
#include "Platform/SessionEvents.h"
#include "Platform/SyntheticKeyboard.h"
#include "Platform/Workspace.h"
#include "Platform/linux/PulseAudioInputDevice.h"
#include "Platform/linux/PulseSoundPlayer.h"
#include "Platform/linux/QtNetworkPathMonitor.h"
#include "Platform/linux/X11GlobalHotKeys.h"
#include "Platform/linux/X11InputEventTap.h"

#include <QCoreApplication>

EngineServices RealEngineServices::make(Scheduler& scheduler, const Clock& clock,
                                        std::shared_ptr<PermissionProbe> permissions,
                                        std::shared_ptr<SessionEvents> sessionEvents, SharedDesktop desktop)
{
    EngineServices services;
    // Each call builds a fresh PulseAudio device and MicEngine pair; nothing is reused between
    // calls.
    services.makeMicrophone = [&scheduler]() -> std::shared_ptr<EngineMicrophone> {
        // The device must outlive the microphone that reads it: one holder owns both
        // and lets the microphone go first.
        auto device = std::make_shared<PulseAudioInputDevice>();
        auto microphone = std::make_shared<MicEngine>(*device, scheduler);
        MicEngine* raw = microphone.get();
        // The returned pointer aliases the MicEngine and owns nothing directly. Its deleter holds
        // both shared pointers and resets the microphone before the device, so the MicEngine,
        // built over `*device`, is gone before the device is freed. Swapping the two resets would
        // break that order.
        return std::shared_ptr<EngineMicrophone>(raw, [microphone, device](EngineMicrophone*) mutable {
            microphone.reset();
            device.reset();
        });
    };
    services.makeBackend = [&scheduler](const QUrl& baseURL, std::shared_ptr<AccessTokenProvider> tokens,
                                        std::shared_ptr<RecentContext> context) {
        // Each call builds a new server, socket and pipeline over the given URL and tokens; the
        // socket and pipeline share that one server.
        std::shared_ptr<ServerClient> server = ServerClient::create(baseURL, std::move(tokens));
        std::shared_ptr<RealtimeSTTSocket> socket = RealtimeSTTSocket::create(server, scheduler);
        auto pipeline = std::make_shared<TurnPipeline>(scheduler, socket, server, std::move(context));
        return EngineBackendObjects { server, socket, pipeline };
    };
    // The shared tap is captured by value, so every installation asks it for a new tap. Only when
    // the desktop has no shared tap does the engine get a private X11 tap.
    services.makeInputTap = [&clock, shared = desktop.inputTap]() -> std::unique_ptr<InputEventTap> {
        if (shared)
            return shared->makeTap();
        return std::make_unique<X11InputEventTap>(clock);
    };
    services.hotKeys = std::make_shared<X11GlobalHotKeys>(clock);
    services.sounds = std::make_shared<PulseSoundPlayer>();
    services.permissions = std::move(permissions);
    // Moved into locals so the same instances go both into the bundle and into the Paster's
    // services, so the engine and the Paster use one clipboard and one keyboard.
    std::shared_ptr<Workspace> workspace = std::move(desktop.workspace);
    std::shared_ptr<Pasteboard> pasteboard = std::move(desktop.pasteboard);
    std::shared_ptr<SyntheticKeyboard> keyboard = std::move(desktop.keyboard);
    std::shared_ptr<AccessibilityReader> accessibility = std::move(desktop.accessibility);
    services.workspace = workspace;
    services.pasteboard = pasteboard;
    services.keyboard = keyboard;
    services.paster = std::make_shared<Paster>(scheduler, Paster::Services { workspace, pasteboard, keyboard, accessibility });
    services.screenContext = std::make_shared<ScreenContext>(accessibility, QCoreApplication::applicationPid());
    services.sessionEvents = std::move(sessionEvents);
    services.makePathMonitor = [&scheduler]() -> std::unique_ptr<NetworkPathMonitor> {
        return std::make_unique<QtNetworkPathMonitor>(scheduler);
    };
    return services;
}

std::unique_ptr<DictationEngine> RealEngineServices::makeEngine(Scheduler& scheduler, const Clock& clock,
                                                                std::shared_ptr<PermissionProbe> permissions,
                                                                std::shared_ptr<SessionEvents> sessionEvents,
                                                                SharedDesktop desktop)
{
    // `make` gets the same scheduler the engine is given.
    return std::make_unique<DictationEngine>(
        scheduler, make(scheduler, clock, std::move(permissions), std::move(sessionEvents), std::move(desktop)));
}
