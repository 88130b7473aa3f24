// The on-device model page: the line under the progress bar for every kind of fraction,
// the card's looks as the model's four fields move, its one action, and pictures of each
// look in both languages and appearances.
#include "Pelmor_Voice/Onboarding/OnboardingStepRig.h"

#include "Pelmor_Voice/Card.h"
#include "Pelmor_Voice/LocalModelProgressBar.h"
#include "Pelmor_Voice/LocalModelStep.h"
#include "Pelmor_Voice/PrimaryButton.h"

#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

class LocalModelStepTest : public ::testing::Test {
protected:
    // Starts the model on the on-device model page and shows the view in the given appearance; the
    // qobject_cast gives null if the shown page is of another type.
    LocalModelStep* showStep(ColorScheme scheme = ColorScheme::light)
    {
        rig.model->start(OnboardingStep::localModel);
        OnboardingView& view = rig.show(scheme);
        EXPECT_EQ(view.page(), OnboardingView::Page::localModel);
        return qobject_cast<LocalModelStep*>(view.pageWidget());
    }

    OnboardingStepRig rig;
};

// The table text for a download percentage, filled with the bare number.
QString downloading(const char* percent)
{
    return localized(QStringLiteral("ob.localModel.downloading"), QString::fromLatin1(percent));
}

} // namespace

TEST_F(LocalModelStepTest, TheProgressLineAndBarFollowTheFraction)
{
    // An indeterminate bar, a bar with a value, and a bar at its last step.
    enum class Bar { busy, value, full };
    struct Case {
        double progress;
        Bar bar;
        QString text;
    };
    const QString preparing = localized(QStringLiteral("ob.localModel.preparing"));
    // Traced: 0 shows a busy bar at 0 percent; 0.005 rounds up to 1; 0.9349 gives 93 and 0.935
    // gives 94. From 0.94 the text turns to preparing while the bar still shows a value, and from
    // 1 up the bar is full. Negative values, NaN and minus infinity act as 0 with a busy bar, and
    // plus infinity acts as full.
    const QList<Case> cases = {
        { 0, Bar::busy, downloading("0") },
        { 0.005, Bar::value, downloading("1") },
        { 0.125, Bar::value, downloading("13") },
        { 0.5, Bar::value, downloading("50") },
        { 0.9349, Bar::value, downloading("93") },
        { 0.935, Bar::value, downloading("94") },
        { 0.94, Bar::value, preparing },
        { 1, Bar::full, preparing },
        { 1.7, Bar::full, preparing },
        { -0.2, Bar::busy, downloading("0") },
        { std::numeric_limits<double>::quiet_NaN(), Bar::busy, downloading("0") },
        { std::numeric_limits<double>::infinity(), Bar::full, preparing },
        { -std::numeric_limits<double>::infinity(), Bar::busy, downloading("0") },
    };
    LocalModelStep* step = showStep();
    ASSERT_NE(step, nullptr);
    // The percent sign belongs to the table text, so callers pass only the number.
    EXPECT_EQ(downloading("50"), "Downloading… 50%") << "the argument without a percent sign, the table adds it";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.progress);
        EXPECT_EQ(LocalModelStep::progressText(c.progress), c.text);
        // Reports a download under way at this fraction while the model is not installed, then
        // reads the page back.
        rig.report(false, true, c.progress);
        ASSERT_TRUE(step->showsProgress());
        EXPECT_EQ(step->progressLine(), c.text);
        LocalModelProgressBar* bar = step->progressBar();
        EXPECT_EQ(bar->isBusy(), c.bar == Bar::busy);
        if (c.bar == Bar::full) {
            EXPECT_EQ(bar->value(), LocalModelProgressBar::steps);
        }
        if (c.bar == Bar::value) {
            // The bar's value is the fraction times the bar's step count, rounded to the nearest
            // step.
            EXPECT_EQ(bar->value(), int(std::lround(c.progress * LocalModelProgressBar::steps)));
        }
    }
}

TEST_F(LocalModelStepTest, TheCardShowsEachLookOfTheModel)
{
    // The expected symbol, title, highlight, progress, button text and error for one state of the
    // model.
    struct Look {
        const char* name;
        std::function<void(OnboardingStepRig&)> arrange;
        QString symbol;
        QString title;
        bool highlighted;
        bool progress;
        std::optional<QString> button;
        bool error;
    };
    const QString missing = QStringLiteral("arrow.down.circle");
    const QString ready = QStringLiteral("checkmark.circle.fill");
    const QString cardTitle = localized(QStringLiteral("ob.localModel.cardTitle"));
    const QString readyTitle = localized(QStringLiteral("ob.localModel.readyTitle"));
    const QString download = localized(QStringLiteral("ob.localModel.download"));
    const QString retry = localized(QStringLiteral("ob.localModel.retry"));
    // Symbol and title stay on the missing look until the model is installed; an installed model
    // is highlighted and has no button even while a download runs, and a low-disk error stays
    // shown while a new download runs.
    const QList<Look> looks = {
        { "not installed", [](OnboardingStepRig& r) { r.report(false, false, 0); }, missing, cardTitle, false, false,
          download, false },
        { "downloading", [](OnboardingStepRig& r) { r.report(false, true, 0.3); }, missing, cardTitle, false, true,
          std::nullopt, false },
        { "failed", [](OnboardingStepRig& r) { r.failForLowDisk(); }, missing, cardTitle, false, false, retry, true },
        { "downloading with the last error", [](OnboardingStepRig& r) { r.failForLowDisk(); r.report(false, true, 0.3); },
          missing, cardTitle, false, true, std::nullopt, true },
        { "installed", [](OnboardingStepRig& r) { r.report(true, false, 1); }, ready, readyTitle, true, false,
          std::nullopt, false },
        { "installed and downloading", [](OnboardingStepRig& r) { r.report(true, true, 0.6); }, ready, readyTitle, true,
          true, std::nullopt, false },
    };
    LocalModelStep* step = showStep();
    ASSERT_NE(step, nullptr);
    for (const Look& look : looks) {
        SCOPED_TRACE(look.name);
        // Goes back to the idle, not-installed report before each arrangement, so each look is
        // built from the same start.
        rig.report(false, false, 0);
        look.arrange(rig);
        EXPECT_EQ(step->symbolName(), look.symbol);
        EXPECT_EQ(step->titleText(), look.title);
        EXPECT_EQ(step->card()->isHighlighted(), look.highlighted);
        EXPECT_EQ(step->showsProgress(), look.progress);
        EXPECT_EQ(step->showsButton(), look.button.has_value());
        if (look.button) {
            EXPECT_EQ(step->button()->text(), *look.button);
        }
        EXPECT_EQ(step->showsError(), look.error);
        if (look.error) {
            EXPECT_EQ(step->errorText(), localized(QStringLiteral("ob.localModel.lowDisk"), QStringLiteral("1.0")));
        }
    }
}

TEST_F(LocalModelStepTest, TheButtonStartsTheDownloadAndRetriesAfterARefusal)
{
    LocalModelStep* step = showStep();
    ASSERT_NE(step, nullptr);
    // With 900,000,000 free bytes the press is refused before any preparation, and the message
    // shows 0.9, one decimal of billions of bytes.
    rig.freeBytes = 900'000'000;
    QTest::mouseClick(step->button(), Qt::LeftButton, {}, step->button()->rect().center());
    rig.settle();
    EXPECT_EQ(rig.setup.preparations, 0) << "refused for the disk";
    ASSERT_TRUE(step->showsError());
    EXPECT_EQ(step->errorText(), localized(QStringLiteral("ob.localModel.lowDisk"), QStringLiteral("0.9")));
    EXPECT_EQ(step->button()->text(), localized(QStringLiteral("ob.localModel.retry")));

    // Room made: the retry clears the message and hands the work to the setup, which
    // fails once, then installs the model.
    rig.freeBytes = 20'000'000'000;
    // After room is made, the retry hands the work to the setup, which fails this time because it
    // is not yet told to install.
    QTest::mouseClick(step->button(), Qt::LeftButton, {}, step->button()->rect().center());
    rig.settle();
    // preparations counts each hand-off to the setup; the failure shows the general failed text
    // with the retry button again.
    EXPECT_EQ(rig.setup.preparations, 1);
    EXPECT_EQ(step->errorText(), localized(QStringLiteral("ob.localModel.failed")));
    EXPECT_EQ(step->button()->text(), localized(QStringLiteral("ob.localModel.retry")));

    // From now on a preparation installs the model, so the next press ends with the ready title
    // and no button.
    rig.setup.readyAfterPreparing = true;
    QTest::mouseClick(step->button(), Qt::LeftButton, {}, step->button()->rect().center());
    rig.settle();
    EXPECT_EQ(rig.setup.preparations, 2);
    EXPECT_FALSE(step->showsError());
    EXPECT_FALSE(step->showsButton());
    EXPECT_EQ(step->titleText(), localized(QStringLiteral("ob.localModel.readyTitle")));
}

TEST_F(LocalModelStepTest, EachLookDrawsInBothLanguagesAndAppearances)
{
    struct Shot {
        const char* name;
        std::function<void(OnboardingStepRig&)> arrange;
    };
    const QList<Shot> shots = {
        { "idle", [](OnboardingStepRig& r) { r.report(false, false, 0); } },
        { "busy", [](OnboardingStepRig& r) { r.report(false, true, 0); } },
        { "downloading", [](OnboardingStepRig& r) { r.report(false, true, 0.42); } },
        { "failed", [](OnboardingStepRig& r) { r.failForLowDisk(); } },
        { "ready", [](OnboardingStepRig& r) { r.report(true, false, 1); } },
        { "ready-downloading", [](OnboardingStepRig& r) { r.report(true, true, 0.97); } },
    };
    // Pictures kept by name so that every pair can be compared at the end.
    QMap<QString, QImage> pictures;
    for (const QString& code : { QStringLiteral("en"), QStringLiteral("ko") }) {
        // The language changes first and the rig settles, so every shot below is drawn in it.
        setUILanguage(code);
        rig.settle();
        for (const bool dark : { false, true }) {
            for (const Shot& shot : shots) {
                const QString name = QStringLiteral("localmodel-%1-%2-%3").arg(shot.name, code, dark ? "dark" : "light");
                SCOPED_TRACE(name.toStdString());
                // Back to idle before each shot, so a shot never carries the state of the previous
                // one.
                rig.report(false, false, 0);
                shot.arrange(rig);
                // The step is started and shown again in the chosen appearance for each shot, so
                // each picture is drawn fresh.
                LocalModelStep* step = showStep(dark ? ColorScheme::dark : ColorScheme::light);
                ASSERT_NE(step, nullptr);
                // The title follows the model's ready flag, whichever shot set it.
                EXPECT_EQ(step->titleText(), localized(rig.model->localModelReady()
                                                           ? QStringLiteral("ob.localModel.readyTitle")
                                                           : QStringLiteral("ob.localModel.cardTitle")));
                // The card keeps to its width and the page shows it whole.
                EXPECT_LE(step->card()->width(), LocalModelStep::cardMaximumWidth);
                EXPECT_LE(step->card()->geometry().bottom(), step->height());
                const QImage image = OnboardingStepRig::picture(*rig.view);
                // The page's background colour in each appearance; more than 20,000 pixels
                // differing from it means the card and its text were drawn.
                const QColor background = dark ? QColor(10, 15, 30) : QColor(245, 243, 238);
                EXPECT_GT(ShellTestSupport::pixelsDifferingFrom(image, background), 20000);
                pictures.insert(name, image);
                OnboardingStepRig::keep(image, name);
            }
        }
    }
    // Every look differs from the others, and the languages differ.
    const QStringList names = pictures.keys();
    // Compares every pair of the 24 pictures, six shots in two languages and two appearances, and
    // none may match another.
    for (qsizetype a = 0; a < names.size(); ++a) {
        for (qsizetype b = a + 1; b < names.size(); ++b)
            EXPECT_NE(pictures[names[a]], pictures[names[b]]) << names[a].toStdString() << " " << names[b].toStdString();
    }
}
