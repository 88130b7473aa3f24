/*
 * Maps each brand face to its PostScript name, family and weight, and builds QFonts sized in
 * layout units. font lists the Korean fallback after the face's family, so characters missing from
 * the brand family are taken from it. It then converts the requested size to points using the
 * primary screen's logical DPI.
 */
#include "Pelmor_Voice/BrandFont.h"

#include <QGuiApplication>
#include <QScreen>

QString BrandFont::postScriptName(BrandFontFace face)
{
    switch (face) {
    case BrandFontFace::figtreeRegular:
        return QStringLiteral("Figtree-Regular");
    case BrandFontFace::figtreeMedium:
        return QStringLiteral("Figtree-Medium");
    case BrandFontFace::gabaritoBold:
        return QStringLiteral("Gabarito-Bold");
    case BrandFontFace::gabaritoSemiBold:
        return QStringLiteral("Gabarito-SemiBold");
    case BrandFontFace::ibmPlexMonoMedium:
        return QStringLiteral("IBMPlexMono-Medium");
    }
    // Reached only for a value outside the enum, which yields an empty name.
    return {};
}

QString BrandFont::family(BrandFontFace face)
{
    switch (face) {
    case BrandFontFace::figtreeRegular:
    case BrandFontFace::figtreeMedium:
        return QStringLiteral("Figtree");
    case BrandFontFace::gabaritoBold:
    case BrandFontFace::gabaritoSemiBold:
        return QStringLiteral("Gabarito");
    case BrandFontFace::ibmPlexMonoMedium:
        return QStringLiteral("IBM Plex Mono");
    }
    return {};
}

QFont::Weight BrandFont::weight(BrandFontFace face)
{
    switch (face) {
    case BrandFontFace::figtreeRegular:
        return QFont::Normal;
    case BrandFontFace::figtreeMedium:
    case BrandFontFace::ibmPlexMonoMedium:
        return QFont::Medium;
    case BrandFontFace::gabaritoSemiBold:
        return QFont::DemiBold;
    case BrandFontFace::gabaritoBold:
        return QFont::Bold;
    }
    return QFont::Normal;
}

QFont BrandFont::font(BrandFontFace face, qreal size)
{
    QFont font;
    // Order matters here: the brand family is tried first and the fallback is used only for
    // characters it lacks.
    font.setFamilies({family(face), koreanFallbackFamily()});
    font.setWeight(weight(face));
    // A point is 1/72 inch; at the screen's logical DPI this gives `size` pixels.
    qreal dpi = 96.0;
    // Uses 96 DPI when there is no primary screen or it reports no DPI. At 96, size 13 gives 13 *
    // 72 / 96 = 9.75 points; at 144 it gives 6.5 points, which still renders 13 pixels high.
    if (const QScreen* screen = QGuiApplication::primaryScreen(); screen && screen->logicalDotsPerInchY() > 0)
        dpi = screen->logicalDotsPerInchY();
    font.setPointSizeF(size * 72.0 / dpi);
    // With no hinting, glyph outlines are not snapped to the pixel grid, so text keeps its
    // designed shapes at fractional sizes.
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}
