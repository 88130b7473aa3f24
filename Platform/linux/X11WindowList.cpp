#include "Platform/linux/X11WindowList.h"

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Titles and class names longer than this are cut by the server read (in 32-bit units).
constexpr quint32 kMaxPropertyLongs = 4096;
constexpr std::size_t kMaxWindows = 4096;

struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
template<typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name);
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

xcb_get_property_cookie_t askProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                                      xcb_atom_t type)
{
    return xcb_get_property(connection, 0, window, property, type, 0, kMaxPropertyLongs);
}

// The property's bytes; empty when it is missing, of another type, or the window is gone.
QByteArray propertyBytes(xcb_connection_t* connection, xcb_get_property_cookie_t cookie)
{
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, &error));
    std::free(error);
    if (!reply || reply->type == XCB_ATOM_NONE)
        return {};
    const int length = xcb_get_property_value_length(reply.get());
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())), length);
}

} // namespace

X11WindowList::X11WindowList(QByteArray display) : m_display(std::move(display)) {}

X11WindowList::~X11WindowList()
{
    if (m_connection)
        xcb_disconnect(m_connection);
}

bool X11WindowList::ensureConnected()
{
    if (m_connection && !xcb_connection_has_error(m_connection))
        return true;
    if (m_connection) {
        xcb_disconnect(m_connection);
        m_connection = nullptr;
    }
    int screenNumber = 0;
    m_connection = xcb_connect(m_display.isEmpty() ? nullptr : m_display.constData(), &screenNumber);
    if (xcb_connection_has_error(m_connection)) {
        xcb_disconnect(m_connection);
        m_connection = nullptr;
        return false;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem) {
        xcb_disconnect(m_connection);
        m_connection = nullptr;
        return false;
    }
    m_root = screens.data->root;
    m_atomClientList = internAtom(m_connection, "_NET_CLIENT_LIST");
    m_atomWmName = internAtom(m_connection, "_NET_WM_NAME");
    m_atomUtf8 = internAtom(m_connection, "UTF8_STRING");
    m_atomWmPid = internAtom(m_connection, "_NET_WM_PID");
    m_atomWmState = internAtom(m_connection, "WM_STATE");
    const xcb_query_extension_reply_t* resource = xcb_get_extension_data(m_connection, &xcb_res_id);
    m_hasResourceExtension = resource && resource->present;
    return true;
}

std::optional<std::vector<WindowInfo>> X11WindowList::windows()
{
    if (!ensureConnected())
        return std::nullopt;
    xcb_connection_t* c = m_connection;

    std::vector<xcb_window_t> ids;
    const QByteArray clientList = propertyBytes(c, askProperty(c, m_root, m_atomClientList, XCB_ATOM_WINDOW));
    if (!clientList.isEmpty()) {
        ids.resize(std::size_t(clientList.size()) / sizeof(xcb_window_t));
        std::memcpy(ids.data(), clientList.constData(), ids.size() * sizeof(xcb_window_t));
    } else {
        // No window manager: the clients are the root's children with WM_STATE, or, since
        // only a window manager sets that, with the WM_CLASS every application window has.
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, m_root), nullptr));
        if (!tree)
            return std::nullopt;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        const int count = xcb_query_tree_children_length(tree.get());
        std::vector<std::pair<xcb_get_property_cookie_t, xcb_get_property_cookie_t>> marks;
        for (int i = 0; i < count; ++i)
            marks.emplace_back(xcb_get_property(c, 0, children[i], m_atomWmState, m_atomWmState, 0, 2),
                               xcb_get_property(c, 0, children[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 1));
        for (int i = 0; i < count; ++i) {
            const bool managed = !propertyBytes(c, marks[std::size_t(i)].first).isEmpty();
            const bool application = !propertyBytes(c, marks[std::size_t(i)].second).isEmpty();
            if (managed || application)
                ids.push_back(children[i]);
        }
    }
    if (ids.size() > kMaxWindows)
        ids.resize(kMaxWindows);

    // Every request first, then every reply: one round trip for the whole list.
    struct Pending {
        xcb_get_property_cookie_t netName, name, wmClass, pid;
        xcb_res_query_client_ids_cookie_t owner;
    };
    std::vector<Pending> pending;
    pending.reserve(ids.size());
    for (xcb_window_t id : ids) {
        Pending p {};
        p.netName = askProperty(c, id, m_atomWmName, m_atomUtf8);
        p.name = askProperty(c, id, XCB_ATOM_WM_NAME, XCB_ATOM_ANY);
        p.wmClass = askProperty(c, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
        p.pid = xcb_get_property(c, 0, id, m_atomWmPid, XCB_ATOM_CARDINAL, 0, 1);
        if (m_hasResourceExtension) {
            xcb_res_client_id_spec_t spec { id, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID };
            p.owner = xcb_res_query_client_ids(c, 1, &spec);
        }
        pending.push_back(p);
    }

    std::vector<WindowInfo> windows;
    windows.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const Pending& p = pending[i];
        WindowInfo window;
        window.windowID = ids[i];
        QByteArray title = propertyBytes(c, p.netName);
        window.title = !title.isEmpty() ? QString::fromUtf8(title) : QString::fromLatin1(propertyBytes(c, p.name));
        const QList<QByteArray> wmClass = propertyBytes(c, p.wmClass).split('\0');
        window.instanceName = QString::fromLatin1(wmClass.value(0));
        window.className = QString::fromLatin1(wmClass.value(1));
        const QByteArray claimedPid = propertyBytes(c, p.pid);
        if (m_hasResourceExtension) {
            // The server's own word on the client's process: right even for clients that
            // cannot see their real process id.
            xcb_generic_error_t* error = nullptr;
            Reply<xcb_res_query_client_ids_reply_t> owner(xcb_res_query_client_ids_reply(c, p.owner, &error));
            std::free(error);
            if (owner) {
                for (auto values = xcb_res_query_client_ids_ids_iterator(owner.get()); values.rem;
                     xcb_res_client_id_value_next(&values)) {
                    if ((values.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID)
                        && xcb_res_client_id_value_value_length(values.data) == 1) {
                        window.processID = *xcb_res_client_id_value_value(values.data);
                        break;
                    }
                }
            }
        }
        if (window.processID == 0 && claimedPid.size() == 4) {
            quint32 pid = 0;
            std::memcpy(&pid, claimedPid.constData(), sizeof pid);
            window.processID = pid;
        }
        windows.push_back(std::move(window));
    }
    return windows;
}
