#pragma once

#include <QLayout>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>

// Lays its children out left to right at their ideal sizes, starting a new row when the
// next child would cross the right edge; `spacing` separates children and rows alike.
// It takes the whole width it is given. A child wider than the row sits alone at the
// start of a row and overflows to the right; the first child of a row never moves down;
// the children of a row share their top edge.
class FlowRow final : public QLayout {
    Q_OBJECT

public:
    // The width assumed when nobody says how wide the row may be.
    static constexpr qreal unspecifiedWidth = 500;

    explicit FlowRow(qreal spacing, QWidget* parent = nullptr);
    ~FlowRow() override;

    qreal flowSpacing() const { return m_spacing; }

    // The size for children of ideal sizes `sizes` in a proposed width (nothing: unspecified).
    static QSizeF sizeThatFits(std::optional<qreal> proposedWidth, const QList<QSizeF>& sizes, qreal spacing);
    // The top-leading corner of each child within `bounds`.
    static QList<QPointF> placements(const QRectF& bounds, const QList<QSizeF>& sizes, qreal spacing);

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    // The ideal sizes of the children that take part (hidden widgets do not).
    QList<QSizeF> idealSizes(QList<QLayoutItem*>* items = nullptr) const;

    qreal m_spacing;
    QList<QLayoutItem*> m_items;
};
