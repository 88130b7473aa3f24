#pragma once

#include "Platform/KeyboardLayout.h"

#include <QByteArray>

struct xcb_connection_t;
struct xkb_context;
struct xkb_keymap;
struct xkb_state;

// Key names from the X server's current keymap through xkbcommon: the key at a stored
// code's place, in the layout (group) the user has active, without modifiers.
// Printable keys answer their character in upper case ("K", "Ö"); others the name of
// their keysym ("Space", "Return", "F5").
class XkbKeyboardLayout final : public KeyboardLayout {
public:
    explicit XkbKeyboardLayout(QByteArray displayName = {});
    ~XkbKeyboardLayout() override;
    XkbKeyboardLayout(const XkbKeyboardLayout&) = delete;
    XkbKeyboardLayout& operator=(const XkbKeyboardLayout&) = delete;

    std::optional<QString> keyName(quint16 keyCode) override;
    std::optional<QString> typedText(quint16 keyCode, int maxUnits = 4) override;
    int layoutCount() override;
    // Reads the keymap and active layout again (after the user switched layouts);
    // answers whether a keymap is loaded.
    bool reload();

private:
    // Keymap and state; the connection stays for the next reload.
    void release();
    bool connect();
    // The active state, loading the keymap on first use.
    xkb_state* state();
    void disconnect();

    QByteArray m_displayName;
    xcb_connection_t* m_connection = nullptr;
    xkb_context* m_context = nullptr;
    xkb_keymap* m_keymap = nullptr;
    xkb_state* m_state = nullptr;
    bool m_tried = false;
};
