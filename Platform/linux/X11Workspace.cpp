/*
 * Answers which application owns the frontmost window, lists the applications that have client
 * windows, activates one, and reports activations, all by reading EWMH and ICCCM properties
 * through Xlib. The helpers in the anonymous namespace read single properties and walk a window's
 * ancestors into a RunningApplication. Each reading of other clients' windows runs inside an
 * X11Connection::ErrorTrap, since those windows can vanish between requests. Three connections
 * serve three callers: the Watcher's thread keeps the current answer behind a mutex, the lazily
 * opened connection() serves direct calls on the caller's thread, and m_events feeds a
 * QSocketNotifier that turns _NET_ACTIVE_WINDOW changes into handler calls.
 */
#include "Platform/linux/X11Workspace.h"

#include "Platform/linux/X11Connection.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// How far up the window tree the application's properties are looked for.
constexpr int kMaxAncestors = 16;

// Reads one 32-bit item of the given type; any other type, format or count gives nullopt.
// Interning with only-if-exists True returns None when no client has created the name, and then no
// window can carry the property.
std::optional<unsigned long> cardinalProperty(Display* display, Window window, const char* name, Atom type)
{
    const Atom property = XInternAtom(display, name, True);
    if (property == None)
        return std::nullopt;
    Atom actualType = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> value;
    if (XGetWindowProperty(display, window, property, 0, 1, False, type, &actualType, &format, &items, &after, &data)
            == Success
        && data) {
        if (actualType == type && format == 32 && items == 1)
            value = *reinterpret_cast<unsigned long*>(data);
        XFree(data);
    }
    return value;
}

// Reads up to 1024 32-bit units (4096 bytes) of an 8-bit property of any type, decoded as UTF-8
// and trimmed. A blank value counts as absent, so the caller's fallbacks still apply.
std::optional<QString> textProperty(Display* display, Window window, const char* name)
{
    const Atom property = XInternAtom(display, name, True);
    if (property == None)
        return std::nullopt;
    Atom actualType = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::optional<QString> value;
    if (XGetWindowProperty(display, window, property, 0, 1024, False, AnyPropertyType, &actualType, &format, &items,
                           &after, &data)
            == Success
        && data) {
        if (format == 8 && items > 0) {
            const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(items)).trimmed();
            if (!text.isEmpty())
                value = text;
        }
        XFree(data);
    }
    return value;
}

// The class half of WM_CLASS. Xlib allocates both strings, so both are freed here, and an empty
// class counts as absent.
std::optional<QString> wmClassClass(Display* display, Window window)
{
    XClassHint hint {};
    if (!XGetClassHint(display, window, &hint))
        return std::nullopt;
    std::optional<QString> value;
    if (hint.res_class && hint.res_class[0])
        value = QString::fromUtf8(hint.res_class);
    if (hint.res_name)
        XFree(hint.res_name);
    if (hint.res_class)
        XFree(hint.res_class);
    return value;
}

// For example "/x/applications/org.example.Editor.desktop" becomes "org.example.Editor"; chop(8)
// drops exactly the eight characters of the suffix.
QString desktopFileID(QString text)
{
    // "_KDE_NET_WM_DESKTOP_FILE" may hold a path; identifiers never carry ".desktop".
    text = QFileInfo(text).fileName();
    if (text.endsWith(QLatin1String(".desktop")))
        text.chop(8);
    return text;
}

// A list-of-windows or list-of-atoms property; empty when missing.
QList<unsigned long> listProperty(Display* display, Window window, const char* name, Atom type)
{
    QList<unsigned long> values;
    const Atom property = XInternAtom(display, name, True);
    if (property == None)
        return values;
    Atom actualType = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Reads at most 4096 items, and the type must match exactly, so a property of another type
    // reads as empty.
    if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actualType, &format, &items, &after, &data)
            == Success
        && data) {
        if (actualType == type && format == 32) {
            const auto* longs = reinterpret_cast<const unsigned long*>(data);
            values.reserve(qsizetype(items));
            for (unsigned long index = 0; index < items; ++index)
                values.append(longs[index]);
        }
        XFree(data);
    }
    return values;
}

bool hasProperty(Display* display, Window window, const char* name)
{
    const Atom property = XInternAtom(display, name, True);
    if (property == None)
        return false;
    Atom actualType = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Asks for zero length, so only the actual type comes back; the server reports type None when
    // the window lacks the property.
    const bool read = XGetWindowProperty(display, window, property, 0, 0, False, AnyPropertyType, &actualType, &format,
                                         &items, &after, &data)
        == Success;
    if (data)
        XFree(data);
    return read && actualType != None;
}

// The windows the desktop lists as applications' windows, bottom to top. A window
// manager keeps `_NET_CLIENT_LIST_STACKING` (or at least `_NET_CLIENT_LIST`); without one
// (a bare X server) they are the root's mapped, managed top-level windows.
QList<unsigned long> clientWindows(Display* display)
{
    const Window root = DefaultRootWindow(display);
    // The stacking order is tried first; an empty one falls back to the plain client list, which
    // EWMH keeps in mapping order rather than bottom to top.
    if (hasProperty(display, root, "_NET_CLIENT_LIST")) {
        QList<unsigned long> clients = listProperty(display, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
        return clients.isEmpty() ? listProperty(display, root, "_NET_CLIENT_LIST", XA_WINDOW) : clients;
    }
    QList<unsigned long> windows;
    Window rootReturn = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    // XQueryTree lists the children in stacking order, bottom first. Only viewable windows that
    // are not override-redirect are kept.
    if (!XQueryTree(display, root, &rootReturn, &parent, &children, &count))
        return windows;
    for (unsigned index = 0; index < count; ++index) {
        XWindowAttributes attributes {};
        if (XGetWindowAttributes(display, children[index], &attributes) && attributes.map_state == IsViewable
            && !attributes.override_redirect)
            windows.append(children[index]);
    }
    if (children)
        XFree(children);
    return windows;
}

// An ordinary application window: of the normal type (or none given) and not left out
// of the taskbar.
bool isRegularWindow(Display* display, Window window)
{
    const QList<unsigned long> types = listProperty(display, window, "_NET_WM_WINDOW_TYPE", XA_ATOM);
    // Interned with False, so the atom exists even if no client has created it yet, and the
    // comparison stays valid.
    const Atom normal = XInternAtom(display, "_NET_WM_WINDOW_TYPE_NORMAL", False);
    // Only the first listed type is compared, since EWMH lists types in order of preference. A
    // window without the property counts as normal.
    if (!types.isEmpty() && Atom(types.constFirst()) != normal)
        return false;
    const Atom skipTaskbar = XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False);
    // The skip-taskbar atom is looked for among all state atoms, so its position in the list does
    // not matter.
    return !listProperty(display, window, "_NET_WM_STATE", XA_ATOM).contains(skipTaskbar);
}

// The window manager's active window, or None when no window manager names one.
Window activeWindow(Display* display)
{
    const auto active = cardinalProperty(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return active ? Window(*active) : None;
}

// The application of a window, from the window or the nearest ancestor that names it.
std::optional<RunningApplication> applicationOfWindow(Display* display, Window window)
{
    const Window root = DefaultRootWindow(display);
    RunningApplication app;
    std::optional<QString> desktopID;
    std::optional<QString> windowClass;
    // Each property is taken from the nearest level that has it: the first positive _NET_WM_PID,
    // the first desktop id (GTK's before KDE's at each level) and the first WM_CLASS. The walk
    // stops at the root, after 16 levels, when XQueryTree fails, or once both a process and a
    // class are known. That early stop can leave a desktop id on a higher ancestor unread.
    for (int depth = 0; depth < kMaxAncestors && window != None && window != root; ++depth) {
        if (app.processID <= 0) {
            if (const auto pid = cardinalProperty(display, window, "_NET_WM_PID", XA_CARDINAL); pid && *pid > 0)
                app.processID = qint64(*pid);
        }
        if (!desktopID) {
            desktopID = textProperty(display, window, "_GTK_APPLICATION_ID");
            if (!desktopID)
                desktopID = textProperty(display, window, "_KDE_NET_WM_DESKTOP_FILE");
        }
        if (!windowClass)
            windowClass = wmClassClass(display, window);
        if (app.processID > 0 && windowClass)
            break;
        Window rootReturn = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count))
            break;
        if (children)
            XFree(children);
        window = parent;
    }

    const QString executable = X11Workspace::executableName(app.processID);
    // The identifier is the desktop id, else the WM_CLASS class, else the executable name. A
    // desktop id that reduces to empty, such as a bare ".desktop", falls through to the next
    // choice.
    if (desktopID && !desktopFileID(*desktopID).isEmpty())
        app.identifier = desktopFileID(*desktopID);
    else if (windowClass)
        app.identifier = *windowClass;
    else if (!executable.isEmpty())
        app.identifier = executable;
    if (windowClass)
        app.name = *windowClass;
    else if (!executable.isEmpty())
        app.name = executable;
    // A process alone is enough to return an application; without a process, an identifier is
    // required.
    if (app.processID <= 0 && !app.identifier)
        return std::nullopt;
    return app;
}

bool sameApplication(const RunningApplication& window, const RunningApplication& wanted)
{
    // When the wanted application has a positive process, only process ids are compared. Otherwise
    // the identifiers must match, and an unset wanted identifier matches nothing.
    if (wanted.processID > 0)
        return window.processID == wanted.processID;
    return wanted.identifier && window.identifier == wanted.identifier;
}

std::optional<RunningApplication> applicationOf(X11Connection& x, Window window)
{
    // None and the root name no application. Any other window is read under a trap that syncs
    // before it ends, so errors from these requests are caught by it.
    if (window == None || window == DefaultRootWindow(x.display()))
        return std::nullopt;
    X11Connection::ErrorTrap trap(x); // the window may vanish while it is read
    std::optional<RunningApplication> app = applicationOfWindow(x.display(), window);
    trap.sync();
    return app;
}

} // namespace

// Keeps the active window's application read, on a connection and thread of its own.
class X11Workspace::Watcher {
public:
    explicit Watcher(const QByteArray& displayName)
        : m_connection(X11Connection::open(displayName))
    {
        // Without a connection or the wake pipe no thread starts, and reading() keeps returning
        // known false, so frontmostApplication does its own reads.
        if (!m_connection || ::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        Display* display = m_connection->display();
        // The order is fixed: run() treats m_atoms[0] as _NET_ACTIVE_WINDOW on the root and the
        // rest as the watched window's naming properties.
        for (const char* name : { "_NET_ACTIVE_WINDOW", "_NET_WM_PID", "_GTK_APPLICATION_ID",
                                  "_KDE_NET_WM_DESKTOP_FILE", "WM_CLASS" })
            m_atoms.append(XInternAtom(display, name, False));
        // The thread starts last, after every member it uses has been set.
        m_thread = std::thread([this] { run(); });
        pthread_setname_np(m_thread.native_handle(), "workspace watch");
    }
    ~Watcher()
    {
        if (m_thread.joinable()) {
            // The 'q' byte wakes poll() in run(), which then returns. Joining before closing the
            // pipe keeps both ends open while the thread may still read them.
            const char quit = 'q';
            [[maybe_unused]] const ssize_t written = ::write(m_wake[1], &quit, 1);
            m_thread.join();
        }
        for (int fd : m_wake) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    Reading reading() const
    {
        // Returns a copy taken under the lock, because run() replaces the reading from its own
        // thread.
        std::lock_guard guard(m_lock);
        return m_reading;
    }

private:
    void run()
    {
        Display* display = m_connection->display();
        const Window root = DefaultRootWindow(display);
        // Root property changes report _NET_ACTIVE_WINDOW switches; the first refresh() gives an
        // answer before any event arrives.
        XSelectInput(display, root, PropertyChangeMask);
        refresh();
        for (;;) {
            bool changed = false;
            // XPending flushes pending requests and counts queued events. All queued events are
            // drained before deciding, so several changes cost one refresh.
            while (!m_connection->isBroken() && XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == PropertyNotify) {
                    const XPropertyEvent& property = event.xproperty;
                    // On the root only _NET_ACTIVE_WINDOW counts. On the watched window any naming
                    // atom counts, so a late _GTK_APPLICATION_ID or WM_CLASS updates the answer.
                    if (property.window == root ? property.atom == m_atoms[0]
                                                : property.window == m_watched && m_atoms.contains(property.atom))
                        changed = true;
                } else if (event.type == DestroyNotify && event.xdestroywindow.window == m_watched) {
                    changed = true;
                }
            }
            // A broken connection publishes an empty reading (known false) and ends the thread, so
            // later calls read the focus themselves.
            if (m_connection->isBroken()) {
                publish({});
                return;
            }
            // After a refresh the loop drains the queue again instead of polling, because
            // refresh() may have queued events inside Xlib that the socket would never signal.
            if (changed) {
                refresh();
                continue;
            }
            // Blocks with no timeout until the wake pipe or the X socket is readable; an
            // interrupted poll just loops again.
            pollfd fds[2] = { { m_wake[0], POLLIN, 0 }, { ConnectionNumber(display), POLLIN, 0 } };
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            char command = 0;
            // The pipe is non-blocking, so when the X socket caused the wake-up the read finds the
            // pipe empty and the loop goes back to draining events.
            if (::read(m_wake[0], &command, 1) == 1 && command == 'q')
                return;
        }
    }

    // Moves the event selection from the previous active window to the new one under a trap, since
    // either window may already be gone. StructureNotifyMask is what delivers DestroyNotify. It
    // then reads the new window's application and publishes it.
    void refresh()
    {
        Display* display = m_connection->display();
        Window active = None;
        {
            X11Connection::ErrorTrap trap(*m_connection);
            active = activeWindow(display);
            if (active != m_watched) {
                // Told of the active window's own renames too (an application id set late).
                if (m_watched != None)
                    XSelectInput(display, m_watched, NoEventMask);
                if (active != None)
                    XSelectInput(display, active, PropertyChangeMask | StructureNotifyMask);
                m_watched = active;
            }
            trap.sync();
        }
        Reading reading;
        // known depends only on whether a window manager names an active window; an application
        // that cannot be read still gives known true with no app.
        reading.known = active != None;
        if (reading.known)
            reading.app = applicationOf(*m_connection, active);
        publish(reading);
    }

    void publish(Reading reading)
    {
        std::lock_guard guard(m_lock);
        m_reading = std::move(reading);
    }

    std::unique_ptr<X11Connection> m_connection; // the watcher thread's only, once it runs
    QList<Atom> m_atoms; // _NET_ACTIVE_WINDOW first, then the names read from the window
    // The window whose events are currently selected, or None; each event's window is compared
    // against it.
    Window m_watched = None;
    // The wake pipe: the thread polls the read end and the destructor writes to the other; both
    // stay -1 when pipe2 failed.
    int m_wake[2] = { -1, -1 };
    // Guards m_reading only; once the thread runs, it alone touches the other members.
    mutable std::mutex m_lock;
    Reading m_reading;
    std::thread m_thread;
};

// m_displayName is declared before m_watcher, so it is already set when the Watcher constructor
// reads it.
X11Workspace::X11Workspace(QByteArray displayName)
    : m_displayName(std::move(displayName))
    , m_watcher(std::make_unique<Watcher>(m_displayName))
{
}

X11Workspace::~X11Workspace() = default;

// Opens the caller-thread connection on first use and discards it once broken, so the next call
// opens a fresh one. Returns null when no connection can be opened.
X11Connection* X11Workspace::connection()
{
    if (m_connection && m_connection->isBroken())
        m_connection.reset();
    if (!m_connection)
        m_connection = X11Connection::open(m_displayName);
    return m_connection.get();
}

// Takes the file name of the /proc/<pid>/exe link's target, and falls back to /proc/<pid>/comm
// when the link cannot be read. For process 1234 it tries /proc/1234/exe first. Non-positive ids
// give an empty result.
QString X11Workspace::executableName(qint64 processID)
{
    if (processID <= 0)
        return {};
    const QString base = QStringLiteral("/proc/") + QString::number(processID);
    const QString target = QFile::symLinkTarget(base + QStringLiteral("/exe"));
    if (!target.isEmpty())
        return QFileInfo(target).fileName();
    QFile comm(base + QStringLiteral("/comm"));
    if (comm.open(QIODevice::ReadOnly))
        return QString::fromUtf8(comm.read(64)).trimmed();
    return {};
}

std::optional<RunningApplication> X11Workspace::frontmostApplication()
{
    // A known reading is returned as it stands, even without an app. Only an unknown one leads to
    // a direct read of the active window and then of the input focus, where PointerRoot names no
    // window.
    if (m_watcher) {
        if (const Reading reading = m_watcher->reading(); reading.known)
            return reading.app;
    }
    X11Connection* x = connection();
    if (!x)
        return std::nullopt;
    Display* display = x->display();
    Window window = None;
    {
        X11Connection::ErrorTrap trap(*x);
        window = activeWindow(display);
        if (window == None) {
            int revert = 0;
            XGetInputFocus(display, &window, &revert);
            if (window == PointerRoot)
                window = None;
        }
        trap.sync();
    }
    return applicationOf(*x, window);
}

QList<RunningApplication> X11Workspace::runningApplications()
{
    QList<RunningApplication> running;
    X11Connection* x = connection();
    if (!x)
        return running;
    Display* display = x->display();
    X11Connection::ErrorTrap trap(*x);
    // Oldest first: the client list's own order, or the stacking order without a manager.
    const Window root = DefaultRootWindow(display);
    // The plain client list is used here, in mapping order, rather than the stacking order that
    // clientWindows() prefers. Without a manager, the root's children are read bottom to top.
    const QList<unsigned long> clients = hasProperty(display, root, "_NET_CLIENT_LIST")
        ? listProperty(display, root, "_NET_CLIENT_LIST", XA_WINDOW)
        : clientWindows(display);
    for (unsigned long client : clients) {
        const std::optional<RunningApplication> app = applicationOfWindow(display, Window(client));
        // Duplicates, judged by RunningApplication equality, are dropped, and each application
        // keeps its first window's position.
        if (app && !running.contains(*app))
            running.append(*app);
    }
    trap.sync();
    return running;
}

bool X11Workspace::activate(const RunningApplication& application)
{
    X11Connection* x = connection();
    // Returns false when the application names neither a process nor an identifier, when no client
    // window matches, or when the request fails.
    if (!x || (application.processID <= 0 && !application.identifier))
        return false;
    Display* display = x->display();
    const Window root = DefaultRootWindow(display);
    X11Connection::ErrorTrap trap(*x);
    const bool managed = hasProperty(display, root, "_NET_CLIENT_LIST");
    // Bottom to top: the last match is the window the user saw last.
    const QList<unsigned long> clients = clientWindows(display);
    Window target = None;
    // Iterating in reverse goes top to bottom, and the loop stops at the first match.
    for (auto client = clients.crbegin(); client != clients.crend() && target == None; ++client) {
        const std::optional<RunningApplication> app = applicationOfWindow(display, Window(*client));
        if (app && sameApplication(*app, application))
            target = Window(*client);
    }
    if (target == None) {
        trap.sync();
        return false;
    }
    // Starts non-zero, so the unmanaged path, which sends no event, counts as sent.
    Status sent = 1;
    if (managed) {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = target;
        event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2; // source: a pager, on the user's behalf
        event.xclient.data.l[1] = CurrentTime;
        event.xclient.data.l[2] = 0;
        // As EWMH requires, the request goes to the root with the substructure masks so that the
        // window manager receives it; l[2] = 0 says no window of ours is active.
        sent = XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
        // Nobody to ask: raise the window and give it the focus ourselves.
        XRaiseWindow(display, target);
        XSetInputFocus(display, target, RevertToParent, CurrentTime);
    }
    // Errors from the send, raise or focus surface at this sync, and any of them makes the
    // activation fail.
    const bool failed = !trap.sync().isEmpty();
    return sent != 0 && !failed && !x->isBroken();
}

void X11Workspace::setActivationHandler(ActivationHandler handler)
{
    // Each call replaces the handler, but only the first non-empty one opens the event connection.
    // Clearing the handler keeps the connection and notifier, which go on reading events without
    // calling anyone.
    m_activationHandler = std::move(handler);
    if (!m_activationHandler || m_events)
        return;
    m_events = X11Connection::open(m_displayName);
    if (!m_events)
        return;
    Display* display = m_events->display();
    XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask);
    // Flushing sends the selection before the initial read, so a change right after it still
    // raises an event. The current active window is remembered so that it does not count as an
    // activation.
    XFlush(display);
    if (const auto active = cardinalProperty(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW))
        m_lastActiveWindow = *active;
    // The notifier is its own connection context, so the lambda stops with the notifier.
    m_eventNotifier = std::make_unique<QSocketNotifier>(m_events->fileDescriptor(), QSocketNotifier::Read);
    QObject::connect(m_eventNotifier.get(), &QSocketNotifier::activated, m_eventNotifier.get(),
                     [this] { readActivationEvents(); });
}

void X11Workspace::readActivationEvents()
{
    // A broken event connection silences notices by dropping the notifier; m_events itself is
    // kept.
    if (!m_events || m_events->isBroken()) {
        m_eventNotifier.reset();
        return;
    }
    Display* display = m_events->display();
    const Atom activeAtom = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    const Window root = DefaultRootWindow(display);
    // Reading a property may queue further events inside Xlib, where the socket's
    // notifier never sees them: the queue is emptied before returning.
    for (;;) {
        bool changed = false;
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == PropertyNotify && event.xproperty.atom == activeAtom)
                changed = true;
        }
        if (!changed)
            return;
        X11Connection::ErrorTrap trap(*m_events);
        const auto active = cardinalProperty(display, root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
        // A moment without an active window between two switches is no switch.
        if (!active || *active == 0 || *active == m_lastActiveWindow) {
            trap.sync();
            continue;
        }
        // For example, A then 0 then A again gives no notice, since 0 is skipped and A equals the
        // last window; A then B gives one notice for B.
        m_lastActiveWindow = *active;
        const std::optional<RunningApplication> app = applicationOfWindow(display, Window(*active));
        const bool regular = isRegularWindow(display, Window(*active));
        trap.sync();
        // The handler runs after the trap's sync. The regular flag tells normal taskbar windows
        // apart from windows of other types or left out of the taskbar.
        if (app && m_activationHandler)
            m_activationHandler(ApplicationActivation { *app, regular });
    }
}
