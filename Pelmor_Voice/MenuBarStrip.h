#pragma once

#include "Pelmor_Voice/SvgImage.h"

#include <QRectF>
#include <QWidget>

#include <optional>

// A drawing of the right end of the desktop's top bar: the wifi and battery symbols, the
// program's mark on a soft highlight with a small triangle pointing up at it from below
// the bar, and a clock reading "Fri 9:41". It shows a new user where the program lives;
// nothing in it reacts to input.
class MenuBarStrip final : public QWidget {
    Q_OBJECT

public:
    static constexpr int maximumStripWidth = 520;
    static constexpr qreal barHeight = 30;
    static constexpr qreal markWidth = 15;
    static constexpr qreal markHeight = 18;
    static constexpr qreal markInset = 5;
    static constexpr qreal itemSpacing = 14;

    // Without `mark` the bar shows the two symbols and the clock, and no triangle.
    explicit MenuBarStrip(std::optional<SvgImage> mark, QWidget* parent = nullptr);

    bool hasMark() const { return m_mark.has_value(); }
    // Where the bar, the mark's highlight and the triangle are drawn at the current width;
    // the last two are empty without a mark.
    QRectF barRect() const;
    QRectF markHighlightRect() const;
    QRectF triangleRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Layout {
        QRectF bar;
        QRectF wifi;
        QRectF battery;
        QRectF markHighlight;
        QRectF triangle;
        QRectF clock;
    };
    Layout layOut() const;
    QFont clockFont() const;

    std::optional<SvgImage> m_mark;
};
