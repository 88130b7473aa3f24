/*
 * Picks the icon's ink. A colour the tray reports is used as it is. Otherwise the ink is whichever
 * of light and dark contrasts more with the tray background, then follows the desktop preference,
 * and failing both is light with a translucent black outline.
 */
#include "Pelmor_Voice/StatusItemInk.h"

#include <algorithm>
#include <cmath>

namespace {

double linearChannel(double value)
{
    return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

double relativeLuminance(const QColor& color)
{
    return 0.2126 * linearChannel(color.redF()) + 0.7152 * linearChannel(color.greenF())
        + 0.0722 * linearChannel(color.blueF());
}

} // namespace

double StatusItemInk::contrastRatio(const QColor& first, const QColor& second)
{
    const double a = relativeLuminance(first);
    const double b = relativeLuminance(second);
    // The ratio runs from 1 for equal luminance up to 21 for luminance 1 against 0, since 1.05 /
    // 0.05 = 21.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

StatusItemInk StatusItemInk::choose(const TrayBackdropReading& tray, std::optional<ColorScheme> desktopPreference)
{
    if (tray.iconColor)
        return { *tray.iconColor, std::nullopt };
    if (tray.background) {
        const QColor background = tray.background->toRgb();
        // A tie goes to light.
        const bool lightWins = contrastRatio(light(), background) >= contrastRatio(dark(), background);
        return { lightWins ? light() : dark(), std::nullopt };
    }
    if (desktopPreference)
        return { *desktopPreference == ColorScheme::dark ? light() : dark(), std::nullopt };
    return { light(), QColor(0, 0, 0, 200) };
}
