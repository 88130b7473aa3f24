// The resources compiled into the application: fonts, images and symbols.
#include "ShellTestSupport.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/BundledFonts.h"
#include "Pelmor_Voice/HUDRow.h"
#include "Pelmor_Voice/SvgImage.h"
#include "Pelmor_Voice/SymbolImage.h"
#include "Platform/fake/FakeFontRegistry.h"
#include "Platform/linux/LinuxFontRegistry.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QRawFont>
#include <QTemporaryDir>
#include <QTextLayout>

#include <gtest/gtest.h>

// The fake registry records each call and answers with fixed families. All five shipped .ttf files
// must go in one call, and registerAll returns exactly the families the registry reports.
TEST(BundledFonts, RegistersEveryShippedFontInOneCall)
{
    FakeFontRegistry registry;
    registry.familiesToAnswer = {QStringLiteral("Figtree")};
    const QStringList families = BundledFonts::registerAll(registry);

    ASSERT_EQ(registry.calls.size(), 1);
    EXPECT_EQ(registry.calls[0].size(), 5);
    for (const QString& file : registry.calls[0])
        EXPECT_TRUE(file.endsWith(QStringLiteral(".ttf"))) << qPrintable(file);
    EXPECT_EQ(families, registry.familiesToAnswer);
}

// A folder with no font files makes no registry call and yields no families.
TEST(BundledFonts, AFolderWithoutFontsRegistersNothing)
{
    QTemporaryDir empty;
    FakeFontRegistry registry;
    EXPECT_TRUE(BundledFonts::registerAll(registry, empty.path()).isEmpty());
    EXPECT_TRUE(registry.calls.isEmpty());
}

// Uses the real Linux registry. QRawFont::fromFont reports the font that was actually matched, so
// the family and weight checks test what each brand face resolves to, not what was requested.
TEST(BundledFonts, TheBrandFacesResolveToTheShippedFiles)
{
    LinuxFontRegistry registry;
    const QStringList families = BundledFonts::registerAll(registry);
    for (const char* family : {"Figtree", "Gabarito", "IBM Plex Mono"})
        EXPECT_TRUE(families.contains(QString::fromLatin1(family))) << family << " not in " << qPrintable(families.join(u','));

    struct Case {
        BrandFontFace face;
        const char* family;
        QFont::Weight weight;
    };
    const Case cases[] = {
        {BrandFontFace::figtreeRegular, "Figtree", QFont::Normal},
        {BrandFontFace::figtreeMedium, "Figtree", QFont::Medium},
        {BrandFontFace::gabaritoBold, "Gabarito", QFont::Bold},
        {BrandFontFace::gabaritoSemiBold, "Gabarito", QFont::DemiBold},
        {BrandFontFace::ibmPlexMonoMedium, "IBM Plex Mono", QFont::Medium},
    };
    for (const Case& c : cases) {
        const QFont font = BrandFont::font(c.face, 13);
        const QRawFont raw = QRawFont::fromFont(font);
        EXPECT_EQ(raw.familyName(), QString::fromLatin1(c.family)) << qPrintable(BrandFont::postScriptName(c.face));
        EXPECT_EQ(raw.weight(), c.weight) << qPrintable(BrandFont::postScriptName(c.face));
        // Sizes are layout units: a 13-unit font is 13 pixels.
        EXPECT_NEAR(QFontInfo(font).pixelSize(), 13, 1);
    }
}

// Lays out Hangul in a Figtree face. No glyph may be index 0, the font's missing-glyph slot. At
// least one glyph run must come from the Korean fallback family.
TEST(BundledFonts, HangulFallsBackToTheKoreanFontInsteadOfEmptyBoxes)
{
    ShellTestSupport::registerFontsOnce();
    ASSERT_TRUE(QFontDatabase::families().contains(BrandFont::koreanFallbackFamily()))
        << "fonts-nanum is missing: run scripts/install-deps";

    QTextLayout layout(QStringLiteral("받아쓰기 완료"), BrandFont::font(BrandFontFace::figtreeMedium, 13));
    // glyphRuns only has content after a line has been created inside beginLayout and endLayout.
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    bool sawKorean = false;
    for (const QGlyphRun& run : layout.glyphRuns()) {
        for (const quint32 glyph : run.glyphIndexes())
            EXPECT_NE(glyph, 0u) << "a missing glyph in " << qPrintable(run.rawFont().familyName());
        sawKorean = sawKorean || run.rawFont().familyName() == BrandFont::koreanFallbackFamily();
    }
    EXPECT_TRUE(sawKorean);
}

// Rendering at 32×32 with a scale of 2 yields 64×64 device pixels, some of them drawn. A path-like
// name and data that is not SVG both give no image.
TEST(BundledImages, NamedImagesLoadAndUnknownOnesGiveNothing)
{
    for (const char* name : {"menubar-mark", "app-icon"}) {
        const std::optional<SvgImage> image = bundledSVGImage(QString::fromLatin1(name));
        ASSERT_TRUE(image.has_value()) << name;
        EXPECT_FALSE(image->defaultSize().isEmpty());
        const QImage pixels = image->render(QSizeF(32, 32), 2.0);
        EXPECT_EQ(pixels.size(), QSize(64, 64));
        EXPECT_GT(ShellTestSupport::pixelsDifferingFrom(pixels, Qt::transparent), 0) << name;
    }
    EXPECT_FALSE(bundledSVGImage(QStringLiteral("no-such-image")).has_value());
    EXPECT_FALSE(bundledSVGImage(QStringLiteral("../strings/en")).has_value());
    EXPECT_FALSE(SvgImage::fromData("not an svg").has_value());
}

// Every symbol the views use must exist and draw more than 10 pixels. Every fully opaque pixel
// must be exactly the tint colour.
TEST(BundledImages, EverySymbolTheViewsNameExistsAndDraws)
{
    const QStringList symbols{
        QStringLiteral("exclamationmark.circle"), QStringLiteral("sparkles"),
        QStringLiteral("checkmark"),              QStringLiteral("doc.on.clipboard"),
        QStringLiteral("arrow.uturn.backward"),   QStringLiteral("chart.bar.doc.horizontal"),
        QStringLiteral("circle.dotted"),
        // the status item's state symbols
        QStringLiteral("mic.fill"),               QStringLiteral("ellipsis.circle"),
        QStringLiteral("record.circle.fill"),
    };
    for (const QString& name : symbols) {
        ASSERT_TRUE(SymbolImage::exists(name)) << qPrintable(name);
        const QImage regular = SymbolImage::render(name, 12, SymbolWeight::regular, Qt::red, 2.0);
        const QImage bold = SymbolImage::render(name, 12, SymbolWeight::bold, Qt::red, 2.0);
        ASSERT_FALSE(regular.isNull()) << qPrintable(name);
        EXPECT_GT(ShellTestSupport::pixelsDifferingFrom(regular, Qt::transparent), 10) << qPrintable(name);
        // The tint colours every drawn pixel.
        const QImage argb = regular.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < argb.height(); ++y) {
            for (int x = 0; x < argb.width(); ++x) {
                if (qAlpha(argb.pixel(x, y)) == 255) {
                    ASSERT_EQ(QColor(argb.pixel(x, y)), QColor(Qt::red)) << qPrintable(name);
                }
            }
        }
        // For all symbols but these two, bold must cover more pixels than regular.
        if (name != QLatin1String("sparkles") && name != QLatin1String("circle.dotted")) { // drawn filled
            EXPECT_GT(ShellTestSupport::pixelsDifferingFrom(bold, Qt::transparent),
                      ShellTestSupport::pixelsDifferingFrom(regular, Qt::transparent))
                << "a heavier weight draws thicker lines: " << qPrintable(name);
        }
    }
    // An unknown symbol renders a null image rather than failing.
    EXPECT_TRUE(SymbolImage::render(QStringLiteral("no.such.symbol"), 12, SymbolWeight::bold, Qt::red).isNull());
}

// QColor::name() gives lower-case #rrggbb, so each brand colour is compared as text and must be
// fully opaque. For the dark scheme, ink is the paper colour.
TEST(BrandPalette, ColoursAreTheBrandValuesAndOpaque)
{
    struct Case {
        const QColor& color;
        const char* hex;
    };
    const Case cases[] = {
        {BrandPalette::brandPaper(), "#f5f3ee"},  {BrandPalette::brandCard(), "#fcfbf8"},
        {BrandPalette::brandInk(), "#1b2233"},    {BrandPalette::brandNight(), "#0a0f1e"},
        {BrandPalette::brandSlate(), "#6a7389"},  {BrandPalette::brandMutedOnDark(), "#ccbfbc"},
        {BrandPalette::brandLine(), "#ddd9d0"},   {BrandPalette::brandFill(), "#ece9e2"},
        {BrandPalette::brandGreen(), "#3e7c4f"},  {BrandPalette::brandMutedOnLight(), "#4f5768"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.color.name(), QString::fromLatin1(c.hex));
        EXPECT_EQ(c.color.alphaF(), 1.0f);
    }
    EXPECT_EQ(BrandPalette::muted(ColorScheme::dark), BrandPalette::brandMutedOnDark());
    EXPECT_EQ(BrandPalette::muted(ColorScheme::light), BrandPalette::brandMutedOnLight());
    EXPECT_EQ(BrandPalette::ink(ColorScheme::dark), BrandPalette::brandPaper());
    EXPECT_EQ(BrandPalette::ink(ColorScheme::light), BrandPalette::brandInk());
}
