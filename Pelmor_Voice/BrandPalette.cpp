/*
 * Defines the brand colours. Each accessor, generated by the macro, builds its colour once in a
 * function-local static and returns a reference to it, so all callers share one object per colour.
 */
#include "Pelmor_Voice/BrandPalette.h"

QColor BrandPalette::makeBrandColor(int red, int green, int blue)
{
    // Each 0-255 component is scaled to 0-1; for example, 245 becomes about 0.961. Alpha is fully
    // opaque.
    QColor color = QColor::fromRgbF(float(red / 255.0), float(green / 255.0), float(blue / 255.0), 1.0f);
    return color.toRgb();
}

#define PV_BRAND_COLOR(name, r, g, b)                              \
    const QColor& BrandPalette::name()                             \
    {                                                              \
        static const QColor color = makeBrandColor(r, g, b);       \
        return color;                                              \
    }

PV_BRAND_COLOR(brandPaper, 245, 243, 238)
PV_BRAND_COLOR(brandCard, 252, 251, 248)
PV_BRAND_COLOR(brandInk, 27, 34, 51)
PV_BRAND_COLOR(brandNight, 10, 15, 30)
PV_BRAND_COLOR(brandSlate, 106, 115, 137)
PV_BRAND_COLOR(brandMutedOnDark, 204, 191, 188)
PV_BRAND_COLOR(brandLine, 221, 217, 208)
PV_BRAND_COLOR(brandFill, 236, 233, 226)
PV_BRAND_COLOR(brandGreen, 62, 124, 79)
PV_BRAND_COLOR(brandMutedOnLight, 79, 87, 104)

#undef PV_BRAND_COLOR
