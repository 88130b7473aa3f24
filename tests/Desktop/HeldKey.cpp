/*
 * Presses the named key through XTest on a private X connection at construction; the destructor
 * releases it only while the server still reports it down, then closes that connection.
 */
#include "HeldKey.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

HeldKey::HeldKey(const QByteArray& keysymName)
    : m_display(XOpenDisplay(nullptr))
{
    if (!m_display)
        return;
    m_keyCode = XKeysymToKeycode(m_display, XStringToKeysym(keysymName.constData()));
    if (m_keyCode <= 0)
        return;
    XTestFakeKeyEvent(m_display, unsigned(m_keyCode), True, CurrentTime);
    XSync(m_display, False);
}

HeldKey::~HeldKey()
{
    if (!m_display)
        return;
    if (isDown()) {
        XTestFakeKeyEvent(m_display, unsigned(m_keyCode), False, CurrentTime);
        XSync(m_display, False);
    }
    XCloseDisplay(m_display);
}

bool HeldKey::isDown() const
{
    if (!isHeld())
        return false;
    char keys[32] = {};
    XQueryKeymap(m_display, keys);
    // One bit per keycode: keycode 50 reads byte 6, bit 2.
    return keys[m_keyCode / 8] & (1 << (m_keyCode % 8));
}
