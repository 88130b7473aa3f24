/*
 * Draws a download progress bar by hand on top of QProgressBar's range and value: setFraction maps
 * a fraction onto 0..steps, and a range of 0..0 marks the busy state. While the bar is busy,
 * visible and motion is allowed, a timer advances a phase every 30 ms through 60 phases, about 1.8
 * s per sweep, and each tick repaints. updateSweep is the one place that starts or stops the
 * timer, and it runs again on every fraction change, show and hide.
 */
#include "Pelmor_Voice/LocalModelProgressBar.h"

#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/OnboardingColors.h"
#include "Pelmor_Voice/ViewEnvironment.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

constexpr int sweepIntervalMs = 30;
constexpr int sweepPhases = 60;
// The busy segment's share of the track.
constexpr qreal sweepWidth = 0.3;

} // namespace

LocalModelProgressBar::LocalModelProgressBar(QWidget* parent)
    : QProgressBar(parent)
    , m_sweep(new QTimer(this))
{
    setTextVisible(false);
    setRange(0, steps);
    setValue(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_sweep->setInterval(sweepIntervalMs);
    connect(m_sweep, &QTimer::timeout, this, [this] {
        m_phase = (m_phase + 1) % sweepPhases;
        update();
    });
    ViewEnvironment::observe(this);
}

void LocalModelProgressBar::setFraction(double fraction)
{
    // Compared before any conversion: a NaN or a huge value never reaches an integer.
    if (!(fraction > 0)) {
        setRange(0, 0);
    } else {
        setRange(0, steps);
        // Example: 0.4567 becomes 456.7 and rounds to 457; 3.0 is held at 1 and fills the whole
        // track.
        setValue(int(std::lround(std::min(fraction, 1.0) * steps)));
    }
    updateSweep();
    update();
}

QSize LocalModelProgressBar::sizeHint() const
{
    return QSize(120, barHeight);
}

QSize LocalModelProgressBar::minimumSizeHint() const
{
    return QSize(24, barHeight);
}

void LocalModelProgressBar::showEvent(QShowEvent* event)
{
    QProgressBar::showEvent(event);
    updateSweep();
}

void LocalModelProgressBar::hideEvent(QHideEvent* event)
{
    QProgressBar::hideEvent(event);
    updateSweep();
}

void LocalModelProgressBar::updateSweep()
{
    // The sweep runs only while someone can see it, and not for users who asked for less motion.
    const bool sweeping = isBusy() && isVisible() && !ViewEnvironment::reduceMotion(this);
    // Starting only when inactive keeps a running timer from being restarted, which would reset
    // its countdown on every call.
    if (sweeping && !m_sweep->isActive())
        m_sweep->start();
    else if (!sweeping)
        m_sweep->stop();
}

void LocalModelProgressBar::paintEvent(QPaintEvent*)
{
    const ColorScheme scheme = ViewEnvironment::colorScheme(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(0, (height() - barHeight) / 2.0, width(), barHeight);
    const qreal radius = barHeight / 2.0;
    QPainterPath trackShape;
    trackShape.addRoundedRect(track, radius, radius);
    painter.fillPath(trackShape, BrandPalette::withOpacity(OnboardingColors::ink(scheme), 0.12));
    // The fill is clipped to the rounded track, so the sweeping segment is cut off cleanly at both
    // ends.
    painter.setClipPath(trackShape);

    QRectF filled = track;
    if (isBusy()) {
        const qreal segment = track.width() * sweepWidth;
        // From just left of the track to just past its right end.
        const qreal travel = track.width() + segment;
        // Example: a track 200 wide gives a 60 segment and 260 of travel; phase 20 puts the left
        // edge at -60 + 260*20/60, about 26.7.
        filled.setLeft(track.left() - segment + travel * m_phase / sweepPhases);
        filled.setWidth(segment);
    } else {
        // value() is out of steps: 457 on a 200-wide track fills 91.4.
        filled.setWidth(track.width() * value() / steps);
    }
    QPainterPath fill;
    fill.addRoundedRect(filled, radius, radius);
    painter.fillPath(fill, OnboardingColors::success());
}
