#pragma once

#include "Pelmor_Voice/TidyShortcut.h"

#include <QList>

#include <functional>
#include <memory>

class GlobalHotKeys;
class Scheduler;

// The tidy shortcuts as system-wide hot keys: every registered shortcut runs the same
// action. Each registration is numbered by its place in the list (first = 1); the number
// only shows in the log. Presses of numbers not held now (and releases) are passed over.
//
// It needs a `GlobalHotKeys` of its own (the layer has one handler; the engine keeps
// its own for the dictation triggers). Its handler is installed once, on first use,
// and stays for the life of this object. The platform reports presses on the main
// thread; the action runs from a posted step, so it may register again safely.
class GlobalHotKey final {
public:
    GlobalHotKey(std::shared_ptr<GlobalHotKeys> hotKeys, Scheduler& scheduler);
    ~GlobalHotKey();
    GlobalHotKey(const GlobalHotKey&) = delete;
    GlobalHotKey& operator=(const GlobalHotKey&) = delete;

    // Replaces every hot key held with `shortcuts`, all running `action`; answers the
    // shortcuts that could not be had (taken by another client, no such key here, no
    // session), in list order. An empty list only unregisters. Main thread.
    QList<TidyShortcut> registerShortcuts(const QList<TidyShortcut>& shortcuts, std::function<void()> action);
    // Lets go of every hot key; the handler and the action stay.
    void unregisterAll();

    // The numbers of the hot keys held, in registration order.
    const QList<quint32>& refs() const { return m_refs; }
    bool hasHandler() const { return m_handlerInstalled; }

private:
    struct Shared {
        std::function<void()> action;
    };

    void installHandler();

    std::shared_ptr<GlobalHotKeys> m_hotKeys;
    Scheduler& m_scheduler;
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    QList<quint32> m_refs;
    bool m_handlerInstalled = false;
};
