#include "Platform/linux/XkbKeyboardLayout.h"

#include "Platform/linux/X11KeyCodes.h"

#include <xcb/xcb.h>
// The XKB protocol header names a field "explicit", which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace {

// How long a query right after start waits for the first keymap (it usually takes a few
// milliseconds); after that the query answers absent and the next one finds the keymap.
constexpr auto kFirstLoadWait = std::chrono::milliseconds(250);
// How long `reload` waits for the keymap it asked for.
constexpr auto kReloadWait = std::chrono::seconds(2);

// Keysyms that give a held key a use of its own: switching the layout group, or the
// Korean input-method keys. Mode_switch (a group shift while held) is not among them:
// the tap reads it as right Alt, so a hold of it still arrives.
bool claimsKey(xkb_keysym_t sym)
{
    switch (sym) {
    case XKB_KEY_ISO_Next_Group:
    case XKB_KEY_ISO_Next_Group_Lock:
    case XKB_KEY_ISO_Prev_Group:
    case XKB_KEY_ISO_Prev_Group_Lock:
    case XKB_KEY_ISO_First_Group:
    case XKB_KEY_ISO_First_Group_Lock:
    case XKB_KEY_ISO_Last_Group:
    case XKB_KEY_ISO_Last_Group_Lock:
    case XKB_KEY_ISO_Group_Lock:
    case XKB_KEY_ISO_Group_Latch:
    case XKB_KEY_Hangul:
    case XKB_KEY_Hangul_Hanja:
        return true;
    default:
        return false;
    }
}

// Presses the keys in fresh states, each key after every set of the others, and looks at
// what each key gives at that moment: the order a user presses them in is unknown.
bool holdClaimed(xkb_keymap* keymap, const QList<quint16>& keyCodes)
{
    QList<xkb_keycode_t> keys;
    for (const quint16 code : keyCodes) {
        const auto xKeyCode = X11KeyCodes::xKeyCodeForKeyCode(code);
        if (xKeyCode && !keys.contains(xkb_keycode_t(*xKeyCode)))
            keys.append(xkb_keycode_t(*xKeyCode));
    }
    // Seven modifiers at most in a hold; more keys than that are no hold.
    if (keys.size() > 8)
        keys.resize(8);
    const unsigned subsets = 1u << keys.size();
    for (qsizetype pressed = 0; pressed < keys.size(); ++pressed) {
        for (unsigned held = 0; held < subsets; ++held) {
            if (held & (1u << pressed))
                continue;
            xkb_state* state = xkb_state_new(keymap);
            if (!state)
                return false;
            for (qsizetype other = 0; other < keys.size(); ++other) {
                if (held & (1u << other))
                    xkb_state_update_key(state, keys[other], XKB_KEY_DOWN);
            }
            const xkb_keysym_t* syms = nullptr;
            const int count = xkb_state_key_get_syms(state, keys[pressed], &syms);
            bool claimed = false;
            for (int i = 0; i < count && !claimed; ++i)
                claimed = claimsKey(syms[i]);
            xkb_state_unref(state);
            if (claimed)
                return true;
        }
    }
    return false;
}

// The fields every XKB event starts with.
struct XkbAnyEvent {
    uint8_t responseType;
    uint8_t xkbType;
};

} // namespace

// One keymap as read, with the active layout selected and no modifiers; never changed
// once published, so the main thread reads it while the watcher reads the next one.
struct XkbKeyboardLayout::Keymap {
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
    xkb_state* state = nullptr;

    Keymap() = default;
    Keymap(const Keymap&) = delete;
    Keymap& operator=(const Keymap&) = delete;
    ~Keymap()
    {
        if (state)
            xkb_state_unref(state);
        if (keymap)
            xkb_keymap_unref(keymap);
        if (context)
            xkb_context_unref(context);
    }
};

// The thread that reads keymaps and listens for the server's keyboard changes.
class XkbKeyboardLayout::Watcher {
public:
    Watcher(QByteArray displayName, XkbKeyboardLayout& owner)
        : m_displayName(std::move(displayName))
        , m_owner(owner)
    {
        if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
            m_wake[0] = m_wake[1] = -1;
            m_owner.publish(nullptr); // no watcher: nobody waits for a keymap
            return;
        }
        m_thread = std::thread([this] { run(); });
        pthread_setname_np(m_thread.native_handle(), "keyboard layout");
    }
    ~Watcher()
    {
        if (m_thread.joinable()) {
            signal('q');
            m_thread.join();
        }
        disconnect();
        for (int fd : m_wake) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    void requestReload()
    {
        if (m_thread.joinable())
            signal('r');
        else
            m_owner.publish(nullptr);
    }

private:
    void signal(char what)
    {
        if (m_wake[1] >= 0)
            [[maybe_unused]] const ssize_t written = ::write(m_wake[1], &what, 1);
    }

    void run()
    {
        load();
        for (;;) {
            bool changed = drainEvents();
            pollfd fds[2] = { { m_wake[0], POLLIN, 0 }, { -1, POLLIN, 0 } };
            nfds_t count = 1;
            if (m_connection) {
                fds[1].fd = xcb_get_file_descriptor(m_connection);
                count = 2;
            }
            if (!changed && ::poll(fds, count, -1) < 0 && errno != EINTR)
                return;
            char commands[16];
            ssize_t got = 0;
            while ((got = ::read(m_wake[0], commands, sizeof(commands))) > 0) {
                for (ssize_t i = 0; i < got; ++i) {
                    if (commands[i] == 'q')
                        return;
                    changed = true;
                }
            }
            changed = drainEvents() || changed;
            if (changed)
                load();
        }
    }

    // Answers whether the server reported a new keyboard, map or active layout.
    bool drainEvents()
    {
        if (!m_connection)
            return false;
        bool changed = false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            const auto* xkb = reinterpret_cast<const XkbAnyEvent*>(event);
            if ((event->response_type & 0x7f) == m_xkbEventBase) {
                if (xkb->xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || xkb->xkbType == XCB_XKB_MAP_NOTIFY) {
                    changed = true;
                } else if (xkb->xkbType == XCB_XKB_STATE_NOTIFY) {
                    const auto* state = reinterpret_cast<const xcb_xkb_state_notify_event_t*>(event);
                    changed = changed || (state->changed & XCB_XKB_STATE_PART_GROUP_STATE) != 0;
                }
            }
            ::free(event);
        }
        if (xcb_connection_has_error(m_connection)) {
            disconnect();
            changed = true; // publishes that no keymap can be read
        }
        return changed;
    }

    bool connect()
    {
        if (m_connection)
            return true;
        // A connection made just as another one closes is sometimes refused; a second
        // attempt gets through.
        for (int attempt = 0; attempt < 2 && !m_connection; ++attempt) {
            m_connection = xcb_connect(m_displayName.isEmpty() ? nullptr : m_displayName.constData(), nullptr);
            if (xcb_connection_has_error(m_connection))
                disconnect();
        }
        if (!m_connection)
            return false;
        uint8_t eventBase = 0;
        if (!xkb_x11_setup_xkb_extension(m_connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                         XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &eventBase, nullptr)) {
            disconnect();
            return false;
        }
        m_xkbEventBase = eventBase;
        const uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY
            | XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
        const uint16_t mapParts = 0xff;
        xcb_xkb_select_events(m_connection, XCB_XKB_ID_USE_CORE_KBD, events, 0, events, mapParts, mapParts, nullptr);
        xcb_flush(m_connection);
        return true;
    }

    void disconnect()
    {
        if (m_connection)
            xcb_disconnect(m_connection);
        m_connection = nullptr;
    }

    void load()
    {
        m_owner.publish(connect() ? read() : nullptr);
    }

    std::shared_ptr<const Keymap> read()
    {
        auto loaded = std::make_shared<Keymap>();
        const int32_t device = xkb_x11_get_core_keyboard_device_id(m_connection);
        loaded->context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        if (device < 0 || !loaded->context)
            return nullptr;
        loaded->keymap = xkb_x11_keymap_new_from_device(loaded->context, m_connection, device,
                                                        XKB_KEYMAP_COMPILE_NO_FLAGS);
        if (!loaded->keymap)
            return nullptr;
        // The active layout from the server, without whatever modifiers are down now.
        xkb_layout_index_t layout = 0;
        if (xkb_state* current = xkb_x11_state_new_from_device(loaded->keymap, m_connection, device)) {
            layout = xkb_state_serialize_layout(current, XKB_STATE_LAYOUT_EFFECTIVE);
            xkb_state_unref(current);
        }
        loaded->state = xkb_state_new(loaded->keymap);
        if (!loaded->state)
            return nullptr;
        xkb_state_update_mask(loaded->state, 0, 0, 0, 0, 0, layout);
        return loaded;
    }

    const QByteArray m_displayName;
    XkbKeyboardLayout& m_owner;
    int m_wake[2] = { -1, -1 };
    xcb_connection_t* m_connection = nullptr; // the watcher thread's only
    uint8_t m_xkbEventBase = 0;
    std::thread m_thread;
};

XkbKeyboardLayout::XkbKeyboardLayout(QByteArray displayName)
    : m_watcher(std::make_unique<Watcher>(std::move(displayName), *this))
{
}

XkbKeyboardLayout::~XkbKeyboardLayout()
{
    m_watcher.reset(); // joins the thread before the keymap goes
}

void XkbKeyboardLayout::publish(std::shared_ptr<const Keymap> keymap)
{
    {
        std::lock_guard guard(m_lock);
        m_keymap = std::move(keymap);
        ++m_loads;
        m_firstLoadDone = true;
    }
    m_loaded.notify_all();
}

std::shared_ptr<const XkbKeyboardLayout::Keymap> XkbKeyboardLayout::current()
{
    std::unique_lock guard(m_lock);
    m_loaded.wait_for(guard, kFirstLoadWait, [this] { return m_firstLoadDone; });
    return m_keymap;
}

int XkbKeyboardLayout::loads() const
{
    std::lock_guard guard(m_lock);
    return m_loads;
}

bool XkbKeyboardLayout::reload()
{
    std::unique_lock guard(m_lock);
    const int before = m_loads;
    guard.unlock();
    m_watcher->requestReload();
    guard.lock();
    m_loaded.wait_for(guard, kReloadWait, [&] { return m_loads > before; });
    return m_keymap != nullptr;
}

std::optional<QString> XkbKeyboardLayout::typedText(quint16 keyCode, int maxUnits)
{
    const std::shared_ptr<const Keymap> keymap = current();
    if (!keymap)
        return std::nullopt;
    const auto xKeyCode = X11KeyCodes::xKeyCodeForKeyCode(keyCode);
    if (!xKeyCode)
        return std::nullopt;
    char utf8[64] = {};
    if (xkb_state_key_get_utf8(keymap->state, xkb_keycode_t(*xKeyCode), utf8, sizeof(utf8)) <= 0)
        return std::nullopt;
    const QString text = QString::fromUtf8(utf8).left(maxUnits);
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

std::optional<QString> XkbKeyboardLayout::keyName(quint16 keyCode)
{
    const std::shared_ptr<const Keymap> keymap = current();
    if (!keymap)
        return std::nullopt;
    const auto xKeyCode = X11KeyCodes::xKeyCodeForKeyCode(keyCode);
    if (!xKeyCode)
        return std::nullopt;
    const xkb_keysym_t sym = xkb_state_key_get_one_sym(keymap->state, xkb_keycode_t(*xKeyCode));
    if (sym == XKB_KEY_NoSymbol)
        return std::nullopt;

    char utf8[16] = {};
    if (xkb_state_key_get_utf8(keymap->state, xkb_keycode_t(*xKeyCode), utf8, sizeof(utf8)) > 0) {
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
    const std::shared_ptr<const Keymap> keymap = current();
    if (!keymap)
        return 0;
    return int(xkb_keymap_num_layouts(keymap->keymap));
}

std::optional<bool> XkbKeyboardLayout::claimsHold(const QList<quint16>& keyCodes)
{
    const std::shared_ptr<const Keymap> keymap = current();
    if (!keymap)
        return std::nullopt;
    return holdClaimed(keymap->keymap, keyCodes);
}

std::optional<bool> XkbKeyboardLayout::claimsHoldInNamedKeymap(const QString& layouts, const QString& options,
                                                               const QList<quint16>& keyCodes, const QString& variants)
{
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context)
        return std::nullopt;
    // A name that does not compile is an answer here, not an error to print.
    xkb_context_set_log_level(context, XKB_LOG_LEVEL_CRITICAL);
    const QByteArray layout = layouts.toUtf8();
    const QByteArray variant = variants.toUtf8();
    const QByteArray option = options.toUtf8();
    xkb_rule_names names {};
    names.layout = layout.constData();
    names.variant = variant.constData();
    names.options = option.constData();
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    std::optional<bool> claimed;
    if (keymap) {
        claimed = holdClaimed(keymap, keyCodes);
        xkb_keymap_unref(keymap);
    }
    xkb_context_unref(context);
    return claimed;
}
