/*
 * Creates the panel window at the first show and keeps it, and puts a new MeetingPanelView in it
 * on every show. It places the window through MeetingPanelPlacement: at show time it picks the
 * anchor from the current screens and stores it. Afterwards each resized signal from the panel
 * recomputes the frame from that stored anchor for the new size. Hiding orders the window out and
 * clears its content, but the window object stays.
 */
#include "Pelmor_Voice/MeetingPanelController.h"

#include "Pelmor_Voice/MeetingPanel.h"
#include "Pelmor_Voice/MeetingPanelPlacement.h"
#include "Pelmor_Voice/MeetingPanelView.h"
#include "Platform/PanelWindowSystem.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

MeetingPanelController::MeetingPanelController(Scheduler& scheduler, PanelWindowSystem& windowSystem, QObject* parent)
    : QObject(parent)
    , m_scheduler(scheduler)
    , m_windowSystem(windowSystem)
{
}

MeetingPanelController::~MeetingPanelController() = default;

void MeetingPanelController::showMeetingPanel(MeetingCoordinator& coordinator, bool activate)
{
    if (!m_panel) {
        m_panel = std::make_unique<MeetingPanel>(m_windowSystem);
        // Connected only when the window is created, so repeated shows never stack duplicate
        // connections.
        connect(m_panel.get(), &MeetingPanel::resized, this, &MeetingPanelController::handleResize);
    }
    // A compositor may have come or gone since the last show; the answer arrives shortly.
    m_windowSystem.refreshCompositing();

    // Every show starts a new card, introduction and all.
    m_panel->setContentView(new MeetingPanelView(coordinator, m_scheduler, false));
    // Read after the new content view is set, so the frame is computed from the size the panel has
    // with that content.
    const QSize size = m_panel->size();

    QList<MeetingPanelPlacement::Screen> screens;
    for (const QScreen* screen : QGuiApplication::screens())
        screens.append({QRectF(screen->geometry()), QRectF(screen->availableGeometry())});
    std::optional<QRectF> primary;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        primary = QRectF(screen->availableGeometry());
    // Stored so that later resizes stay on this screen even after the pointer moves elsewhere.
    m_anchorFrame = MeetingPanelPlacement::anchorFor(QPointF(QCursor::pos()), screens, primary);

    const QRectF frame = MeetingPanelPlacement::frameAt(m_anchorFrame, QSizeF(size));
    m_panel->move(frame.topLeft().toPoint());
    m_panel->orderFront(activate);
}

void MeetingPanelController::hideMeetingPanel()
{
    if (!m_panel)
        return;
    m_panel->orderOut();
    m_panel->setContentView(nullptr);
}

void MeetingPanelController::handleResize()
{
    // With an empty anchor there is no frame to return to, so the window is left where it is.
    if (!m_panel || m_anchorFrame.width() <= 0 || m_anchorFrame.height() <= 0)
        return;
    repositionMeetingPanel(m_panel->width(), m_panel->height());
}

void MeetingPanelController::repositionMeetingPanel(qreal width, qreal height)
{
    if (!m_panel)
        return;
    // Nothing comes back when the window is already within half a unit of the target, so an
    // unchanged frame is not set again.
    const std::optional<QRectF> target
        = MeetingPanelPlacement::repositioned(QRectF(m_panel->geometry()), m_anchorFrame, QSizeF(width, height));
    if (target)
        m_panel->setGeometry(target->toRect());
}
