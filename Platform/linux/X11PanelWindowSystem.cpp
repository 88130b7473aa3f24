#include "Platform/linux/X11PanelWindowSystem.h"

#include "Platform/linux/X11Connection.h"

#include <QGuiApplication>
#include <QPointer>
#include <QWindow>
#include <QtConcurrent/QtConcurrentRun>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

X11PanelWindowSystem::X11PanelWindowSystem(QByteArray displayName, QObject* parent)
    : PanelWindowSystem(parent)
    , m_displayName(std::move(displayName))
{
    refreshCompositing();
}

bool X11PanelWindowSystem::compositingNow(const QByteArray& displayName)
{
    const std::unique_ptr<X11Connection> connection = X11Connection::open(displayName);
    if (!connection)
        return false;
    Display* display = connection->display();
    const QByteArray selection = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display));
    const Atom atom = XInternAtom(display, selection.constData(), False);
    return XGetSelectionOwner(display, atom) != 0;
}

void X11PanelWindowSystem::refreshCompositing()
{
    // One read at a time; a request during a read asks for one more after it.
    if (m_reading) {
        m_readAgain = true;
        return;
    }
    m_reading = true;
    QPointer<X11PanelWindowSystem> self(this);
    const QByteArray displayName = m_displayName;
    QFuture<bool> reading = QtConcurrent::run([displayName] { return compositingNow(displayName); });
    reading.then(this, [self](bool compositing) {
        if (!self)
            return;
        self->m_reading = false;
        self->setCompositing(compositing);
        if (self->m_readAgain) {
            self->m_readAgain = false;
            self->refreshCompositing();
        }
    });
}

void X11PanelWindowSystem::setCompositing(bool compositing)
{
    if (m_compositing == compositing)
        return;
    m_compositing = compositing;
    Q_EMIT compositingChanged(compositing);
}

bool X11PanelWindowSystem::markFloatingPanel(QWindow& window)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display)
        return false;
    const Window id = Window(window.winId());
    const auto atom = [display](const char* name) { return XInternAtom(display, name, False); };

    // Every desktop.
    const unsigned long allDesktops = 0xFFFFFFFFUL;
    XChangeProperty(display, id, atom("_NET_WM_DESKTOP"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&allDesktops), 1);
    // Read when the window is mapped; Qt adds its own states to these.
    const Atom states[] = {atom("_NET_WM_STATE_STICKY"), atom("_NET_WM_STATE_ABOVE"),
                           atom("_NET_WM_STATE_SKIP_TASKBAR"), atom("_NET_WM_STATE_SKIP_PAGER")};
    XChangeProperty(display, id, atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(states), int(std::size(states)));
    XFlush(display);
    return true;
}
