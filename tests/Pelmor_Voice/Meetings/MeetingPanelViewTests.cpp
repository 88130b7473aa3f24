/*
 * Tests the meeting panel's parts on their own. The geometry functions decide where the panel sits
 * and when it moves; a static rule decides when a card shrinks to a pill; MeetingPanelView, driven
 * by a real coordinator, a fake service and a fake scheduler, moves between card and pill through
 * the introduction, hovering, pinning and countdowns. The fake scheduler advances time in seconds,
 * so each timed step can be placed just before or just after its threshold. The last groups check
 * button opacity and height, the settings card's padding and colours, and pixel samples from
 * snapshots in two languages and two colour schemes.
 */
#include "Pelmor_Voice/MeetingPanelView.h"

#include "LocalMeetingEngine/fake/FakeMeetingService.h"
#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/MeetingCardFrame.h"
#include "Pelmor_Voice/MeetingCardHeader.h"
#include "Pelmor_Voice/MeetingCardRows.h"
#include "Pelmor_Voice/MeetingCoordinator.h"
#include "Pelmor_Voice/MeetingPanelPlacement.h"
#include "Pelmor_Voice/MeetingPillButton.h"
#include "Pelmor_Voice/MeetingPrimaryButton.h"
#include "Pelmor_Voice/MeetingRecordingPill.h"
#include "Pelmor_Voice/MeetingSecondaryButton.h"
#include "Pelmor_Voice/MeetingSettingsCard.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Pelmor_Voice/ViewSnapshot.h"
#include "Platform/fake/FakePermissionProbe.h"
#include "Platform/fake/FakeScheduler.h"
#include "Pelmor_Voice/ShellTestSupport.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

// ---- placement

TEST(MeetingPanelPlacement, ThePanelSits12InsideTheLeftEdgeCentredWithTheTopRoundedHalvesAway)
{
    struct Case {
        QRectF anchor;
        QSizeF size;
        QRectF frame;
    };
    // x is the anchor's left plus 12 and is not rounded. y is the anchor's vertical centre minus
    // half the height, with halves rounded away from zero. For example, in the last case: 1440 +
    // 12 = 1452 and 24 + 528 − 60 = 492.
    const Case cases[] = {
        {QRectF(0, 0, 1280, 800), QSizeF(380, 200), QRectF(12, 300, 380, 200)},
        // 400 - 50.5 = 349.5 goes up to 350; x stays as it is.
        {QRectF(0.25, 0, 1280, 800), QSizeF(56, 101), QRectF(12.25, 350, 56, 101)},
        {QRectF(0, -100, 1280, 201), QSizeF(56, 56), QRectF(12, -28, 56, 56)},
        // -28.5 goes to -29, away from zero.
        {QRectF(0, -100, 1280, 200), QSizeF(56, 57), QRectF(12, -29, 56, 57)},
        {QRectF(1440, 24, 1920, 1056), QSizeF(380, 120), QRectF(1452, 492, 380, 120)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MeetingPanelPlacement::frameAt(c.anchor, c.size), c.frame) << c.anchor.x() << " " << c.size.height();
}

TEST(MeetingPanelPlacement, AResizeMovesThePanelOnlyBeyondHalfAUnitAndKeepsTheLeftEdgeAndCentre)
{
    const QRectF anchor(0, 0, 1280, 800);
    const QRectF placed = MeetingPanelPlacement::frameAt(anchor, QSizeF(380, 200)); // (12, 300)
    struct Case {
        const char* name;
        QRectF current;
        bool moves;
    };
    // Moves of 0.5 in any direction leave the frame alone, while 0.6 triggers a move. The signs
    // vary, so both directions are covered.
    const Case cases[] = {
        {"exact", placed, false},
        {"height 0.5", placed.adjusted(0, 0, 0, 0.5), false},
        {"height 0.6", placed.adjusted(0, 0, 0, 0.6), true},
        {"width 0.5", placed.adjusted(0, 0, -0.5, 0), false},
        {"width 0.6", placed.adjusted(0, 0, -0.6, 0), true},
        {"top 0.5", placed.translated(0, 0.5), false},
        {"top 0.6", placed.translated(0, -0.6), true},
        {"left 0.5", placed.translated(-0.5, 0), false},
        {"left 0.6", placed.translated(0.6, 0), true},
    };
    for (const Case& c : cases) {
        // An empty optional means the current frame is close enough. Otherwise the target equals
        // what frameAt gives.
        const std::optional<QRectF> target = MeetingPanelPlacement::repositioned(c.current, anchor, QSizeF(380, 200));
        EXPECT_EQ(target.has_value(), c.moves) << c.name;
        if (target) {
            EXPECT_EQ(*target, placed) << c.name;
        }
    }

    // Growing from the pill to the card and back: left edge and vertical centre stay.
    const QRectF pill = MeetingPanelPlacement::frameAt(anchor, QSizeF(200, 56));
    const std::optional<QRectF> card = MeetingPanelPlacement::repositioned(pill, anchor, QSizeF(380, 300));
    ASSERT_TRUE(card);
    EXPECT_EQ(card->left(), pill.left());
    EXPECT_EQ(card->center().y(), pill.center().y());
    const std::optional<QRectF> back = MeetingPanelPlacement::repositioned(*card, anchor, QSizeF(200, 56));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, pill);

    // Before the first show the anchor is empty: nothing moves. Nor for an empty size.
    EXPECT_FALSE(MeetingPanelPlacement::repositioned(QRectF(5, 5, 10, 10), QRectF(), QSizeF(380, 200)));
    EXPECT_FALSE(MeetingPanelPlacement::repositioned(QRectF(5, 5, 10, 10), anchor, QSizeF(0, 200)));
}

TEST(MeetingPanelPlacement, TheScreenUnderThePointerElseThePrimaryElseTheFallback)
{
    // The left screen's available area starts 24 px below its frame. The right screen starts at x
    // = 1440.
    const MeetingPanelPlacement::Screen left{QRectF(0, 0, 1440, 900), QRectF(0, 24, 1440, 876)};
    const MeetingPanelPlacement::Screen right{QRectF(1440, 0, 1920, 1080), QRectF(1440, 0, 1920, 1040)};
    const QList<MeetingPanelPlacement::Screen> both{left, right};
    EXPECT_EQ(MeetingPanelPlacement::anchorFor(QPointF(700, 400), both, left.available), left.available);
    EXPECT_EQ(MeetingPanelPlacement::anchorFor(QPointF(2000, 900), both, left.available), right.available);
    // A point on the edge shared by the two screens is assigned to the right screen.
    EXPECT_EQ(MeetingPanelPlacement::anchorFor(QPointF(1440, 0), both, left.available), right.available);
    // A point outside every screen falls back to the primary area passed as the third argument.
    EXPECT_EQ(MeetingPanelPlacement::anchorFor(QPointF(-50, 2000), both, left.available), left.available);
    // With no primary given, the fixed 1280 × 800 rectangle is used.
    EXPECT_EQ(MeetingPanelPlacement::anchorFor(QPointF(-50, 2000), both, std::nullopt), QRectF(0, 0, 1280, 800));
    EXPECT_EQ(MeetingPanelPlacement::anchorFor(QPointF(0, 0), {}, std::nullopt), QRectF(0, 0, 1280, 800));
}

// ---- the collapse rule

TEST(MeetingPanelCollapseRule, OnlyAQuietRecordingThatNothingHoldsOpenIsAPill)
{
    // 5 kinds times 6 phases times 16 flag sets gives 480 combinations, and exactly one of them is
    // a pill.
    const std::optional<MeetingPanelKind> kinds[] = {std::nullopt, MeetingPanelKind::invitation, MeetingPanelKind::setup,
                                                     MeetingPanelKind::recording, MeetingPanelKind::result};
    const MeetingPhase phases[] = {MeetingPhase::idle,       MeetingPhase::preparing,  MeetingPhase::recording,
                                   MeetingPhase::recovering, MeetingPhase::finalizing, MeetingPhase::failed};
    int pills = 0;
    for (const auto& kind : kinds)
        for (const MeetingPhase phase : phases)
            for (int flags = 0; flags < 16; ++flags) {
                const bool countdown = flags & 1;
                const bool introducing = flags & 2;
                const bool pinned = flags & 4;
                const bool hovering = flags & 8;
                // Any set flag — countdown, introduction, pin or hover — keeps the card open.
                const bool expected = kind == MeetingPanelKind::recording && phase == MeetingPhase::recording && flags == 0;
                EXPECT_EQ(MeetingPanelView::collapsedFor(kind, phase, countdown, introducing, pinned, hovering), expected)
                    << "kind " << (kind ? int(*kind) : -1) << " phase " << int(phase) << " flags " << flags;
                pills += expected;
            }
    EXPECT_EQ(pills, 1);
}

// ---- the view over a coordinator

class MeetingPanelViewTest : public testing::Test {
protected:
    MeetingPanelViewTest()
        : defaults(folder.filePath(QStringLiteral("settings.json")))
        , coordinator(MeetingCoordinator::Collaborators{service, defaults, permissions, scheduler})
    {
        ShellTestSupport::registerFontsOnce();
    }

    // The coordinator's own recording on screen, in `phase`.
    void recordingIn(MeetingPhase phase)
    {
        coordinator.present(MeetingPanelKind::recording, false);
        service.setPhase(phase);
    }

    // The view is shown so that isVisible on its children reflects which face is on screen.
    std::unique_ptr<MeetingPanelView> makeView()
    {
        auto view = std::make_unique<MeetingPanelView>(coordinator, scheduler, false);
        view->show();
        return view;
    }

    ShellTestSupport::LanguageScope language;
    QTemporaryDir folder;
    Defaults defaults;
    FakeScheduler scheduler;
    FakeMeetingService service;
    std::shared_ptr<FakePermissionProbe> permissions = std::make_shared<FakePermissionProbe>();
    MeetingCoordinator coordinator;
};

TEST_F(MeetingPanelViewTest, ANewPanelStaysOpenWhilePreparingAndThreeSecondsOfRecordingThenBecomesThePill)
{
    // The card stays open through preparing, however long it lasts. The three seconds only begin
    // once recording starts.
    recordingIn(MeetingPhase::preparing);
    const auto view = makeView();
    scheduler.advance(10);
    EXPECT_FALSE(view->isCollapsed()) << "preparing shows the card";
    EXPECT_TRUE(view->card()->isVisible());

    service.setPhase(MeetingPhase::recording);
    // 2.9 s is still inside the introduction; 0.2 s more, 3.1 s in total, ends it.
    scheduler.advance(2.9);
    EXPECT_FALSE(view->isCollapsed());
    EXPECT_TRUE(view->introducing());
    scheduler.advance(0.2);
    EXPECT_FALSE(view->introducing());
    EXPECT_TRUE(view->isCollapsed());
    EXPECT_TRUE(view->pill()->isVisible());
    EXPECT_FALSE(view->card()->isVisible());
    // The padding is 10 px on each side.
    EXPECT_EQ(view->size(), view->pill()->size() + QSize(20, 20)) << "the view is the pill plus its padding";
}

TEST_F(MeetingPanelViewTest, APhaseChangeDuringTheIntroductionStartsItsThreeSecondsAgain)
{
    recordingIn(MeetingPhase::recording);
    const auto view = makeView();
    // After 2 s of recording the phase changes. The introduction waits through 5 s of recovering
    // and then restarts its full 3 s on recording.
    scheduler.advance(2);
    service.setPhase(MeetingPhase::recovering);
    scheduler.advance(5);
    EXPECT_TRUE(view->introducing()) << "the wait ended with the phase";
    service.setPhase(MeetingPhase::recording);
    scheduler.advance(2.9);
    EXPECT_FALSE(view->isCollapsed());
    scheduler.advance(0.2);
    EXPECT_TRUE(view->isCollapsed());
}

TEST_F(MeetingPanelViewTest, RestingOnThePillOpensTheCardPassingOverItDoesNot)
{
    recordingIn(MeetingPhase::recording);
    const auto view = makeView();
    scheduler.advance(3.1);
    ASSERT_TRUE(view->isCollapsed());

    // Resting for 0.3 s and leaving opens nothing. Resting for 0.5 s opens the card.
    view->handleHover(true);
    scheduler.advance(0.3);
    view->handleHover(false);
    scheduler.advance(1);
    EXPECT_TRUE(view->isCollapsed()) << "passing over opens nothing";

    view->handleHover(true);
    scheduler.advance(0.5);
    EXPECT_FALSE(view->isCollapsed());
    EXPECT_TRUE(view->hovering());
    scheduler.advance(10);
    EXPECT_FALSE(view->isCollapsed()) << "open while the pointer stays";
    // The card closes as soon as the pointer leaves, with no delay.
    view->handleHover(false);
    EXPECT_TRUE(view->isCollapsed());
}

TEST_F(MeetingPanelViewTest, AClickPinsTheCardUntilMinimised)
{
    recordingIn(MeetingPhase::recording);
    const auto view = makeView();
    scheduler.advance(3.1);
    ASSERT_TRUE(view->isCollapsed());

    // Clicking the pill pins the card. Hovering in and out then leaves it open.
    view->pill()->expandButton()->click();
    EXPECT_TRUE(view->pinned());
    EXPECT_FALSE(view->isCollapsed());
    view->handleHover(true);
    view->handleHover(false);
    EXPECT_FALSE(view->isCollapsed()) << "leaving does not close a pinned card";

    QAbstractButton* minimize = view->card()->header()->minimizeButton();
    ASSERT_TRUE(minimize->isVisible()) << "a quiet recording's card can be minimised";
    // Minimising clears the pin and returns the pill.
    minimize->click();
    EXPECT_FALSE(view->pinned());
    EXPECT_TRUE(view->isCollapsed());
}

TEST_F(MeetingPanelViewTest, MinimisingDuringTheIntroductionOrWhileHoveringGivesThePillAtOnce)
{
    recordingIn(MeetingPhase::recording);
    const auto view = makeView();
    view->handleHover(true);
    scheduler.advance(1);
    EXPECT_FALSE(view->isCollapsed());
    // Collapsing cancels both the running introduction and the hover. The later 5 s advance then
    // finds no timer left to reopen the card.
    view->collapse();
    EXPECT_FALSE(view->introducing());
    EXPECT_FALSE(view->hovering());
    EXPECT_TRUE(view->isCollapsed());
    scheduler.advance(5);
    EXPECT_TRUE(view->isCollapsed()) << "the cancelled introduction changes nothing later";
}

TEST_F(MeetingPanelViewTest, ACountdownOpensTheCardAndItsCancellationBringsThePillBack)
{
    recordingIn(MeetingPhase::recording);
    const auto view = makeView();
    scheduler.advance(3.1);
    ASSERT_TRUE(view->isCollapsed());

    // The deadline is set from the real wall clock, not the fake scheduler.
    coordinator.setAutoStopDeadlineForTesting(QDateTime::currentDateTimeUtc().addSecs(10));
    EXPECT_FALSE(view->isCollapsed());
    // The minimise button is hidden while a countdown runs, so the card cannot be minimised.
    EXPECT_FALSE(view->card()->header()->minimizeButton()->isVisibleTo(view->card())) << "no minimising during a countdown";
    coordinator.setAutoStopDeadlineForTesting(std::nullopt);
    EXPECT_TRUE(view->isCollapsed());
}

TEST_F(MeetingPanelViewTest, RecoveringFinalizingAndOtherCardsShowTheCard)
{
    recordingIn(MeetingPhase::recording);
    const auto view = makeView();
    scheduler.advance(3.1);
    ASSERT_TRUE(view->isCollapsed());
    for (const MeetingPhase phase : {MeetingPhase::recovering, MeetingPhase::finalizing}) {
        service.setPhase(phase);
        EXPECT_FALSE(view->isCollapsed()) << int(phase);
    }
    service.setPhase(MeetingPhase::recording);
    // The introduction ran once, so returning to recording gives the pill again immediately.
    EXPECT_TRUE(view->isCollapsed()) << "the introduction ran once; the quiet recording is a pill again";
    coordinator.present(MeetingPanelKind::result, false);
    EXPECT_FALSE(view->isCollapsed());
}

TEST_F(MeetingPanelViewTest, ThePillShowsTheRunningTimeAndItsStopStopsTheRecordingOnce)
{
    recordingIn(MeetingPhase::recording);
    // 65.4 s shows as "01:05", with the fraction dropped. 3725 s is 1 h 2 min 5 s and shows as
    // "1:02:05".
    service.setElapsedSeconds(65.4);
    const auto view = makeView();
    scheduler.advance(3.1);
    EXPECT_EQ(view->pill()->elapsedText(), QStringLiteral("01:05"));
    service.setElapsedSeconds(3725);
    EXPECT_EQ(view->pill()->elapsedText(), QStringLiteral("1:02:05"));
    EXPECT_EQ(view->pill()->expandButton()->accessibleName(), QStringLiteral("Meeting recording, 1:02:05"));

    view->pill()->stopButton()->click();
    // Runs the scheduled work and then queued events, so the stop finishes before the count and
    // phase are checked.
    scheduler.runPending();
    QCoreApplication::processEvents();
    EXPECT_EQ(service.stopCount, 1);
    EXPECT_EQ(coordinator.phase(), MeetingPhase::idle);
}

TEST_F(MeetingPanelViewTest, ALanguageSwitchWhileThePillShowsTurnsItsTextsKorean)
{
    recordingIn(MeetingPhase::recording);
    service.setElapsedSeconds(12);
    const auto view = makeView();
    scheduler.advance(3.1);
    ASSERT_TRUE(view->isCollapsed());
    // The same button pointer is checked after the switch, so its texts change in place rather
    // than through a rebuilt pill.
    MeetingPillButton* stop = view->pill()->stopButton();
    EXPECT_EQ(stop->text(), QStringLiteral("Stop"));
    EXPECT_EQ(stop->accessibleName(), QStringLiteral("Stop meeting recording"));
    EXPECT_EQ(view->pill()->expandButton()->accessibleDescription(), QStringLiteral("Shows meeting details"));

    setUILanguage(QStringLiteral("ko"));
    QCoreApplication::processEvents();
    EXPECT_EQ(stop->text(), QStringLiteral("중지"));
    EXPECT_EQ(stop->accessibleName(), QStringLiteral("미팅 녹음 중지"));
    EXPECT_EQ(view->pill()->expandButton()->accessibleName(), QStringLiteral("미팅 녹음 중, 00:12"));
    EXPECT_EQ(view->pill()->expandButton()->accessibleDescription(), QStringLiteral("미팅 상세 카드를 열어요"));
}

TEST_F(MeetingPanelViewTest, WithoutACardKindTheCardHoldsItsHeaderAlone)
{
    // No card kind was ever presented, so the view shows a card with only its header.
    const auto view = makeView();
    EXPECT_FALSE(view->isCollapsed());
    EXPECT_EQ(view->card()->width(), MeetingCardFrame::cardWidth);
    EXPECT_FALSE(view->cardRows()->isVisibleTo(view->card())) << "no rows below the header";
    // The header plus the frame's padding above and below.
    EXPECT_EQ(view->card()->height(), view->card()->header()->height() + 2 * MeetingCardFrame::padding);
    EXPECT_FALSE(view->card()->header()->minimizeButton()->isVisibleTo(view->card()));
}

// ---- buttons and the settings card

QImage rendered(QWidget& widget, bool fitToContent = true)
{
    // Fitting to content lets a widget be rendered at its size hint; pass false to keep a size
    // that was set beforehand.
    if (fitToContent)
        widget.adjustSize();
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // The image starts transparent. Only DrawChildren is passed, without the window background
    // flag, so pixels the widget itself leaves unpainted keep alpha 0.
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

TEST(MeetingButtonStyles, OnlyTheDisabledPrimaryButtonDimsAndAlwaysTo045)
{
    ShellTestSupport::registerFontsOnce();
    struct Case {
        const char* style;
        bool enabled;
        bool pressed;
        qreal opacity;
    };
    const Case cases[] = {
        {"primary", true, false, 1.0},    {"primary", true, true, 0.75},    {"primary", false, false, 0.45},
        {"primary", false, true, 0.45},   {"secondary", true, false, 1.0},  {"secondary", true, true, 0.65},
        {"secondary", false, false, 1.0}, {"secondary", false, true, 0.65}, {"pill", true, false, 1.0},
        {"pill", true, true, 0.75},       {"pill", false, false, 1.0},      {"pill", false, true, 0.75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.style) + (c.enabled ? " enabled" : " disabled") + (c.pressed ? " pressed" : ""));
        // One owner holds whichever of the three button types is built. Each is configured through
        // its own pointer before being read.
        std::unique_ptr<BrandButton> button;
        qreal opacity = 0;
        if (std::string(c.style) == "primary") {
            auto* primary = new MeetingPrimaryButton(QStringLiteral("Start"));
            button.reset(primary);
            primary->setEnabled(c.enabled);
            primary->setDown(c.pressed);
            opacity = primary->drawingOpacity();
        } else if (std::string(c.style) == "secondary") {
            auto* secondary = new MeetingSecondaryButton(QStringLiteral("Later"));
            button.reset(secondary);
            secondary->setEnabled(c.enabled);
            secondary->setDown(c.pressed);
            opacity = secondary->drawingOpacity();
        } else {
            auto* pill = new MeetingPillButton(QStringLiteral("Stop"));
            button.reset(pill);
            pill->setEnabled(c.enabled);
            pill->setDown(c.pressed);
            opacity = pill->drawingOpacity();
        }
        EXPECT_DOUBLE_EQ(opacity, c.opacity);
        // Secondary buttons skip the pixel check; only primary and pill buttons have their fill
        // sampled.
        if (std::string(c.style) == "secondary")
            continue;
        // The fill's alpha where no text is drawn (light scheme: ink #1B2233).
        const QImage image = rendered(*button);
        const QColor fill = image.pixelColor(3, image.height() / 2);
        // The fill's alpha follows the drawing opacity. The 0.02 margin absorbs 8-bit alpha
        // rounding.
        EXPECT_NEAR(fill.alphaF(), c.opacity, 0.02);
    }
}

TEST(MeetingButtonStyles, ThePillIs26TallWhateverItsTitle)
{
    ShellTestSupport::registerFontsOnce();
    MeetingPillButton small(QStringLiteral("Stop"));
    MeetingPillButton large(QStringLiteral("Stop"));
    QFont big = large.font();
    big.setPixelSize(40);
    large.setFont(big);
    // The height stays 26 even with a 40 px font, while the width still grows with the text.
    EXPECT_EQ(small.sizeHint().height(), 26);
    EXPECT_EQ(large.sizeHint().height(), 26);
    EXPECT_GT(large.sizeHint().width(), small.sizeHint().width());
}

TEST(MeetingButtonStyles, TheSettingsCardFillsANarrowContainerWith18OfPadding)
{
    ShellTestSupport::registerFontsOnce();
    QWidget container;
    auto* layout = new QHBoxLayout(&container);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* card = new MeetingSettingsCard;
    auto* label = new QLabel(QStringLiteral("Record"));
    card->contentLayout()->addWidget(label);
    layout->addWidget(card);
    // At 140 px wide the label runs from 18 to 121, since a QRect's right() is left + width − 1.
    container.resize(140, 200);
    container.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(card->width(), 140);
    EXPECT_EQ(label->geometry().left(), 18);
    EXPECT_EQ(label->geometry().top(), 18);
    EXPECT_EQ(label->geometry().right(), 140 - 18 - 1);

    // Colours read when painting: the same card turns dark at once.
    const QImage light = rendered(*card, false);
    // A pixel 8 px above the card's bottom, in the middle.
    EXPECT_EQ(light.pixelColor(card->width() / 2, card->height() - 8).name(), QStringLiteral("#fcfbf8"));
    // Forcing the dark scheme and rendering again, without rebuilding the card, gives the dark
    // colour.
    ViewEnvironment::forceColorScheme(card, ColorScheme::dark);
    const QImage dark = rendered(*card, false);
    EXPECT_EQ(dark.pixelColor(card->width() / 2, card->height() - 8).name(), QStringLiteral("#1b2233"));
}

// ---- snapshots

QColor at(const QImage& image, const QWidget& view, const QPointF& point)
{
    // Doubles the logical point before reading, so the image is treated as rendered at scale 2.
    // The view argument is not used.
    Q_UNUSED(view)
    return image.pixelColor((point * 2).toPoint());
}

TEST_F(MeetingPanelViewTest, SnapshotsOfThePillAndTheEmptyCardInBothLanguagesAndSchemes)
{
    recordingIn(MeetingPhase::recording);
    service.setElapsedSeconds(754);
    const auto view = makeView();
    // With the shadow off, the view's padding stays fully transparent, which the alpha check at
    // (2, 2) relies on.
    view->setDrawsShadow(false);
    scheduler.advance(3.1);
    ASSERT_TRUE(view->isCollapsed());

    struct Case {
        const char* language;
        ColorScheme scheme;
        const char* face;
        const char* hairline;
    };
    const Case cases[] = {
        {"en", ColorScheme::light, "#fcfbf8", "#ddd9d0"},
        {"en", ColorScheme::dark, "#1b2233", "#424857"}, // #F5F3EE at 0.18 over #1B2233
        {"ko", ColorScheme::light, "#fcfbf8", "#ddd9d0"},
        {"ko", ColorScheme::dark, "#1b2233", "#424857"},
    };
    // Compares red, green and blue within a tolerance and ignores alpha.
    const auto close = [](const QColor& a, const char* b, int tolerance) {
        const QColor c(QString::fromLatin1(b));
        return std::abs(a.red() - c.red()) <= tolerance && std::abs(a.green() - c.green()) <= tolerance
            && std::abs(a.blue() - c.blue()) <= tolerance;
    };
    for (const Case& c : cases) {
        const QString name = QStringLiteral("%1-%2").arg(QLatin1String(c.language),
                                                        c.scheme == ColorScheme::dark ? QStringLiteral("dark")
                                                                                      : QStringLiteral("light"));
        SCOPED_TRACE(name.toStdString());
        // Processing events after the switch lets the view update its texts before it is
        // snapshotted.
        setUILanguage(QString::fromLatin1(c.language));
        QCoreApplication::processEvents();
        ViewEnvironment::forceColorScheme(view.get(), c.scheme);

        // The pill.
        view->collapse();
        ASSERT_TRUE(view->isCollapsed());
        QImage pill = ViewSnapshot::take(*view, QStringLiteral("meeting-pill-") + name);
        const QRect pillRect(view->pill()->mapTo(view.get(), QPoint()), view->pill()->size());
        EXPECT_TRUE(close(at(pill, *view, QPointF(pillRect.left() + 6, pillRect.top() + 4)), c.face, 2))
            << at(pill, *view, QPointF(pillRect.left() + 6, pillRect.top() + 4)).name().toStdString();
        // Samples the top edge, where the outline is drawn. The wider tolerance of 6 allows for
        // its blending.
        EXPECT_TRUE(close(at(pill, *view, QPointF(pillRect.center().x(), pillRect.top() + 0.25)), c.hairline, 6))
            << at(pill, *view, QPointF(pillRect.center().x(), pillRect.top() + 0.25)).name().toStdString();
        // The status dot is found as the expand button's 8 × 8 child. If there are several, the
        // last one wins.
        QWidget* dot = nullptr;
        for (QWidget* child : view->pill()->expandButton()->findChildren<QWidget*>())
            if (child->size() == QSize(8, 8))
                dot = child;
        ASSERT_NE(dot, nullptr);
        const QPoint dotCentre = dot->mapTo(view.get(), QPoint(4, 4));
        EXPECT_TRUE(close(at(pill, *view, dotCentre), "#3e7c4f", 2)) << at(pill, *view, dotCentre).name().toStdString();
        EXPECT_TRUE(at(pill, *view, QPointF(2, 2)).alpha() == 0) << "the padding is transparent";

        // The empty card.
        view->pill()->expandButton()->click();
        ASSERT_FALSE(view->isCollapsed());
        const QImage card = ViewSnapshot::take(*view, QStringLiteral("meeting-card-") + name);
        const QRect cardRect(view->card()->mapTo(view.get(), QPoint()), view->card()->size());
        EXPECT_EQ(cardRect.width(), 360);
        EXPECT_TRUE(close(at(card, *view, QPointF(cardRect.left() + 10, cardRect.bottom() - 6)), c.face, 2));
        EXPECT_TRUE(close(at(card, *view, QPointF(cardRect.center().x(), cardRect.top() + 0.25)), c.hairline, 6))
            << at(card, *view, QPointF(cardRect.center().x(), cardRect.top() + 0.25)).name().toStdString();
    }
}

TEST_F(MeetingPanelViewTest, KoreanTitlesAreDrawnWithRealGlyphs)
{
    ASSERT_FALSE(QFontDatabase::families(QFontDatabase::Korean).isEmpty()) << "a Korean font is installed";
    // Missing glyphs draw the same box for every syllable: two different titles must differ.
    MeetingPillButton stop(QStringLiteral("중지"));
    MeetingPillButton halt(QStringLiteral("정지"));
    stop.resize(stop.sizeHint());
    // Both buttons get the same size, so the comparison depends only on the drawn glyphs and not
    // on width.
    halt.resize(stop.sizeHint());
    const QImage a = rendered(stop, false);
    const QImage b = rendered(halt, false);
    EXPECT_NE(a, b);
    // More than 20 pixels differ from the brand ink colour, showing the title actually painted
    // something.
    EXPECT_GT(ShellTestSupport::pixelsDifferingFrom(a, BrandPalette::brandInk()), 20) << "the title was drawn";
}

} // namespace
