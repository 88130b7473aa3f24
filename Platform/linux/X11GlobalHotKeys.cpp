#include "Platform/linux/X11GlobalHotKeys.h"

#include "Platform/Clock.h"
#include "Platform/linux/X11Connection.h"
#include "Platform/linux/X11KeyCodes.h"
#include "Platform/linux/X11ServerTime.h"

#include <QSocketNotifier>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

// Carbon-style masks of the stored hot keys.
constexpr quint32 kCommand = 0x100;
constexpr quint32 kShift = 0x200;
constexpr quint32 kOption = 0x800;
constexpr quint32 kControl = 0x1000;

// The modifier masks that hold any key with one of `keysyms`.
unsigned maskHolding(Display* display, XModifierKeymap* map, std::initializer_list<KeySym> keysyms)
{
    unsigned mask = 0;
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            const KeyCode code = map->modifiermap[modifier * map->max_keypermod + i];
            if (code == 0)
                continue;
            const KeySym sym = XkbKeycodeToKeysym(display, code, 0, 0);
            for (KeySym wanted : keysyms) {
                if (sym == wanted)
                    mask |= 1u << modifier;
            }
        }
    }
    return mask;
}

} // namespace

X11GlobalHotKeys::X11GlobalHotKeys(const Clock& clock, QByteArray displayName)
    : m_clock(clock)
    , m_displayName(std::move(displayName))
{
}

X11GlobalHotKeys::~X11GlobalHotKeys()
{
    m_notifier.reset();
    m_connection.reset(); // the grabs end with the connection
}

void X11GlobalHotKeys::setHandler(Handler handler)
{
    m_handler = std::move(handler);
}

bool X11GlobalHotKeys::ensureConnection()
{
    if (m_connection)
        return !m_connection->isBroken();
    if (m_connectionFailed)
        return false;
    m_connection = X11Connection::open(m_displayName);
    if (!m_connection) {
        m_connectionFailed = true;
        return false;
    }
    Display* display = m_connection->display();
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display, True, &supported);
    if (XModifierKeymap* map = XGetModifierMapping(display)) {
        m_altMask = maskHolding(display, map, { XK_Alt_L, XK_Alt_R, XK_Meta_L, XK_Meta_R });
        m_superMask = maskHolding(display, map, { XK_Super_L, XK_Super_R, XK_Hyper_L, XK_Hyper_R });
        m_numLockMask = maskHolding(display, map, { XK_Num_Lock });
        XFreeModifiermap(map);
    }
    if (m_altMask == 0)
        m_altMask = Mod1Mask;
    if (m_superMask == 0)
        m_superMask = Mod4Mask;
    m_notifier = std::make_unique<QSocketNotifier>(m_connection->fileDescriptor(), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { processEvents(); });
    return true;
}

unsigned X11GlobalHotKeys::xModifiersFor(quint32 modifiers) const
{
    unsigned mask = 0;
    if (modifiers & kCommand)
        mask |= m_superMask;
    if (modifiers & kShift)
        mask |= ShiftMask;
    if (modifiers & kOption)
        mask |= m_altMask;
    if (modifiers & kControl)
        mask |= ControlMask;
    return mask;
}

QList<unsigned> X11GlobalHotKeys::lockVariants() const
{
    QList<unsigned> variants { 0, LockMask };
    if (m_numLockMask != 0)
        variants << m_numLockMask << (LockMask | m_numLockMask);
    return variants;
}

int X11GlobalHotKeys::registerHotKey(quint32 id, quint16 keyCode, quint32 modifiers)
{
    if (!ensureConnection())
        return statusUnavailable;
    unregisterHotKey(id);
    const auto xKeyCode = X11KeyCodes::xKeyCodeForKeyCode(keyCode);
    if (!xKeyCode)
        return statusNoSuchKey;
    Display* display = m_connection->display();
    const Grab grab { *xKeyCode, xModifiersFor(modifiers) };

    X11Connection::ErrorTrap trap(*m_connection);
    for (unsigned variant : lockVariants())
        XGrabKey(display, grab.xKeyCode, grab.xModifiers | variant, DefaultRootWindow(display), False, GrabModeAsync,
                 GrabModeAsync);
    const QList<int> errors = trap.sync();
    if (!errors.isEmpty()) {
        // Give back the variants that did succeed; the combination is not ours.
        ungrab(grab);
        trap.sync();
        return errors.first();
    }
    m_grabs.insert(id, grab);
    return 0;
}

void X11GlobalHotKeys::unregisterHotKey(quint32 id)
{
    const auto found = m_grabs.constFind(id);
    if (found == m_grabs.constEnd())
        return;
    const Grab grab = *found;
    m_grabs.erase(found);
    for (auto pressed = m_pressed.begin(); pressed != m_pressed.end();) {
        if (pressed.value() == id)
            pressed = m_pressed.erase(pressed);
        else
            ++pressed;
    }
    if (m_connection && !m_connection->isBroken()) {
        X11Connection::ErrorTrap trap(*m_connection);
        ungrab(grab);
        trap.sync();
    }
}

void X11GlobalHotKeys::ungrab(const Grab& grab)
{
    Display* display = m_connection->display();
    for (unsigned variant : lockVariants())
        XUngrabKey(display, grab.xKeyCode, grab.xModifiers | variant, DefaultRootWindow(display));
}

void X11GlobalHotKeys::processEvents()
{
    if (!m_connection)
        return;
    if (m_connection->isBroken()) {
        if (m_notifier)
            m_notifier->setEnabled(false);
        return;
    }
    Display* display = m_connection->display();
    const unsigned ignored = LockMask | m_numLockMask;
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != KeyPress && event.type != KeyRelease)
            continue;
        const int code = int(event.xkey.keycode);
        const double time = X11ServerTime::toUptime(event.xkey.time, m_clock.uptime());
        if (event.type == KeyPress) {
            if (m_pressed.contains(code))
                continue; // auto-repeat of a hot key already down
            const unsigned state = event.xkey.state & ~ignored;
            for (auto grab = m_grabs.constBegin(); grab != m_grabs.constEnd(); ++grab) {
                if (grab->xKeyCode != code || grab->xModifiers != (state & 0xFF))
                    continue;
                m_pressed.insert(code, grab.key());
                if (m_handler)
                    m_handler(grab.key(), true, time);
                break;
            }
        } else if (const auto pressed = m_pressed.constFind(code); pressed != m_pressed.constEnd()) {
            const quint32 id = *pressed;
            m_pressed.erase(pressed);
            if (m_handler)
                m_handler(id, false, time);
        }
        if (m_connection->isBroken())
            return;
    }
}
