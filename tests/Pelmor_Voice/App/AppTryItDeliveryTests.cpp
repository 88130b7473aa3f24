// The engine's own-window text while onboarding shows its try-it page: it goes to the try
// area, not to another of the program's focused fields, and only while the window is on
// screen (shown, not minimised) at that step; otherwise the focused field rule applies.
#include "Pelmor_Voice/App/AppHarness.h"

#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/OnboardingWindow.h"
#include "Pelmor_Voice/ShellTestSupport.h"
#include "Pelmor_Voice/TryStep.h"
#include "Pelmor_Voice/OnboardingView.h"
#include "Pelmor_Voice/UILanguageObserver.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Fixture that starts the app with a real onboarding window wired in, so the delegate can present
// it. `focusOtherField` then makes a second top-level window with a line edit the active focus.
// `deliver` calls the engine's own-window callback that the launch installed.
class AppTryItDeliveryTest : public ::testing::Test {
public:
    void launch()
    {
        // The language is stored before `make()` and `launch()` so that text built during the
        // launch is English.
        language.defaults().setString(Localization::settingKey(), QStringLiteral("en"));
        app.make();
        ASSERT_TRUE(app.launch());
        window = std::make_unique<OnboardingWindow>(app.delegate->onboardingModel(), UILanguageObserver::shared());
        AppDelegate* delegate = app.delegate.get();
        // Closing the window tells the delegate, which is how the "closed" case below takes the
        // page off screen.
        window->setOnClosed([delegate] { delegate->onboardingWindowClosed(); });
        app.delegate->setOnboardingWindow(window.get());
        // The presenter ignores the requested page name and only presents the window. The step
        // comes from `showOnboarding`.
        app.delegate->setOnboardingPresenter([this](const std::optional<QString>&) { window->present(); });
        app.delegate->setOnboardingShowsSteps(true);
        // `deliver` calls this callback without checking it, so a launch that did not set it would
        // fail later.
        ASSERT_TRUE(app.engine->insertIntoOwnWindow) << "the launch hands the engine its own-window callback";
    }

    // Another window of the program with a focused field, the active one.
    void focusOtherField()
    {
        other.resize(300, 80);
        other.show();
        other.activateWindow();
        field->setFocus();
        // Focus follows window activation asynchronously, so this waits up to 1000 ms. The result
        // is not asserted, so a focus that never arrives shows up as a failed field-text
        // expectation.
        app.spinUntil([&] { return QApplication::focusWidget() == field; }, 1000);
    }

    // The result is the callback's own: true when the text went somewhere, false when the engine
    // must keep it, as in the last check below.
    bool deliver(const QString& text) { return app.engine->insertIntoOwnWindow(text); }
    OnboardingModel& model() { return app.delegate->onboardingModel(); }

    ShellTestSupport::LanguageScope language;
    AppHarness app;
    std::unique_ptr<OnboardingWindow> window;
    QWidget other;
    // Owned by `other` through its Qt parent and deleted with it.
    QLineEdit* field = new QLineEdit(&other);
};

} // namespace

TEST_F(AppTryItDeliveryTest, TheTryItPageTakesTheTextBeforeAFocusedField)
{
    launch();
    app.delegate->showOnboarding(QStringLiteral("tryIt"));
    ASSERT_EQ(model().step(), OnboardingStep::tryIt);
    ASSERT_TRUE(window->isVisible());
    focusOtherField();

    EXPECT_TRUE(deliver(QStringLiteral("Hello there.")));
    EXPECT_TRUE(deliver(QStringLiteral(" Again ")));
    // "Hello there." followed by " Again " gives "Hello there. Again": the pieces are joined by
    // one space and the trailing space is dropped.
    EXPECT_EQ(model().tryText(), QStringLiteral("Hello there. Again"));
    EXPECT_TRUE(field->text().isEmpty()) << "the other window receives nothing";
    // The page widget must be a `TryStep`, and its editor shows the same text as the model.
    auto* step = qobject_cast<TryStep*>(window->view().pageWidget());
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->editor()->toPlainText(), QStringLiteral("Hello there. Again"));
}

TEST_F(AppTryItDeliveryTest, OffScreenOrOnAnotherStepTheFocusedFieldRuleApplies)
{
    launch();
    struct Case {
        const char* name;
        std::function<void(AppTryItDeliveryTest&)> arrange;
    };
    const QList<Case> cases = {
        { "minimised", [](AppTryItDeliveryTest& t) { t.window->showMinimized(); } },
        { "closed", [](AppTryItDeliveryTest& t) { t.window->close(); } },
        { "on the keys step", [](AppTryItDeliveryTest& t) { t.model().goToStep(OnboardingStep::keys); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each pass restores the try-it page on a normally shown window and empties both targets,
        // so one case's text cannot reach the next.
        app.delegate->showOnboarding(QStringLiteral("tryIt"));
        window->showNormal();
        ASSERT_EQ(model().step(), OnboardingStep::tryIt);
        model().setTryText(QString());
        field->clear();
        c.arrange(*this);
        focusOtherField();
        // The delegate's own check must agree that the page is not on screen before the
        // focused-field rule is tested.
        EXPECT_FALSE(app.delegate->onboardingShowsTryIt());
        EXPECT_TRUE(deliver(QStringLiteral("typed elsewhere")));
        EXPECT_EQ(field->text(), QStringLiteral("typed elsewhere"));
        EXPECT_TRUE(model().tryText().isEmpty());
    }

    // Nothing focused and no try-it page: the engine keeps the text itself.
    other.hide();
    window->close();
    app.spinUntil([] { return QApplication::activeWindow() == nullptr; }, 500);
    // With no active window and no page, the callback returns false and the text stays with the
    // engine.
    EXPECT_FALSE(deliver(QStringLiteral("held")));
}
