#pragma once

#include <QtGlobal>

#include <functional>

// System-wide hot keys: a key with exact modifiers, taken away from every other
// application while registered. Key codes and modifier masks are the stored form of
// the trigger settings (see `InputEvent` and `TriggerKind::Key`). Main thread only.
class GlobalHotKeys {
public:
    // A registered hot key went down or up; `time` is seconds of monotonic uptime
    // (0 when unknown). Called on the main thread.
    using Handler = std::function<void(quint32 id, bool pressed, double time)>;

    // `registerHotKey` answers 0 when the key is registered, otherwise a status that
    // names why not: `statusTaken` when another client holds the combination,
    // `statusNoSuchKey` when the key does not exist here, `statusUnavailable` when
    // there is no session to register with.
    static constexpr int statusTaken = 10; // X11's BadAccess
    static constexpr int statusNoSuchKey = -1;
    static constexpr int statusUnavailable = -2;

    virtual ~GlobalHotKeys() = default;

    virtual void setHandler(Handler handler) = 0;
    // Registers `id` for the key and modifiers; CapsLock and NumLock do not matter.
    virtual int registerHotKey(quint32 id, quint16 keyCode, quint32 modifiers) = 0;
    // Unknown ids are ignored.
    virtual void unregisterHotKey(quint32 id) = 0;
};
