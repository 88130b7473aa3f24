#pragma once

#include "Pelmor_Voice/MeetingPanelPresenting.h"

#include <QObject>
#include <QRectF>

#include <memory>

class MeetingPanel;
class PanelWindowSystem;
class Scheduler;

// Owns the one meeting panel window of a coordinator: created at the first show and kept,
// given a fresh card on every show, anchored at the left edge of the screen under the
// pointer and kept there, centred vertically, while the card grows and shrinks.
class MeetingPanelController final : public QObject, public MeetingPanelPresenting {
    Q_OBJECT

public:
    MeetingPanelController(Scheduler& scheduler, PanelWindowSystem& windowSystem, QObject* parent = nullptr);
    ~MeetingPanelController() override;

    void showMeetingPanel(MeetingCoordinator& coordinator, bool activate) override;
    void hideMeetingPanel() override;

    // Keeps the panel at its anchor after it took `width` by `height`.
    void repositionMeetingPanel(qreal width, qreal height);

    MeetingPanel* panel() const { return m_panel.get(); }
    // The available area of the screen chosen at the last show; empty before the first.
    QRectF anchorFrame() const { return m_anchorFrame; }

private:
    void handleResize();

    Scheduler& m_scheduler;
    PanelWindowSystem& m_windowSystem;
    std::unique_ptr<MeetingPanel> m_panel;
    QRectF m_anchorFrame;
};
