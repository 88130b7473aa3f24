// The HUD controller in virtual time: automatic hides, the level sampler, the processing
// counter, click-through, fading, the buttons and placement on the offscreen screen.
#include "ShellTestSupport.h"

#include "Pelmor_Voice/HUD.h"
#include "Pelmor_Voice/HUDButton.h"
#include "Pelmor_Voice/HUDPanel.h"
#include "Pelmor_Voice/HUDPlacement.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Platform/fake/FakeScheduler.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Each test gets a fresh scheduler and HUD. The members must stay in this order, because hud takes
// the scheduler by reference when it is built.
class HUDControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ShellTestSupport::registerFontsOnce();
        // English is forced so the titles pressOnly searches for, such as "Paste", match.
        language.defaults().setString(Localization::settingKey(), QStringLiteral("en"));
        // The locator reads the member on every call, so a test that reassigns pointer changes
        // placement from the next show on.
        hud.setPointerLocator([this] { return pointer; });
    }

    // Clicks the first button whose title matches at its centre, or fails the test. The ASSERT
    // inside only returns from this helper.
    void pressOnly(const QString& title)
    {
        ASSERT_NE(hud.panel(), nullptr);
        for (HUDButton* button : hud.panel()->view()->buttons()) {
            if (button->text() == title) {
                QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
                return;
            }
        }
        FAIL() << "no button " << title.toStdString();
    }

    ShellTestSupport::LanguageScope language;
    FakeScheduler scheduler;
    HUD hud{scheduler};
    QPoint pointer{100, 100};
};

struct HideCase {
    const char* name;
    HUDState state;
    // The seconds until an automatic hide; nullopt means the state stays shown.
    std::optional<double> delay; // nothing: stays
};

} // namespace

TEST_F(HUDControllerTest, EachStateHidesAfterItsOwnDelayOrStays)
{
    const QList<HideCase> cases{
        {"done", HUDState::done(), 0.6},
        {"copied", HUDState::copied(), 1.2},
        {"tidied", HUDState::tidied(), 5.0},
        {"tidyUnchanged", HUDState::tidyUnchanged(), 1.8},
        {"tidyRestored", HUDState::tidyRestored(), 1.8},
        {"diagnosticsNotice", HUDState::diagnosticsNotice(), 14.0},
        {"updated", HUDState::updated("2.4.0"), 10.0},
        {"error retry", HUDState::error("Saved", HUDAction::retryTranscription), 10.0},
        {"error microphone", HUDState::error("No microphone", HUDAction::microphoneSettings), 5.0},
        {"error close", HUDState::error("Failed", HUDAction::close), 5.0},
        {"preparing", HUDState::preparing("bilingual", true), std::nullopt},
        {"listening", HUDState::listening("bilingual", true), std::nullopt},
        {"processing", HUDState::processing("translate"), std::nullopt},
        {"pending", HUDState::pending(), std::nullopt},
        {"tidying", HUDState::tidying(), std::nullopt},
    };
    for (const HideCase& c : cases) {
        SCOPED_TRACE(c.name);
        hud.show(c.state);
        ASSERT_NE(hud.panel(), nullptr);
        EXPECT_TRUE(hud.panel()->isVisible());
        if (c.delay) {
            // Straddles the deadline: for done, the state is still shown at 0.59 s and hidden at
            // 0.61 s.
            scheduler.advance(*c.delay - 0.01);
            EXPECT_EQ(hud.state(), c.state) << "still shown just before its delay";
            scheduler.advance(0.02);
            EXPECT_EQ(hud.state(), HUDState::hidden());
            EXPECT_EQ(hud.model().state(), HUDState::hidden());
        } else {
            // Far past the longest delay in the table, 14 s, so any stray timer would have fired.
            scheduler.advance(120);
            EXPECT_EQ(hud.state(), c.state);
            EXPECT_FALSE(hud.hasPendingHide());
        }
        // Hiding and waiting a second lets the fade finish, so each case starts from a hidden
        // panel.
        hud.show(HUDState::hidden());
        scheduler.advance(1);
    }
}

TEST_F(HUDControllerTest, ANewStateCancelsThePendingHide)
{
    hud.show(HUDState::done());
    scheduler.advance(0.3);
    hud.show(HUDState::listening("bilingual", true));
    // done's 0.6 s would have expired at 0.3 + 5 s had it not been cancelled.
    scheduler.advance(5);
    EXPECT_EQ(hud.state(), HUDState::listening("bilingual", true)) << "done's hide no longer applies";

    // The same state again starts its delay over.
    hud.show(HUDState::tidyUnchanged());
    scheduler.advance(1.0);
    hud.show(HUDState::tidyUnchanged());
    // The second show at 1.0 s moves the hide to 1.0 + 1.8 = 2.8 s, so the checks at 2.0 s and
    // 2.79 s still see the state and 2.81 s sees it hidden.
    scheduler.advance(1.0);
    EXPECT_EQ(hud.state(), HUDState::tidyUnchanged()) << "1.8 s after the first show, 1.0 s after the second";
    scheduler.advance(0.79);
    EXPECT_EQ(hud.state(), HUDState::tidyUnchanged());
    scheduler.advance(0.02);
    EXPECT_EQ(hud.state(), HUDState::hidden());
}

TEST_F(HUDControllerTest, ProcessingCountsWholeSecondsFromTwoAndKeepsItsStartWhenRepeated)
{
    hud.show(HUDState::processing("bilingual"));
    scheduler.advance(1.9);
    // Nothing shows before two seconds, and the counter then jumps straight from 0 to 2.
    EXPECT_EQ(hud.model().processingElapsedSeconds(), 0);
    scheduler.advance(0.1);
    EXPECT_EQ(hud.model().processingElapsedSeconds(), 2) << "the tick at 2.0 s";
    scheduler.advance(0.5);
    // Shown again at 2.5 s with the original start kept, so the count reaches 3 at 3.0 s and 5 at
    // 5.0 s.
    hud.show(HUDState::processing("bilingual"));
    EXPECT_EQ(hud.model().processingElapsedSeconds(), 2) << "a repeated processing keeps its counter";
    scheduler.advance(0.5);
    EXPECT_EQ(hud.model().processingElapsedSeconds(), 3) << "and its start";
    scheduler.advance(2.0);
    EXPECT_EQ(hud.model().processingElapsedSeconds(), 5);

    // Any other state resets the counter and the progress.
    hud.setProcessingProgress(0.4);
    hud.show(HUDState::done());
    EXPECT_EQ(hud.model().processingElapsedSeconds(), 0);
    EXPECT_EQ(hud.model().processingProgress(), std::nullopt);
    hud.show(HUDState::processing("bilingual"));
    scheduler.advance(2.0);
    EXPECT_EQ(hud.model().processingElapsedSeconds(), 2) << "a new processing starts from zero";
    EXPECT_EQ(hud.model().processingProgress(), std::nullopt);
    // done's hide was cancelled by the new processing, and setting progress adds no timer.
    EXPECT_EQ(scheduler.pendingTimers(), 1) << "only the counter runs";
    hud.show(HUDState::hidden());
    scheduler.advance(1);
    // Hiding stops the counter, and the second of waiting lets the fade timers end as well.
    EXPECT_EQ(scheduler.pendingTimers(), 0);
}

TEST_F(HUDControllerTest, ProgressRepositionsOnlyOnceTheSecondsShow)
{
    hud.show(HUDState::processing("bilingual"));
    HUDPanel* panel = hud.panel();
    ASSERT_NE(panel, nullptr);
    const QPoint placed = panel->pos();
    // The panel is moved away so that any later reposition shows up as a return to the placed x.
    panel->move(300, 300);

    scheduler.advance(1.0);
    hud.setProcessingProgress(0.25);
    EXPECT_EQ(hud.model().processingProgress(), 0.25) << "published at once";
    // At 1.0 s the progress is published, but the panel stays where it was moved.
    EXPECT_EQ(panel->pos(), QPoint(300, 300)) << "not repositioned in the first two seconds";

    scheduler.advance(1.0);
    // At 2.0 s the counter tick places the panel again; only x is compared.
    EXPECT_EQ(panel->pos().x(), placed.x()) << "the counter's change repositions";
    panel->move(300, 300);
    // Once the seconds show, a progress change alone repositions the panel too.
    hud.setProcessingProgress(0.5);
    EXPECT_EQ(panel->pos().x(), placed.x());
}

TEST_F(HUDControllerTest, ListeningSamplesTheLevelTwentyFourTimesASecond)
{
    int samples = 0;
    // The provider returns 0.01, 0.02, ..., so each level names its sample number.
    hud.setLevelProvider([&] { return float(++samples) / 100.0f; });
    hud.show(HUDState::listening("bilingual", true));
    // The extra 1e-9 makes sure the tick due at exactly 1.0 s fires despite floating-point
    // rounding.
    scheduler.advance(1.0 + 1e-9);
    EXPECT_EQ(samples, 24);
    const QList<float> levels = hud.model().levels();
    ASSERT_EQ(levels.size(), 14);
    // 24 samples with 14 kept leave samples 11 to 24, hence 0.11 to 0.24.
    EXPECT_FLOAT_EQ(levels.first(), 0.11f) << "the oldest of the last 14";
    EXPECT_FLOAT_EQ(levels.last(), 0.24f);

    // A new listening continues from the samples so far; any other state stops sampling.
    hud.show(HUDState::listening("translate", true));
    EXPECT_FLOAT_EQ(hud.model().levels().last(), 0.24f);
    scheduler.advance(0.5 + 1e-9);
    // Half a second more at 24 Hz adds 12 samples, giving 36 in all.
    EXPECT_EQ(samples, 36);
    hud.show(HUDState::processing("translate"));
    // A full second in processing adds none.
    scheduler.advance(1.0);
    EXPECT_EQ(samples, 36);
}

TEST_F(HUDControllerTest, OnlyStatesWithButtonsTakeClicks)
{
    struct ClickCase {
        HUDState state;
        bool takesClicks;
    };
    const QList<ClickCase> cases{
        {HUDState::preparing("bilingual", false), false},
        {HUDState::listening("bilingual", true), false},
        {HUDState::processing("bilingual"), false},
        {HUDState::error("Failed", HUDAction::close), false},
        {HUDState::error("Saved", HUDAction::retryTranscription), true},
        {HUDState::error("No microphone", HUDAction::microphoneSettings), true},
        {HUDState::error("No model", HUDAction::openLocalModel), true},
        {HUDState::updated("2.4.0"), true},
        {HUDState::done(), false},
        {HUDState::copied(), false},
        {HUDState::pending(), true},
        {HUDState::tidying(), false},
        {HUDState::tidied(), true},
        {HUDState::tidyUnchanged(), false},
        {HUDState::tidyRestored(), false},
        {HUDState::diagnosticsNotice(), true},
    };
    for (const ClickCase& c : cases) {
        SCOPED_TRACE(c.state.caseName().toStdString());
        hud.show(c.state);
        ASSERT_NE(hud.panel(), nullptr);
        // The panel's flag and the native window's input flag must both agree with the case.
        EXPECT_EQ(hud.panel()->ignoresMouseEvents(), !c.takesClicks);
        ASSERT_NE(hud.panel()->windowHandle(), nullptr);
        EXPECT_EQ(hud.panel()->windowHandle()->flags().testFlag(Qt::WindowTransparentForInput), !c.takesClicks)
            << "the native window follows";
        EXPECT_TRUE(hud.panel()->isVisible()) << "changing it does not hide the panel";
    }
}

TEST_F(HUDControllerTest, HiddenMakesNoPanelAndFadesAShownOneOut)
{
    // Hiding from the start never creates a panel.
    hud.show(HUDState::hidden());
    scheduler.advance(1);
    EXPECT_EQ(hud.panel(), nullptr);

    hud.show(HUDState::copied());
    HUDPanel* panel = hud.panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_DOUBLE_EQ(panel->windowOpacity(), 1.0);
    hud.show(HUDState::hidden());
    EXPECT_FALSE(hud.hasPendingHide()) << "copied's hide was cancelled";
    // At 0.09 s the fade is partway, so opacity sits between the bounds; by 0.19 s the panel is
    // ordered out.
    scheduler.advance(0.09);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_GT(panel->windowOpacity(), 0.2);
    EXPECT_LT(panel->windowOpacity(), 0.8);
    scheduler.advance(0.1);
    EXPECT_FALSE(panel->isVisible()) << "ordered out once faded";
    EXPECT_EQ(hud.panel(), panel) << "the panel is kept";

    // A state shown during the fade keeps the panel on screen at full opacity.
    hud.show(HUDState::copied());
    hud.show(HUDState::hidden());
    scheduler.advance(0.1);
    // Shown 0.1 s into the fade; pending has no automatic hide, so the panel must end visible at
    // full opacity.
    hud.show(HUDState::pending());
    scheduler.advance(1);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_DOUBLE_EQ(panel->windowOpacity(), 1.0);
}

TEST_F(HUDControllerTest, ButtonsCallTheirHandlersAfterTheClickAndHideExceptUndo)
{
    QStringList calls;
    hud.setOnPaste([&] { calls.append(QStringLiteral("paste")); });
    hud.setOnDiscard([&] { calls.append(QStringLiteral("discard")); });
    hud.setOnUndo([&] { calls.append(QStringLiteral("undo")); });
    // rawValue turns the action into its case name, "microphoneSettings" below.
    hud.setOnAction([&](HUDAction action) { calls.append(rawValue(action)); });

    hud.show(HUDState::pending());
    pressOnly(QStringLiteral("Paste"));
    EXPECT_TRUE(calls.isEmpty()) << "the click finishes before the state changes";
    // Handlers are queued on the scheduler, so nothing runs until runPending.
    scheduler.runPending();
    EXPECT_EQ(calls, QStringList{"paste"});
    EXPECT_EQ(hud.state(), HUDState::hidden());

    hud.show(HUDState::pending());
    pressOnly(QStringLiteral("Discard"));
    scheduler.runPending();
    EXPECT_EQ(hud.state(), HUDState::hidden());

    hud.show(HUDState::tidied());
    pressOnly(QStringLiteral("Undo"));
    scheduler.runPending();
    // runPending does not advance time, so tidied's 5 s hide cannot explain the state staying
    // tidied; the controller simply does not hide after Undo.
    EXPECT_EQ(hud.state(), HUDState::tidied()) << "the undo handler shows the next state";

    hud.show(HUDState::error("No microphone", HUDAction::microphoneSettings));
    pressOnly(QStringLiteral("Open Settings"));
    scheduler.runPending();
    EXPECT_EQ(hud.state(), HUDState::hidden());
    EXPECT_EQ(calls, (QStringList{"paste", "discard", "undo", "microphoneSettings"}));
}

TEST_F(HUDControllerTest, SitsAtTheLeftEdgeOfTheScreenUnderThePointerVerticallyCentred)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect visible = screen->availableGeometry();

    hud.show(HUDState::listening("bilingual", true));
    HUDPanel* panel = hud.panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->size(), panel->view()->sizeHint()) << "sized to its content";
    // The x is the left edge plus 12 minus 16. y centres the panel: on a 1000-high area starting
    // at 0, a 40-high panel sits at 480.
    EXPECT_EQ(panel->x(), visible.left() + 12 - 16);
    EXPECT_EQ(panel->y(), int(std::round(visible.top() + visible.height() / 2.0 - panel->height() / 2.0)));

    // A wider row is re-placed at the same left edge; a pointer off every screen uses the main one.
    const int listeningWidth = panel->width();
    pointer = QPoint(-5000, -5000);
    hud.show(HUDState::error("A much longer message than the listening row had", HUDAction::retryTranscription));
    EXPECT_GT(panel->width(), listeningWidth);
    // With the pointer off every screen, placement uses the primary screen's full and available
    // geometry.
    EXPECT_EQ(panel->pos(), HUDPlacement::origin({screen->geometry(), visible}, panel->size()));
}

TEST_F(HUDControllerTest, ThePanelFollowsItsContentWhenTheRowChangesWithoutAShow)
{
    hud.show(HUDState::preparing("bilingual", false));
    HUDPanel* panel = hud.panel();
    ASSERT_NE(panel, nullptr);
    const QRect before = panel->geometry();
    // The application sets a notice and repositions; until then the pill must not be cut.
    hud.model().setNotice(QStringLiteral("Recording on this computer; it will be transcribed later"));
    EXPECT_GT(panel->width(), before.width());
    EXPECT_EQ(panel->size(), panel->view()->size());
    EXPECT_EQ(panel->pos(), before.topLeft()) << "the left edge and the height stay";
}

TEST_F(HUDControllerTest, TheForcedAppearanceAppliesOnEveryShow)
{
    // The forced scheme is applied to the view on each show, so changing it between shows takes
    // effect.
    hud.setForcedAppearance(ColorScheme::dark);
    hud.show(HUDState::done());
    ASSERT_NE(hud.panel(), nullptr);
    EXPECT_EQ(ViewEnvironment::colorScheme(hud.panel()->view()), ColorScheme::dark);
    hud.setForcedAppearance(ColorScheme::light);
    hud.show(HUDState::processing("bilingual"));
    EXPECT_EQ(ViewEnvironment::colorScheme(hud.panel()->view()), ColorScheme::light);
}

TEST_F(HUDControllerTest, ThePanelIsMadeOnceWithoutBeingShown)
{
    // window() creates the panel hidden and returns the same one afterwards, and show reuses it.
    HUDPanel* panel = hud.window();
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(hud.window(), panel);
    EXPECT_EQ(hud.panel(), panel);
    hud.show(HUDState::done());
    EXPECT_EQ(hud.panel(), panel);
}
