#include "Platform/linux/X11Workspace.h"

#include "Platform/linux/X11Connection.h"

#include <QFile>
#include <QFileInfo>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// How far up the window tree the application's properties are looked for.
constexpr int kMaxAncestors = 16;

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

QString desktopFileID(QString text)
{
    // "_KDE_NET_WM_DESKTOP_FILE" may hold a path; identifiers never carry ".desktop".
    text = QFileInfo(text).fileName();
    if (text.endsWith(QLatin1String(".desktop")))
        text.chop(8);
    return text;
}

} // namespace

X11Workspace::X11Workspace(QByteArray displayName)
    : m_displayName(std::move(displayName))
{
}

X11Workspace::~X11Workspace() = default;

X11Connection* X11Workspace::connection()
{
    if (m_connection && m_connection->isBroken())
        m_connection.reset();
    if (!m_connection)
        m_connection = X11Connection::open(m_displayName);
    return m_connection.get();
}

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
    X11Connection* x = connection();
    if (!x)
        return std::nullopt;
    Display* display = x->display();
    const Window root = DefaultRootWindow(display);
    X11Connection::ErrorTrap trap(*x); // the window may vanish while it is read

    Window window = None;
    if (const auto active = cardinalProperty(display, root, "_NET_ACTIVE_WINDOW", XA_WINDOW); active && *active != 0)
        window = Window(*active);
    if (window == None) {
        int revert = 0;
        XGetInputFocus(display, &window, &revert);
        if (window == PointerRoot)
            window = None;
    }
    if (window == None || window == root)
        return std::nullopt;

    RunningApplication app;
    std::optional<QString> desktopID;
    std::optional<QString> windowClass;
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
    trap.sync();

    const QString executable = executableName(app.processID);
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
    if (app.processID <= 0 && !app.identifier)
        return std::nullopt;
    return app;
}
