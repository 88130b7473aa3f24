#pragma once

#include <QUrl>

#include <functional>
#include <memory>

class AccessTokenProvider;
class Defaults;
class EngineBackend;
class EngineMicrophone;
class EnginePaster;
class EnginePipeline;
class GlobalHotKeys;
class InputEventTap;
class LocalPersonalDictionary;
class NetworkPathMonitor;
class Pasteboard;
class PermissionProbe;
class RecentContext;
class RecoveryStore;
class ScreenContext;
class SessionEvents;
class SoundPlayer;
class SyntheticKeyboard;
class TranscriptionSocket;
class Workspace;

// The backend objects the engine builds at start for one backend address: the
// client, the realtime speech-to-text connection over it and the turn pipeline over
// both. The application builds them as `ServerClient`, `RealtimeSTTSocket` and
// `TurnPipeline` (the pipeline with its default tuning, the engine's recent context
// and the built-in quality checks); tests use fakes.
struct EngineBackendObjects {
    std::shared_ptr<EngineBackend> server;
    std::shared_ptr<TranscriptionSocket> socket;
    std::shared_ptr<EnginePipeline> pipeline;
};

// Everything the engine uses of the system and of its neighbours. The application
// fills it with the real services (Platform/linux and the engine's own classes);
// tests fill it with fakes. Every member is required except where it says otherwise.
struct EngineServices {
    using BackendFactory = std::function<EngineBackendObjects(
        const QUrl& baseURL, std::shared_ptr<AccessTokenProvider> tokens, std::shared_ptr<RecentContext> context)>;

    // Makes the microphone on its first use (a `MicEngine` in the application).
    std::function<std::shared_ptr<EngineMicrophone>()> makeMicrophone;
    BackendFactory makeBackend;
    // A new system-wide input tap for each installation.
    std::function<std::unique_ptr<InputEventTap>()> makeInputTap;
    std::shared_ptr<GlobalHotKeys> hotKeys;
    std::shared_ptr<SoundPlayer> sounds;
    std::shared_ptr<PermissionProbe> permissions;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<EnginePaster> paster;
    // The clipboard, where a text that could not be inserted is left for the user.
    std::shared_ptr<Pasteboard> pasteboard;
    // Optional: presses Return after a paste; absent means auto-enter only through a
    // Return key the application sets on the engine.
    std::shared_ptr<SyntheticKeyboard> keyboard;
    // Optional: reads the terms on screen for the prompt; absent means no screen terms.
    std::shared_ptr<ScreenContext> screenContext;
    // Optional: sleep, wake and unlock; absent means no reset after a wake.
    std::shared_ptr<SessionEvents> sessionEvents;
    // Optional: a new network path monitor for each run; absent means no refresh when
    // the network changes.
    std::function<std::unique_ptr<NetworkPathMonitor>()> makePathMonitor;
    // Optional: absent means the store under the application support folder.
    std::shared_ptr<RecoveryStore> recovery;
    // Optional: absent means the dictionary over its default file.
    std::shared_ptr<LocalPersonalDictionary> localDictionary;
    // Optional: the settings store of the correction counts; absent means the standard one.
    Defaults* defaults = nullptr;
};
