#pragma once

#include <QPointer>
#include <QWidget>

class MeetingPanelView;
class PanelWindowSystem;

// The meeting card's window: a frameless tool window above other windows, on every
// workspace and out of task bars, pagers and window cycling. Shown without taking the
// keyboard from the application the user works in, unless asked to become the active
// window. It draws nothing itself: its one child is the card view, whose padding carries
// the shadow when a compositor blends it; without one the window is clipped to the face.
class MeetingPanel final : public QWidget {
    Q_OBJECT

public:
    static QString title() { return QStringLiteral("Meeting transcription"); }

    explicit MeetingPanel(PanelWindowSystem& windowSystem);

    // Replaces the content (the old one goes once control returns to the event loop, so a
    // show from one of its own buttons is safe) and takes its size. Null: no content.
    void setContentView(MeetingPanelView* view);
    MeetingPanelView* contentView() const { return m_view; }

    // Shows the panel above other windows; with `activate` it also becomes the active
    // window with the keyboard focus.
    void orderFront(bool activate);
    void orderOut();

    // How many listen to `resized` (the controller is the one).
    int resizeObservers() const { return receivers(SIGNAL(resized(QSize))); }

Q_SIGNALS:
    void resized(QSize size);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyCompositing();

    PanelWindowSystem& m_windowSystem;
    QPointer<MeetingPanelView> m_view;
};
