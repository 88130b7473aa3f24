/*
 * Implements the flow layout with two pure functions that share one wrapping rule: sizeThatFits
 * measures and placements positions, while the QLayout overrides feed them the children's size
 * hints. heightForWidth and setGeometry both remove the margins first, so the measured height and
 * the actual placement break rows at the same children.
 */
#include "Pelmor_Voice/FlowRow.h"

#include <QWidget>

#include <cmath>

FlowRow::FlowRow(qreal spacing, QWidget* parent) : QLayout(parent), m_spacing(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowRow::~FlowRow()
{
    // The layout deletes the items it holds.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

QSizeF FlowRow::sizeThatFits(std::optional<qreal> proposedWidth, const QList<QSizeF>& sizes, qreal spacing)
{
    const qreal available = proposedWidth.value_or(unspecifiedWidth);
    qreal x = 0;
    qreal y = 0;
    qreal rowHeight = 0;
    for (const QSizeF& size : sizes) {
        // x already includes the trailing spacing. With width 500, spacing 10 and three children
        // 200 wide, x goes 210 then 420, and 420 + 200 > 500 wraps the third, so children h tall
        // give height 2h + 10. The x > 0 test keeps a too-wide first child on the current row.
        if (x > 0 && x + size.width() > available) {
            y += rowHeight + spacing;
            x = 0;
            rowHeight = 0;
        }
        x += size.width() + spacing;
        rowHeight = std::max(rowHeight, size.height());
    }
    // The width returned is always the available width, not the widest row, so sizeHint reports
    // 500 plus margins.
    return QSizeF(available, y + rowHeight);
}

QList<QPointF> FlowRow::placements(const QRectF& bounds, const QList<QSizeF>& sizes, qreal spacing)
{
    QList<QPointF> corners;
    corners.reserve(sizes.size());
    qreal x = bounds.left();
    qreal y = bounds.top();
    qreal rowHeight = 0;
    for (const QSizeF& size : sizes) {
        // Same test as sizeThatFits, measured from bounds.left(), so each row holds the children
        // it was measured with.
        if (x > bounds.left() && x + size.width() > bounds.right()) {
            x = bounds.left();
            y += rowHeight + spacing;
            rowHeight = 0;
        }
        corners.append(QPointF(x, y));
        x += size.width() + spacing;
        rowHeight = std::max(rowHeight, size.height());
    }
    return corners;
}

void FlowRow::addItem(QLayoutItem* item)
{
    m_items.append(item);
    invalidate();
}

QLayoutItem* FlowRow::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items[index] : nullptr;
}

QLayoutItem* FlowRow::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    QLayoutItem* item = m_items.takeAt(index);
    invalidate();
    return item;
}

QList<QSizeF> FlowRow::idealSizes(QList<QLayoutItem*>* items) const
{
    QList<QSizeF> sizes;
    for (QLayoutItem* item : m_items) {
        // Empty items, such as hidden widgets, take neither space nor spacing.
        if (item->isEmpty())
            continue;
        sizes.append(QSizeF(item->sizeHint()));
        if (items)
            items->append(item);
    }
    return sizes;
}

int FlowRow::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    const qreal inner = width - margins.left() - margins.right();
    const QSizeF size = sizeThatFits(inner, idealSizes(), m_spacing);
    return int(std::ceil(size.height())) + margins.top() + margins.bottom();
}

QSize FlowRow::sizeHint() const
{
    const QMargins margins = contentsMargins();
    const QSizeF size = sizeThatFits(std::nullopt, idealSizes(), m_spacing);
    return QSize(int(std::ceil(size.width())) + margins.left() + margins.right(),
                 int(std::ceil(size.height())) + margins.top() + margins.bottom());
}

QSize FlowRow::minimumSize() const
{
    // As narrow as the container likes: children that do not fit overflow to the right.
    const QMargins margins = contentsMargins();
    return QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

void FlowRow::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    const QRectF bounds = QRectF(rect.marginsRemoved(contentsMargins()));
    QList<QLayoutItem*> items;
    // items is filled in the same order as sizes, so index i pairs each size with its item.
    const QList<QSizeF> sizes = idealSizes(&items);
    const QList<QPointF> corners = placements(bounds, sizes, m_spacing);
    for (qsizetype i = 0; i < items.size(); ++i) {
        // Corners are rounded to whole pixels; each child gets its ideal size even when it
        // overflows the row.
        const QPoint corner(int(std::round(corners[i].x())), int(std::round(corners[i].y())));
        items[i]->setGeometry(QRect(corner, sizes[i].toSize()));
    }
}
