// The permission coach: its checks in virtual time, its placement, and its card in both
// forms, languages and schemes.
#include "../ShellTestSupport.h"

#include "Pelmor_Voice/AppIdentity.h"
#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/PermissionCoach.h"
#include "Pelmor_Voice/PermissionCoachCard.h"
#include "Pelmor_Voice/PermissionCoachModel.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Pelmor_Voice/WrappingText.h"
#include "Platform/fake/FakeFileManager.h"
#include "Platform/fake/FakeScheduler.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QImage>
#include <QLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

using Stage = PermissionCoachModel::Stage;

// The fake scheduler runs the coach's checks in virtual time, and the fake file manager records
// reveals. The probe reads granted.
class PermissionCoachTest : public ::testing::Test {
protected:
    ShellTestSupport::LanguageScope language;
    FakeScheduler scheduler;
    FakeFileManager fileManager;
    PermissionCoach coach { scheduler, fileManager };
    bool granted = false;

    void showFor(Permission permission)
    {
        // Only accessibility can become granted, and only once granted is true, so inputMonitoring
        // never does. Clearing the Fn probe lets this permission check decide.
        coach.setIsGranted([this](Permission asked) { return asked == Permission::accessibility && granted; });
        coach.setFnFixed({});
        coach.show(permission);
    }
};

TEST_F(PermissionCoachTest, TurnsDoneWithinACheckAndHidesAtTheFirstCheckAfterTwoAndAHalfSeconds)
{
    showFor(Permission::accessibility);
    ASSERT_TRUE(coach.panel());
    EXPECT_TRUE(coach.panel()->isVisible());
    // Checks run every 0.5 s. At 2.0 s the stage is still waiting; once granted, the check at 2.5
    // s turns it done.
    scheduler.advance(2.0);
    EXPECT_EQ(coach.model().stage(), Stage::waiting);
    granted = true;
    scheduler.advance(0.5); // t = 2.5: done from here
    EXPECT_EQ(coach.model().stage(), Stage::done);
    // The card hides only once more than 2.5 s have passed since done. At 5.0 s it is still shown;
    // the check at 5.5 s hides it and leaves no timer.
    scheduler.advance(2.5); // exactly 2.5 s later: not yet (the limit is strict)
    EXPECT_TRUE(coach.isShown());
    scheduler.advance(0.5);
    EXPECT_FALSE(coach.isShown());
    EXPECT_FALSE(coach.panel()->isVisible());
    EXPECT_EQ(coach.model().stage(), Stage::done) << "hiding keeps the model";
    EXPECT_EQ(scheduler.pendingTimers(), 0);
}

TEST_F(PermissionCoachTest, GivesUpAtTheFirstCheckAfterTenMinutesAndAShowStartsAgain)
{
    showFor(Permission::inputMonitoring);
    // inputMonitoring is never granted, so the coach gives up: still shown at 600 s, hidden at the
    // check at 600.5 s.
    scheduler.advance(600.0);
    EXPECT_TRUE(coach.isShown());
    scheduler.advance(0.5);
    EXPECT_FALSE(coach.isShown());

    showFor(Permission::inputMonitoring);
    scheduler.advance(300.0);
    // Showing again restarts the ten minutes, so 599.5 s after this show the card is still up,
    // with one check timer rather than two.
    showFor(Permission::inputMonitoring); // resets the limit
    EXPECT_EQ(coach.model().stage(), Stage::waiting);
    scheduler.advance(599.5);
    EXPECT_TRUE(coach.isShown());
    EXPECT_EQ(scheduler.pendingTimers(), 1) << "a second show keeps one check";
}

TEST_F(PermissionCoachTest, AShowResetsADoneCardToWaiting)
{
    granted = true;
    showFor(Permission::accessibility);
    scheduler.advance(0.5);
    ASSERT_EQ(coach.model().stage(), Stage::done);
    granted = false;
    int changes = 0;
    // Counts rebuilds from here on, so the done stage set earlier is not counted.
    QObject::connect(&coach.model(), &PermissionCoachModel::changed, [&changes] { ++changes; });
    showFor(Permission::accessibility);
    EXPECT_EQ(coach.model().stage(), Stage::waiting);
    EXPECT_EQ(changes, 1) << "a show rebuilds the card once";
}

TEST_F(PermissionCoachTest, WithoutPermissionOrProbeItHidesAtTheFirstCheck)
{
    // With no permission and no Fn probe, the first check at 0.5 s hides the card.
    coach.show(std::nullopt);
    EXPECT_TRUE(coach.isShown());
    scheduler.advance(0.5);
    EXPECT_FALSE(coach.isShown());
}

TEST_F(PermissionCoachTest, TheFnKeyProbeDecidesWhileSetAndHideClearsIt)
{
    bool fixed = false;
    // While an Fn probe is set, only it decides the stage, so this always-true grant has no
    // effect.
    coach.setIsGranted([](Permission) { return true; }); // ignored while the probe is set
    coach.setFnFixed([&fixed] { return fixed; });
    coach.show(std::nullopt);
    EXPECT_TRUE(coach.model().fnKey());
    scheduler.advance(1.0);
    EXPECT_EQ(coach.model().stage(), Stage::waiting);
    fixed = true;
    scheduler.advance(0.5);
    EXPECT_EQ(coach.model().stage(), Stage::done);
    coach.hide();
    EXPECT_FALSE(coach.hasFnFixed());
    // A second hide leaves no trace.
    coach.hide(); // harmless twice
}

TEST_F(PermissionCoachTest, TheCardsLinksHideAndRevealTheProgram)
{
    showFor(Permission::accessibility);
    auto* missing = coach.panel()->findChild<QAbstractButton*>(QStringLiteral("footer.missing"));
    ASSERT_TRUE(missing);
    missing->click();
    // The missing link reveals the running program's own file in the file manager.
    EXPECT_EQ(fileManager.revealed(), QStringList { QCoreApplication::applicationFilePath() });
    auto* hide = coach.panel()->findChild<QAbstractButton*>(QStringLiteral("hide"));
    ASSERT_TRUE(hide);
    hide->click();
    EXPECT_FALSE(coach.isShown());
}

TEST(PermissionCoachPlacement, TopRightCornerEighteenInsideTheVisibleFrame)
{
    const HUDPlacement::Screen second { QRect(1920, 0, 2560, 1440), QRect(1920, 32, 2560, 1380) };
    // x is the visible frame's right edge minus 328 minus 18: 1920 + 2560 − 328 − 18 = 4134. y is
    // the visible top plus 18: 32 + 18 = 50.
    EXPECT_EQ(PermissionCoach::panelOrigin(second), QPoint(1920 + 2560 - 328 - 18, 32 + 18));
}

// Renders the card of one form and stage.
struct CardUnderTest {
    // Declared before card, so the card gets a pointer to a model that is already built, and the
    // card is destroyed before the model.
    PermissionCoachModel model;
    PermissionCoachCard card;

    CardUnderTest(Stage stage, std::optional<Permission> permission)
        : card(&model, {}, {})
    {
        model.setPermissionAndStage(permission, stage);
        card.resize(PermissionCoach::panelWidth, PermissionCoach::panelHeight);
        card.layout()->activate();
        // The card is rendered once here so that its rows are laid out before the tests read them.
        render(ColorScheme::light); // lays the rows out as a shown card would be
    }

    QImage render(ColorScheme scheme)
    {
        ViewEnvironment::forceColorScheme(&card, scheme);
        // The image is drawn at twice the widget size with a device pixel ratio of 2. Its
        // transparent fill lets untouched margin pixels read alpha 0.
        QImage image(card.size() * 2, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2);
        image.fill(Qt::transparent);
        card.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }

    // Badges are counted by object name among all child widgets.
    int doneBadges() const { return card.findChildren<QWidget*>(QStringLiteral("badge.done")).size(); }
    int waitingBadges() const { return card.findChildren<QWidget*>(QStringLiteral("badge.waiting")).size(); }
};

TEST(PermissionCoachCard, FitsThePanelInKoreanInBothFormsStagesAndSchemes)
{
    ShellTestSupport::registerFontsOnce();
    ShellTestSupport::LanguageScope language({ QStringLiteral("ko-KR") });
    ASSERT_EQ(currentUILanguageCode(), QStringLiteral("ko"));
    ASSERT_FALSE(QFontDatabase::families(QFontDatabase::Korean).isEmpty()) << "no Korean font (fonts-nanum)";
    struct Case {
        bool fnKey;
        Stage stage;
        std::optional<Permission> permission;
        int done;
        int waiting;
        QString titleKey;
        QString firstStepKey;
    };
    // An absent permission gives the Fn form, whose three steps read 1 done and 2 waiting, or 3
    // done. The two permission forms have two steps.
    const QList<Case> cases {
        { false, Stage::waiting, Permission::accessibility, 0, 2, "ob.perm.ax.title", "ob.coach.find" },
        { false, Stage::done, Permission::accessibility, 2, 0, "ob.perm.ax.title", "ob.coach.find" },
        { false, Stage::waiting, Permission::inputMonitoring, 0, 2, "ob.perm.im.title", "ob.coach.im.step1" },
        { false, Stage::done, Permission::inputMonitoring, 2, 0, "ob.perm.im.title", "ob.coach.im.step1" },
        { true, Stage::waiting, std::nullopt, 1, 2, "keys.fn.fix", "keys.fn.step1" },
        { true, Stage::done, std::nullopt, 3, 0, "keys.fn.fix", "keys.fn.step1" },
    };
    for (const Case& c : cases) {
        CardUnderTest under(c.stage, c.permission);
        EXPECT_EQ(under.model.fnKey(), c.fnKey);
        // *c.permission is read only in the permission forms, where it is set.
        const QString form = c.fnKey ? QStringLiteral("fn-key") : permissionRawValue(*c.permission);
        SCOPED_TRACE(form.toStdString());
        EXPECT_LE(under.card.fittingHeight(), PermissionCoach::panelHeight);
        EXPECT_EQ(under.doneBadges(), c.done);
        EXPECT_EQ(under.waitingBadges(), c.waiting);
        auto* title = under.card.findChild<TextLine*>(QStringLiteral("title"));
        ASSERT_TRUE(title);
        EXPECT_EQ(title->text(), localized(c.titleKey));
        // displayedText equals text only when the title is not elided.
        EXPECT_EQ(title->displayedText(), title->text()) << "the title is not cut";
        auto* firstStep = under.card.findChild<QWidget*>(QStringLiteral("step1"));
        ASSERT_TRUE(firstStep);
        auto* firstText = firstStep->findChild<WrappingText*>();
        ASSERT_TRUE(firstText);
        // Only the find step takes the app's display name as an argument.
        const QString expectedStep = c.firstStepKey == QStringLiteral("ob.coach.find")
            ? localized(c.firstStepKey, appDisplayName())
            : localized(c.firstStepKey);
        EXPECT_EQ(firstText->text(), expectedStep);
        // The link only while waiting in the permission form; the done text only when done.
        const bool link = !c.fnKey && c.stage == Stage::waiting;
        EXPECT_EQ(under.card.findChild<QAbstractButton*>(QStringLiteral("footer.missing")) != nullptr, link);
        auto* footer = under.card.findChild<WrappingText*>(QStringLiteral("footer.done"));
        ASSERT_EQ(footer != nullptr, c.stage == Stage::done);
        if (footer) {
            EXPECT_EQ(footer->text(),
                      localized(c.fnKey ? QStringLiteral("keys.fn.fixed") : QStringLiteral("ob.coach.done")));
        }

        for (ColorScheme scheme : { ColorScheme::light, ColorScheme::dark }) {
            const QImage image = under.render(scheme);
            const QColor background = BrandPalette::pick(scheme, BrandPalette::brandInk(), BrandPalette::brandCard());
            // The card's middle is its background; the corner margin stays clear.
            EXPECT_EQ(image.pixelColor(4, image.height() / 2 + 40).alpha(), 0);
            // Over 400 pixels that differ from the scheme's background show that content is drawn.
            EXPECT_GT(ShellTestSupport::pixelsDifferingFrom(image, background), 400) << "the texts are drawn";
        }
    }
}

TEST(PermissionCoachCard, EveryTextHasBothLanguages)
{
    const QStringList keys { "ob.perm.ax.title", "ob.perm.im.title", "ob.coach.find", "ob.coach.switch",
                             "ob.coach.done",    "ob.coach.missing", "ob.coach.hide", "keys.fn.fix",
                             "keys.fn.step1",    "keys.fn.step2",    "keys.fn.step3", "keys.fn.fixed",
                             "ob.coach.im.step1", "ob.coach.im.step2" };
    for (const QString& language : { QStringLiteral("en-US"), QStringLiteral("ko-KR") }) {
        ShellTestSupport::LanguageScope scope({ language });
        for (const QString& key : keys)
            EXPECT_NE(localized(key), key) << language.toStdString() << " " << key.toStdString();
        // The find text must insert the name it is given.
        EXPECT_TRUE(localized(QStringLiteral("ob.coach.find"), QStringLiteral("Pelmor")).contains("Pelmor"));
    }
}

} // namespace
