#pragma once

#include "Platform/KeyboardLayout.h"

#include <QByteArray>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

// Key names from the X server's current keymap through xkbcommon: the key at a stored
// code's place, in the layout (group) the user has active, without modifiers.
// Printable keys answer their character in upper case ("K", "Ö"); others the name of
// their keysym ("Space", "Return", "F5").
//
// The keymap is read on the thread "keyboard layout" over its own XCB connection: first
// at construction, then again whenever the server reports a new keyboard, a changed map
// or another active layout (setxkbmap, the desktop's layout switch), so the names follow
// the user's layout without a restart. The main thread only reads the latest keymap; a
// query made before the first one has arrived waits for it a little (only right after
// start), then answers absent.
class XkbKeyboardLayout final : public KeyboardLayout {
public:
    explicit XkbKeyboardLayout(QByteArray displayName = {});
    ~XkbKeyboardLayout() override;
    XkbKeyboardLayout(const XkbKeyboardLayout&) = delete;
    XkbKeyboardLayout& operator=(const XkbKeyboardLayout&) = delete;

    std::optional<QString> keyName(quint16 keyCode) override;
    std::optional<QString> typedText(quint16 keyCode, int maxUnits = 4) override;
    int layoutCount() override;
    // Reads only the latest keymap the watcher loaded (no round trip to the server).
    std::optional<bool> claimsHold(const QList<quint16>& keyCodes) override;
    // The same question for a keymap named as setxkbmap names one (layouts such as "us,ru",
    // variants, options such as "grp:ctrl_shift_toggle"), compiled from the system's XKB
    // data; absent when it does not compile.
    static std::optional<bool> claimsHoldInNamedKeymap(const QString& layouts, const QString& options,
                                                       const QList<quint16>& keyCodes,
                                                       const QString& variants = {});
    // Reads the keymap and active layout again and waits for it; answers whether a
    // keymap is loaded.
    bool reload();
    // How many keymaps have been read so far (tests wait for a change to arrive).
    int loads() const;

private:
    struct Keymap;
    class Watcher;

    std::shared_ptr<const Keymap> current();
    void publish(std::shared_ptr<const Keymap> keymap);

    mutable std::mutex m_lock;
    std::condition_variable m_loaded;
    std::shared_ptr<const Keymap> m_keymap;
    int m_loads = 0;
    bool m_firstLoadDone = false;
    std::unique_ptr<Watcher> m_watcher;
};
