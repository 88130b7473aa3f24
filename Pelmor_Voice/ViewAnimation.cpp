/*
 * Drives a widget's looping animation: a 16 ms timer repaints the widget while an elapsed clock
 * measures time since start, and paint code reads seconds() and shapes it with the easing curves
 * or pingPong.
 */
#include "Pelmor_Voice/ViewAnimation.h"

#include <QWidget>

#include <cmath>

ViewAnimation::ViewAnimation(QWidget* widget)
{
    m_timer.setInterval(16);
    m_timer.setTimerType(Qt::PreciseTimer);
    // The widget is the connection's context, so repaints stop if it is destroyed.
    QObject::connect(&m_timer, &QTimer::timeout, widget, [widget] { widget->update(); });
}

void ViewAnimation::start()
{
    // A second start keeps the running clock instead of resetting it.
    if (m_timer.isActive())
        return;
    m_clock.start();
    m_timer.start();
}

void ViewAnimation::stop()
{
    m_timer.stop();
    // An invalid clock makes seconds() read 0.
    m_clock.invalidate();
}

double ViewAnimation::seconds() const
{
    return m_clock.isValid() ? double(m_clock.nsecsElapsed()) / 1e9 : 0.0;
}

const QEasingCurve& ViewAnimation::easeOut()
{
    static const QEasingCurve curve = [] {
        QEasingCurve c(QEasingCurve::BezierSpline);
        c.addCubicBezierSegment(QPointF(0.0, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
        return c;
    }();
    return curve;
}

const QEasingCurve& ViewAnimation::easeInOut()
{
    static const QEasingCurve curve = [] {
        QEasingCurve c(QEasingCurve::BezierSpline);
        c.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
        return c;
    }();
    return curve;
}

double ViewAnimation::pingPong(double seconds, double period)
{
    if (period <= 0.0)
        return 0.0;
    // Even loops run forward, odd loops back: with a period of 2, 5 s gives 0.5 and 3.5 s gives 1
    // − 0.75 = 0.25.
    const double u = seconds / period;
    const double cycle = std::floor(u);
    const double fraction = u - cycle;
    return std::fmod(cycle, 2.0) == 0.0 ? fraction : 1.0 - fraction;
}
