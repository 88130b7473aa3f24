#include "Pelmor_Voice/HUDPanel.h"

#include <QEvent>
#include <QWindow>

Qt::WindowFlags HUDPanel::baseFlags()
{
    return Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
        | Qt::BypassWindowManagerHint | Qt::NoDropShadowWindowHint;
}

HUDPanel::HUDPanel(HUDModel* model, HUDView::Callbacks callbacks)
    : QWidget(nullptr, baseFlags())
{
    // Attributes that shape the native window must be set before it is created.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setAttribute(Qt::WA_X11NetWmWindowTypeNotification);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(QStringLiteral("HUD"));

    m_view = new HUDView(model, std::move(callbacks), this);
    m_view->move(0, 0);
    // The view resizes itself to its row (a new language, a longer notice): the window follows,
    // so the pill is never cut. Its left edge and height stay, and so does the placement.
    m_view->installEventFilter(this);
    fitToContent();
    // Built ahead of its first show, as one window for the life of the process.
    create();
}

bool HUDPanel::ignoresMouseEvents() const
{
    return windowFlags().testFlag(Qt::WindowTransparentForInput);
}

void HUDPanel::setIgnoresMouseEvents(bool ignore)
{
    if (ignoresMouseEvents() == ignore)
        return;
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::WindowTransparentForInput, ignore);
    // setWindowFlags() would hide and recreate the window; the native window takes the
    // change in place (on X11 its input shape becomes empty or whole again).
    overrideWindowFlags(flags);
    if (QWindow* window = windowHandle())
        window->setFlags(flags);
}

bool HUDPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_view && event->type() == QEvent::Resize)
        resize(m_view->size());
    return QWidget::eventFilter(watched, event);
}

QSize HUDPanel::fittingSize() const
{
    return m_view->sizeHint();
}

void HUDPanel::fitToContent()
{
    const QSize size = fittingSize();
    m_view->resize(size);
    resize(size);
}

void HUDPanel::orderFront()
{
    if (!isVisible())
        show();
    raise();
}

void HUDPanel::orderOut()
{
    hide();
}
