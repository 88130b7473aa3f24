#pragma once

#include "Pelmor_Voice/BrandButton.h"

#include <QRectF>

// The main action of a screen: a filled rounded face with a hard shadow 3 units right and
// down. Pressing moves the face 2 units toward its shadow; the shadow stays put. The
// frame keeps 3 units on the trailing and bottom edges for the shadow. Drawn at 35 %
// opacity when disabled (also inside a disabled container).
class PrimaryButton final : public BrandButton {
    Q_OBJECT

public:
    static constexpr qreal shadowRoom = 3;
    static constexpr qreal pressShift = 2;
    static constexpr qreal cornerRadius = 12;

    explicit PrimaryButton(const QString& title, QWidget* parent = nullptr);

    // Where the face and its shadow are drawn, in the button's coordinates.
    QRectF faceRect() const;
    QRectF shadowRect() const;
    // The opacity the whole button is drawn with.
    qreal drawingOpacity() const { return isEnabled() ? 1.0 : 0.35; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
