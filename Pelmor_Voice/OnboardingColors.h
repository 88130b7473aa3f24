/*
 * Maps each colour role used by the onboarding pages to a brand palette colour, choosing by colour
 * scheme with `BrandPalette::pick` where the two schemes differ. Every member is a static
 * function; nothing is stored.
 */
#pragma once

#include "Pelmor_Voice/BrandPalette.h"

// The roles the onboarding pages draw with, taken from the brand palette by scheme.
class OnboardingColors {
public:
    // Deleted so the roles are reached only through the static functions.
    OnboardingColors() = delete;

    static QColor ink(ColorScheme scheme) { return BrandPalette::ink(scheme); }
    // Marks and numbers drawn on an ink fill.
    static QColor inkInverse(ColorScheme scheme)
    {
        // Uses the same pair as `windowBackground`, so marks on an ink fill take the window's
        // colour.
        return BrandPalette::pick(scheme, BrandPalette::brandNight(), BrandPalette::brandPaper());
    }
    static QColor secondary(ColorScheme scheme) { return BrandPalette::muted(scheme); }
    static QColor insetFill(ColorScheme scheme)
    {
        return BrandPalette::pick(scheme, BrandPalette::withOpacity(BrandPalette::brandNight(), 0.6),
                                  BrandPalette::brandPaper());
    }
    static QColor hairline(ColorScheme scheme)
    {
        // Matches the border `ModeBadge` draws, so badges and hairlines agree in both schemes.
        return BrandPalette::pick(scheme, BrandPalette::withOpacity(BrandPalette::brandPaper(), 0.18),
                                  BrandPalette::brandLine());
    }
    static QColor windowBackground(ColorScheme scheme)
    {
        return BrandPalette::pick(scheme, BrandPalette::brandNight(), BrandPalette::brandPaper());
    }
    static QColor railBackground(ColorScheme scheme)
    {
        return BrandPalette::pick(scheme, BrandPalette::withOpacity(BrandPalette::brandInk(), 0.55),
                                  BrandPalette::withOpacity(BrandPalette::brandFill(), 0.6));
    }
    // No scheme parameter: the same brand green in both schemes.
    static QColor success() { return BrandPalette::brandGreen(); }
    // The desktop's usual red for error lines.
    static QColor error(ColorScheme scheme)
    {
        // Two slightly different reds, one for each scheme.
        return BrandPalette::pick(scheme, QColor(255, 69, 58), QColor(255, 59, 48));
    }
};
