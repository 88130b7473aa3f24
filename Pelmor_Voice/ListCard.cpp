/*
 * A rounded card whose scroll area holds a vertical layout of keyed rows, built lazily. `setRows`
 * deletes rows whose key is gone, detaches the kept ones, and places rows again in the new order
 * through `buildUpTo`, which reuses or makes each one. `buildVisibleRows` runs on scroll value and
 * range changes and on resizes, and adds a batch when less than one viewport height of content
 * remains below the view. The `Outline` child is raised above the scroll area so the border is
 * painted over the rows.
 */
#include "Pelmor_Voice/ListCard.h"

#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/ViewEnvironment.h"

#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QVBoxLayout>

namespace {

// The card's outline, drawn over the rows so they never cover it.
class Outline final : public QWidget {
public:
    explicit Outline(QWidget* parent)
        : QWidget(parent)
    {
        // Clicks pass through to the rows underneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(ListCard::borderColor(ViewEnvironment::colorScheme(this)), 1));
        painter.setBrush(Qt::NoBrush);
        // The half-pixel inset centres the 1-pixel pen on pixels, and the radius shrinks by the
        // same half pixel to follow the fill's curve.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), ListCard::cornerRadius - 0.5,
                                ListCard::cornerRadius - 0.5);
    }
};

} // namespace

ListCard::ListCard(QWidget* parent)
    : QWidget(parent)
    , m_scroll(new QScrollArea(this))
    , m_content(new QWidget)
    , m_layout(new QVBoxLayout(m_content))
    , m_outline(new Outline(this))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    // Rows are inserted before this stretch, which keeps a short list at the top.
    m_layout->addStretch(1);
    m_scroll->setWidget(m_content);
    // The scroll area fills its widget by default; the card's own fill shows through instead.
    m_content->setAutoFillBackground(false);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto* layout = new QVBoxLayout(this);
    // The 1-pixel margin keeps scrolled content inside the outline's stroke.
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(m_scroll);
    m_outline->raise();
    // A range change follows content growth, so a new batch can itself lead to another check.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { buildVisibleRows(); });
    connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { buildVisibleRows(); });
    ViewEnvironment::observe(this);
}

ListCard::~ListCard() = default;

QColor ListCard::cardColor(ColorScheme scheme)
{
    return BrandPalette::pick(scheme, BrandPalette::brandInk(), BrandPalette::brandCard());
}

QColor ListCard::borderColor(ColorScheme scheme)
{
    return BrandPalette::pick(scheme, BrandPalette::withOpacity(BrandPalette::brandPaper(), 0.18),
                              BrandPalette::brandLine());
}

void ListCard::setEmptyState(QWidget* emptyState)
{
    delete m_empty.data();
    m_empty = emptyState;
    if (m_empty) {
        m_empty->setParent(m_content);
        m_layout->insertWidget(0, m_empty);
        // Shown only while there are no keys; `setRows` keeps this in step.
        m_empty->setVisible(m_keys.isEmpty());
    }
}

void ListCard::setRows(QStringList keys, MakeRow make, UpdateRow update)
{
    m_make = std::move(make);
    m_update = std::move(update);
    const QSet<QString> kept(keys.begin(), keys.end());
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (!kept.contains(it.key())) {
            delete it.value();
            it = m_rows.erase(it);
        } else {
            // Kept rows leave the layout so `buildUpTo` can insert them again at their new
            // positions.
            m_layout->removeWidget(it.value());
            it.value()->hide();
            ++it;
        }
    }
    const int previouslyBuilt = m_built;
    m_keys = std::move(keys);
    m_built = 0;
    if (m_empty)
        m_empty->setVisible(m_keys.isEmpty());
    // At least as many rows as before are placed again, so a view scrolled through 120 rows keeps
    // 120 built. A new list of 50 keys is clamped to 50 in `buildUpTo`.
    buildUpTo(std::max(previouslyBuilt, batchSize));
    // Rows kept but not placed again wait, hidden, until the user scrolls to them.
    buildVisibleRows();
}

void ListCard::buildUpTo(int count)
{
    count = std::min<int>(count, int(m_keys.size()));
    // The stretch (and the empty state) stay last and first.
    const int offset = m_empty ? 1 : 0;
    for (int index = m_built; index < count; ++index) {
        const QString& key = m_keys.at(index);
        QWidget* row = m_rows.value(key);
        if (row) {
            // Only kept rows get `m_update`; a fresh row is expected to come from `m_make` already
            // filled for its index.
            m_update(row, index);
        } else {
            row = m_make(index);
            m_rows.insert(key, row);
        }
        m_layout->insertWidget(offset + index, row);
        row->show();
    }
    // A `count` below `m_built` runs no loop and leaves `m_built` unchanged.
    m_built = std::max(m_built, count);
}

void ListCard::buildVisibleRows()
{
    if (m_built >= m_keys.size())
        return;
    const QScrollBar* bar = m_scroll->verticalScrollBar();
    const int shownBottom = bar->value() + m_scroll->viewport()->height();
    // With a 400-high viewport and content 1200 high, nothing is built at scroll 0 (800 left
    // below). At scroll 500 only 300 is left, so 40 more rows are built.
    if (m_content->sizeHint().height() - shownBottom < m_scroll->viewport()->height())
        buildUpTo(m_built + batchSize);
}

void ListCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(cardColor(ViewEnvironment::colorScheme(this)));
    painter.drawRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
}

void ListCard::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The outline covers the whole card and is raised again so it stays above the scroll area.
    m_outline->setGeometry(rect());
    m_outline->raise();
    buildVisibleRows();
}
