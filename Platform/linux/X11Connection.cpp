#include "Platform/linux/X11Connection.h"

#include "Platform/Log.h"

#include <X11/Xlib.h>

#include <QHash>

#include <mutex>

namespace {

const Logger& x11Log()
{
    static const Logger logger(QStringLiteral("x11"));
    return logger;
}

// Xlib's error handler is one for the whole process; it finds the connection here.
struct Registry {
    std::mutex lock;
    QHash<Display*, X11Connection*> connections;
    QHash<Display*, QList<QList<int>>> traps; // innermost trap last
    XErrorHandler previous = nullptr;
    bool installed = false;
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

} // namespace

struct X11ConnectionHandlers {
    static int onError(Display* display, XErrorEvent* error)
    {
        Registry& r = registry();
        XErrorHandler previous = nullptr;
        {
            std::lock_guard guard(r.lock);
            auto traps = r.traps.find(display);
            if (traps != r.traps.end() && !traps->isEmpty()) {
                traps->last().append(int(error->error_code));
                return 0;
            }
            if (!r.connections.contains(display))
                previous = r.previous;
        }
        if (previous)
            return previous(display, error);
        x11Log().error(QStringLiteral("x11_error"), { { QStringLiteral("code"), int(error->error_code) },
                                                      { QStringLiteral("request"), int(error->request_code) },
                                                      { QStringLiteral("minor"), int(error->minor_code) } });
        return 0;
    }

    static void onConnectionLost(Display* display, void* userData)
    {
        auto* connection = static_cast<X11Connection*>(userData);
        if (!connection->m_broken.exchange(true, std::memory_order_acq_rel))
            x11Log().error(QStringLiteral("x11_connection_lost"));
        (void)display;
    }
};

std::unique_ptr<X11Connection> X11Connection::open(const QByteArray& displayName)
{
    const char* name = displayName.isEmpty() ? nullptr : displayName.constData();
    Display* display = XOpenDisplay(name);
    // A connection made just as another one closes is sometimes refused; a second
    // attempt gets through.
    if (!display)
        display = XOpenDisplay(name);
    if (!display)
        return nullptr;
    return std::unique_ptr<X11Connection>(new X11Connection(display));
}

X11Connection::X11Connection(Display* display)
    : m_display(display)
{
    Registry& r = registry();
    {
        std::lock_guard guard(r.lock);
        r.connections.insert(display, this);
        if (!r.installed) {
            r.installed = true;
            r.previous = XSetErrorHandler(&X11ConnectionHandlers::onError);
        }
    }
    XSetIOErrorExitHandler(display, &X11ConnectionHandlers::onConnectionLost, this);
}

X11Connection::~X11Connection()
{
    {
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        r.connections.remove(m_display);
        r.traps.remove(m_display);
    }
    XCloseDisplay(m_display);
}

int X11Connection::fileDescriptor() const
{
    return ConnectionNumber(m_display);
}

X11Connection::ErrorTrap::ErrorTrap(X11Connection& connection)
    : m_connection(connection)
{
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    r.traps[connection.display()].append(QList<int>());
}

X11Connection::ErrorTrap::~ErrorTrap()
{
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    auto traps = r.traps.find(m_connection.display());
    if (traps != r.traps.end() && !traps->isEmpty())
        traps->removeLast();
}

QList<int> X11Connection::ErrorTrap::sync()
{
    if (!m_connection.isBroken())
        XSync(m_connection.display(), False);
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    auto traps = r.traps.find(m_connection.display());
    if (traps == r.traps.end() || traps->isEmpty())
        return {};
    QList<int> caught = traps->last();
    traps->last().clear();
    return caught;
}
