/*
 * Draws a capsule progress indicator: a rounded track, and over it either a fill whose width
 * follows the known progress or, when the progress is unknown or not above zero, a fixed-width
 * segment sliding back and forth. setProgress records the old fill width and the clock time of the
 * change, and paintEvent eases from that width to the new one. The animation clock runs only
 * between show and hide, and hiding also drops a pending ease.
 */
#include "Pelmor_Voice/HUDProcessingProgressBar.h"

#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/ViewEnvironment.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// Seconds the fill takes to ease from the old width to the new one after setProgress.
constexpr double kFillEaseSeconds = 0.18;
// Travel period handed to ViewAnimation::pingPong for the unknown-progress segment.
constexpr double kSlideSeconds = 0.9;

} // namespace

std::optional<qreal> HUDView::ProcessingProgressBar::fillWidth(std::optional<double> progress, qreal width)
{
    // `!(*progress > 0.0)` also rejects NaN, so a NaN progress draws the sliding segment like an
    // unknown one.
    if (!progress || !(*progress > 0.0))
        return std::nullopt;
    // Kept between minimumFill and the full width: with width 34, progress 0.1 gives max(6, 3.4) =
    // 6, and progress 1.5 gives min(34, 51) = 34.
    return std::min(width, std::max(minimumFill, width * *progress));
}

qreal HUDView::ProcessingProgressBar::segmentOffset(qreal width, bool animate, double slide)
{
    // Without motion the segment rests centred: (34 - 14) / 2 = 10.
    if (!animate)
        return (width - segmentWidth) / 2.0;
    // slide 0 puts the segment at the left edge and 1 flush with the right, 20 for width 34.
    return (width - segmentWidth) * std::clamp(slide, 0.0, 1.0);
}

HUDView::ProcessingProgressBar::ProcessingProgressBar(std::optional<double> progress, ColorProvider color,
                                                      ColorProvider track, bool animate, qreal width, qreal height,
                                                      QWidget* parent)
    : QWidget(parent), m_progress(progress), m_color(std::move(color)), m_track(std::move(track)), m_animate(animate),
      m_width(width), m_height(height), m_animation(this)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Clicks pass through to the widget underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize HUDView::ProcessingProgressBar::sizeHint() const
{
    // Rounded up so a fractional width or height is not cut off.
    return QSize(int(std::ceil(m_width)), int(std::ceil(m_height)));
}

void HUDView::ProcessingProgressBar::setProgress(std::optional<double> progress)
{
    // Equal values, including two unknowns, leave a running ease untouched.
    if (progress == m_progress)
        return;
    const std::optional<qreal> before = fillWidth(m_progress, m_width);
    m_fillFrom = before.value_or(0.0);
    // An ease is scheduled only when the clock runs and the old progress had a fill; coming from
    // unknown, or while hidden, -1 makes the new fill appear at once. The start width is the old
    // progress's full fill.
    m_changedAt = m_animation.isRunning() && before ? m_animation.seconds() : -1;
    m_progress = progress;
    update();
}

void HUDView::ProcessingProgressBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = ViewEnvironment::colorScheme(this);
    const QRectF frame(0, 0, m_width, m_height);
    // The clip keeps the rounded paths inside the given size even when the widget is larger.
    painter.setClipRect(frame);
    const qreal radius = m_height / 2.0;

    QPainterPath track;
    track.addRoundedRect(frame, radius, radius);
    painter.fillPath(track, m_track(scheme));

    QPainterPath bar;
    if (const std::optional<qreal> fill = fillWidth(m_progress, m_width)) {
        qreal shown = *fill;
        if (m_changedAt >= 0) {
            // t runs from 0 to 1 over kFillEaseSeconds after the change, 0.5 at 0.09 s; once it
            // reaches 1 the clamp holds the fill at its target.
            const double t = std::clamp((m_animation.seconds() - m_changedAt) / kFillEaseSeconds, 0.0, 1.0);
            shown = m_fillFrom + (*fill - m_fillFrom) * ViewAnimation::easeOut().valueForProgress(t);
        }
        bar.addRoundedRect(QRectF(0, 0, shown, m_height), radius, radius);
        painter.fillPath(bar, m_color(scheme));
    } else {
        const double slide = ViewAnimation::easeInOut().valueForProgress(
            ViewAnimation::pingPong(m_animation.seconds(), kSlideSeconds));
        // With the clock stopped, slide 0 leaves an animated segment at the left edge and a still
        // one centred.
        const qreal x = segmentOffset(m_width, m_animate, m_animation.isRunning() ? slide : 0.0);
        bar.addRoundedRect(QRectF(x, 0, segmentWidth, m_height), radius, radius);
        painter.fillPath(bar, BrandPalette::withOpacity(m_color(scheme), 0.85));
    }
}

void HUDView::ProcessingProgressBar::showEvent(QShowEvent*)
{
    m_animation.start(); // also eases changes of a known progress
}

void HUDView::ProcessingProgressBar::hideEvent(QHideEvent*)
{
    m_animation.stop();
    // Forgetting the change time keeps a bar shown again from easing against a restarted clock.
    m_changedAt = -1;
}
