#pragma once

#include <QEasingCurve>
#include <QElapsedTimer>
#include <QTimer>

class QWidget;

// The time base of a widget's looping animation: repaints the widget about 60 times a
// second while it runs and tells how long it has run. A widget that was never shown
// (a snapshot) stays at time 0, the animation's first frame.
class ViewAnimation {
public:
    explicit ViewAnimation(QWidget* widget);

    void start();
    void stop();
    bool isRunning() const { return m_timer.isActive(); }
    // Seconds since start(); 0 when not running.
    double seconds() const;

    // The curves used by the views.
    static const QEasingCurve& easeOut();
    static const QEasingCurve& easeInOut();
    // The fraction of a back-and-forth loop of `period` seconds per direction at `seconds`.
    static double pingPong(double seconds, double period);

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
};
