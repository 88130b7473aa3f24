#pragma once

#include <QWidget>

// Google's "G" drawn from arcs and a bar in Google's colours, scaled to the widget's
// width with strokes a fifth of it thick. Shared by the sign-in buttons.
class GoogleMark final : public QWidget {
    Q_OBJECT

public:
    explicit GoogleMark(QWidget* parent = nullptr);

    // Paints the mark into `frame` (its width decides the size).
    static void draw(QPainter& painter, const QRectF& frame);

    QSize sizeHint() const override { return QSize(17, 17); }

protected:
    void paintEvent(QPaintEvent* event) override;
};
