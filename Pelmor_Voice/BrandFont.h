#pragma once

#include <QFont>
#include <QString>

// The faces of the fonts shipped in the application's resources, by their PostScript names.
enum class BrandFontFace {
    figtreeRegular,    // "Figtree-Regular"
    figtreeMedium,     // "Figtree-Medium"
    gabaritoBold,      // "Gabarito-Bold"
    gabaritoSemiBold,  // "Gabarito-SemiBold"
    ibmPlexMonoMedium, // "IBMPlexMono-Medium"
};

// Fonts for views. Sizes are in layout units (the device-independent pixels every view
// is measured in), so a 13-unit text is 13 pixels high whatever DPI the desktop reports.
// Hangul, which the brand fonts lack, falls back to the Korean family.
class BrandFont {
public:
    BrandFont() = delete;

    static QFont font(BrandFontFace face, qreal size);

    static QString postScriptName(BrandFontFace face);
    static QString family(BrandFontFace face);
    static QFont::Weight weight(BrandFontFace face);
    static QString koreanFallbackFamily() { return QStringLiteral("NanumGothic"); }
};
