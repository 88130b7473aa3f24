/*
 * Shows one server vocabulary entry as a row of child widgets and reports user actions upward.
 * setEntry pushes an entry into the children; it runs at construction, on each new list, and when
 * the appearance or language changes. The switch and the remove button emit the stored entry
 * rather than acting on it. The switch is also set back to that entry's state at once, so only a
 * new list from the model changes what the row shows.
 */
#include "Pelmor_Voice/VocabularyTermRow.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/ListCard.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/MiniSwitch.h"
#include "Pelmor_Voice/SymbolImage.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/ViewEnvironment.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// "HINT" in a thin rounded outline.
class HintBadge final : public QWidget {
public:
    explicit HintBadge(QWidget* parent)
        : QWidget(parent)
    {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setAccessibleName(QStringLiteral("HINT"));
    }

    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(font());
        // The text's advance plus 12 for side padding and its line height plus 4, rounded up. The
        // fixed size policy keeps the badge from stretching.
        return QSize(int(std::ceil(metrics.horizontalAdvance(text()) + 12)), int(std::ceil(metrics.height() + 4)));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor ink = BrandPalette::ink(ViewEnvironment::colorScheme(this));
        painter.setPen(QPen(ink, 1));
        // Inset by half a pixel so the 1-pixel pen falls on pixel centres and the outline is not
        // clipped at the widget's edges.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    static QString text() { return QStringLiteral("HINT"); }
    QFont font() const { return BrandFont::font(BrandFontFace::ibmPlexMonoMedium, 9.5); }
};

QColor mutedColor(ColorScheme scheme)
{
    return BrandPalette::muted(scheme);
}

} // namespace

VocabularyTermRow::VocabularyTermRow(const VocabEntry& entry, QWidget* parent)
    : QWidget(parent)
    , m_switch(new MiniSwitch(this))
    , m_term(new TextLine({}, BrandFont::font(BrandFontFace::figtreeMedium, 13.5),
                          [this](ColorScheme scheme) {
                              // Read on each paint, so the term turns muted as soon as setEntry
                              // stores a disabled entry. m_entry is declared before the child
                              // widgets, so it already exists when this lambda is made.
                              return m_entry.enabled ? BrandPalette::ink(scheme) : BrandPalette::muted(scheme);
                          },
                          this))
    , m_variants(new TextLine({}, BrandFont::font(BrandFontFace::figtreeRegular, 11.5), mutedColor, this))
    , m_hint(new HintBadge(this))
    , m_count(new TextLine({}, BrandFont::font(BrandFontFace::ibmPlexMonoMedium, 10.5), mutedColor, this))
    , m_remove(new QToolButton(this))
{
    for (TextLine* line : {m_term, m_variants}) {
        // The term is cut at the tail rather than pushing the count out.
        line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        line->setMinimumWidth(1);
    }
    auto* text = new QVBoxLayout;
    text->setContentsMargins(0, 0, 0, 0);
    text->setSpacing(2);
    text->addWidget(m_term);
    text->addWidget(m_variants);

    auto* countColumn = new QWidget(this);
    // A fixed-width column with the count pushed right, so counts line up across rows whatever
    // their length.
    countColumn->setFixedWidth(44);
    auto* countLayout = new QHBoxLayout(countColumn);
    countLayout->setContentsMargins(0, 0, 0, 0);
    countLayout->addStretch(1);
    countLayout->addWidget(m_count);

    m_remove->setAutoRaise(true);
    m_remove->setCursor(Qt::PointingHandCursor);
    m_remove->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 7, 12, 8); // the divider takes the last unit
    layout->setSpacing(10);
    layout->addWidget(m_switch);
    layout->addLayout(text, 1);
    layout->addWidget(m_hint);
    layout->addWidget(countColumn);
    layout->addWidget(m_remove);

    connect(m_switch, &QAbstractButton::clicked, this, [this] {
        // The switch shows the entry until the model publishes the next list.
        m_switch->setChecked(m_entry.enabled);
        Q_EMIT toggleRequested(m_entry);
    });
    connect(m_remove, &QToolButton::clicked, this, [this] { Q_EMIT removeRequested(m_entry); });
    // On an appearance or language change the icon is redrawn in the new ink. setEntry then
    // reapplies the language-dependent label, tooltip and count text.
    ViewEnvironment::observe(this, [this] {
        refreshIcon();
        setEntry(m_entry);
    });
    refreshIcon();
    setEntry(entry);
}

QString VocabularyTermRow::removeLabel(const QString& term, bool korean)
{
    // The two languages put the term on opposite sides of the fixed word.
    return korean ? term + QStringLiteral(" 삭제") : QStringLiteral("Remove ") + term;
}

QString VocabularyTermRow::removeTooltip(bool korean)
{
    return korean ? QStringLiteral("단어 삭제") : QStringLiteral("Remove word");
}

QString VocabularyTermRow::variantsText(const QStringList& variants)
{
    if (variants.isEmpty())
        return {};
    // Only the first three variants are shown: ["a","b","c","d"] gives "← a, b, c".
    return QStringLiteral("← ") + variants.mid(0, 3).join(QStringLiteral(", "));
}

void VocabularyTermRow::setEntry(const VocabEntry& entry)
{
    m_entry = entry;
    // The language is checked on each call, so reapplying the same entry after a language change
    // updates the labels.
    const bool korean = currentUILanguageCode() == QStringLiteral("ko");
    m_switch->setChecked(entry.enabled);
    m_switch->setAccessibleName(entry.term);
    m_term->setText(entry.term);
    m_variants->setText(variantsText(entry.variants));
    m_variants->setVisible(!entry.variants.isEmpty());
    m_hint->setVisible(entry.hint);
    // A manual entry shows the localised manual label in capitals instead of its count.
    m_count->setText(entry.manual ? localized(QStringLiteral("vocab.manual")).toUpper() : QString::number(entry.count));
    m_remove->setAccessibleName(removeLabel(entry.term, korean));
    m_remove->setToolTip(removeTooltip(korean));
    update();
}

void VocabularyTermRow::refreshIcon()
{
    const QColor color = BrandPalette::ink(ViewEnvironment::colorScheme(this));
    // Rendered at the row's device pixel ratio so the icon stays sharp, while the icon size stays
    // the symbol box in layout units.
    const qreal ratio = devicePixelRatioF();
    QImage image = SymbolImage::render(QStringLiteral("xmark"), 10, SymbolWeight::bold, color, ratio);
    m_remove->setIcon(QIcon(QPixmap::fromImage(image)));
    const int side = int(SymbolImage::boxSide(10));
    m_remove->setIconSize(QSize(side, side));
}

QString VocabularyTermRow::termText() const
{
    return m_term->text();
}

QString VocabularyTermRow::shownVariants() const
{
    // isVisibleTo(this) reports the row's own choice, even while the row itself is not on screen.
    return m_variants->isVisibleTo(this) ? m_variants->text() : QString();
}

QString VocabularyTermRow::countText() const
{
    return m_count->text();
}

bool VocabularyTermRow::showsHint() const
{
    return m_hint->isVisibleTo(this);
}

void VocabularyTermRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // A 1-pixel divider along the bottom edge, inside the layout's bottom margin.
    painter.fillRect(QRect(0, height() - 1, width(), 1), ListCard::borderColor(ViewEnvironment::colorScheme(this)));
}
