/*
 * Holds either a known share or none. With none, while the bar is visible, a 30 ms timer steps a
 * phase through 60 values and each paint draws a segment at that phase. Value changes, show and
 * hide all re-evaluate the timer through updateSweep. Reduced motion keeps the timer stopped, so
 * the segment stays at its current phase.
 */
#include "Pelmor_Voice/MeetingProgressBar.h"

#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/ViewEnvironment.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int sweepIntervalMs = 30;
constexpr int sweepPhases = 60;
constexpr qreal sweepWidth = 0.3;
constexpr qreal trackOpacity = 0.15;

} // namespace

MeetingProgressBar::MeetingProgressBar(ColorProvider tint, QWidget* parent)
    : QWidget(parent)
    , m_tint(std::move(tint))
    , m_sweep(new QTimer(this))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_sweep->setInterval(sweepIntervalMs);
    connect(m_sweep, &QTimer::timeout, this, [this] {
        // Wraps after 60 steps, so one sweep takes 60 × 30 ms = 1.8 s.
        m_phase = (m_phase + 1) % sweepPhases;
        update();
    });
    ViewEnvironment::observe(this);
}

void MeetingProgressBar::setFraction(double fraction)
{
    // Compared before anything else: a NaN is not above 0.
    const std::optional<double> value = fraction > 0 ? std::optional<double>(std::min(fraction, 1.0)) : std::nullopt;
    // Setting the same value again neither restarts the timer nor repaints.
    if (value == m_value)
        return;
    m_value = value;
    updateSweep();
    update();
}

void MeetingProgressBar::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updateSweep();
}

void MeetingProgressBar::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    updateSweep();
}

void MeetingProgressBar::updateSweep()
{
    // start is skipped when the timer is already active, so the phase carries on rather than
    // restarting.
    const bool sweeping = !m_value && isVisible() && !ViewEnvironment::reduceMotion(this);
    if (sweeping && !m_sweep->isActive())
        m_sweep->start();
    else if (!sweeping)
        m_sweep->stop();
}

void MeetingProgressBar::paintEvent(QPaintEvent*)
{
    const QColor tint = m_tint(ViewEnvironment::colorScheme(this));
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The track is centred vertically; in a widget 10 tall its top is at 3.
    const QRectF track(0, (height() - barHeight) / 2.0, width(), barHeight);
    const qreal radius = barHeight / 2.0;
    QPainterPath trackShape;
    trackShape.addRoundedRect(track, radius, radius);
    painter.fillPath(trackShape, BrandPalette::withOpacity(tint, trackOpacity));
    // The clip trims the rounded segment where it enters or leaves the track.
    painter.setClipPath(trackShape);

    QRectF filled = track;
    if (!m_value) {
        const qreal segment = track.width() * sweepWidth;
        const qreal travel = track.width() + segment;
        // The segment starts fully left of the track and ends fully right of it. For a width of
        // 100 the segment is 30 and the travel 130, so phase 0 puts the left edge at -30 and phase
        // 20 at about 13.3.
        filled.setLeft(track.left() - segment + travel * m_phase / sweepPhases);
        filled.setWidth(segment);
    } else {
        // A value of 0.5 on a 100-wide track fills 50 from the left.
        filled.setWidth(track.width() * *m_value);
    }
    QPainterPath fill;
    fill.addRoundedRect(filled, radius, radius);
    painter.fillPath(fill, tint);
}
