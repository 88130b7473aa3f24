#pragma once

#include "Platform/DesktopAppearance.h"

#include <QColor>

// The brand's ten colours, shared by every view. Views pick the light or the dark
// member of a pair by the colour scheme they draw in.
class BrandPalette {
public:
    BrandPalette() = delete;

    // An opaque sRGB colour from 0-255 components.
    static QColor makeBrandColor(int red, int green, int blue);

    static const QColor& brandPaper();        // #F5F3EE text on dark; light window and button fill
    static const QColor& brandCard();         // #FCFBF8 light card and menu-header background
    static const QColor& brandInk();          // #1B2233 text on light; dark card background
    static const QColor& brandNight();        // #0A0F1E darkest background
    static const QColor& brandSlate();        // #6A7389 inactive status dot
    static const QColor& brandMutedOnDark();  // #CCBFBC secondary text in dark mode
    static const QColor& brandLine();         // #DDD9D0 light borders
    static const QColor& brandFill();         // #ECE9E2 light fills
    static const QColor& brandGreen();        // #3E7C4F positive state
    static const QColor& brandMutedOnLight(); // #4F5768 secondary text in light mode

    static QColor pick(ColorScheme scheme, const QColor& dark, const QColor& light)
    {
        return scheme == ColorScheme::dark ? dark : light;
    }
    static QColor withOpacity(QColor color, qreal opacity)
    {
        color.setAlphaF(float(color.alphaF() * opacity));
        return color;
    }

    // The foreground of most surfaces: paper on dark, ink on light.
    static QColor ink(ColorScheme scheme) { return pick(scheme, brandPaper(), brandInk()); }
    // Secondary text.
    static QColor muted(ColorScheme scheme) { return pick(scheme, brandMutedOnDark(), brandMutedOnLight()); }
};
