/*
 * Builds the language switch: a globe symbol and a rounded tray holding two checkable segments,
 * Korean and English, each carrying a language code. A click calls `choose`, which sets the UI
 * language only when the code differs from the current one. `refresh` then re-derives both checked
 * states from the current language rather than from the click. It also runs on every environment
 * change, so the selection and the globe's accessible name follow language changes made elsewhere.
 */
#include "Pelmor_Voice/LanguageSwitch.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingColors.h"
#include "Pelmor_Voice/SymbolView.h"
#include "Pelmor_Voice/ViewEnvironment.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

QFont segmentFont()
{
    return BrandFont::font(BrandFontFace::figtreeMedium, 12.5);
}

// The rounded tray the two segments sit in.
class SegmentPair final : public QWidget {
public:
    explicit SegmentPair(QWidget* parent = nullptr) : QWidget(parent) { ViewEnvironment::observe(this); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const ColorScheme scheme = ViewEnvironment::colorScheme(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The border lies inside the shape.
        const QRectF face = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        // The radius shrinks by the same half unit so the border stays concentric with the tray's
        // outer edge.
        shape.addRoundedRect(face, LanguageSwitch::pairRadius - 0.5, LanguageSwitch::pairRadius - 0.5);
        painter.fillPath(shape, OnboardingColors::insetFill(scheme));
        painter.setPen(QPen(OnboardingColors::hairline(scheme), 1));
        painter.drawPath(shape);
    }
};

} // namespace

LanguageSwitchSegment::LanguageSwitchSegment(const QString& title, QString code, QWidget* parent)
    : QAbstractButton(parent)
    , m_code(std::move(code))
{
    setText(title);
    setAccessibleName(title);
    // Checked is how the selected segment is told to assistive technology.
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    ViewEnvironment::observe(this);
}

QSize LanguageSwitchSegment::sizeHint() const
{
    const qreal textWidth = QFontMetricsF(segmentFont()).horizontalAdvance(text());
    // Text width rounded up, plus the inset on both sides; the height is fixed whatever the text.
    return QSize(int(std::ceil(textWidth)) + 2 * horizontalInset, segmentHeight);
}

void LanguageSwitchSegment::paintEvent(QPaintEvent*)
{
    const ColorScheme scheme = ViewEnvironment::colorScheme(this);
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    // Only the selected segment gets a filled ink pill, and its text switches to the inverse
    // colour.
    if (isChecked()) {
        QPainterPath face;
        face.addRoundedRect(QRectF(rect()), selectedRadius, selectedRadius);
        painter.fillPath(face, OnboardingColors::ink(scheme));
    }
    painter.setFont(segmentFont());
    painter.setPen(isChecked() ? OnboardingColors::inkInverse(scheme) : OnboardingColors::ink(scheme));
    painter.drawText(QRectF(rect()), Qt::AlignCenter, text());
}

LanguageSwitch::LanguageSwitch(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    m_globe = new SymbolView(QStringLiteral("globe"), 12, SymbolWeight::medium,
                             [](ColorScheme scheme) { return OnboardingColors::secondary(scheme); });
    row->addWidget(m_globe, 0, Qt::AlignVCenter);

    auto* pair = new SegmentPair;
    auto* segments = new QHBoxLayout(pair);
    segments->setContentsMargins(pairInset, pairInset, pairInset, pairInset);
    segments->setSpacing(0);
    // The titles are fixed rather than localised, so each language is always named in itself.
    m_korean = new Segment(QStringLiteral("한국어"), QStringLiteral("ko"));
    m_english = new Segment(QStringLiteral("English"), QStringLiteral("en"));
    for (Segment* segment : { m_korean, m_english }) {
        segments->addWidget(segment);
        connect(segment, &QAbstractButton::clicked, this, [this, segment] {
            choose(segment->code());
            // A press on the selected segment leaves it selected.
            refresh();
        });
    }
    row->addWidget(pair, 0, Qt::AlignVCenter);

    ViewEnvironment::observe(this, [this] { refresh(); });
    refresh();
}

void LanguageSwitch::choose(const QString& code)
{
    // Choosing the language already in use makes no call, so nothing downstream reacts.
    if (code == currentUILanguageCode())
        return;
    setUILanguage(code);
}

LanguageSwitch::Segment* LanguageSwitch::selectedSegment() const
{
    // English counts as selected whenever Korean is not checked.
    return m_korean->isChecked() ? m_korean : m_english;
}

void LanguageSwitch::refresh()
{
    m_globe->setAccessibleName(localized(QStringLiteral("lang.label")));
    // Any code other than "ko" selects English: "fr", for example, checks the English segment.
    const bool korean = currentUILanguageCode() == QStringLiteral("ko");
    m_korean->setChecked(korean);
    m_english->setChecked(!korean);
    // Both segments repaint, since their painting depends on the checked state.
    m_korean->update();
    m_english->update();
}
