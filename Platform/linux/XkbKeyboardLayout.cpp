#include "Platform/linux/XkbKeyboardLayout.h"

#include "Platform/linux/X11KeyCodes.h"

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

XkbKeyboardLayout::XkbKeyboardLayout(QByteArray displayName)
    : m_displayName(std::move(displayName))
{
}

XkbKeyboardLayout::~XkbKeyboardLayout()
{
    release();
    disconnect();
}

void XkbKeyboardLayout::release()
{
    if (m_state)
        xkb_state_unref(m_state);
    if (m_keymap)
        xkb_keymap_unref(m_keymap);
    if (m_context)
        xkb_context_unref(m_context);
    m_state = nullptr;
    m_keymap = nullptr;
    m_context = nullptr;
}

void XkbKeyboardLayout::disconnect()
{
    if (m_connection)
        xcb_disconnect(m_connection);
    m_connection = nullptr;
}

bool XkbKeyboardLayout::connect()
{
    if (m_connection && !xcb_connection_has_error(m_connection))
        return true;
    disconnect();
    // A connection made just as another one closes is sometimes refused; a second
    // attempt gets through.
    for (int attempt = 0; attempt < 2 && !m_connection; ++attempt) {
        m_connection = xcb_connect(m_displayName.isEmpty() ? nullptr : m_displayName.constData(), nullptr);
        if (xcb_connection_has_error(m_connection))
            disconnect();
    }
    if (!m_connection)
        return false;
    if (!xkb_x11_setup_xkb_extension(m_connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
        disconnect();
        return false;
    }
    return true;
}

bool XkbKeyboardLayout::reload()
{
    release();
    m_tried = true;
    if (!connect())
        return false;
    const int32_t device = xkb_x11_get_core_keyboard_device_id(m_connection);
    m_context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (device < 0 || !m_context) {
        release();
        return false;
    }
    m_keymap = xkb_x11_keymap_new_from_device(m_context, m_connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!m_keymap) {
        release();
        return false;
    }
    // The active layout from the server, without whatever modifiers are down now.
    xkb_layout_index_t layout = 0;
    if (xkb_state* current = xkb_x11_state_new_from_device(m_keymap, m_connection, device)) {
        layout = xkb_state_serialize_layout(current, XKB_STATE_LAYOUT_EFFECTIVE);
        xkb_state_unref(current);
    }
    m_state = xkb_state_new(m_keymap);
    if (!m_state) {
        release();
        return false;
    }
    xkb_state_update_mask(m_state, 0, 0, 0, 0, 0, layout);
    return true;
}

xkb_state* XkbKeyboardLayout::state()
{
    if (!m_state && !m_tried)
        reload();
    return m_state;
}

std::optional<QString> XkbKeyboardLayout::typedText(quint16 keyCode, int maxUnits)
{
    if (!state())
        return std::nullopt;
    const auto xKeyCode = X11KeyCodes::xKeyCodeForKeyCode(keyCode);
    if (!xKeyCode)
        return std::nullopt;
    char utf8[64] = {};
    if (xkb_state_key_get_utf8(m_state, xkb_keycode_t(*xKeyCode), utf8, sizeof(utf8)) <= 0)
        return std::nullopt;
    const QString text = QString::fromUtf8(utf8).left(maxUnits);
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

std::optional<QString> XkbKeyboardLayout::keyName(quint16 keyCode)
{
    if (!state())
        return std::nullopt;
    const auto xKeyCode = X11KeyCodes::xKeyCodeForKeyCode(keyCode);
    if (!xKeyCode)
        return std::nullopt;
    const xkb_keysym_t sym = xkb_state_key_get_one_sym(m_state, xkb_keycode_t(*xKeyCode));
    if (sym == XKB_KEY_NoSymbol)
        return std::nullopt;

    char utf8[16] = {};
    if (xkb_state_key_get_utf8(m_state, xkb_keycode_t(*xKeyCode), utf8, sizeof(utf8)) > 0) {
        const QString text = QString::fromUtf8(utf8);
        if (text.size() > 0 && !text.at(0).isSpace() && text.at(0).isPrint())
            return text.toUpper();
    }
    char name[64] = {};
    if (xkb_keysym_get_name(sym, name, sizeof(name)) <= 0)
        return std::nullopt;
    QString readable = QString::fromLatin1(name);
    if (readable.endsWith(QLatin1String("_L")) || readable.endsWith(QLatin1String("_R")))
        readable.chop(2);
    readable.replace(QLatin1Char('_'), QLatin1Char(' '));
    if (!readable.isEmpty())
        readable[0] = readable.at(0).toUpper();
    return readable;
}

int XkbKeyboardLayout::layoutCount()
{
    if (!state())
        return 0;
    return int(xkb_keymap_num_layouts(m_keymap));
}
