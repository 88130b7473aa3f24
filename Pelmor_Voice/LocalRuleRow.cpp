/*
 * Shows one replacement rule as a row: a borderless PlainButton holding the source text, an arrow
 * and the target text, plus a remove button, with a one-pixel divider painted along the bottom.
 * Pressing the label emits picked with the row's current rule, and pressing remove emits
 * removeRequested with its source text; setRule swaps the shown rule and its accessible names. A
 * ViewEnvironment notice renders the remove icon again and reapplies the rule.
 */
#include "Pelmor_Voice/LocalRuleRow.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/ListCard.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/SymbolImage.h"
#include "Pelmor_Voice/SymbolView.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/ViewEnvironment.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>

namespace {

// A button that draws nothing itself: its children are its label, and all of it answers presses.
class PlainButton final : public QAbstractButton {
public:
    explicit PlainButton(QWidget* parent)
        : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {}
    // With no layout there is nothing to size, so an invalid size is returned.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
};

} // namespace

// The member initialisers use m_pick, so it must stay declared before m_from and m_to.
LocalRuleRow::LocalRuleRow(const LocalReplacementRule& rule, QWidget* parent)
    : QWidget(parent)
    , m_pick(new PlainButton(this))
    , m_from(new TextLine({}, BrandFont::font(BrandFontFace::figtreeRegular, 13), BrandPalette::muted, m_pick))
    , m_to(new TextLine({}, BrandFont::font(BrandFontFace::figtreeMedium, 13.5), BrandPalette::ink, m_pick))
    , m_remove(new QToolButton(this))
{
    auto* label = new QHBoxLayout(m_pick);
    label->setContentsMargins(0, 0, 0, 0);
    label->setSpacing(8);
    label->addWidget(m_from);
    label->addWidget(new SymbolView(QStringLiteral("arrow.right"), 10, SymbolWeight::semibold, BrandPalette::muted, m_pick));
    label->addWidget(m_to);
    label->addStretch(1);
    for (TextLine* line : {m_from, m_to}) {
        // The texts let presses through, so the whole label area triggers the pick button.
        line->setAttribute(Qt::WA_TransparentForMouseEvents);
        line->setMaximumTextWidth(240);
    }
    m_pick->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    m_remove->setAutoRaise(true);
    m_remove->setCursor(Qt::PointingHandCursor);
    m_remove->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 9); // the divider takes the last unit
    layout->setSpacing(10);
    layout->addWidget(m_pick, 1);
    layout->addWidget(m_remove);

    // Both handlers read the stored rule at press time, so a rule set later through setRule is the
    // one emitted.
    connect(m_pick, &QAbstractButton::clicked, this, [this] { Q_EMIT picked(m_rule); });
    connect(m_remove, &QToolButton::clicked, this, [this] { Q_EMIT removeRequested(m_rule.from); });
    ViewEnvironment::observe(this, [this] {
        refreshIcon();
        setRule(m_rule);
    });
    refreshIcon();
    setRule(rule);
}

void LocalRuleRow::setRule(const LocalReplacementRule& rule)
{
    m_rule = rule;
    m_from->setText(rule.from);
    m_to->setText(rule.to);
    m_pick->setAccessibleName(rule.from + QStringLiteral(" → ") + rule.to);
    m_remove->setAccessibleName(localized(QStringLiteral("keys.remove")) + u' ' + rule.from);
    update();
}

void LocalRuleRow::refreshIcon()
{
    const QColor color = BrandPalette::ink(ViewEnvironment::colorScheme(this));
    // The icon is rendered at the widget's device pixel ratio and in the scheme's ink colour,
    // which is why the ViewEnvironment callback renders it again.
    m_remove->setIcon(QIcon(QPixmap::fromImage(
        SymbolImage::render(QStringLiteral("xmark"), 10, SymbolWeight::bold, color, devicePixelRatioF()))));
    const int side = int(SymbolImage::boxSide(10));
    m_remove->setIconSize(QSize(side, side));
}

void LocalRuleRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The divider is the bottom pixel row, which the layout's larger bottom margin leaves free.
    painter.fillRect(QRect(0, height() - 1, width(), 1), ListCard::borderColor(ViewEnvironment::colorScheme(this)));
}
