#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPainterPath>
#include <QRectF>

class QPainter;

// What the brand's text buttons share: the title in the brand face, a pointing-hand
// cursor, a fixed height, colours that follow the view's scheme, and presses that count
// only inside the rounded face. Subclasses draw the face itself.
class BrandButton : public QAbstractButton {
    Q_OBJECT

public:
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // The outline drawn by `drawOutlineAndTitle`.
    static constexpr qreal outlineWidth = 2;

    BrandButton(const QString& title, qreal pointSize, qreal cornerRadius, QWidget* parent);

    bool hitButton(const QPoint& position) const override;

    // The size of a face around the title with `horizontalPadding` each side of it and at
    // least `minimumHeight` high, plus `extra` both ways (room for a shadow), in whole units.
    QSize titleSize(qreal horizontalPadding, qreal minimumHeight, qreal extra = 0) const;

    static QPainterPath rounded(const QRectF& rect, qreal radius);
    // The title centred on `face`, with an outline drawn just inside its edge so the
    // stroke is not clipped.
    void drawOutlineAndTitle(QPainter& painter, const QRectF& face, const QColor& outline, const QColor& title) const;

private:
    qreal m_cornerRadius;
};
