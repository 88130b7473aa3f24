#pragma once

#include <QObject>

class QWindow;

// What a floating panel needs of the window system: whether a compositing manager draws
// the screen (so transparent pixels show what lies below, and a soft shadow can be drawn),
// and how to keep a window on every workspace, above others, out of task bars, pagers and
// window cycling. Main thread only; nothing here waits on the window system.
class PanelWindowSystem : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~PanelWindowSystem() override = default;

    // The last answer read; false until one is known, and false without a window system.
    virtual bool isCompositing() const = 0;
    // Reads the answer again off the main thread; `compositingChanged` follows when it differs.
    virtual void refreshCompositing() = 0;

    // Marks `window` (created, and not yet shown) as such a floating panel for its next
    // show. False when the window system has no such notion; then nothing is done.
    virtual bool markFloatingPanel(QWindow& window) = 0;

Q_SIGNALS:
    void compositingChanged(bool compositing);
};
