#pragma once

#include <QColor>
#include <QImage>
#include <QString>

// How heavy a symbol is drawn, as the weight of the text it sits beside.
enum class SymbolWeight {
    regular,
    medium,
    semibold,
    bold,
};

// The small line icons the views use, one SVG of ours per symbol name
// ("checkmark", "doc.on.clipboard", ...) in the resources' ":/symbols" folder. They are
// drawn with strokes whose width follows the weight, and sized like text: a symbol of
// size 12 stands beside 12-unit text.
class SymbolImage {
public:
    SymbolImage() = delete;

    // The side of the square a symbol of `size` occupies, in layout units.
    static qreal boxSide(qreal size);

    // The symbol tinted with `color` in a square of boxSide(size); a null image when
    // there is no symbol of that name.
    static QImage render(const QString& name, qreal size, SymbolWeight weight, const QColor& color,
                         qreal devicePixelRatio = 1.0);

    static bool exists(const QString& name);
};
