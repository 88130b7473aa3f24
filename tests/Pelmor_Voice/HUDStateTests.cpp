// The HUD's states, model and the content of each state's row.
#include "ShellTestSupport.h"

#include "Pelmor_Voice/HUDDots.h"
#include "Pelmor_Voice/HUDModel.h"
#include "Pelmor_Voice/HUDPillBars.h"
#include "Pelmor_Voice/HUDProcessingProgressBar.h"
#include "Pelmor_Voice/HUDRow.h"
#include "Pelmor_Voice/HUDState.h"
#include "Pelmor_Voice/Localization.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <numbers>

TEST(HUDModel, StartsHiddenWithFourteenSilentLevels)
{
    HUDModel model;
    EXPECT_EQ(model.state(), HUDState::hidden());
    EXPECT_FALSE(model.notice().has_value());
    EXPECT_EQ(model.levels(), QList<float>(14, 0.0f));
    EXPECT_EQ(model.processingElapsedSeconds(), 0);
    EXPECT_FALSE(model.processingProgress().has_value());
}

// Twenty pushes into a window of fourteen levels drop the first six values, so 7 through 20 remain
// with the oldest first.
TEST(HUDModel, PushingLevelsKeepsTheLastFourteenOldestFirst)
{
    HUDModel model;
    QSignalSpy changes(&model, &HUDModel::levelsChanged);
    for (int i = 1; i <= 20; ++i)
        model.pushLevel(float(i));
    QList<float> expected;
    for (int i = 7; i <= 20; ++i)
        expected.append(float(i));
    EXPECT_EQ(model.levels(), expected);
    // levelsChanged fires on every push, including the pushes that evict the oldest sample, so
    // twenty pushes give twenty signals.
    EXPECT_EQ(changes.count(), 20);
}

TEST(HUDModel, EachFieldAnnouncesItsOwnChangesOnly)
{
    HUDModel model;
    QSignalSpy state(&model, &HUDModel::stateChanged);
    QSignalSpy notice(&model, &HUDModel::noticeChanged);
    QSignalSpy progress(&model, &HUDModel::processingProgressChanged);
    // The second call sets an equal state, so stateChanged is expected only once; a repeated value
    // is not announced.
    model.setState(HUDState::processing("bilingual"));
    model.setState(HUDState::processing("bilingual"));
    model.setNotice(QStringLiteral("Retrying"));
    // 0.5 and then no progress are two different values, so processingProgressChanged fires twice
    // while the other spies see only their own field.
    model.setProcessingProgress(0.5);
    model.setProcessingProgress(std::nullopt);
    EXPECT_EQ(state.count(), 1);
    EXPECT_EQ(notice.count(), 1);
    EXPECT_EQ(progress.count(), 2);
}

// Equality covers both the kind and its payload: an error's action, the version of an update and
// the connecting flag of preparing all count.
TEST(HUDState, EqualityComparesCaseAndPayload)
{
    EXPECT_NE(HUDState::error("Failed", HUDAction::close), HUDState::error("Failed", HUDAction::reconnect));
    EXPECT_EQ(HUDState::error("Failed", HUDAction::close), HUDState::error("Failed", HUDAction::close));
    EXPECT_NE(HUDState::updated("1.2"), HUDState::updated("1.3"));
    EXPECT_NE(HUDState::preparing("bilingual", true), HUDState::preparing("bilingual", false));
    EXPECT_NE(HUDState::listening("bilingual", true), HUDState::processing("bilingual"));
    EXPECT_EQ(HUDState::done(), HUDState::done());
    EXPECT_NE(HUDState::done(), HUDState::copied());
    // caseName() spells the kind as text; the tests below use it as a trace label and as part of
    // snapshot file names.
    EXPECT_EQ(HUDState::tidyUnchanged().caseName(), QStringLiteral("tidyUnchanged"));
    EXPECT_EQ(HUDState::diagnosticsNotice().kind(), HUDState::Kind::diagnosticsNotice);
}

namespace {

// The fixture writes "en" under the localization setting key in the language scope's defaults, so
// every expected text below is English.
class HUDRowTest : public ::testing::Test {
protected:
    void SetUp() override { language.defaults().setString(Localization::settingKey(), QStringLiteral("en")); }

    // The defaults describe a plain row: no notice, zero elapsed seconds, unknown progress and
    // motion allowed.
    static HUDRow row(const HUDState& state, std::optional<QString> notice = std::nullopt, int elapsed = 0,
                      std::optional<double> progress = std::nullopt, bool reduceMotion = false)
    {
        return HUDRow::make(state, notice, elapsed, progress, reduceMotion);
    }

    ShellTestSupport::LanguageScope language;
};

} // namespace

TEST_F(HUDRowTest, EveryStateShowsItsIndicatorTextAndTrailingItems)
{
    using I = HUDRow::Indicator;
    using C = HUDColorRole;
    using B = HUDRow::Button::Kind;
    // The colour is checked only when there is an indicator and the symbol only for a symbol
    // indicator; a nullptr text or badge means the row must have none; each button is (kind,
    // English title, primary).
    struct Case {
        HUDState state;
        I indicator;
        C color;
        const char* symbol;
        const char* text;
        const char* badge;
        QList<std::tuple<B, const char*, bool>> buttons;
    };
    // The badge depends on the mode: "bilingual" gives "Bilingual" and "translate" gives
    // "English"; preparing's flag picks "Connecting…" over "Getting ready…", and hidden has no
    // indicator, text or badge.
    const Case cases[] = {
        {HUDState::preparing("bilingual", false), I::spinner, C::muted, "", "Getting ready…", "Bilingual", {}},
        {HUDState::preparing("bilingual", true), I::spinner, C::muted, "", "Connecting…", "Bilingual", {}},
        {HUDState::listening("bilingual", true), I::pillBars, C::ink, "", "Listening", "Bilingual", {}},
        {HUDState::listening("translate", false), I::pillBars, C::ink, "", "Listening", "English", {}},
        {HUDState::processing("translate"), I::dots, C::muted, "", "Writing…", "English", {}},
        {HUDState::error("Mic unavailable", HUDAction::close), I::symbol, C::muted, "exclamationmark.circle",
         "Mic unavailable", nullptr, {}},
        {HUDState::updated("2.4"), I::symbol, C::green, "sparkles", "Updated to 2.4", nullptr,
         {{B::action, "What's new", true}}},
        {HUDState::hidden(), I::none, C::ink, "", nullptr, nullptr, {}},
        {HUDState::done(), I::symbol, C::green, "checkmark", "Done", nullptr, {}},
        {HUDState::copied(), I::symbol, C::green, "doc.on.clipboard", "Copied", nullptr, {}},
        {HUDState::pending(), I::symbol, C::muted, "doc.on.clipboard", "Transcript held back", nullptr,
         {{B::paste, "Paste", true}, {B::discard, "Discard", false}}},
        {HUDState::tidying(), I::dots, C::muted, "", "Tidying…", nullptr, {}},
        {HUDState::tidied(), I::symbol, C::green, "checkmark", "Tidied and copied", nullptr, {{B::undo, "Undo", false}}},
        {HUDState::tidyUnchanged(), I::symbol, C::muted, "checkmark", "Already tidy", nullptr, {}},
        {HUDState::tidyRestored(), I::symbol, C::muted, "arrow.uturn.backward", "Clipboard restored", nullptr, {}},
        {HUDState::diagnosticsNotice(), I::symbol, C::muted, "chart.bar.doc.horizontal",
         "Anonymous usage statistics are on", nullptr,
         {{B::action, "Settings", true}, {B::action, "Got it", false}}},
    };
    for (const Case& c : cases) {
        const HUDRow r = row(c.state);
        const QString name = c.state.caseName();
        EXPECT_EQ(r.indicator, c.indicator) << qPrintable(name);
        if (c.indicator != I::none) {
            EXPECT_EQ(r.indicatorColor, c.color) << qPrintable(name);
        }
        if (c.indicator == I::symbol) {
            EXPECT_EQ(r.symbol.name, QString::fromLatin1(c.symbol)) << qPrintable(name);
        }
        // Texts are decoded as UTF-8 because several contain the ellipsis character; a nullptr
        // maps to an empty optional.
        EXPECT_EQ(r.text, c.text ? std::optional<QString>(QString::fromUtf8(c.text)) : std::nullopt) << qPrintable(name);
        EXPECT_EQ(r.modeBadge, c.badge ? std::optional<QString>(QString::fromUtf8(c.badge)) : std::nullopt)
            << qPrintable(name);
        // ASSERT stops this case before the loop below indexes past a shorter button list.
        ASSERT_EQ(r.buttons.size(), c.buttons.size()) << qPrintable(name);
        for (qsizetype i = 0; i < r.buttons.size(); ++i) {
            EXPECT_EQ(r.buttons[i].kind, std::get<0>(c.buttons[i])) << qPrintable(name);
            // Buttons carry a localization key rather than a title, so the key is resolved under
            // the fixture's English setting before comparing.
            EXPECT_EQ(localized(r.buttons[i].titleKey), QString::fromUtf8(std::get<1>(c.buttons[i]))) << qPrintable(name);
            EXPECT_EQ(r.buttons[i].primary, std::get<2>(c.buttons[i])) << qPrintable(name);
        }
    }
    // Only the connecting row is checked for muted text, and the diagnostics notice uses 12.5
    // instead of the 13 of an ordinary row.
    EXPECT_EQ(row(HUDState::preparing("bilingual", true)).textColor, C::muted);
    EXPECT_EQ(row(HUDState::diagnosticsNotice()).textSize, 12.5);
    EXPECT_EQ(row(HUDState::done()).textSize, 13);
    // The button actions are checked here apart from the table: "What's new" opens the update
    // notes, while the notice's "Settings" and "Got it" buttons open diagnostics settings and
    // close.
    EXPECT_EQ(row(HUDState::updated("2")).buttons[0].action, HUDAction::openWhatsNew);
    EXPECT_EQ(row(HUDState::diagnosticsNotice()).buttons[0].action, HUDAction::openDiagnosticsSettings);
    EXPECT_EQ(row(HUDState::diagnosticsNotice()).buttons[1].action, HUDAction::close);
}

// A notice replaces the text of preparing, listening and processing rows only; done and error rows
// keep their own text.
TEST_F(HUDRowTest, TheNoticeReplacesTheTextOfTheDictationRowsOnly)
{
    const QString notice = QStringLiteral("Recording locally");
    EXPECT_EQ(row(HUDState::preparing("bilingual", true), notice).text, notice);
    EXPECT_EQ(row(HUDState::listening("bilingual", true), notice).text, notice);
    EXPECT_EQ(row(HUDState::processing("bilingual"), notice, 5, 0.5).text, notice);
    EXPECT_EQ(row(HUDState::done(), notice).text, QStringLiteral("Done"));
    EXPECT_EQ(row(HUDState::error("Failed", HUDAction::close), notice).text, QStringLiteral("Failed"));
}

TEST_F(HUDRowTest, AnErrorOffersTheButtonOfItsAction)
{
    struct Case {
        HUDAction action;
        const char* title; // nullptr: no button
        bool primary;
    };
    // Close gives no button, several actions share "Open Settings", and openLocalModel is the only
    // primary one; each button is an action button that reports its own action.
    const Case cases[] = {
        {HUDAction::close, nullptr, false},
        {HUDAction::reconnect, "Reconnect", false},
        {HUDAction::microphoneSettings, "Open Settings", false},
        {HUDAction::accessibilitySettings, "Open Settings", false},
        {HUDAction::retryTranscription, "Retry", false},
        {HUDAction::openLocalModel, "Set up model", true},
        {HUDAction::openWhatsNew, "Open Settings", false},
        {HUDAction::openDiagnosticsSettings, "Open Settings", false},
        {HUDAction::openAccount, "Sign in", false},
    };
    for (const Case& c : cases) {
        const HUDRow r = row(HUDState::error("Something failed", c.action));
        // With no button expected, the remaining checks would index an empty list, so the case
        // ends here.
        if (!c.title) {
            EXPECT_TRUE(r.buttons.isEmpty()) << qPrintable(rawValue(c.action));
            continue;
        }
        ASSERT_EQ(r.buttons.size(), 1) << qPrintable(rawValue(c.action));
        EXPECT_EQ(localized(r.buttons[0].titleKey), QString::fromUtf8(c.title)) << qPrintable(rawValue(c.action));
        EXPECT_EQ(r.buttons[0].primary, c.primary) << qPrintable(rawValue(c.action));
        EXPECT_EQ(r.buttons[0].kind, HUDRow::Button::Kind::action);
        EXPECT_EQ(r.buttons[0].action, c.action);
    }
}

TEST_F(HUDRowTest, ProcessingCaptionFollowsTimeProgressAndNotice)
{
    struct Case {
        int elapsed;
        std::optional<double> progress;
        std::optional<QString> notice;
        const char* expected;
    };
    // Below 2 seconds the caption is bare even with progress; from 2 seconds it shows a percentage
    // when the progress lies strictly between 0 and 1, and otherwise the seconds; 0.125 gives
    // 12.5, rounded to 13, and 0.994 gives 99.4, rounded to 99; a notice wins at any time.
    const Case cases[] = {
        {0, std::nullopt, std::nullopt, "Writing…"},
        {1, 0.5, std::nullopt, "Writing…"},              // progress shows from 2 seconds on
        {2, std::nullopt, std::nullopt, "Writing… 2s"},
        {3, std::nullopt, std::nullopt, "Writing… 3s"},
        {3, 0.5, std::nullopt, "Writing… 50%"},
        {3, 0.005, std::nullopt, "Writing… 1%"},          // halves round away from zero
        {3, 0.125, std::nullopt, "Writing… 13%"},
        {3, 0.994, std::nullopt, "Writing… 99%"},
        {3, 0.0, std::nullopt, "Writing… 3s"},            // 0 counts as unknown
        {3, 1.0, std::nullopt, "Writing… 3s"},            // so does a finished fraction
        {3, -0.2, std::nullopt, "Writing… 3s"},
        {0, 0.5, QStringLiteral("Retrying"), "Retrying"},
        {9, 0.5, QStringLiteral("Retrying"), "Retrying"},
    };
    // The trace prints the elapsed seconds and the progress, with -1 standing for unknown
    // progress.
    for (const Case& c : cases)
        EXPECT_EQ(HUDRow::processingCaption(c.elapsed, c.progress, c.notice), QString::fromUtf8(c.expected))
            << c.elapsed << " " << c.progress.value_or(-1);

    // The indicator switches from dots to the bar at 2 seconds.
    EXPECT_EQ(row(HUDState::processing("bilingual"), std::nullopt, 1).indicator, HUDRow::Indicator::dots);
    // At 2 seconds with a fraction of 0.25 the row asks for an ink-coloured bar that carries that
    // fraction, with monospaced digits so the percentage does not change the width.
    const HUDRow bar = row(HUDState::processing("bilingual"), std::nullopt, 2, 0.25);
    EXPECT_EQ(bar.indicator, HUDRow::Indicator::progressBar);
    EXPECT_EQ(bar.indicatorColor, HUDColorRole::ink);
    EXPECT_EQ(bar.progress, 0.25);
    EXPECT_TRUE(bar.monospacedDigits);
}

// Reduce motion stops the listening bars, the tidying dots and, at 4 seconds, the processing bar
// alike.
TEST_F(HUDRowTest, ReduceMotionStillsTheIndicators)
{
    EXPECT_TRUE(row(HUDState::listening("bilingual", true)).animated);
    EXPECT_FALSE(row(HUDState::listening("bilingual", true), std::nullopt, 0, std::nullopt, true).animated);
    EXPECT_FALSE(row(HUDState::tidying(), std::nullopt, 0, std::nullopt, true).animated);
    EXPECT_FALSE(row(HUDState::processing("bilingual"), std::nullopt, 4, std::nullopt, true).animated);
}

TEST_F(HUDRowTest, TheBadgeAndTextsFollowTheLanguage)
{
    // The language setting changes after SetUp, and the row built afterwards reads it, so no
    // restart is needed.
    language.defaults().setString(Localization::settingKey(), QStringLiteral("ko"));
    const HUDRow r = row(HUDState::listening("bilingual", true));
    EXPECT_EQ(r.text, QStringLiteral("듣고 있어요"));
    EXPECT_EQ(r.modeBadge, QStringLiteral("한·영"));
    EXPECT_EQ(HUDRow::modeBadgeText(QStringLiteral("translate")), QStringLiteral("영어"));
    // The capitalised "Bilingual" does not match the bilingual mode and gets the same badge as
    // "translate".
    EXPECT_EQ(HUDRow::modeBadgeText(QStringLiteral("Bilingual")), QStringLiteral("영어"));
}

// Five bars range from a height of 3 in silence to 14; with the still flag every bar sits at 8,
// whatever the levels are.
TEST(HUDPillBars, BarHeightsFollowTheNewestSamples)
{
    using Heights = HUDView::PillBars::Heights;
    const auto& weights = HUDView::PillBars::defaultWeights();
    // Each bar must be within 1e-9 of the expected height, and the failure names the first bar
    // that is off.
    const auto near = [](const Heights& actual, const Heights& expected) {
        for (size_t i = 0; i < actual.size(); ++i) {
            if (std::abs(actual[i] - expected[i]) > 1e-9)
                return ::testing::AssertionFailure() << "bar " << i << " is " << actual[i] << ", expected " << expected[i];
        }
        return ::testing::AssertionSuccess();
    };

    // Thirteen silent samples and then one loud one, so only the newest sample is loud.
    QList<float> loudNewest(13, 0.0f);
    loudNewest.append(1.0f);
    struct Case {
        const char* name;
        QList<float> levels;
        bool still;
        Heights expected;
    };
    // Both "loud newest" and "two samples" give 3 + 11 × (0.8, 0.85, 1, 0.8, 0.6); for example the
    // first bar is 3 + 8.8 = 11.8.
    const Case cases[] = {
        {"silence", QList<float>(14, 0.0f), false, {3, 3, 3, 3, 3}},
        {"still", loudNewest, true, {8, 8, 8, 8, 8}},
        // The amplitude is 1; the leftmost bar follows its own sample (0.8 > 0.55).
        {"loud newest", loudNewest, false, {11.8, 12.35, 14, 11.8, 9.6}},
        {"no samples", {}, false, {3, 3, 3, 3, 3}},
        // Fewer than five samples: missing bars take level 0 but still follow the amplitude.
        {"two samples", {0.0f, 0.25f}, false, {3 + 11 * 0.8, 3 + 11 * 0.85, 14, 3 + 11 * 0.8, 3 + 11 * 0.6}},
        {"negative samples count as silence", QList<float>(14, -0.5f), false, {3, 3, 3, 3, 3}},
        // A loud sample older than the last four moves only its own bar.
        {"old peak", {0, 0, 0, 0, 0, 0, 0, 0, 0, 1.0f, 0, 0, 0, 0}, false, {3, 3, 3, 3, 11.8}},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(near(HUDView::PillBars::barHeights(c.levels, weights, c.still), c.expected)) << c.name;
}

TEST(HUDProcessingProgressBar, FillAndSegmentPositions)
{
    using Bar = HUDView::ProcessingProgressBar;
    // The fill is the fraction times the width (0.5 × 34 = 17), is raised to at least 6 and is
    // capped at the full 34; zero, negative, unknown and NaN progress draw no fill.
    EXPECT_EQ(Bar::fillWidth(0.5, 34), 17.0);
    EXPECT_EQ(Bar::fillWidth(0.01, 34), 6.0);
    EXPECT_EQ(Bar::fillWidth(1.0, 34), 34.0);
    EXPECT_EQ(Bar::fillWidth(1.7, 34), 34.0);
    EXPECT_FALSE(Bar::fillWidth(0.0, 34).has_value());
    EXPECT_FALSE(Bar::fillWidth(-0.3, 34).has_value());
    EXPECT_FALSE(Bar::fillWidth(std::nullopt, 34).has_value());
    EXPECT_FALSE(Bar::fillWidth(std::numeric_limits<double>::quiet_NaN(), 34).has_value());

    // A moving segment runs from offset 0 to 20 on a 34-unit track as the phase goes from 0 to 1;
    // a still one sits at 10, the middle of that range, whatever its phase.
    EXPECT_EQ(Bar::segmentOffset(34, false, 0.7), 10.0); // still, in the middle
    EXPECT_EQ(Bar::segmentOffset(34, true, 0.0), 0.0);
    EXPECT_EQ(Bar::segmentOffset(34, true, 1.0), 20.0);
}

TEST(HUDDots, OpacitiesWaveAcrossTheDots)
{
    // Still dots are all at 0.7; animated dots start at 0.25, and a quarter turn of the phase
    // brings the first dot to 1 with each later dot dimmer, so the wave moves across them.
    EXPECT_EQ(HUDView::Dots::opacities(false, 1.0), (std::array<qreal, 3>{0.7, 0.7, 0.7}));
    const auto atStart = HUDView::Dots::opacities(true, 0.0);
    for (const qreal a : atStart)
        EXPECT_DOUBLE_EQ(a, 0.25);
    const auto quarter = HUDView::Dots::opacities(true, std::numbers::pi / 2);
    EXPECT_DOUBLE_EQ(quarter[0], 1.0);
    EXPECT_GT(quarter[0], quarter[1]);
    EXPECT_GT(quarter[1], quarter[2]);
}
