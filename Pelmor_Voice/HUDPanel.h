#pragma once

#include "Pelmor_Voice/HUDView.h"

#include <QWidget>

class HUDModel;

// The HUD's window: a frameless tool window that floats above every other window, is shown
// without being activated and never takes the keyboard focus, so the application the user
// dictates into keeps it. On X11 it bypasses the window manager (no focus, no task-bar entry,
// on every desktop). It draws nothing of its own: its one child is the HUD view, whose
// transparent margin carries the shadows.
class HUDPanel final : public QWidget {
    Q_OBJECT

public:
    static Qt::WindowFlags baseFlags();

    HUDPanel(HUDModel* model, HUDView::Callbacks callbacks);

    HUDView* view() const { return m_view; }

    // Whether clicks pass through to the windows below (an empty input shape on X11).
    bool ignoresMouseEvents() const;
    void setIgnoresMouseEvents(bool ignore);

    // The size the content asks for.
    QSize fittingSize() const;
    // Gives the panel its content's size.
    void fitToContent();

    // Shows the panel above other windows without activating it.
    void orderFront();
    void orderOut();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    HUDView* m_view;
};
