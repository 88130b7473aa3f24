// The interface-language switch: which segment is selected for each stored setting and
// system language, what a press stores, and the open onboarding window redrawn in the new
// language by a press on the sign-in page.
#include "Pelmor_Voice/Onboarding/OnboardingStepRig.h"

#include "Pelmor_Voice/LanguageSwitch.h"
#include "Pelmor_Voice/Rail.h"
#include "Pelmor_Voice/SignInStep.h"
#include "Pelmor_Voice/StepHeader.h"

#include <QAccessible>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Each test gets a fresh rig; its language part holds the defaults store and the system language
// list that the switch reads.
class LanguageSwitchTest : public ::testing::Test {
protected:
    // Clicks the segment's centre, then settles the rig so the effects of the press have landed
    // before anything is checked.
    void press(LanguageSwitch::Segment* segment)
    {
        QTest::mouseClick(segment, Qt::LeftButton, {}, segment->rect().center());
        rig.settle();
    }
    // An empty stored string is reported as nullopt, so "nothing stored" differs from any stored
    // code.
    std::optional<QString> stored()
    {
        const QString value = rig.language.defaults().stringValue(Localization::settingKey());
        return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    }

    OnboardingStepRig rig;
};

} // namespace

TEST_F(LanguageSwitchTest, TheSegmentFollowsTheLanguageAndAPressStoresOnlyAChange)
{
    struct Case {
        const char* name;
        QString setting;
        QString system;
        const char* pressed;
        bool koreanBefore;
        QString storedAfter;
    };
    // The "system" setting shows Korean when the system language is Korean and English otherwise,
    // as with French. A press that matches what is already shown stores nothing new and leaves
    // "system"; a press that changes the shown language stores that language's code.
    const QList<Case> cases = {
        { "system Korean, press 한국어", "system", "ko-KR", "ko", true, "system" },
        { "system Korean, press English", "system", "ko-KR", "en", true, "en" },
        { "system French shows English; press English", "system", "fr-FR", "en", false, "system" },
        { "system French, press 한국어", "system", "fr-FR", "ko", false, "ko" },
        { "English, press 한국어", "en", "ko-KR", "ko", false, "ko" },
        { "Korean, press English", "ko", "en-US", "en", true, "en" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.language.defaults().setString(Localization::settingKey(), c.setting);
        rig.language.setPreferredLanguages({ c.system });
        // Clears the cached language so that the setting and system list just written decide what
        // the new control shows.
        Localization::resetCaches();
        // Built fresh in each case so its first selection reflects that case's inputs.
        LanguageSwitch control;
        control.show();
        rig.settle();
        EXPECT_EQ(control.selectedSegment(), c.koreanBefore ? control.koreanSegment() : control.englishSegment());
        EXPECT_EQ(control.koreanSegment()->isChecked(), c.koreanBefore);
        EXPECT_EQ(control.englishSegment()->isChecked(), !c.koreanBefore);
        press(QString::fromLatin1(c.pressed) == "ko" ? control.koreanSegment() : control.englishSegment());
        EXPECT_EQ(stored(), c.storedAfter);
        // The pressed segment is the selected one afterwards, whatever was stored.
        EXPECT_EQ(control.selectedSegment()->code(), QString::fromLatin1(c.pressed));
        // Exactly one of the two segments is checked after the press.
        EXPECT_NE(control.koreanSegment()->isChecked(), control.englishSegment()->isChecked());
    }
}

TEST_F(LanguageSwitchTest, ThePressOnTheSignInPageRedrawsTheOpenWindowInTheNewLanguage)
{
    // Opens onboarding on the sign-in page, whose header holds the switch.
    rig.model->start(OnboardingStep::signIn);
    OnboardingView& view = rig.show();
    auto* control = view.findChild<LanguageSwitch*>();
    ASSERT_NE(control, nullptr) << "the switch sits in the sign-in page's header";
    ASSERT_NE(qobject_cast<SignInStep*>(view.pageWidget()), nullptr);
    EXPECT_EQ(control->selectedSegment(), control->englishSegment());
    // The English picture is kept under a name and reused at the end to prove the round trip.
    const QImage before = OnboardingStepRig::picture(view);
    OnboardingStepRig::keep(before, QStringLiteral("language-before-en"));
    const QString englishTitle = view.findChild<StepHeader*>()->title();

    // Pressing Korean stores "ko" but leaves the step where it was; only the language of the view
    // changes.
    press(control->koreanSegment());
    EXPECT_EQ(stored(), QStringLiteral("ko"));
    EXPECT_EQ(rig.model->step(), OnboardingStep::signIn);
    EXPECT_EQ(view.locale().language(), QLocale::Korean);
    // Every text of the page, the rail and the footer comes from the Korean table now.
    auto* header = view.findChild<StepHeader*>();
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->title(), localized(QStringLiteral("ob.welcome.title")));
    EXPECT_NE(header->title(), englishTitle);
    EXPECT_EQ(view.rail()->rows()[0].title, localized(QStringLiteral("ob.step.signin")));
    // The switch is looked up again in the redrawn view, and it must show Korean as selected.
    auto* redrawn = view.findChild<LanguageSwitch*>();
    ASSERT_NE(redrawn, nullptr);
    EXPECT_EQ(redrawn->selectedSegment(), redrawn->koreanSegment());
    const QImage after = OnboardingStepRig::picture(view);
    OnboardingStepRig::keep(after, QStringLiteral("language-after-ko"));
    EXPECT_NE(before, after);

    // And back, on the same window.
    press(redrawn->englishSegment());
    EXPECT_EQ(view.findChild<StepHeader*>()->title(), englishTitle);
    // Switching back has to reproduce the English picture pixel for pixel, so nothing drawn in
    // Korean may remain.
    EXPECT_EQ(OnboardingStepRig::picture(view), before);
}

TEST_F(LanguageSwitchTest, TheSelectedSegmentIsToldToAssistiveTechnology)
{
    LanguageSwitch control;
    control.show();
    rig.settle();
    QAccessibleInterface* english = QAccessible::queryAccessibleInterface(control.englishSegment());
    QAccessibleInterface* korean = QAccessible::queryAccessibleInterface(control.koreanSegment());
    ASSERT_NE(english, nullptr);
    ASSERT_NE(korean, nullptr);
    // Each segment's accessible name is its language's own name, and the checked state mirrors the
    // selection, which starts on English here.
    EXPECT_EQ(english->text(QAccessible::Name), QStringLiteral("English"));
    EXPECT_EQ(korean->text(QAccessible::Name), QStringLiteral("한국어"));
    EXPECT_TRUE(english->state().checked);
    EXPECT_FALSE(korean->state().checked);
}
