// The try-it page: which body, banner and try area a user gets by account and dictation
// mode, the keys reminder, the banner's download states, the two-way text area and its
// result line, the way back to the keys page, and pictures in both languages.
#include "Pelmor_Voice/Onboarding/OnboardingStepRig.h"

#include "Pelmor_Voice/GhostButton.h"
#include "Pelmor_Voice/KeyChip.h"
#include "Pelmor_Voice/LinkButton.h"
#include "Pelmor_Voice/LocalModelProgressBar.h"
#include "Pelmor_Voice/TryStep.h"

#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Entry = TryStep::KeyEntry;

// Tests set up sign-in and the model report on the rig, then open the page with showStep.
class TryStepTest : public ::testing::Test {
protected:
    // Starts the model at tryIt and shows the rig's view in the given scheme. qobject_cast returns
    // null if the page is not a TryStep, which is why every test asserts on the result.
    TryStep* showStep(ColorScheme scheme = ColorScheme::light)
    {
        rig.model->start(OnboardingStep::tryIt);
        OnboardingView& view = rig.show(scheme);
        EXPECT_EQ(view.page(), OnboardingView::Page::tryIt);
        return qobject_cast<TryStep*>(view.pageWidget());
    }

    // An expected reminder entry: the mode, the key's display text, and "→ " followed by the
    // mode's localized name. dictate uses the bilingual mode.
    static Entry dictate(const QString& key)
    {
        return { DictationMode::bilingual, key, QStringLiteral("→ ") + localized(QStringLiteral("mode.dictate.name")) };
    }
    static Entry english(const QString& key)
    {
        return { DictationMode::english, key, QStringLiteral("→ ") + localized(QStringLiteral("mode.english.name")) };
    }

    OnboardingStepRig rig;
};

} // namespace

TEST_F(TryStepTest, ASignedOutUserWithTheModelReadyGetsTheLocalPageWithoutBanner)
{
    // In these tests the arguments to report read as ready, downloading and progress fraction:
    // (true, false, 1) is a finished model. Here there is no signIn call.
    rig.report(true, false, 1);
    TryStep* step = showStep();
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->bodyText(), localized(QStringLiteral("ob.try.body.local")));
    EXPECT_FALSE(step->showsBanner());
    // Without a banner the area uses areaHeight; with one it uses areaHeightWithBanner.
    EXPECT_EQ(step->tryArea()->height(), TryStep::areaHeight);
    // The Linux defaults: Control for dictation, Control + Shift for English (hidden here).
    EXPECT_EQ(step->keyEntries(), QList<Entry>({ dictate(QStringLiteral("Ctrl")) }));
    // One chip per reminder entry.
    const QList<KeyChip*> chips = step->findChildren<KeyChip*>();
    ASSERT_EQ(chips.size(), 1);
    EXPECT_EQ(chips[0]->verb(), localized(QStringLiteral("keys.hold")));
    EXPECT_EQ(chips[0]->key(), QStringLiteral("Ctrl"));
    EXPECT_FALSE(chips[0]->isLit());
}

TEST_F(TryStepTest, ALocalSignedInUserSeesTheBannerUntilTheModelIsReady)
{
    // signIn(true) leads to the local body here, and signIn(false) leads to the cloud body in the
    // next test.
    rig.signIn(true);
    rig.report(false, false, 0);
    TryStep* step = showStep();
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->bodyText(), localized(QStringLiteral("ob.try.body.local")));
    EXPECT_TRUE(step->showsBanner());
    EXPECT_TRUE(step->showsBannerButton());
    EXPECT_FALSE(step->showsBannerProgress());
    EXPECT_EQ(step->tryArea()->height(), TryStep::areaHeightWithBanner);
    EXPECT_EQ(step->keyEntries(), QList<Entry>({ dictate(QStringLiteral("Ctrl")) })) << "English needs the cloud";

    // The banner's button starts the download; the bar replaces the button.
    QTest::mouseClick(step->downloadButton(), Qt::LeftButton, {}, step->downloadButton()->rect().center());
    rig.settle();
    // preparations counts the download starts the banner's button asked for.
    EXPECT_EQ(rig.setup.preparations, 1);
    rig.report(false, true, 0.2);
    EXPECT_TRUE(step->showsBannerProgress());
    EXPECT_FALSE(step->showsBannerButton());

    // A ready model removes the banner, and the area returns to its full height.
    rig.report(true, false, 1);
    EXPECT_FALSE(step->showsBanner());
    EXPECT_EQ(step->tryArea()->height(), TryStep::areaHeight);
}

TEST_F(TryStepTest, ACloudUserGetsTheCloudBodyAndBothModes)
{
    rig.signIn(false);
    rig.report(false, false, 0);
    TryStep* step = showStep();
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->bodyText(), localized(QStringLiteral("ob.try.body")));
    EXPECT_FALSE(step->showsBanner()) << "the cloud needs no model";
    EXPECT_EQ(step->tryArea()->height(), TryStep::areaHeight);
    EXPECT_EQ(step->keyEntries(),
              QList<Entry>({ dictate(QStringLiteral("Ctrl")), english(QStringLiteral("Ctrl + Shift")) }));
}

TEST_F(TryStepTest, TheKeysReminderShowsEachModesFirstTriggerOnly)
{
    rig.signIn(false);
    // The list order is button6, then ctrl, then middle. Bilingual's first trigger is button6, so
    // ctrl gets no entry. Mouse button index 5 is shown as "Mouse button 6".
    const TriggerKind ctrl = TriggerKind::controlHold(DictationMode::bilingual, 180);
    const TriggerKind button6 = TriggerKind::mouseButton(5, DictationMode::bilingual);
    const TriggerKind middle = TriggerKind::mouseButton(2, DictationMode::english);
    TryStep* step = showStep();
    ASSERT_NE(step, nullptr);

    rig.model->setTriggers({ button6, ctrl, middle });
    rig.settle();
    EXPECT_EQ(step->keyEntries(), QList<Entry>({ dictate(QStringLiteral("Mouse button 6")),
                                                 english(localized(QStringLiteral("keyname.mouseMiddle"))) }));
    EXPECT_EQ(step->findChildren<KeyChip*>().size(), 2);

    rig.model->setTriggers({ middle });
    // This check runs without settle, so the entries update synchronously when triggers change.
    EXPECT_EQ(step->keyEntries(), QList<Entry>({ english(localized(QStringLiteral("keyname.mouseMiddle"))) }))
        << "a mode without a trigger has no entry";

    rig.model->setTriggers({});
    rig.settle();
    EXPECT_TRUE(step->keyEntries().isEmpty());
    // With no triggers, no chip is left.
    EXPECT_TRUE(step->findChildren<KeyChip*>().isEmpty()) << "only the label remains";
}

TEST_F(TryStepTest, TheBannerBarIsBusyAtZeroAndFullAboveOne)
{
    TryStep* step = showStep();
    ASSERT_NE(step, nullptr);
    // Zero progress while downloading shows the bar busy; 1.7 is clamped to a full bar of
    // LocalModelProgressBar::steps.
    rig.report(false, true, 0);
    ASSERT_TRUE(step->showsBannerProgress());
    EXPECT_TRUE(step->progressBar()->isBusy());
    rig.report(false, true, 1.7);
    EXPECT_FALSE(step->progressBar()->isBusy());
    EXPECT_EQ(step->progressBar()->value(), LocalModelProgressBar::steps);

    // A refused download: the error under the button, which is back for a retry.
    rig.report(false, false, 0);
    rig.failForLowDisk();
    EXPECT_TRUE(step->showsBannerError());
    EXPECT_TRUE(step->showsBannerButton());
}

TEST_F(TryStepTest, TheAreaAndTheModelShareTheTextAndASpaceCountsAsText)
{
    TryStep* step = showStep();
    ASSERT_NE(step, nullptr);
    EXPECT_TRUE(step->showsPlaceholder());
    EXPECT_FALSE(step->showsSuccess());
    EXPECT_TRUE(step->openKeysLink()->isVisibleTo(step));

    // Typed by hand: one space.
    step->editor()->setFocus();
    // A single typed space counts as text: the model gets " ", the success line appears, and the
    // keys link hides.
    QTest::keyClick(step->editor(), Qt::Key_Space);
    EXPECT_EQ(rig.model->tryText(), QStringLiteral(" "));
    EXPECT_TRUE(step->showsSuccess());
    EXPECT_FALSE(step->openKeysLink()->isVisibleTo(step));
    EXPECT_FALSE(step->showsPlaceholder());

    // Delivered transcripts join what is there.
    rig.model->setTryText(QString());
    EXPECT_TRUE(step->editor()->toPlainText().isEmpty());
    EXPECT_FALSE(step->showsSuccess());
    // The leading spaces of the first transcript are dropped and its trailing space separates it
    // from the second, giving "Hello there. " followed by the second transcript.
    rig.model->appendTryText(QStringLiteral("  Hello there. "));
    rig.model->appendTryText(QStringLiteral("안녕하세요"));
    EXPECT_EQ(step->editor()->toPlainText(), QStringLiteral("Hello there. 안녕하세요"));
    EXPECT_EQ(step->editor()->textCursor().position(), step->editor()->toPlainText().size()) << "the caret at the end";
    // The caret is at the end, so "!" is appended there and flows back into the model.
    QTest::keyClicks(step->editor(), QStringLiteral("!"));
    EXPECT_EQ(rig.model->tryText(), QStringLiteral("Hello there. 안녕하세요!"));
}

TEST_F(TryStepTest, TheKeysLinkLeadsBackToTheKeysPageAndTheTextStays)
{
    TryStep* step = showStep();
    ASSERT_NE(step, nullptr);
    QTest::mouseClick(step->openKeysLink(), Qt::LeftButton, {}, step->openKeysLink()->rect().center());
    rig.settle();
    EXPECT_EQ(rig.model->step(), OnboardingStep::keys);
    EXPECT_EQ(rig.view->page(), OnboardingView::Page::keys);

    // Text added while the keys page is shown stays in the model, and the new TryStep built on
    // return shows it.
    rig.model->appendTryText(QStringLiteral("kept"));
    rig.model->goToStep(OnboardingStep::tryIt);
    rig.settle();
    auto* again = qobject_cast<TryStep*>(rig.view->pageWidget());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->editor()->toPlainText(), QStringLiteral("kept"));
}

TEST_F(TryStepTest, ThePageDrawsInBothLanguagesAndAppearances)
{
    // There are eight pictures: two languages times two schemes times empty or filled.
    QMap<QString, QImage> pictures;
    for (const QString& code : { QStringLiteral("en"), QStringLiteral("ko") }) {
        setUILanguage(code);
        rig.settle();
        for (const bool dark : { false, true }) {
            for (const bool filled : { false, true }) {
                const QString name
                    = QStringLiteral("tryit-%1-%2-%3").arg(filled ? "filled" : "empty", code, dark ? "dark" : "light");
                SCOPED_TRACE(name.toStdString());
                rig.model->setTryText(filled ? QStringLiteral("Hello there. 안녕하세요") : QString());
                // Filled pictures also show a download at 0.4, so the banner shows its bar.
                // Without signIn, the body stays the local one.
                rig.report(false, filled, 0.4);
                TryStep* step = showStep(dark ? ColorScheme::dark : ColorScheme::light);
                ASSERT_NE(step, nullptr);
                EXPECT_EQ(step->bodyText(), localized(QStringLiteral("ob.try.body.local")));
                // The try area must not extend past the page's right edge.
                EXPECT_LE(step->tryArea()->geometry().right(), step->width());
                const QImage image = OnboardingStepRig::picture(*rig.view);
                pictures.insert(name, image);
                OnboardingStepRig::keep(image, name);
            }
        }
    }
    // Changing the language, the text, or the scheme must each change what is drawn.
    EXPECT_NE(pictures["tryit-empty-en-light"], pictures["tryit-empty-ko-light"]);
    EXPECT_NE(pictures["tryit-empty-en-light"], pictures["tryit-filled-en-light"]);
    EXPECT_NE(pictures["tryit-empty-en-light"], pictures["tryit-empty-en-dark"]);
}
