/*
 * Hosts one card view in a tool window that follows the view's size. On every resize, face change
 * or compositing change, it either lets the view draw its shadow with no mask, or clips the window
 * to the face polygon.
 */
#include "Pelmor_Voice/MeetingPanel.h"

#include "Pelmor_Voice/MeetingPanelView.h"
#include "Platform/PanelWindowSystem.h"

#include <QEvent>
#include <QRegion>
#include <QResizeEvent>
#include <QWindow>

MeetingPanel::MeetingPanel(PanelWindowSystem& windowSystem)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint)
    , m_windowSystem(windowSystem)
{
    // Shaping the native window must come before it is created.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(title());
    connect(&m_windowSystem, &PanelWindowSystem::compositingChanged, this, &MeetingPanel::applyCompositing);
    // The native window is created now, so `windowHandle()` exists for `orderFront` even before
    // the first show.
    create();
}

void MeetingPanel::setContentView(MeetingPanelView* view)
{
    // Setting the same view again must not delete the view being kept.
    if (m_view == view)
        return;
    if (m_view) {
        m_view->removeEventFilter(this);
        m_view->hide();
        m_view->deleteLater();
    }
    m_view = view;
    if (!m_view) {
        // Without content, no old face mask is left on the window.
        clearMask();
        return;
    }
    m_view->setParent(this);
    m_view->move(0, 0);
    m_view->installEventFilter(this);
    connect(m_view, &MeetingPanelView::faceChanged, this, &MeetingPanel::applyCompositing);
    m_view->show();
    // The view takes its preferred size first, and the panel copies that size.
    m_view->adjustSize();
    resize(m_view->size());
    applyCompositing();
}

bool MeetingPanel::eventFilter(QObject* watched, QEvent* event)
{
    // The view sizes itself to its face (pill or card): the window follows.
    if (watched == m_view && event->type() == QEvent::Resize) {
        resize(m_view->size());
        applyCompositing();
    }
    // The event is never consumed, so the view still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

void MeetingPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    applyCompositing();
    // Listeners get the new size after the mask already matches it.
    Q_EMIT resized(event->size());
}

void MeetingPanel::applyCompositing()
{
    if (!m_view)
        return;
    const bool compositing = m_windowSystem.isCompositing();
    m_view->setDrawsShadow(compositing);
    if (compositing) {
        clearMask();
        return;
    }
    // Nothing blends the transparent margin with the desktop: show only the face.
    setMask(QRegion(m_view->facePath().toFillPolygon().toPolygon()));
}

void MeetingPanel::orderFront(bool activate)
{
    if (!isVisible()) {
        // The attribute is set anew on every show, so an earlier activating show does not make the
        // next show take the keyboard.
        setAttribute(Qt::WA_ShowWithoutActivating, !activate);
        // The window manager forgets these when the window is withdrawn.
        if (QWindow* window = windowHandle())
            m_windowSystem.markFloatingPanel(*window);
        show();
    }
    // Raised even when already visible, so a shown panel comes back above other windows.
    raise();
    if (activate) {
        activateWindow();
        if (m_view)
            m_view->setFocus(Qt::ActiveWindowFocusReason);
    }
}

void MeetingPanel::orderOut()
{
    hide();
}
