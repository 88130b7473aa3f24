/*
 * Shows one language's voice presets as a titled card with a clickable row per preset. A row is a
 * painted button: when selected it uses the medium font, a soft fill and a check. refresh runs on
 * cardsChanged and selects each row whose preset text equals the language's draft in the model.
 * Clicking a row calls choose, which writes the preset into the draft and saves it, and the
 * selection then follows the model's change.
 */
#include "Pelmor_Voice/PresetColumn.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/Card.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingColors.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/SymbolImage.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/ViewEnvironment.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The horizontal inset is kept on both sides: left of the text and right of the check.
constexpr qreal kHorizontalInset = 10;
constexpr qreal kVerticalInset = 8;
constexpr qreal kTextSize = 13;

} // namespace

PresetColumn::Row::Row(const QString& name, QWidget* parent)
    : QAbstractButton(parent)
{
    setText(name);
    setAccessibleName(name);
    setCheckable(false);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    ViewEnvironment::observe(this);
}

void PresetColumn::Row::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    // The selected font is heavier and wider, so the size hint changes and the layout must ask for
    // it again.
    updateGeometry();
    update();
}

QFont PresetColumn::Row::currentFont() const
{
    return BrandFont::font(m_selected ? BrandFontFace::figtreeMedium : BrandFontFace::figtreeRegular, kTextSize);
}

QSize PresetColumn::Row::sizeHint() const
{
    const QFontMetricsF metrics(currentFont());
    const qreal check = SymbolImage::boxSide(kTextSize);
    // For example, text 100 px wide and a check side of c give 10 + 100 + 8 + c + 10, rounded up.
    const qreal width = kHorizontalInset * 2 + metrics.horizontalAdvance(text()) + 8 + check;
    // The row is as tall as the taller of the text line and the check, plus 8 px above and below.
    const qreal height = kVerticalInset * 2 + std::max(metrics.height(), check);
    return QSize(int(std::ceil(width)), int(std::ceil(height)));
}

void PresetColumn::Row::paintEvent(QPaintEvent*)
{
    const ColorScheme scheme = ViewEnvironment::colorScheme(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (m_selected) {
        QPainterPath fill;
        fill.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(fill, OnboardingColors::insetFill(scheme));
    }
    QColor ink = OnboardingColors::ink(scheme);
    if (isDown())
        ink.setAlphaF(ink.alphaF() * 0.6f);
    const qreal check = SymbolImage::boxSide(kTextSize);
    // Room for the check is reserved even when it is not drawn, so selecting a row does not move
    // its text.
    const QRectF textRect = QRectF(rect()).adjusted(kHorizontalInset, 0, -(kHorizontalInset + check + 8), 0);
    painter.setFont(currentFont());
    painter.setPen(ink);
    // A name too long for the space is cut with an ellipsis on the right.
    const QString shown = QFontMetricsF(currentFont()).elidedText(text(), Qt::ElideRight, textRect.width());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, shown);
    if (m_selected) {
        const QImage mark = SymbolImage::render(QStringLiteral("checkmark"), kTextSize, SymbolWeight::medium, ink,
                                                ViewEnvironment::pixelRatio(painter));
        // The check sits against the right inset and is centred vertically.
        painter.drawImage(QPointF(width() - kHorizontalInset - check, (height() - check) / 2.0), mark);
    }
    if (hasFocus()) {
        QColor ring = ink;
        // The focus ring uses the ink colour at 40% alpha, whether or not the row is pressed.
        ring.setAlphaF(0.4f);
        painter.setPen(QPen(ring, 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
}

PresetColumn::PresetColumn(OnboardingModel& model, QString lang, const QString& title, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_lang(std::move(lang))
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(new TextLine(title, BrandFont::font(BrandFontFace::gabaritoBold, 15), OnboardingColors::ink));
    // A language missing from the table yields an empty list, so its column has a title and no
    // rows.
    const QList<OnboardingModel::VoicePreset> presets = OnboardingModel::voicePresets().value(m_lang);
    for (int i = 0; i < presets.size(); ++i) {
        auto* row = new Row(localized(presets[i].nameKey));
        // Each row captures its own index, so choose receives the position in the preset table.
        connect(row, &Row::clicked, this, [this, i] { choose(i); });
        column->addWidget(row);
        m_rows.append(row);
    }
    column->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new Card(content));

    connect(&m_model, &OnboardingModel::cardsChanged, this, [this] { refresh(); });
    refresh();
}

int PresetColumn::selectedIndex() const
{
    // Presets with identical text would all be selected; this returns the first of them.
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i]->isSelected())
            return i;
    }
    return -1;
}

void PresetColumn::refresh()
{
    const QList<OnboardingModel::VoicePreset> presets = OnboardingModel::voicePresets().value(m_lang);
    const auto& cards = m_model.cards();
    const auto draft = cards.find(m_lang);
    // Both bounds are checked, so the row list and the table need not be the same length.
    for (int i = 0; i < m_rows.size() && i < presets.size(); ++i)
        m_rows[i]->setSelected(draft != cards.end() && *draft == presets[i].text);
}

void PresetColumn::choose(int index)
{
    const QList<OnboardingModel::VoicePreset> presets = OnboardingModel::voicePresets().value(m_lang);
    // An index outside the table is ignored.
    if (index < 0 || index >= presets.size())
        return;
    // Whatever the draft held, it becomes the preset, and a choice re-sends the same text.
    m_model.setCard(m_lang, presets[index].text);
    m_model.saveCard(m_lang);
}
