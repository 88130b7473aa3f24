// The HUD pill: its widgets per state, its buttons, redraws and off-screen pictures.
#include "ShellTestSupport.h"

#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/HUDButton.h"
#include "Pelmor_Voice/HUDDots.h"
#include "Pelmor_Voice/HUDModel.h"
#include "Pelmor_Voice/HUDPillBars.h"
#include "Pelmor_Voice/HUDProcessingProgressBar.h"
#include "Pelmor_Voice/HUDSnapshot.h"
#include "Pelmor_Voice/HUDView.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/UILanguageObserver.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Platform/fake/FakeDesktopAppearance.h"

#include <QApplication>
#include <QDir>
#include <QGlyphRun>
#include <QTest>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace {

// The list holds one entry of each state kind, preparing in both connecting flags, and two errors:
// one with a retry button and one that only closes. The index order numbers the snapshot files.
const QList<HUDState>& everyState()
{
    static const QList<HUDState> states{
        HUDState::preparing("bilingual", false),
        HUDState::preparing("translate", true),
        HUDState::listening("bilingual", true),
        HUDState::processing("bilingual"),
        HUDState::error("Couldn't reach the speech service", HUDAction::retryTranscription),
        HUDState::error("Microphone access is off", HUDAction::close),
        HUDState::updated("2.4.0"),
        HUDState::hidden(),
        HUDState::done(),
        HUDState::copied(),
        HUDState::pending(),
        HUDState::tidying(),
        HUDState::tidied(),
        HUDState::tidyUnchanged(),
        HUDState::tidyRestored(),
        HUDState::diagnosticsNotice(),
    };
    return states;
}

// The index is padded to two digits; for example index 3, processing, dark and "ko" give
// "03-processing-dark-ko.png".
QString snapshotName(const HUDState& state, int index, bool dark, const QString& language)
{
    return QStringLiteral("%1-%2-%3-%4.png")
        .arg(index, 2, 10, QChar(u'0'))
        .arg(state.caseName(), dark ? QStringLiteral("dark") : QStringLiteral("light"), language);
}

// Whether every character of `text` has a real glyph (not the empty box) in `font`
// or one of its fallbacks.
::testing::AssertionResult drawsEveryGlyph(const QString& text, const QFont& font)
{
    // Laying the text out as a single line yields glyph runs that include any fallback fonts
    // chosen for characters the font lacks.
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    for (const QGlyphRun& run : layout.glyphRuns()) {
        for (const quint32 glyph : run.glyphIndexes()) {
            // Glyph index 0 is a font's missing-glyph box.
            if (glyph == 0)
                return ::testing::AssertionFailure() << "a missing glyph in \"" << text.toStdString() << "\" ("
                                                     << run.rawFont().familyName().toStdString() << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

// Fonts are registered once for the whole run, and the interface language starts as English; the
// model is shared by the views each test builds.
class HUDViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ShellTestSupport::registerFontsOnce();
        language.defaults().setString(Localization::settingKey(), QStringLiteral("en"));
    }

    ShellTestSupport::LanguageScope language;
    HUDModel model;
};

} // namespace

TEST_F(HUDViewTest, ThePillIsThirtyTwoHighInASixteenUnitMarginAndAsWideAsItsRow)
{
    HUDView view(&model, {});
    model.setState(HUDState::hidden());
    // A hidden pill holds only margins and paddings: 16 + 11 + 12 + 16 = 55 wide, and 64 high,
    // that is 32 of pill plus 16 above and below.
    EXPECT_EQ(view.sizeHint(), QSize(16 + 11 + 12 + 16, 64)) << "an empty pill";
    EXPECT_EQ(view.indicator(), nullptr);
    EXPECT_TRUE(view.visibleTexts().isEmpty());

    model.setState(HUDState::done());
    const QList<QWidget*> children = view.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    // The done row has two direct children, its symbol and its text.
    ASSERT_EQ(children.size(), 2); // symbol and text
    qreal rowWidth = 0;
    for (const QWidget* child : children) {
        rowWidth += child->sizeHint().width();
        // Every child is centred on the pill's middle line.
        EXPECT_NEAR(child->geometry().center().y() + 0.5, 32, 1) << child->metaObject()->className();
    }
    // The width adds a 9-unit gap to the children's widths and the fixed 64 units of margins and
    // paddings, and rounds up.
    EXPECT_EQ(view.sizeHint().width(), int(std::ceil(16 + 11 + rowWidth + 9 + 12 + 16)));
    EXPECT_EQ(view.size(), view.sizeHint());
    // The pill is the view inset by the 16-unit margin on every side, so 64 - 32 leaves a height
    // of 32.
    EXPECT_EQ(view.pillRect(), QRectF(16, 16, view.width() - 32, 32));
}

TEST_F(HUDViewTest, ButtonsReportWhatTheyWerePressedFor)
{
    QStringList pressed;
    HUDView::Callbacks callbacks;
    callbacks.onPaste = [&] { pressed.append(QStringLiteral("paste")); };
    callbacks.onDiscard = [&] { pressed.append(QStringLiteral("discard")); };
    callbacks.onUndo = [&] { pressed.append(QStringLiteral("undo")); };
    // Each callback records a name; onAction records the raw value of the action it is given.
    callbacks.onAction = [&](HUDAction action) { pressed.append(rawValue(action)); };
    HUDView view(&model, callbacks);

    const auto clickAll = [&] {
        for (HUDButton* button : view.buttons())
            QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    };
    // The states run through pending (paste and discard), tidied (undo), a retry error, an error
    // with no buttons, an update and the diagnostics notice, giving the seven names expected below
    // in click order.
    model.setState(HUDState::pending());
    clickAll();
    model.setState(HUDState::tidied());
    clickAll();
    model.setState(HUDState::error("Saved for later", HUDAction::retryTranscription));
    clickAll();
    model.setState(HUDState::error("Closed", HUDAction::close));
    EXPECT_TRUE(view.buttons().isEmpty());
    model.setState(HUDState::updated("3.0"));
    clickAll();
    model.setState(HUDState::diagnosticsNotice());
    clickAll();

    EXPECT_EQ(pressed, (QStringList{"paste", "discard", "undo", "retryTranscription", "openWhatsNew",
                                    "openDiagnosticsSettings", "close"}));
}

TEST_F(HUDViewTest, FollowsTheModelAndKeepsRunningIndicatorsWhenOnlyTheTextChanges)
{
    HUDView view(&model, {});
    model.setState(HUDState::preparing("bilingual", false));
    EXPECT_EQ(view.visibleTexts(), (QStringList{"Getting ready…", "Bilingual"}));
    // The notice takes the place of the first text while the mode badge stays.
    model.setNotice(QStringLiteral("Retrying"));
    EXPECT_EQ(view.visibleTexts(), (QStringList{"Retrying", "Bilingual"}));
    model.setNotice(std::nullopt);

    model.setState(HUDState::processing("translate"));
    EXPECT_NE(dynamic_cast<HUDView::Dots*>(view.indicator()), nullptr);
    // At 3 seconds the dots give way to the progress bar.
    model.setProcessingElapsedSeconds(3);
    auto* bar = dynamic_cast<HUDView::ProcessingProgressBar*>(view.indicator());
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(view.visibleTexts().first(), QStringLiteral("Writing… 3s"));
    // A change to progress alone keeps the same bar widget and hands it the new value.
    model.setProcessingProgress(0.5);
    EXPECT_EQ(view.indicator(), bar) << "the bar stays and takes the new progress";
    EXPECT_EQ(bar->progress(), 0.5);
    EXPECT_EQ(view.visibleTexts().first(), QStringLiteral("Writing… 50%"));
    const int widthAt50 = view.width();
    // Going from 50% to 51% keeps the width because the digits are monospaced.
    model.setProcessingProgress(0.51);
    EXPECT_EQ(view.width(), widthAt50) << "digits take equal room";

    model.setState(HUDState::listening("bilingual", true));
    auto* bars = dynamic_cast<HUDView::PillBars*>(view.indicator());
    ASSERT_NE(bars, nullptr);
    for (const qreal h : bars->displayedHeights())
        EXPECT_EQ(h, 3);
    // One loud push raises the middle bar to the full 14, as in the barHeights table.
    model.pushLevel(1.0f);
    EXPECT_EQ(bars->displayedHeights()[2], 14);
}

TEST_F(HUDViewTest, ALongErrorIsCutToOneLine)
{
    HUDView view(&model, {});
    const QString message = QStringLiteral("The speech service answered with an error that goes on and on and on "
                                           "about what went wrong, far too long for a single small pill");
    model.setState(HUDState::error(message, HUDAction::close));
    const QString shown = view.visibleTexts().first();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << qPrintable(shown);
    EXPECT_LT(shown.size(), message.size());
    // The bound is margins and paddings, a 15-unit symbol, the 9-unit gap and the maximum text
    // width; the height stays at 64.
    EXPECT_LE(view.width(), 16 + 11 + 15 + 9 + HUDView::maximumTextWidth + 12 + 16);
    EXPECT_EQ(view.height(), 64);
}

TEST_F(HUDViewTest, SwitchingTheLanguageRedrawsTheOpenView)
{
    HUDView view(&model, {});
    model.setState(HUDState::pending());
    EXPECT_EQ(view.visibleTexts(), (QStringList{"Transcript held back", "Paste", "Discard"}));
    const QSize englishSize = view.size();

    // The redraw after a language switch happens through the event loop, so events are processed
    // before the texts are read.
    setUILanguage(QStringLiteral("ko"));
    QCoreApplication::processEvents();
    EXPECT_EQ(view.visibleTexts(), (QStringList{"받아쓴 글을 보류했어요", "붙여넣기", "버리기"}));
    EXPECT_NE(view.size(), englishSize);
    // The accessible name follows the row's main text in the new language.
    EXPECT_EQ(view.accessibleName(), QStringLiteral("받아쓴 글을 보류했어요"));
}

TEST_F(HUDViewTest, ReduceMotionFromTheDesktopStillsTheMeter)
{
    FakeDesktopAppearance desktop;
    // The shared view environment follows the fake desktop, so turning on reduce motion there
    // reaches a view that is already open.
    ViewEnvironment::shared().follow(&desktop);
    HUDView view(&model, {});
    model.setState(HUDState::listening("bilingual", true));
    model.pushLevel(1.0f);
    EXPECT_EQ(dynamic_cast<HUDView::PillBars*>(view.indicator())->displayedHeights()[0], 11.8);

    desktop.setReduceMotion(true);
    // The indicator is looked up again after the switch instead of reusing the earlier pointer.
    auto* bars = dynamic_cast<HUDView::PillBars*>(view.indicator());
    ASSERT_NE(bars, nullptr);
    for (const qreal h : bars->displayedHeights())
        EXPECT_EQ(h, 8);
    // The shared environment is told to stop following the fake before it is destroyed at the end
    // of the test.
    ViewEnvironment::shared().follow(nullptr);
}

TEST_F(HUDViewTest, SnapshotsOfEveryStateInBothAppearancesAndLanguagesAreDrawn)
{
    // Set PV_HUD_SNAPSHOT_DIR to keep the pictures for a look.
    const QString keep = qEnvironmentVariable("PV_HUD_SNAPSHOT_DIR");
    // The directory is created, and pictures are saved, only when the variable is set.
    if (!keep.isEmpty())
        QDir().mkpath(keep);

    for (const QString& code : {QStringLiteral("en"), QStringLiteral("ko")}) {
        language.defaults().setString(Localization::settingKey(), code);
        for (int i = 0; i < everyState().size(); ++i) {
            const HUDState& state = everyState()[i];
            const QString name = state.caseName() + u' ' + code;
            for (const bool dark : {false, true}) {
                // An empty level list is passed, which draws silent bars.
                const std::optional<QImage> image = renderHUDSnapshot(state, {}, dark);
                ASSERT_TRUE(image.has_value()) << qPrintable(name);
                if (!keep.isEmpty())
                    image->save(QDir(keep).filePath(snapshotName(state, i, dark, code)));

                // A live view of the same state gives the size and pill rectangle that the picture
                // is checked against.
                HUDModel shown;
                shown.setState(state);
                HUDView view(&shown, {});
                EXPECT_EQ(image->size(), view.sizeHint()) << qPrintable(name);

                // The pill stands out from the backdrop: its face, border and shadow.
                const QColor backdrop = HUDSnapshot::backdrop(dark);
                // An empty pill covers 23 × 32 = 736 pixels; more than half of them, 368, must
                // differ from the backdrop by more than the tolerance of 8.
                const int emptyPill = 23 * 32;
                EXPECT_GT(ShellTestSupport::pixelsDifferingFrom(*image, backdrop, 8), emptyPill / 2) << qPrintable(name);
                // The hidden state draws no row, so only the pill check above applies to it.
                if (state.kind() == HUDState::Kind::hidden)
                    continue;

                // The row is drawn on the pill: the pill's own colour does not cover it all.
                const QRect inner = QRectF(view.pillRect()).adjusted(8, 6, -8, -6).toRect();
                const QImage row = image->copy(inner);
                // The face colour is the brand ink in dark mode and the brand card in light mode;
                // more than 40 other pixels show that the row was drawn.
                const QColor face = dark ? BrandPalette::brandInk() : BrandPalette::brandCard();
                EXPECT_GT(ShellTestSupport::pixelsDifferingFrom(row, face), 40) << qPrintable(name);

                // Every text has its glyphs, Korean included (no empty boxes).
                for (const TextLine* line : view.findChildren<TextLine*>())
                    EXPECT_TRUE(drawsEveryGlyph(line->displayedText(), line->font())) << qPrintable(name);
                for (const HUDButton* button : view.buttons())
                    EXPECT_TRUE(drawsEveryGlyph(button->text(), button->font())) << qPrintable(name);
            }
        }
    }
}

TEST_F(HUDViewTest, KoreanSnapshotsDrawKoreanGlyphs)
{
    // Different syllables must give different pictures: empty boxes would all look alike.
    language.defaults().setString(Localization::settingKey(), QStringLiteral("ko"));
    // The two messages have the same length, so both pictures get the same size and only the
    // glyphs can tell them apart.
    const std::optional<QImage> first = renderHUDSnapshot(HUDState::error("가나다라", HUDAction::close), {}, false);
    const std::optional<QImage> second = renderHUDSnapshot(HUDState::error("마바사아", HUDAction::close), {}, false);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->size(), second->size());
    EXPECT_NE(*first, *second);

    // And the Korean interface draws something other than the English one.
    const std::optional<QImage> korean = renderHUDSnapshot(HUDState::done(), {}, true);
    language.defaults().setString(Localization::settingKey(), QStringLiteral("en"));
    const std::optional<QImage> english = renderHUDSnapshot(HUDState::done(), {}, true);
    ASSERT_TRUE(korean && english);
    EXPECT_NE(*korean, *english);
}

TEST_F(HUDViewTest, SnapshotsShowTheAppearanceAndTheGivenLevels)
{
    // The sample point is 4 units inside the pill's trailing edge, past the 16-unit margin, at y =
    // 32, the pill's middle line.
    const auto faceAt = [](const QImage& image) {
        // Near the trailing end of the pill, clear of the row.
        return QColor(image.pixel(image.width() - 16 - 4, 32));
    };
    const QImage light = *renderHUDSnapshot(HUDState::done(), {}, false);
    const QImage dark = *renderHUDSnapshot(HUDState::done(), {}, true);
    // The face must be within 8 of the palette colour's lightness, while the corner pixel (1, 1),
    // inside the margin, must equal the backdrop exactly.
    EXPECT_LT(std::abs(faceAt(light).lightness() - BrandPalette::brandCard().lightness()), 8);
    EXPECT_LT(std::abs(faceAt(dark).lightness() - BrandPalette::brandInk().lightness()), 8);
    EXPECT_EQ(light.pixel(1, 1), HUDSnapshot::backdrop(false).rgb());
    EXPECT_EQ(dark.pixel(1, 1), HUDSnapshot::backdrop(true).rgb());

    QList<float> loud(14, 0.0f);
    loud.last() = 1.0f;
    const QImage quiet = *renderHUDSnapshot(HUDState::listening("bilingual", true), {}, false);
    const QImage speaking = *renderHUDSnapshot(HUDState::listening("bilingual", true), loud, false);
    EXPECT_NE(quiet, speaking);
    // An empty level list and fourteen zeros give the same picture.
    EXPECT_EQ(*renderHUDSnapshot(HUDState::listening("bilingual", true), QList<float>(14, 0.0f), false), quiet)
        << "an empty level list draws fourteen silent samples";

    // A scale of 2.0 doubles the picture's pixel size in both directions.
    const std::optional<QImage> doubled = HUDSnapshot::render(HUDState::done(), {}, false, 2.0);
    ASSERT_TRUE(doubled.has_value());
    EXPECT_EQ(doubled->size(), light.size() * 2);
}

TEST_F(HUDViewTest, RenderingASnapshotLeavesTheLiveHUDAlone)
{
    // A live view of the tidying state shows whether rendering a dark snapshot replaces its
    // running dots or changes its light colour scheme.
    HUDView live(&model, {});
    model.setState(HUDState::tidying());
    QWidget* dots = live.indicator();
    ASSERT_NE(dots, nullptr);
    ASSERT_TRUE(renderHUDSnapshot(HUDState::tidying(), {}, true).has_value());
    EXPECT_EQ(live.indicator(), dots) << "its indicator keeps running";
    EXPECT_EQ(ViewEnvironment::colorScheme(&live), ColorScheme::light);
}
