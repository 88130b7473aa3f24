/*
 * Draws the two-segment mode picker: the picker paints a rounded hairline frame on the inset
 * colour, and each segment, a checkable button whose clicks never toggle it, paints its label and,
 * when checked, an ink pill. Selection changes only through setLocalSelected, which always checks
 * exactly one segment; clicks reach the owner as localClicked and cloudClicked.
 */
#include "Pelmor_Voice/DictationModePicker.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/OnboardingColors.h"
#include "Pelmor_Voice/ViewEnvironment.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

constexpr qreal kOuterRadius = 10;
constexpr qreal kSegmentRadius = 8;

} // namespace

DictationModePicker::DictationModePicker(QWidget* parent)
    : QWidget(parent)
    , m_local(new DictationModeSegment)
    , m_cloud(new DictationModeSegment)
{
    // The inset margin keeps the frame visible around a selected pill; zero spacing and equal
    // stretch split the remaining width evenly between the segments.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(inset, inset, inset, inset);
    row->setSpacing(0);
    row->addWidget(m_local, 1);
    row->addWidget(m_cloud, 1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Because segments never toggle themselves, clicking the already-selected segment still emits
    // its signal and nothing changes until the owner calls setLocalSelected.
    connect(m_local, &QAbstractButton::clicked, this, &DictationModePicker::localClicked);
    connect(m_cloud, &QAbstractButton::clicked, this, &DictationModePicker::cloudClicked);
    ViewEnvironment::observe(this);
}

void DictationModePicker::setLabels(const QString& local, const QString& cloud)
{
    m_local->setText(local);
    m_local->setAccessibleName(local);
    m_cloud->setText(cloud);
    m_cloud->setAccessibleName(cloud);
}

void DictationModePicker::setLocalSelected(bool local)
{
    // Checked is the segment's selected state for screen readers as well.
    m_local->setChecked(local);
    m_cloud->setChecked(!local);
}

bool DictationModePicker::isLocalSelected() const
{
    return m_local->isChecked();
}

QAbstractButton* DictationModePicker::localSegment() const
{
    return m_local;
}

QAbstractButton* DictationModePicker::cloudSegment() const
{
    return m_cloud;
}

void DictationModePicker::paintEvent(QPaintEvent*)
{
    const ColorScheme scheme = ViewEnvironment::colorScheme(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Insetting by half a pixel centres the 1-pixel pen on whole pixels, so the hairline stays
    // sharp instead of spreading over two rows.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(OnboardingColors::hairline(scheme), 1));
    painter.setBrush(OnboardingColors::insetFill(scheme));
    painter.drawRoundedRect(frame, kOuterRadius, kOuterRadius);
}

DictationModeSegment::DictationModeSegment(QWidget* parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setFont(BrandFont::font(BrandFontFace::figtreeMedium, 13));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    ViewEnvironment::observe(this);
}

QSize DictationModeSegment::sizeHint() const
{
    const qreal width = QFontMetricsF(font()).horizontalAdvance(text());
    // The label's advance rounded up plus 24 pixels of padding, e.g. a 60.3-pixel label gives 85;
    // minimumSizeHint returns the same, so the row cannot squeeze a segment below its label.
    return QSize(int(std::ceil(width)) + 24, DictationModePicker::segmentHeight);
}

void DictationModeSegment::paintEvent(QPaintEvent*)
{
    const ColorScheme scheme = ViewEnvironment::colorScheme(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isChecked()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(OnboardingColors::ink(scheme));
        painter.drawRoundedRect(QRectF(rect()), kSegmentRadius, kSegmentRadius);
    }
    // Set after the pill is drawn, so a disabled segment dims its label and focus ring but not the
    // selected fill.
    if (!isEnabled())
        painter.setOpacity(0.5);
    painter.setPen(isChecked() ? OnboardingColors::inkInverse(scheme) : OnboardingColors::ink(scheme));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
    // The focus ring is half-pixel inset like the frame; on a checked segment it matches the fill
    // colour.
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(OnboardingColors::ink(scheme), 1));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kSegmentRadius, kSegmentRadius);
    }
}
