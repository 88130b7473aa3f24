/*
 * Draws the HUD pill and lays out its row of widgets from a HUDRow. Model signals and environment
 * changes call refresh, which builds the current row and returns if nothing changed, updates text
 * and progress in place if only those changed, or else rebuilds every child widget. placeRow then
 * sets each widget's position and resizes the view to its size hint. The pill's shadows, face and
 * border are cached in an image keyed by size, pixel ratio and scheme.
 */
#include "Pelmor_Voice/HUDView.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/HUDButton.h"
#include "Pelmor_Voice/HUDDots.h"
#include "Pelmor_Voice/HUDModeBadge.h"
#include "Pelmor_Voice/HUDModel.h"
#include "Pelmor_Voice/HUDPillBars.h"
#include "Pelmor_Voice/HUDProcessingProgressBar.h"
#include "Pelmor_Voice/HUDSpinner.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/SoftShadow.h"
#include "Pelmor_Voice/SymbolView.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/ViewEnvironment.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// Green ignores the scheme; the return after the switch covers values outside the enumerators.
std::function<QColor(ColorScheme)> colorFor(HUDColorRole role)
{
    switch (role) {
    case HUDColorRole::ink:
        return [](ColorScheme scheme) { return BrandPalette::ink(scheme); };
    case HUDColorRole::muted:
        return [](ColorScheme scheme) { return BrandPalette::muted(scheme); };
    case HUDColorRole::green:
        return [](ColorScheme) { return BrandPalette::brandGreen(); };
    }
    return [](ColorScheme scheme) { return BrandPalette::ink(scheme); };
}

QColor progressTrack(ColorScheme scheme)
{
    // The track is ink at 16 % opacity when dark and 10 % when light.
    return BrandPalette::withOpacity(BrandPalette::ink(scheme), scheme == ColorScheme::dark ? 0.16 : 0.1);
}

QPainterPath roundedRect(const QRectF& rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

} // namespace

HUDView::HUDView(HUDModel* model, Callbacks callbacks, QWidget* parent)
    : QWidget(parent), m_model(model), m_callbacks(std::move(callbacks))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);

    connect(model, &HUDModel::stateChanged, this, &HUDView::refresh);
    connect(model, &HUDModel::noticeChanged, this, &HUDView::refresh);
    connect(model, &HUDModel::processingElapsedSecondsChanged, this, &HUDView::refresh);
    connect(model, &HUDModel::processingProgressChanged, this, &HUDView::refresh);
    // Levels skip refresh: only the bars' samples change, and only while the bars are the
    // indicator.
    connect(model, &HUDModel::levelsChanged, this, [this] {
        if (m_row.indicator == HUDRow::Indicator::pillBars && m_indicator)
            static_cast<PillBars*>(m_indicator)->setLevels(m_model->levels());
    });
    // A new language changes every text; a new scheme or motion setting changes the indicators.
    ViewEnvironment::observe(this, [this] {
        // Clearing m_built forces a rebuild even for an equal row, since fonts and indicator
        // settings are taken when widgets are made.
        m_built = false;
        refresh();
    });
    // The first build happens here so the widgets and size hint exist before the view is shown.
    refresh();
}

HUDModel* HUDView::model() const
{
    return m_model.data();
}

QRectF HUDView::pillRect() const
{
    return QRectF(margin, margin, width() - 2 * margin, pillHeight);
}

QStringList HUDView::visibleTexts() const
{
    QStringList texts;
    if (m_text)
        texts.append(m_text->displayedText());
    if (m_badge)
        texts.append(m_badge->text());
    for (const HUDButton* button : m_buttons)
        texts.append(button->text());
    return texts;
}

void HUDView::refresh()
{
    // Without a model the view keeps whatever it last built.
    if (!m_model)
        return;
    const HUDRow row = HUDRow::make(m_model->state(), m_model->notice(), m_model->processingElapsedSeconds(),
                                    m_model->processingProgress(), ViewEnvironment::reduceMotion(this));
    if (m_built && row == m_row)
        return;
    // Keeping the widgets keeps the spinner, dots or bar animating without a restart; only text
    // and progress are pushed.
    if (m_built && row.sameShapeAs(m_row)) {
        m_row = row;
        if (m_text && row.text)
            m_text->setText(*row.text);
        if (row.indicator == HUDRow::Indicator::progressBar && m_indicator)
            static_cast<ProcessingProgressBar*>(m_indicator)->setProgress(row.progress);
    } else {
        m_row = row;
        rebuild();
    }
    // Runs on both paths because a new text can change the text widget's width.
    placeRow();
}

void HUDView::rebuild()
{
    // Every child from the last build is deleted and each pointer reset before new widgets are
    // made.
    for (const Item& item : std::as_const(m_items))
        delete item.widget;
    m_items.clear();
    m_indicator = nullptr;
    m_text = nullptr;
    m_badge = nullptr;
    m_buttons.clear();
    m_built = true;

    const auto indicatorColor = colorFor(m_row.indicatorColor);
    switch (m_row.indicator) {
    case HUDRow::Indicator::none:
        break;
    case HUDRow::Indicator::spinner:
        m_indicator = new Spinner(indicatorColor, this);
        break;
    case HUDRow::Indicator::pillBars:
        m_indicator = new PillBars(m_model->levels(), indicatorColor, !m_row.animated, PillBars::defaultWeights(), this);
        break;
    case HUDRow::Indicator::dots:
        m_indicator = new Dots(m_row.animated, indicatorColor, this);
        break;
    case HUDRow::Indicator::progressBar:
        m_indicator = new ProcessingProgressBar(m_row.progress, indicatorColor, &progressTrack, m_row.animated, 34, 4, this);
        break;
    case HUDRow::Indicator::symbol:
        m_indicator = new SymbolView(m_row.symbol.name, m_row.symbol.size, m_row.symbol.weight, indicatorColor, this);
        break;
    }
    if (m_indicator)
        m_items.append({m_indicator, m_row.indicator == HUDRow::Indicator::dots ? 18.0 : qreal(m_indicator->sizeHint().width())});

    if (m_row.text) {
        m_text = new TextLine(*m_row.text, BrandFont::font(BrandFontFace::figtreeMedium, m_row.textSize),
                              colorFor(m_row.textColor), this);
        m_text->setMonospacedDigits(m_row.monospacedDigits);
        m_text->setMaximumTextWidth(maximumTextWidth);
        m_items.append({m_text, 0});
    }
    if (m_row.modeBadge) {
        m_badge = new HUDModeBadge(*m_row.modeBadge, this);
        m_items.append({m_badge, 0});
    }
    for (const HUDRow::Button& description : std::as_const(m_row.buttons)) {
        auto* button = new HUDButton(localized(description.titleKey), description.primary, this);
        // The description is captured by value, so the lambda keeps its own copy after the loop.
        connect(button, &QAbstractButton::clicked, this, [this, description] { pressed(description); });
        m_buttons.append(button);
        m_items.append({button, 0});
    }
    for (const Item& item : std::as_const(m_items)) {
        // Children added to a visible widget need an explicit show; on a hidden view they appear
        // when it is shown.
        if (isVisible())
            item.widget->show();
    }

    QStringList spoken;
    if (m_row.text)
        spoken.append(*m_row.text);
    if (m_row.modeBadge)
        spoken.append(*m_row.modeBadge);
    // The accessible name is the text and the badge joined by a comma.
    setAccessibleName(spoken.join(QStringLiteral(", ")));
}

void HUDView::placeRow()
{
    // x is the left edge of the next slot; each widget is centred in its slot and vertically in
    // the pill, so a 14-wide widget in an 18 slot starts 2 units in.
    qreal x = margin + leadingPadding;
    bool first = true;
    for (Item& item : m_items) {
        const QSize size = item.widget->sizeHint();
        const qreal slot = item.slot > 0 ? item.slot : size.width();
        if (!first)
            x += spacing;
        first = false;
        const qreal left = x + (slot - size.width()) / 2.0;
        const qreal top = margin + (pillHeight - size.height()) / 2.0;
        item.widget->setGeometry(QRect(int(std::round(left)), int(std::round(top)), size.width(), size.height()));
        x += slot;
    }
    updateGeometry();
    // The view has a fixed size policy, so it resizes itself to match the new row.
    resize(sizeHint());
    update();
}

QSize HUDView::sizeHint() const
{
    // Sums the same slots and spacing that placeRow walks, so the hint matches the placed row.
    qreal row = 0;
    for (const Item& item : m_items)
        row += item.slot > 0 ? item.slot : item.widget->sizeHint().width();
    if (m_items.size() > 1)
        row += spacing * qreal(m_items.size() - 1);
    const qreal pillWidth = leadingPadding + row + trailingPadding;
    return QSize(int(std::ceil(pillWidth + 2 * margin)), int(pillHeight + 2 * margin));
}

void HUDView::pressed(const HUDRow::Button& button)
{
    // Each callback is optional; an empty one makes the press do nothing.
    switch (button.kind) {
    case HUDRow::Button::Kind::paste:
        if (m_callbacks.onPaste)
            m_callbacks.onPaste();
        break;
    case HUDRow::Button::Kind::discard:
        if (m_callbacks.onDiscard)
            m_callbacks.onDiscard();
        break;
    case HUDRow::Button::Kind::undo:
        if (m_callbacks.onUndo)
            m_callbacks.onUndo();
        break;
    case HUDRow::Button::Kind::action:
        if (m_callbacks.onAction)
            m_callbacks.onAction(button.action);
        break;
    }
}

void HUDView::resizeEvent(QResizeEvent*)
{
    // Clearing the key forces the cached background to be redrawn on the next paint.
    m_backgroundKey.clear();
}

void HUDView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const ColorScheme scheme = ViewEnvironment::colorScheme(this);
    const bool dark = scheme == ColorScheme::dark;
    const qreal dpr = ViewEnvironment::pixelRatio(painter);
    const QString key = QStringLiteral("%1x%2@%3/%4").arg(width()).arg(height()).arg(dpr).arg(int(scheme));
    if (key != m_backgroundKey) {
        m_backgroundKey = key;
        m_background = QImage(QSize(int(std::ceil(width() * dpr)), int(std::ceil(height() * dpr))),
                              QImage::Format_ARGB32_Premultiplied);
        m_background.setDevicePixelRatio(dpr);
        m_background.fill(Qt::transparent);
        QPainter p(&m_background);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF pill = pillRect();
        const QPainterPath shape = roundedRect(pill, cornerRadius);
        // A wide soft shadow 4 units down and a tight one 1 unit down, both darker in the dark
        // scheme.
        SoftShadow::paint(p, shape, QColor::fromRgbF(0, 0, 0, dark ? 0.45f : 0.14f), dark ? 14 : 12, QPointF(0, 4), dpr);
        SoftShadow::paint(p, shape, QColor::fromRgbF(0, 0, 0, dark ? 0.25f : 0.06f), 1.5, QPointF(0, 1), dpr);
        const QColor face = dark ? BrandPalette::brandInk() : BrandPalette::brandCard();
        p.fillPath(shape, BrandPalette::withOpacity(face, 0.97));
        const QColor border = dark ? BrandPalette::withOpacity(BrandPalette::brandPaper(), 0.12)
                                   : BrandPalette::withOpacity(BrandPalette::brandInk(), 0.1);
        p.setPen(QPen(border, 1));
        p.setBrush(Qt::NoBrush);
        // The border is inset by half its 1-unit pen so the stroke lies inside the pill, with the
        // radius shrunk to match.
        p.drawPath(roundedRect(pill.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5));
    }
    painter.drawImage(QPointF(0, 0), m_background);
}
