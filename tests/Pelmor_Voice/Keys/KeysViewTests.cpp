// The keys screen's views over the model and the real engine (fake tap, virtual time):
// the mode card's state table, the key box, the status line's cases, the Fn banner, the
// screen in both places, and pictures of each in both languages and appearances.
#include "Pelmor_Voice/Keys/KeysViewRig.h"

#include "Pelmor_Voice/ActionKeyCard.h"
#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/CaptureKeyGuard.h"
#include "Pelmor_Voice/CapturePrompt.h"
#include "Pelmor_Voice/Card.h"
#include "Pelmor_Voice/CardTitle.h"
#include "Pelmor_Voice/FnConflictBanner.h"
#include "Pelmor_Voice/GhostButton.h"
#include "Pelmor_Voice/KeyChip.h"
#include "Pelmor_Voice/KeyStatusLine.h"
#include "Pelmor_Voice/KeyTestRow.h"
#include "Pelmor_Voice/KeysStep.h"
#include "Pelmor_Voice/LinkButton.h"
#include "Pelmor_Voice/ModeBadge.h"
#include "Pelmor_Voice/PrimaryButton.h"
#include "Pelmor_Voice/ShortcutCaptureBox.h"
#include "Pelmor_Voice/StepHeader.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Pelmor_Voice/WrappingText.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QPainter>
#include <QShortcut>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using namespace KeysTest;
using Mode = DictationMode;

// The rig is built anew for each test, so every test starts with default triggers and no capture.
class KeysViewTest : public ::testing::Test, public KeysViewRig {
};

} // namespace

// ---- the mode card

TEST_F(KeysViewTest, TheModeCardFollowsTheCaptureStateTable)
{
    // For each arranged state: whether the card shows its capture prompt instead of the key box,
    // and whether the box takes clicks.
    struct Row {
        const char* name;
        std::function<void(KeysViewTest&)> arrange;
        bool prompt;
        bool boxEnabled;
    };
    const QList<Row> rows = {
        { "idle", [](KeysViewTest&) {}, false, true },
        { "replacing", [](KeysViewTest& t) { t.model->startCapture(Mode::bilingual, controlHold); }, true, false },
        { "empty-mode",
          [](KeysViewTest& t) {
              // With only the English trigger left, the dictation mode has no key, so adding one
              // shows the prompt, unlike the adding row below.
              t.model->setTriggers({ controlShiftHold });
              t.model->startCapture(Mode::bilingual, std::nullopt);
          },
          true, false },
        { "adding", [](KeysViewTest& t) { t.model->startCapture(Mode::bilingual, std::nullopt); }, false, false },
        { "other-mode", [](KeysViewTest& t) { t.model->startCapture(Mode::english, controlShiftHold); }, false, false },
        { "tidy", [](KeysViewTest& t) { t.model->startTidyCapture(t.model->tidyKeys().first()); }, false, false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each card starts from default triggers with no capture before the row arranges its
        // state. pictures() calls this again for each language and appearance, so every picture
        // shows the same state.
        const auto make = [&] {
            model->cancelCapture();
            model->setTriggers(TriggerKind::defaultTriggers());
            row.arrange(*this);
            return new ActionKeyCard(*model, Mode::bilingual, true, KeysStep::Context::onboarding);
        };
        std::unique_ptr<ActionKeyCard> card(static_cast<ActionKeyCard*>(make()));
        EXPECT_EQ(card->showsCapturePrompt(), row.prompt);
        EXPECT_EQ(card->capturePrompt()->isVisibleTo(card.get()), row.prompt);
        EXPECT_EQ(card->keyBox()->isVisibleTo(card.get()), !row.prompt);
        EXPECT_EQ(card->keyBox()->isEnabled(), row.boxEnabled);
        // The checked card is destroyed before the four pictured cards are made over the same
        // model.
        card.reset();
        pictures(QStringLiteral("modecard-") + row.name, make);
    }
    // Leaves no capture running for the rig's destructor.
    model->cancelCapture();
}

TEST_F(KeysViewTest, TheKeyBoxStartsACaptureOfTheFirstTriggerAndTheCardNamesItsMode)
{
    const TriggerKind button = TriggerKind::mouseButton(3, Mode::bilingual);
    // List order matters: the box names the first dictation-mode trigger, which is the mouse
    // button, not the Control hold that comes after it.
    model->setTriggers({ controlShiftHold, button, controlHold });
    ActionKeyCard card(*model, Mode::bilingual, false, KeysStep::Context::onboarding);
    card.resize(480, card.sizeHint().height());
    card.show();
    settle();
    EXPECT_EQ(card.title()->name(), localized("mode.dictate.name"));
    EXPECT_EQ(card.keyBox()->content().keyName, displayName(button, nullptr));
    EXPECT_FALSE(card.card()->isHighlighted()) << "the card without the test is never highlighted";

    // Clicking the box starts a capture in the card's mode that replaces the key it shows.
    QTest::mouseClick(card.keyBox(), Qt::LeftButton);
    EXPECT_TRUE(model->capturing());
    EXPECT_EQ(model->capturingMode(), Mode::bilingual);
    EXPECT_EQ(model->capturingReplacement(), button);
    EXPECT_TRUE(card.capturePrompt()->isVisible());

    // Cancelling ends the capture and brings back the enabled box.
    QTest::mouseClick(card.capturePrompt()->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(model->capturing());
    EXPECT_TRUE(card.keyBox()->isVisible());
    EXPECT_TRUE(card.keyBox()->isEnabled());

    // In settings no mode card is highlighted; in onboarding the test card is.
    EXPECT_FALSE(ActionKeyCard(*model, Mode::bilingual, true, KeysStep::Context::settings).card()->isHighlighted());
    // Only onboarding with the test shown highlights the card.
    EXPECT_TRUE(ActionKeyCard(*model, Mode::bilingual, true, KeysStep::Context::onboarding).card()->isHighlighted());
    ActionKeyCard english(*model, Mode::english, false, KeysStep::Context::settings);
    EXPECT_EQ(english.title()->name(), localized("mode.english.name"));
}

// ---- the key box

TEST_F(KeysViewTest, TheKeyBoxShowsItsKeyOrInvitesOneAndADisabledBoxIgnoresClicks)
{
    using Content = ShortcutCaptureBox::Content;
    // The fields in order: the verb, the key's name, the detail hint, lit and disabled.
    const Content none { localized("keys.hold"), std::nullopt, std::nullopt, false, false };
    const Content withHint { localized("keys.hold"), QStringLiteral("Ctrl + Alt + J"), QStringLiteral("Left of the space bar"),
                             false, false };
    Content lit = withHint;
    lit.lit = true;
    Content disabled = withHint;
    disabled.disabled = true;

    ShortcutCaptureBox idle(none);
    // With no key, the box invites one and hides its chip.
    EXPECT_EQ(idle.actionText(), localized("keys.add"));
    EXPECT_EQ(idle.detailText(), localized("keys.capture.boxIdle"));
    EXPECT_FALSE(idle.chip()->isVisibleTo(&idle));
    ShortcutCaptureBox keyed(withHint);
    EXPECT_EQ(keyed.actionText(), localized("keys.change"));
    EXPECT_EQ(keyed.chip()->key(), QStringLiteral("Ctrl + Alt + J"));
    EXPECT_EQ(keyed.chip()->verb(), localized("keys.hold"));
    EXPECT_EQ(keyed.detailText(), QStringLiteral("Left of the space bar"));

    int clicks = 0;
    // A disabled box emits no clicked; once its content is enabled again, one click counts once.
    ShortcutCaptureBox off(disabled);
    QObject::connect(&off, &ShortcutCaptureBox::clicked, [&clicks] { ++clicks; });
    off.resize(400, off.sizeHint().height());
    off.show();
    QTest::mouseClick(&off, Qt::LeftButton);
    EXPECT_EQ(clicks, 0);
    off.setContent(withHint);
    QTest::mouseClick(&off, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    off.hide();

    // Pictures are keyed "keys-box-<name>-<language>-<appearance>".
    QMap<QString, QImage> shots;
    for (const auto& [name, content] : { std::pair { "nokey", none }, std::pair { "hint", withHint },
                                        std::pair { "lit", lit }, std::pair { "disabled", disabled } }) {
        // The init-capture copies content, since a structured binding can't be captured directly
        // here.
        shots.insert(pictures(QStringLiteral("box-") + name, [content = content] { return new ShortcutCaptureBox(content); }));
    }
    // Lighting changes only the border: a green line along the box's edge.
    const QImage litImage = shots.value("keys-box-lit-en-light");
    const QImage plainImage = shots.value("keys-box-hint-en-light");
    EXPECT_NE(litImage, plainImage);
    // The host's margin is 16 and the picture is drawn at scale 2, so x = 2 * 16 + 1 = 33 lies on
    // the box's left edge; at mid height that pixel must be green, over 100, with red under 100.
    EXPECT_EQ(QColor(litImage.pixel(2 * 16 + 1, litImage.height() / 2)).green() > 100
                  && QColor(litImage.pixel(2 * 16 + 1, litImage.height() / 2)).red() < 100,
              true);
}

// ---- the status line

TEST_F(KeysViewTest, TheStatusLineShowsTheFirstCaseThatApplies)
{
    // A line over a model with no capture shows nothing.
    KeyStatusLine line(*model);
    EXPECT_EQ(line.shown(), KeyStatusLine::Shown::nothing);

    // A move offer hides a message; cancelling it reveals the message.
    model->startCapture(Mode::english, controlShiftHold);
    // Control belongs to the dictation mode, so using it for the English mode raises a move offer
    // instead of taking it.
    holdControl();
    ASSERT_TRUE(model->pendingMove());
    // The new capture drops the offer, and the refused typing key then leaves only a message.
    model->startCapture(Mode::english, controlShiftHold);
    key(kKeyA); // refused as a typing key: the message
    // The offer is set by hand so that it and the message are present together.
    model->setPendingMove(PendingKeyMove { controlHold.withMode(Mode::english), Mode::english, controlShiftHold,
                                           Mode::bilingual });
    EXPECT_EQ(line.shown(), KeyStatusLine::Shown::moveOffer);
    EXPECT_EQ(line.text(), localized("keys.conflict.move", QStringLiteral("Ctrl"), localized("mode.dictate.name")));
    EXPECT_EQ(line.symbol(), QStringLiteral("arrow.left.arrow.right.circle"));
    // Cancelling drops only the offer; the triggers keep their defaults.
    QTest::mouseClick(line.cancelButton(), Qt::LeftButton);
    EXPECT_EQ(line.shown(), KeyStatusLine::Shown::message);
    EXPECT_EQ(line.text(), localized("keys.typingKey"));
    EXPECT_EQ(model->triggers(), TriggerKind::defaultTriggers());

    // A key held by the English mode is named so.
    model->startCapture(Mode::bilingual, controlHold);
    // Control and Shift are the English mode's hold, so the offer names that mode.
    holdControl(true);
    ASSERT_TRUE(model->pendingMove());
    EXPECT_EQ(line.text(), localized("keys.conflict.move", QStringLiteral("Ctrl + Shift"), localized("mode.english.name")));
    // The move button applies the offer as a confirmed move.
    line.confirmMove();
    // After the move a single trigger remains: the dictation mode now holds the Control and Shift
    // gesture, and the English mode's copy is gone.
    ASSERT_EQ(model->triggers().size(), 1);
    EXPECT_EQ(model->triggers().first().mode(), Mode::bilingual);
    EXPECT_EQ(model->triggers().first().gestureID(), controlShiftHold.gestureID());
    EXPECT_EQ(line.shown(), KeyStatusLine::Shown::confirmation);
    EXPECT_EQ(line.text(), localized("keys.capture.confirmedHold", QStringLiteral("Ctrl + Shift")));
    EXPECT_EQ(line.symbol(), QStringLiteral("checkmark.circle.fill"));
    // Pressing it when the offer is gone does nothing.
    const QList<TriggerKind> after = model->triggers();
    // The offer was used up by the first press.
    line.confirmMove();
    EXPECT_EQ(model->triggers(), after);

    // A new capture clears everything; the line disappears.
    model->startCapture(Mode::bilingual, std::nullopt);
    EXPECT_EQ(line.shown(), KeyStatusLine::Shown::nothing);
    model->cancelCapture();
}

TEST_F(KeysViewTest, EachStatusLineCaseDraws)
{
    // Each case arranges the model and names the state the line must show.
    struct Case {
        const char* name;
        std::function<void(KeysViewTest&)> arrange;
        KeyStatusLine::Shown shown;
    };
    const QList<Case> cases = {
        { "move",
          [](KeysViewTest& t) {
              t.model->setPendingMove(PendingKeyMove { controlHold.withMode(Mode::english), Mode::english, controlShiftHold,
                                                       Mode::bilingual });
          },
          KeyStatusLine::Shown::moveOffer },
        { "message",
          [](KeysViewTest& t) {
              t.model->startCapture(Mode::bilingual, controlHold);
              // The capture runs out of time with no key, which leaves a message.
              t.auth.scheduler.advance(OnboardingModel::captureTimeoutSeconds);
          },
          KeyStatusLine::Shown::message },
        { "confirmation",
          [](KeysViewTest& t) {
              t.model->startCapture(Mode::bilingual, controlHold);
              // Holding the key being replaced takes it again and ends in a confirmation.
              t.holdControl();
          },
          KeyStatusLine::Shown::confirmation },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto make = [&] {
            // A capture started and cancelled at once clears any offer, message or confirmation
            // left by an earlier case.
            model->startCapture(Mode::bilingual, std::nullopt);
            model->cancelCapture();
            c.arrange(*this);
            return new KeyStatusLine(*model);
        };
        std::unique_ptr<KeyStatusLine> line(static_cast<KeyStatusLine*>(make()));
        EXPECT_EQ(line->shown(), c.shown);
        line.reset();
        pictures(QStringLiteral("status-") + c.name, make);
    }
}

// ---- the key test row

TEST_F(KeysViewTest, EveryKeyTestRowStateInBothPlacesDraws)
{
    using Line = KeyTestRow::Line;
    // A plain key trigger for the dictation mode, code 98, used as the "other" key a test can
    // hear.
    const TriggerKind f7 = TriggerKind::key(98, 0, Mode::bilingual);
    struct State {
        const char* name;
        // The test state's fields in order: listening, ok, the other key heard, and the missed-Fn
        // flag.
        KeyTestState test;
        Line onboardingLine;
        bool fnNotice;
    };
    // The table shows the order the row follows: ok outranks a missed Fn, and the other-key line
    // outranks listening. The Fn notice shows whenever Fn was missed without ok.
    const QList<State> states = {
        { "idle", {}, Line::nothing, false },
        { "listening", { true, false, std::nullopt, false }, Line::listening, false },
        { "ok", { false, true, std::nullopt, false }, Line::ok, false },
        { "ok-missedfn", { false, true, std::nullopt, true }, Line::ok, false },
        { "other", { false, false, f7, false }, Line::other, false },
        { "other-listening", { true, false, f7, false }, Line::other, false },
        { "missedfn", { false, false, std::nullopt, true }, Line::nothing, true },
        { "missedfn-listening", { true, false, std::nullopt, true }, Line::listening, true },
        { "missedfn-other", { true, false, f7, true }, Line::other, true },
    };
    for (const auto context : { KeysStep::Context::onboarding, KeysStep::Context::settings }) {
        const bool settings = context == KeysStep::Context::settings;
        for (const State& state : states) {
            SCOPED_TRACE(std::string(state.name) + (settings ? " settings" : " onboarding"));
            model->setKeyTest(state.test);
            KeyTestRow row(*model, context);
            // Where onboarding shows no line, settings offers the start link instead.
            const Line line = settings && state.onboardingLine == Line::nothing ? Line::start : state.onboardingLine;
            EXPECT_EQ(row.line(), line);
            EXPECT_EQ(row.showsFnNotice(), state.fnNotice);
            // In settings the row always has content; in onboarding every state but idle does.
            EXPECT_EQ(row.hasContent(), settings || QString::fromLatin1(state.name) != QStringLiteral("idle"));
            if (line == Line::other) {
                const QString name = displayName(f7, nullptr);
                EXPECT_EQ(row.lineText(), localized("keys.test.other", name));
                EXPECT_EQ(row.useOtherButton()->text(), localized("keys.test.useOther", name));
            }
            // The card shows the row only with content, and never beside the capture prompt.
            ActionKeyCard card(*model, Mode::bilingual, true, context);
            EXPECT_EQ(card.keyTestRow()->isVisibleTo(&card), row.hasContent());
            // The key box is lit exactly when the test has succeeded.
            EXPECT_EQ(card.keyBox()->content().lit, state.test.ok);
            // Rows without content are not pictured: only the onboarding idle row.
            if (!row.hasContent())
                continue;
            pictures(QStringLiteral("testrow-%1-%2").arg(settings ? "settings" : "onboarding", state.name), [&] {
                model->setKeyTest(state.test);
                return new ActionKeyCard(*model, Mode::bilingual, true, context);
            });
        }
    }
    model->setKeyTest({});
    ActionKeyCard english(*model, Mode::english, false, KeysStep::Context::settings);
    // The English card shows no test, so it has no row at all.
    EXPECT_FALSE(english.keyTestRow());
    model->setKeyTest({ true, false, std::nullopt, false });
    ActionKeyCard card(*model, Mode::bilingual, true, KeysStep::Context::settings);
    // A capture hides the row even while the test is listening, and cancelling it shows the row
    // again.
    model->startCapture(Mode::bilingual, controlHold);
    EXPECT_FALSE(card.keyTestRow()->isVisibleTo(&card)) << "the capture prompt takes the row's place";
    model->cancelCapture();
    EXPECT_TRUE(card.keyTestRow()->isVisibleTo(&card));
}

TEST_F(KeysViewTest, TheKeyTestRowsButtonsActOnTheModel)
{
    KeyTestRow row(*model, KeysStep::Context::settings);
    ASSERT_EQ(row.line(), KeyTestRow::Line::start);
    QTest::mouseClick(row.startLink(), Qt::LeftButton);
    EXPECT_TRUE(model->keyTest().listening);
    EXPECT_EQ(row.line(), KeyTestRow::Line::listening);
    EXPECT_EQ(row.lineText(), localized("keys.test.prompt"));
    // Started by hand: one period only.
    auth.scheduler.advance(OnboardingModel::keyTestPeriodSeconds);
    EXPECT_FALSE(model->keyTest().listening);
    EXPECT_EQ(row.line(), KeyTestRow::Line::start);

    QTest::mouseClick(row.startLink(), Qt::LeftButton);
    // Key 98 isn't the dictation mode's key, so the row offers it, and the button makes it that
    // mode's first trigger.
    key(98);
    ASSERT_EQ(row.line(), KeyTestRow::Line::other);
    QTest::mouseClick(row.useOtherButton(), Qt::LeftButton);
    EXPECT_EQ(model->triggersFor(Mode::bilingual).first(), TriggerKind::key(98, 0, Mode::bilingual));

    // With an Fn hold and a missed Fn, the notice's button swaps Fn for a right Option hold with
    // the same mode and value.
    model->setTriggers({ TriggerKind::modifierHold({ ModifierKey::fn }, Mode::bilingual, 180) });
    model->setKeyTest({ false, false, std::nullopt, true });
    ASSERT_TRUE(row.showsFnNotice());
    QTest::mouseClick(row.noFnButton(), Qt::LeftButton);
    EXPECT_EQ(model->triggers(),
              QList<TriggerKind> { TriggerKind::modifierHold({ ModifierKey::rightOption }, Mode::bilingual, 180) });
    EXPECT_FALSE(row.showsFnNotice());
}

// ---- the Fn banner

TEST_F(KeysViewTest, TheFnBannerWrapsAKoreanTextAndKeepsItsButtonCentred)
{
    // Without a Korean font the wrapping and drawing checks below would mean nothing.
    ASSERT_TRUE(QFontDatabase::families().contains(BrandFont::koreanFallbackFamily())) << "a Korean font is installed";
    setUILanguage(QStringLiteral("ko"));
    int fixes = 0;
    const QString text = localized("keys.fn.conflict.emoji");
    FnConflictBanner banner(text, [&fixes] { ++fixes; });
    FnConflictBanner oneLine(QStringLiteral("가"), [] {});
    const int width = 420;
    const int tall = banner.heightForWidth(width);
    const int lineHeight = QFontMetrics(BrandFont::font(BrandFontFace::figtreeMedium, 12.5)).height();
    EXPECT_GT(tall, oneLine.heightForWidth(width));
    // Three lines of the 12.5 point face plus padding above and below is the least height the long
    // text may take.
    EXPECT_GE(tall, 3 * lineHeight + 2 * FnConflictBanner::padding) << "the text wraps onto three lines";
    banner.resize(width, tall);
    banner.show();
    settle();
    const QRect button = banner.fixButton()->geometry();
    // The button's centre may sit at most 2 pixels from the banner's vertical middle.
    EXPECT_LE(std::abs(button.center().y() - banner.height() / 2), 2);
    QTest::mouseClick(banner.fixButton(), Qt::LeftButton);
    EXPECT_EQ(fixes, 1);
    EXPECT_EQ(banner.fixButton()->text(), localized("keys.fn.fix"));
    banner.hide();

    // Different syllables draw differently: the glyphs are really there.
    const auto draw = [this](const QString& words, const QString& name, bool dark) {
        // The banner lives only for the call; picture() takes it out of its host before returning.
        FnConflictBanner drawn(words, [] {});
        return picture(&drawn, name, dark, 460);
    };
    // Both probes share one name, so a saved file keeps only the second; the comparison uses the
    // images in memory.
    EXPECT_NE(draw(QStringLiteral("가나다라 마바사"), QStringLiteral("fnbanner-probe"), false),
              draw(QStringLiteral("하파타카 차자아"), QStringLiteral("fnbanner-probe"), false));
    for (const bool dark : { false, true })
        draw(text, QStringLiteral("keys-fnbanner-ko-%1").arg(dark ? "dark" : "light"), dark);
    // Later tests expect English again.
    setUILanguage(QStringLiteral("en"));
}

// ---- small views

TEST_F(KeysViewTest, TheTitleAndBadgeShowWhatTheyAreGiven)
{
    CardTitle withExample(QStringLiteral("Name"), QStringLiteral("Detail"), QStringLiteral("Example"));
    EXPECT_EQ(withExample.example(), QStringLiteral("Example"));
    EXPECT_FALSE(withExample.badge());
    CardTitle plain(QStringLiteral("Name"), QStringLiteral("Detail"), std::nullopt, ModeBadge::Kind::advancedOptional);
    EXPECT_TRUE(plain.example().isEmpty());
    ASSERT_TRUE(plain.badge());
    EXPECT_EQ(plain.badge()->text(), localized("badge.advancedOptional"));
    KeyChip chip(QStringLiteral("Hold"), QStringLiteral("Ctrl"), true);
    EXPECT_EQ(chip.accessibleName(), QStringLiteral("Hold Ctrl"));
    EXPECT_TRUE(chip.isLit());
}

// ---- the screen

TEST_F(KeysViewTest, TheScreenInBothPlacesAndLeavingItEndsTheCapture)
{
    for (const auto context : { KeysStep::Context::onboarding, KeysStep::Context::settings }) {
        const bool onboarding = context == KeysStep::Context::onboarding;
        KeysStep step(*model, context);
        EXPECT_EQ(step.header()->title(), localized(onboarding ? "keys.title.onboarding" : "keys.title.settings"));
        // card(false) is the dictation mode's card, which carries the test, and card(true) is the
        // English mode's card, which has none.
        EXPECT_EQ(step.card(false)->mode(), Mode::bilingual);
        EXPECT_TRUE(step.card(false)->showsTest());
        EXPECT_EQ(step.card(true)->mode(), Mode::english);
        EXPECT_FALSE(step.card(true)->showsTest());
        pictures(QStringLiteral("step-") + (onboarding ? "onboarding" : "settings"),
                 [this, context] { return new KeysStep(*model, context); }, 600);
    }

    auto step = std::make_unique<KeysStep>(*model, KeysStep::Context::onboarding);
    step->resize(560, 500);
    step->show();
    settle();
    EXPECT_TRUE(step->hasAppeared());
    model->startCapture(Mode::english, controlShiftHold);
    // A capture and a pending reset confirmation are both open when the screen is hidden.
    model->setConfirmingReset(true);
    step->hide();
    EXPECT_FALSE(model->capturing());
    EXPECT_FALSE(model->capturingMode());
    EXPECT_FALSE(model->confirmingReset());
    // The engine listens no more: a key now is nobody's capture.
    controlOptionKey(kKeyJ);
    auth.scheduler.advance(OnboardingModel::captureTimeoutSeconds);
    EXPECT_EQ(model->triggers(), TriggerKind::defaultTriggers());
    EXPECT_FALSE(model->keyMessage());
    step->show();
    settle();
    // Showing the screen again does not resume the capture.
    EXPECT_FALSE(step->card(true)->showsCapturePrompt());
}

TEST_F(KeysViewTest, WhileCapturingKeysReachNoWindowOfOurs)
{
    KeysStep step(*model, KeysStep::Context::onboarding);
    int returns = 0;
    QWidget target;
    auto* shortcut = new QShortcut(QKeySequence(Qt::Key_Return), &target);
    // An application-wide shortcut would fire from any of our windows, so it shows whether a key
    // got through.
    shortcut->setContext(Qt::ApplicationShortcut);
    QObject::connect(shortcut, &QShortcut::activated, [&returns] { ++returns; });
    target.show();
    target.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&target));
    settle();

    QTest::keyClick(&target, Qt::Key_Return);
    EXPECT_EQ(returns, 1);
    model->startCapture(Mode::bilingual, controlHold);
    // During the capture the Return key is held back from the window.
    QTest::keyClick(&target, Qt::Key_Return);
    EXPECT_EQ(returns, 1);
    // The key may reach the window just after the capture ended.
    key(kKeyA);
    EXPECT_FALSE(model->capturing());
    QTest::keyClick(&target, Qt::Key_Return);
    EXPECT_EQ(returns, 1);
    auth.scheduler.advance(CaptureKeyGuard::graceSeconds);
    QTest::keyClick(&target, Qt::Key_Return);
    EXPECT_EQ(returns, 2);
}
