// The onboarding window on fakes: the footer's buttons on every step, the rail, the credit
// line, the sign-in page with its errors and links, the permission cards and their
// instruction panel, the microphone page, the language switch, and pictures of every page
// in both languages and appearances with nothing cut off.
#include "Pelmor_Voice/App/RecordingEngine.h"
#include "Pelmor_Voice/AuthServiceHarness.h"
#include "Pelmor_Voice/ShellTestSupport.h"

#include "Pelmor_Voice/APIClient.h"
#include "Pelmor_Voice/AppIdentity.h"
#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/ByLine.h"
#include "Pelmor_Voice/Card.h"
#include "Pelmor_Voice/ConsentView.h"
#include "Pelmor_Voice/Footer.h"
#include "Pelmor_Voice/GhostButton.h"
#include "Pelmor_Voice/KeysStep.h"
#include "Pelmor_Voice/LanguageSwitch.h"
#include "Pelmor_Voice/LevelBars.h"
#include "Pelmor_Voice/LinkButton.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/MicStep.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/OnboardingView.h"
#include "Pelmor_Voice/PermissionCoach.h"
#include "Pelmor_Voice/PermissionSteps.h"
#include "Pelmor_Voice/PermissionsStep.h"
#include "Pelmor_Voice/PrimaryButton.h"
#include "Pelmor_Voice/Rail.h"
#include "Pelmor_Voice/SignInStep.h"
#include "Pelmor_Voice/StoredEngineSettings.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/UILanguageObserver.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Pelmor_Voice/WrappingText.h"
#include "Platform/fake/FakeFileManager.h"
#include "Platform/fake/FakePermissionProbe.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QRawFont>
#include <QScrollArea>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

using Step = OnboardingStep;

// Paths of the two auth endpoints that the fixture scripts on the harness's server, so a sign-in
// started in any test gets replies from both.
const QString kTokenPath = QStringLiteral("/v1/api/auth/token");
const QString kPollPath = QStringLiteral("/v1/api/auth/poll");

// Shared fixture that builds the auth harness, the fake permission probe and file manager, the
// coach, the recording engine, the API client and the permission monitor, then hands out a fresh
// model and view per test. Members are constructed in declaration order, so each one that takes
// another (coach, engine, monitor) must stay declared after what it uses.
class OnboardingWindowTest : public ::testing::Test {
public:
    // English is stored as the UI language before anything reads it. The poll endpoint keeps
    // answering pending, and the token endpoint returns access "a1", refresh "r1", user "u1" and a
    // version object with required false. The API client and the monitor are built only after
    // auth.start(), since both take auth.service().
    OnboardingWindowTest()
    {
        ShellTestSupport::registerFontsOnce();
        language.defaults().setString(Localization::settingKey(), QStringLiteral("en"));
        auth.server.respond("POST", kPollPath, ScriptedResponse::json(200, QJsonObject { { "pending", true } }));
        auth.server.respond("POST", kTokenPath,
                            ScriptedResponse::json(200, AuthServiceHarness::tokenReply(
                                                            "a1", "r1", AuthServiceHarness::userJson("u1"),
                                                            QJsonObject { { "version", "V1" }, { "required", false } })));
        auth.start();
        api = std::make_unique<APIClient>(auth.service());
        // The monitor's opener callback only records which permission's settings were asked for;
        // tests compare `opened` to see what a click opened.
        monitor = std::make_unique<PermissionMonitor>(
            probe, auth.scheduler, [this](Permission permission) { opened.append(permission); }, &coach);
        // Every test begins with all three grants given; tests that need one missing change the
        // probe and then refresh the monitor.
        grantAll(true);
    }
    ~OnboardingWindowTest() override
    {
        // The view is dropped before the model is stopped because the view holds a reference to
        // *model.
        view.reset();
        if (model)
            model->stop();
    }

    // Sets the microphone, accessibility and input-monitoring answers of the probe together; the
    // monitor sees them only after its refresh() or its own checks.
    void grantAll(bool granted)
    {
        probe.setMicrophoneAuthorized(granted);
        probe.setAccessibilityTrusted(granted);
        probe.setInputMonitoringAvailable(granted);
    }

    OnboardingModel& make()
    {
        // The old view goes first because it refers to the model that the next line replaces;
        // keeping it would leave it holding a destroyed model.
        view.reset();
        model = std::make_unique<OnboardingModel>(auth.service(), *api, *monitor, engine, *auth.defaults, nullptr);
        // Each app callback only appends its name to the shared call log, so count() can tell how
        // often the model invoked it.
        OnboardingModel::Callbacks callbacks;
        callbacks.onFinish = [this] { log->add(QStringLiteral("app.onFinish")); };
        callbacks.startEngine = [this] { log->add(QStringLiteral("app.startEngine")); };
        callbacks.onAuthChanged = [this] { log->add(QStringLiteral("app.onAuthChanged")); };
        callbacks.bringToFront = [this] { log->add(QStringLiteral("app.bringToFront")); };
        model->setCallbacks(std::move(callbacks));
        return *model;
    }

    // The window's view over the model, shown offscreen and laid out.
    OnboardingView& show(std::optional<ColorScheme> scheme = std::nullopt)
    {
        // A new view is built on every call; a forced colour scheme is applied before show() so
        // the first layout already uses it.
        view = std::make_unique<OnboardingView>(*model, UILanguageObserver::shared());
        if (scheme)
            ViewEnvironment::forceColorScheme(view.get(), *scheme);
        view->show();
        settle();
        return *view;
    }

    // Runs posted work, the sockets and deferred deletions, and lays the widgets out.
    void settle()
    {
        // Three rounds, so that work posted or deletions queued during one round are still handled
        // by a later one before a test looks at the widgets.
        for (int round = 0; round < 3; ++round) {
            auth.scheduler.runPending();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }

    void signIn(bool guest = false)
    {
        UserProfile user { QStringLiteral("u1"), QStringLiteral("ada@example.com"), {}, {}, std::nullopt };
        if (guest)
            user.guest = true;
        auth.service().setPreviewSession(user);
    }

    void hearSpeech()
    {
        // The model must have handed the engine a level callback, which the mic step is expected
        // to do. Seven levels of 0.05 (i from 0 to 6) are fed, each followed by pending work and
        // 0.05 s of fake time, about 0.35 s in all. Because these ASSERTs sit in a void helper, a
        // failure returns only from the helper, not from the calling test.
        ASSERT_TRUE(engine.warmLevels);
        for (int i = 0; i <= 6; ++i) {
            engine.warmLevels(0.05f);
            auth.scheduler.runPending();
            auth.scheduler.advance(0.05);
        }
        ASSERT_TRUE(model->micHeard());
    }

    template<typename T>
    T* page() const
    {
        // The cast yields nullptr when the page shown is of another type, which is why tests check
        // for nullptr before using the result.
        return qobject_cast<T*>(view->pageWidget());
    }

    // Counts exact matches of one call name in the log that the engine and the app callbacks
    // share.
    int count(const QString& call) const { return int(log->calls().count(call)); }

    ShellTestSupport::LanguageScope language;
    AuthServiceHarness auth;
    FakePermissionProbe probe;
    FakeFileManager fileManager;
    // Uses auth.scheduler and fileManager, which are declared above it and therefore already
    // constructed.
    PermissionCoach coach { auth.scheduler, fileManager };
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    // The engine writes into the same log as the app callbacks, so both kinds of call land in one
    // list.
    RecordingEngine engine { log };
    std::unique_ptr<APIClient> api;
    std::unique_ptr<PermissionMonitor> monitor;
    QList<Permission> opened;
    std::unique_ptr<OnboardingModel> model;
    std::unique_ptr<OnboardingView> view;
};

// What the footer shows: "back skip primary(enabled)", for example "back skip continue-".
QString footerShape(const Footer& footer)
{
    // Hidden buttons are left out and a disabled primary gets a trailing "-". For example, back
    // shown, skip hidden and a disabled Continue give "back continue-"; with every button hidden
    // the result is the empty string.
    QStringList parts;
    if (!footer.backButton()->isHidden())
        parts << QStringLiteral("back");
    if (!footer.skipButton()->isHidden())
        parts << QStringLiteral("skip");
    if (!footer.primaryButton()->isHidden()) {
        QString name;
        switch (footer.shownPrimary()) {
        case Footer::Primary::none:
            name = QStringLiteral("none");
            break;
        case Footer::Primary::startLocally:
            name = QStringLiteral("startLocally");
            break;
        case Footer::Primary::continueOn:
            name = QStringLiteral("continue");
            break;
        case Footer::Primary::finish:
            name = QStringLiteral("finish");
            break;
        }
        parts << name + (footer.primaryButton()->isEnabled() ? QString() : QStringLiteral("-"));
    }
    return parts.join(QLatin1Char(' '));
}

// Every text and button inside `root` that is shown but does not get the room it needs,
// or that sticks out of the widget holding it.
QStringList cutOff(QWidget* root)
{
    QStringList cut;
    // Visibility is judged relative to root, so a widget inside a hidden container is ignored even
    // when root itself is not yet on screen.
    const auto shown = [root](QWidget* widget) { return widget->isVisibleTo(root); };
    for (TextLine* line : root->findChildren<TextLine*>()) {
        // A single-line text counts as cut when what it draws differs from its full text.
        if (shown(line) && line->displayedText() != line->text())
            cut << QStringLiteral("line: ") + line->text();
    }
    for (WrappingText* text : root->findChildren<WrappingText*>()) {
        // One pixel of slack for rounding: a paragraph 40 px high whose heightForWidth is 41
        // passes, while 42 is reported.
        if (shown(text) && text->height() + 1 < text->heightForWidth(text->width()))
            cut << QStringLiteral("paragraph: ") + text->text();
    }
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
        // A button is cut when it got less width or less height than its size hint asks for.
        if (shown(button)
            && (button->width() < button->sizeHint().width() || button->height() < button->sizeHint().height()))
            cut << QStringLiteral("button: ") + button->text();
    }
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        QWidget* parent = widget->parentWidget();
        // When the parent's own parent is a scroll area, the parent is its viewport, and scrolled
        // content may extend past the viewport by design, so those widgets are skipped here and
        // checked for width below.
        if (!shown(widget) || !parent || qobject_cast<QScrollArea*>(parent->parentWidget()))
            continue;
        // The parent's rectangle is grown by one pixel on each side, so a child that overhangs by
        // a single rounding pixel is not reported.
        if (!parent->rect().adjusted(-1, -1, 1, 1).contains(widget->geometry()))
            cut << QStringLiteral("outside its parent: ") + widget->metaObject()->className() + QLatin1Char(' ')
                    + widget->accessibleName();
    }
    // Nothing reaches past the page's right edge.
    if (auto* scroll = root->findChild<QScrollArea*>(); scroll && scroll->widget()) {
        for (QWidget* widget : scroll->widget()->findChildren<QWidget*>()) {
            if (!shown(widget))
                continue;
            // Maps the widget's top-right corner into viewport coordinates; anything more than one
            // pixel right of the viewport's width would need horizontal scrolling.
            const int right = widget->mapTo(scroll->viewport(), QPoint(widget->width(), 0)).x();
            if (right > scroll->viewport()->width() + 1)
                cut << QStringLiteral("wider than the page: ") + widget->metaObject()->className();
        }
    }
    return cut;
}

} // namespace

// ---- the footer

TEST_F(OnboardingWindowTest, TheFooterFollowsTheStepAndItsReadiness)
{
    // One row per footer case: how to arrange the fixture, the step to start on, and the expected
    // footerShape string.
    struct Case {
        const char* name;
        std::function<void(OnboardingWindowTest&)> arrange;
        Step step;
        QString footer;
    };
    const QList<Case> cases = {
        { "signed out on sign-in", [](OnboardingWindowTest&) {}, Step::signIn, "startLocally" },
        { "consent pending", [](OnboardingWindowTest& t) { t.signIn(); t.auth.service().setPreviewConsentRequired(); },
          Step::signIn, "" },
        { "signed in with consent", [](OnboardingWindowTest& t) { t.signIn(); }, Step::signIn, "continue" },
        { "a permission missing", [](OnboardingWindowTest& t) { t.probe.setAccessibilityTrusted(false); },
          Step::permissions, "back continue-" },
        { "every permission granted", [](OnboardingWindowTest&) {}, Step::permissions, "back continue" },
        { "microphone, nothing heard", [](OnboardingWindowTest&) {}, Step::mic, "back skip continue-" },
        { "keys without triggers", [](OnboardingWindowTest& t) { t.model->setTriggers({}); }, Step::keys,
          "back skip continue-" },
        { "keys with triggers", [](OnboardingWindowTest&) {}, Step::keys, "back continue" },
        { "local model not ready", [](OnboardingWindowTest&) {}, Step::localModel, "back skip continue-" },
        { "no active connection", [](OnboardingWindowTest& t) { t.signIn(); }, Step::connect, "back skip continue" },
        { "no saved voice card", [](OnboardingWindowTest& t) { t.signIn(); }, Step::voice, "back skip continue" },
        { "try-it empty", [](OnboardingWindowTest&) {}, Step::tryIt, "back skip continue" },
        { "try-it with text", [](OnboardingWindowTest& t) { t.model->appendTryText(QStringLiteral("hello")); },
          Step::tryIt, "back continue" },
        { "done", [](OnboardingWindowTest&) {}, Step::done, "finish" },
    };
    // Each case first clears the session and restores every grant so nothing leaks from the case
    // before. The monitor is refreshed again after arrange, so probe changes made there reach the
    // model before start().
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auth.service().setPreviewSession(std::nullopt);
        grantAll(true);
        monitor->refresh();
        make();
        c.arrange(*this);
        monitor->refresh();
        model->start(c.step);
        OnboardingView& v = show();
        EXPECT_EQ(footerShape(*v.footer()), c.footer);
    }
}

TEST_F(OnboardingWindowTest, SpeechHeardTakesSkipAwayAndEnablesContinue)
{
    // Starting on the mic step with nothing heard gives a disabled Continue and a Skip; hearing
    // speech removes Skip and enables Continue.
    make().start(Step::mic);
    OnboardingView& v = show();
    EXPECT_EQ(footerShape(*v.footer()), "back skip continue-");
    hearSpeech();
    EXPECT_EQ(footerShape(*v.footer()), "back continue");
    // Continue leads to the keys page shown in its onboarding context, and Back returns to the mic
    // step.
    v.footer()->primaryButton()->click();
    EXPECT_EQ(model->step(), Step::keys);
    EXPECT_EQ(v.page(), OnboardingView::Page::keys);
    ASSERT_TRUE(page<KeysStep>());
    EXPECT_EQ(page<KeysStep>()->context(), KeysStep::Context::onboarding);
    v.footer()->backButton()->click();
    EXPECT_EQ(model->step(), Step::mic);
}

TEST_F(OnboardingWindowTest, StartLocallyMovesOnAndFinishStoresCompletionFromReturn)
{
    make().start(Step::signIn);
    OnboardingView& v = show();
    // The window is activated here so that the later wait for an active window and the Return key
    // press reach it.
    v.activateWindow();
    ASSERT_EQ(v.footer()->shownPrimary(), Footer::Primary::startLocally);
    EXPECT_EQ(v.footer()->primaryButton()->text(), localized("ob.welcome.startLocal"));
    // Starting locally from the sign-in step leads to the permissions step and page.
    v.footer()->primaryButton()->click();
    settle();
    EXPECT_EQ(model->step(), Step::permissions);
    EXPECT_EQ(v.page(), OnboardingView::Page::permissions);

    model->goToStep(Step::done);
    settle();
    // The Finish label is formatted with the app's display name, which the next check confirms is
    // really in the text.
    EXPECT_EQ(v.footer()->primaryButton()->text(), localized("ob.done.finish", appDisplayName()));
    EXPECT_TRUE(v.footer()->primaryButton()->text().contains(appDisplayName()));
    ASSERT_TRUE(QTest::qWaitForWindowActive(&v));
    // Return activates Finish once, and finishing stores the completed flag in the harness's
    // defaults.
    QTest::keyClick(&v, Qt::Key_Return);
    EXPECT_EQ(count("app.onFinish"), 1) << "Return presses Finish";
    EXPECT_TRUE(auth.defaults->boolValue(StoredEngineSettings::onboardingCompletedKey()));
}

// ---- the rail

TEST_F(OnboardingWindowTest, TheRailNumbersTheVisibleStepsWithoutAGap)
{
    // Signed in, the user counts as a cloud user, so the local-model step is hidden. Starting on
    // the mic step, which is the third visible step, marks the first two rows done and the rest
    // ahead.
    signIn();
    make().start(Step::mic);
    OnboardingView& v = show();
    const QList<Rail::Row> rows = v.rail()->rows();
    const QList<Step> steps = model->visibleSteps();
    ASSERT_FALSE(steps.contains(Step::localModel)) << "a cloud user has no on-device model step";
    ASSERT_EQ(rows.size(), steps.size());
    // Rows are numbered 1, 2, 3 … in the order of the model's visible steps, with no gap left by
    // the hidden step.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].number, i + 1);
        EXPECT_EQ(rows[i].title, localized(titleKey(steps[i])));
    }
    using S = Rail::RowState;
    EXPECT_EQ(rows[0].state, S::done);
    EXPECT_EQ(rows[1].state, S::done);
    EXPECT_EQ(rows[2].state, S::current);
    for (qsizetype i = 3; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].state, S::ahead);
    // Steps after the hidden one follow on: keys is 4th.
    EXPECT_EQ(rows[3].title, localized(titleKey(Step::keys)));

    // Signing out changes the visible steps, and the rail follows after settle(): seven rows, with
    // the local model shown and connect and voice gone.
    auth.service().setPreviewSession(std::nullopt);
    settle();
    EXPECT_EQ(v.rail()->rows().size(), 7) << "signed out: local model shown, connect and voice not";
}

TEST_F(OnboardingWindowTest, TheCreditFallsBackToTheMakersNameWithoutTheWordmark)
{
    // Built with its default picture source, the credit shows the wordmark and still carries the
    // maker's name as its accessible name.
    ByLine withPicture;
    EXPECT_TRUE(withPicture.showsWordmark());
    EXPECT_EQ(withPicture.accessibleName(), "Built by Pelmorable");
    // A loader that finds no picture makes the credit fall back to drawing the name without the
    // wordmark.
    ByLine without([](const QString&) { return std::optional<SvgImage>(); });
    EXPECT_FALSE(without.showsWordmark());
    EXPECT_EQ(ByLine::wordmarkName(ColorScheme::light), "pelmorable-wordmark-ink");
    EXPECT_EQ(ByLine::wordmarkName(ColorScheme::dark), "pelmorable-wordmark-butter");
    QStringList asked;
    // This loader records every name asked for, so the test can check that a dark scheme asks for
    // the butter wordmark when it repaints.
    ByLine dark([&asked](const QString& name) {
        asked.append(name);
        return bundledSVGImage(name);
    });
    ViewEnvironment::forceColorScheme(&dark, ColorScheme::dark);
    dark.repaint();
    EXPECT_EQ(asked.last(), "pelmorable-wordmark-butter");

    // Either way the credit draws something.
    for (ByLine* line : { &withPicture, &without }) {
        // Each credit is rendered at its size hint onto white and must change more than 100
        // pixels, whether it draws the picture or the text.
        line->resize(line->sizeHint());
        QImage image(line->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        line->render(&image);
        EXPECT_GT(ShellTestSupport::pixelsDifferingFrom(image, Qt::white), 100);
    }
}

// ---- sign-in

TEST_F(OnboardingWindowTest, SignInShowsItsProgressAndEscapeCancelsWithoutAnError)
{
    auth.service().setPreviewSession(std::nullopt);
    make().start(Step::signIn);
    OnboardingView& v = show();
    auto* step = page<SignInStep>();
    ASSERT_NE(step, nullptr);
    EXPECT_TRUE(step->showsWelcomeCards());
    EXPECT_FALSE(step->showsProgress());

    // An error set on the model shows on the page; pressing the Google button then clears it
    // before the sign-in starts.
    model->setSignInError(localized("error.signInRetry"));
    settle();
    EXPECT_EQ(step->shownError(), localized("error.signInRetry"));
    step->googleButton()->click();
    settle();
    EXPECT_EQ(step->shownError(), "") << "a press clears the last error first";
    ASSERT_TRUE(auth.service().signingIn());
    EXPECT_FALSE(step->googleButton()->isEnabled());
    EXPECT_TRUE(step->showsProgress());
    // While signing in, the Google button is disabled, progress shows, and a link offers to open
    // the sign-in page again.
    EXPECT_TRUE(step->openBrowserLink()->isVisibleTo(step)) << "the sign-in page can be opened again";

    // The link opens the browser once and then hides itself, leaving only the cancel link.
    step->openBrowserLink()->click();
    settle();
    EXPECT_EQ(auth.openedInBrowser.size(), 1);
    EXPECT_FALSE(step->openBrowserLink()->isVisibleTo(step)) << "recovery is used up";
    EXPECT_TRUE(step->cancelLink()->isVisibleTo(step));

    v.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&v));
    // Escape in the active window cancels the running sign-in, hides progress, shows no error and
    // does not bring the window to the front.
    QTest::keyClick(&v, Qt::Key_Escape);
    settle();
    EXPECT_FALSE(auth.service().signingIn());
    EXPECT_FALSE(step->showsProgress());
    EXPECT_EQ(step->shownError(), "") << "a cancelled sign-in shows nothing";
    EXPECT_EQ(count("app.bringToFront"), 0);
}

TEST_F(OnboardingWindowTest, OnceTheAccountIsShownEscapeLeavesTheSignInAlone)
{
    auth.service().setPreviewSession(std::nullopt);
    make().start(Step::signIn);
    OnboardingView& v = show();
    // A sign-in is started first, and then an account is installed while that sign-in is still
    // running.
    page<SignInStep>()->googleButton()->click();
    settle();
    ASSERT_TRUE(auth.service().signingIn());

    // The account is there while the sign-in still finishes: the page shows it, no cancel link.
    signIn();
    settle();
    auto* step = page<SignInStep>();
    ASSERT_NE(step, nullptr);
    ASSERT_TRUE(step->showsSignedInCard());
    ASSERT_TRUE(auth.service().signingIn());
    v.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&v));
    // With the signed-in card shown, Escape leaves the running sign-in alone, because the page no
    // longer offers it.
    QTest::keyClick(&v, Qt::Key_Escape);
    settle();
    EXPECT_TRUE(auth.service().signingIn()) << "Escape cancels only the sign-in the page offers";
}

TEST_F(OnboardingWindowTest, EachSignInFailureLeavesItsMessage)
{
    struct Case {
        const char* name;
        QString link; // what the sign-in page sends back, after the state
        WebAuthSession::Error error;
        QString message;
    };
    // Each case ends one web sign-in differently and expects the message left on both the model
    // and the page; a user cancel expects no message.
    const QList<Case> cases = {
        { "cancelled in the sign-in window", {}, WebAuthSession::Error::UserCancelled, {} },
        { "not invited", "&error=not_invited", WebAuthSession::Error::None, localized("error.notInvited") },
        { "refused for another reason", "&error=access_denied", WebAuthSession::Error::None,
          localized("error.signInRetry") },
        { "a foreign state", "forged", WebAuthSession::Error::None, localized("error.signInRetry") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auth.service().setPreviewSession(std::nullopt);
        // Sessions are cleared per case, so the session just started is always at index 0 for
        // complete().
        auth.webSessions.sessions.clear();
        make().start(Step::signIn);
        show();
        page<SignInStep>()->startSignIn();
        settle();
        ASSERT_FALSE(auth.webSessions.sessions.isEmpty());
        const QString state = QUrlQuery(auth.webSessions.last()->startURL).queryItemValue("state");
        const QString link = c.error != WebAuthSession::Error::None ? QString()
                             : c.link == "forged" ? QStringLiteral("pelmorvoice://auth?state=forged&code=c1")
                                                  : "pelmorvoice://auth?state=" + state + c.link;
        auth.webSessions.complete(0, link, c.error);
        // Waits until the harness reports the sign-in over, so the checks below read the outcome,
        // not an in-flight state.
        ASSERT_TRUE(auth.spinUntil([&] { return !auth.service().signingIn(); }));
        settle();
        EXPECT_EQ(model->signInError().value_or(QString()), c.message);
        EXPECT_EQ(page<SignInStep>()->shownError(), c.message);
        EXPECT_EQ(model->step(), Step::signIn);
    }
}

TEST_F(OnboardingWindowTest, ASuccessfulSignInShowsTheAccountAndBringsTheWindowBack)
{
    auth.service().setPreviewSession(std::nullopt);
    // One grant is missing here, and after sign-in the test expects the model on the permissions
    // step.
    probe.setAccessibilityTrusted(false);
    monitor->refresh();
    make().start(Step::signIn);
    OnboardingView& v = show();
    page<SignInStep>()->startSignIn();
    settle();
    const QString state = QUrlQuery(auth.webSessions.last()->startURL).queryItemValue("state");
    // Completing with the real state and a code lets the harness exchange it at the scripted token
    // endpoint.
    auth.webSessions.complete(0, "pelmorvoice://auth?state=" + state + "&code=c1");
    // Waits for both the authorised session and exactly one bring-to-front call.
    ASSERT_TRUE(auth.spinUntil([&] { return auth.service().isAuthorized() && count("app.bringToFront") == 1; }));
    settle();
    EXPECT_EQ(model->signInError(), std::nullopt);
    EXPECT_EQ(model->step(), Step::permissions) << "authorised: on past the sign-in step";
    EXPECT_EQ(count("app.onAuthChanged"), 1);

    // Back on the sign-in step the page shows the account and Continue leads on.
    v.footer()->backButton()->click();
    settle();
    auto* step = page<SignInStep>();
    ASSERT_NE(step, nullptr);
    EXPECT_TRUE(step->showsSignedInCard());
    EXPECT_FALSE(step->showsWelcomeCards());
    EXPECT_EQ(step->signedInText(), localized("ob.welcome.signedIn", QStringLiteral("ada@example.com")));
    EXPECT_EQ(footerShape(*v.footer()), "continue");
}

TEST_F(OnboardingWindowTest, ConsentPendingShowsTheConsentPageUntilItIsAccepted)
{
    signIn();
    auth.service().setPreviewConsentRequired();
    make().start(Step::signIn);
    OnboardingView& v = show();
    // With consent owed, the sign-in step shows the consent page, which carries its own primary
    // button while the footer is empty.
    EXPECT_EQ(v.page(), OnboardingView::Page::consent);
    EXPECT_NE(v.pageWidget()->findChild<PrimaryButton*>(), nullptr) << "the consent page's own button";
    EXPECT_EQ(footerShape(*v.footer()), "") << "no footer button while consent is owed";

    // The backend now has the consent: the account's card and Continue.
    signIn();
    settle();
    EXPECT_EQ(v.page(), OnboardingView::Page::signIn);
    ASSERT_NE(page<SignInStep>(), nullptr);
    EXPECT_TRUE(page<SignInStep>()->showsSignedInCard());
    EXPECT_EQ(footerShape(*v.footer()), "continue");
}

// ---- permissions

TEST_F(OnboardingWindowTest, PermissionCardsFollowTheGrantsAndTheWaiting)
{
    using State = PermissionCard::State;
    // With no grants, the step shows two cards, microphone then accessibility; the first is
    // highlighted, and the instruction panel shows the microphone's title.
    grantAll(false);
    monitor->refresh();
    make().start(Step::permissions);
    OnboardingView& v = show();
    auto* step = page<PermissionsStep>();
    ASSERT_NE(step, nullptr);
    const auto m = Permission::microphone;
    const auto a = Permission::accessibility;
    EXPECT_EQ(step->cardStates(), (QList<State> { { m, false, true, false, false }, { a, false, false, false, false } }));
    EXPECT_TRUE(step->cards()[0]->isHighlighted());
    EXPECT_FALSE(step->cards()[1]->isHighlighted());
    EXPECT_EQ(step->instructions()->titleText(), localized("ob.perm.mic.title"));
    EXPECT_FALSE(step->showsAllSet());

    // Asking for accessibility while the microphone is missing: no waiting text there.
    step->cards()[1]->button()->click();
    settle();
    EXPECT_EQ(opened.last(), a) << "the desktop's accessibility settings open";
    EXPECT_EQ(step->cardStates()[1], (State { a, false, false, true, false }));
    EXPECT_EQ(step->cards()[1]->waitingText(), nullptr);

    // The microphone asked for: its waiting text, then after 10 s the retry link instead.
    step->cards()[0]->button()->click();
    settle();
    EXPECT_NE(step->cards()[0]->waitingText(), nullptr);
    EXPECT_EQ(step->cards()[0]->retryLink(), nullptr);
    // Eleven seconds of fake time pass the ten-second wait, after which the microphone card swaps
    // its waiting text for a retry link.
    auth.scheduler.advance(11);
    settle();
    EXPECT_EQ(step->cardStates()[0], (State { m, false, true, true, true }));
    ASSERT_NE(step->cards()[0]->retryLink(), nullptr);
    EXPECT_EQ(step->cards()[0]->waitingText(), nullptr);
    ASSERT_NE(step->cards()[1]->retryLink(), nullptr) << "a card further down shows the link, never the waiting text";

    // The link opens the settings again and restarts the wait: the text returns.
    const qsizetype before = opened.size();
    // Retrying opens the microphone settings once more; after one more second the waiting text is
    // back and the link is gone.
    step->cards()[0]->retryLink()->click();
    settle();
    EXPECT_EQ(opened.size(), before + 1);
    EXPECT_EQ(opened.last(), m);
    auth.scheduler.advance(1);
    settle();
    EXPECT_NE(step->cards()[0]->waitingText(), nullptr);
    EXPECT_EQ(step->cards()[0]->retryLink(), nullptr);

    // The microphone granted: its chip; accessibility is the focused card now.
    probe.setMicrophoneAuthorized(true);
    monitor->refresh();
    settle();
    EXPECT_NE(step->cards()[0]->grantedChip(), nullptr);
    EXPECT_EQ(step->cards()[0]->button(), nullptr);
    EXPECT_TRUE(step->cards()[1]->isHighlighted());
    EXPECT_EQ(step->instructions()->titleText(), localized("ob.perm.ax.title"));

    // With every grant given, no card is highlighted, the step shows all set, and the panel is
    // done but keeps the last title it showed.
    probe.setAccessibilityTrusted(true);
    monitor->refresh();
    settle();
    for (PermissionCard* card : step->cards()) {
        EXPECT_NE(card->grantedChip(), nullptr);
        EXPECT_EQ(card->button(), nullptr);
        EXPECT_FALSE(card->isHighlighted());
    }
    EXPECT_TRUE(step->showsAllSet());
    EXPECT_TRUE(step->instructions()->isDone());
    EXPECT_EQ(step->instructions()->titleText(), localized("ob.perm.ax.title"));
    EXPECT_EQ(footerShape(*v.footer()), "back continue");
}

TEST_F(OnboardingWindowTest, InputMonitoringNeededAddsItsCardLast)
{
    // Input monitoring counts only after the monitor is told it is needed; its card is then added
    // third and is the only highlighted one.
    probe.setInputMonitoringAvailable(false);
    monitor->setInputMonitoringNeeded();
    monitor->refresh();
    make().start(Step::permissions);
    show();
    auto* step = page<PermissionsStep>();
    ASSERT_NE(step, nullptr);
    ASSERT_EQ(step->cards().size(), 3);
    EXPECT_EQ(step->cards()[2]->state().permission, Permission::inputMonitoring);
    EXPECT_FALSE(step->cards()[0]->isHighlighted());
    EXPECT_TRUE(step->cards()[2]->isHighlighted());
    EXPECT_EQ(step->instructions()->titleText(), localized("ob.perm.im.title"));
    EXPECT_FALSE(step->showsAllSet());
}

TEST_F(OnboardingWindowTest, TheInstructionsMoveOnEveryOnePointFourSecondsUntilDone)
{
    // With grants missing, the panel cycles through its instructions on the fake clock, starting
    // at 0.
    grantAll(false);
    monitor->refresh();
    make().start(Step::permissions);
    show();
    PermissionSteps* panel = page<PermissionsStep>()->instructions();
    ASSERT_TRUE(panel->isCycling());
    EXPECT_EQ(panel->active(), 0);
    QList<int> seen;
    // Each round advances 1.3 s, where nothing has moved yet, then 0.1 s more, where the panel
    // steps on. Over four rounds this wraps 0, 1, 2, 0, 1, so the panel cycles through three
    // instructions.
    for (int i = 0; i < 4; ++i) {
        auth.scheduler.advance(1.3);
        EXPECT_EQ(panel->active(), seen.isEmpty() ? 0 : seen.last()) << "not before 1.4 s";
        auth.scheduler.advance(0.1);
        seen.append(panel->active());
    }
    EXPECT_EQ(seen, (QList<int> { 1, 2, 0, 1 }));
    EXPECT_EQ(panel->instructionText(1), localized("ob.steps.find", appDisplayName()));

    // Granting everything marks the panel done and stops the cycle; five more seconds leave it at
    // 1, the instruction active at that moment.
    grantAll(true);
    monitor->refresh();
    settle();
    EXPECT_TRUE(panel->isDone());
    EXPECT_FALSE(panel->isCycling());
    auth.scheduler.advance(5);
    EXPECT_EQ(panel->active(), 1) << "nothing moves once done";

    // Taken away again, it resumes from where it was.
    probe.setAccessibilityTrusted(false);
    auth.scheduler.advance(1);
    settle();
    ASSERT_FALSE(panel->isDone());
    EXPECT_TRUE(panel->isCycling());
    auth.scheduler.advance(1.4);
    EXPECT_EQ(panel->active(), 2);
}

// ---- microphone

TEST_F(OnboardingWindowTest, TheMicrophonePageShowsTheLevelAndWhetherSpeechWasHeard)
{
    make().start(Step::mic);
    show();
    auto* step = page<MicStep>();
    ASSERT_NE(step, nullptr);
    // Before any speech the page shows its quiet status and symbol, no highlight, and a link to
    // the sound settings.
    EXPECT_EQ(step->statusText(), localized("ob.mic.quiet"));
    EXPECT_EQ(step->statusSymbol(), "waveform");
    EXPECT_FALSE(step->card()->isHighlighted());
    ASSERT_TRUE(step->soundSettingsLink()->isVisibleTo(step));
    step->soundSettingsLink()->click();
    // The sound-settings link goes through the monitor's opener and is recorded as the microphone
    // permission.
    EXPECT_EQ(opened, (QList<Permission> { Permission::microphone })) << "the sound settings";

    // Once speech is heard, the level bars read above zero, the status and symbol change, the card
    // is highlighted and the link is hidden.
    hearSpeech();
    settle();
    EXPECT_GT(step->levelBars()->level(), 0.0f);
    EXPECT_EQ(step->statusText(), localized("ob.mic.heard"));
    EXPECT_EQ(step->statusSymbol(), "checkmark.circle.fill");
    EXPECT_TRUE(step->card()->isHighlighted());
    EXPECT_FALSE(step->soundSettingsLink()->isVisibleTo(step));
}

// ---- language

TEST_F(OnboardingWindowTest, TheLanguageSwitchRebuildsTheWindowInKoreanOnTheSameStep)
{
    make().start(Step::mic);
    OnboardingView& v = show();
    QWidget* before = v.pageWidget();
    // Choosing the language already in use keeps the same page widget, so the window is not
    // rebuilt.
    LanguageSwitch::choose(QStringLiteral("en"));
    settle();
    EXPECT_EQ(v.pageWidget(), before) << "the language in use: nothing changes";

    // Switching to Korean rebuilds the page widget but keeps the model on the mic step, and the
    // view's locale, the rail and the page's status all come back in Korean.
    LanguageSwitch::choose(QStringLiteral("ko"));
    settle();
    EXPECT_EQ(currentUILanguageCode(), "ko");
    EXPECT_NE(v.pageWidget(), before);
    EXPECT_EQ(model->step(), Step::mic);
    EXPECT_EQ(v.page(), OnboardingView::Page::mic);
    EXPECT_EQ(v.locale().language(), QLocale::Korean);
    EXPECT_EQ(v.rail()->rows()[0].title, localized("ob.step.signin"));
    EXPECT_EQ(page<MicStep>()->statusText(), "듣고 있어요…");
}

// ---- pictures

TEST_F(OnboardingWindowTest, EveryPageDrawsInBothLanguagesAndAppearancesWithNothingCut)
{
    // Set PV_VIEW_SNAPSHOT_DIR to keep the pictures for a look.
    const QString keep = qEnvironmentVariable("PV_VIEW_SNAPSHOT_DIR");
    // Both a Korean fallback family and Hangul support in the brand font's raw font for Korean are
    // required, so Korean pages draw real glyphs.
    ASSERT_TRUE(QFontDatabase::families().contains(BrandFont::koreanFallbackFamily())) << "a Korean font is installed";
    const QRawFont hangul
        = QRawFont::fromFont(BrandFont::font(BrandFontFace::figtreeRegular, 13), QFontDatabase::Korean);
    EXPECT_TRUE(hangul.supportsCharacter(QChar(u'환'))) << "Hangul is drawn from a font that has it";

    // One picture case: arrange runs before the model starts, and after, when set, runs once the
    // view is shown.
    struct Shot {
        const char* name;
        std::function<void(OnboardingWindowTest&)> arrange;
        Step step;
        std::function<void(OnboardingWindowTest&)> after = {};
    };
    const QList<Shot> shots = {
        { "signin-idle", [](OnboardingWindowTest&) {}, Step::signIn },
        { "signin-running", [](OnboardingWindowTest&) {}, Step::signIn,
          [](OnboardingWindowTest& t) { t.page<SignInStep>()->startSignIn(); } },
        { "signin-notinvited", [](OnboardingWindowTest&) {}, Step::signIn,
          [](OnboardingWindowTest& t) { t.model->setSignInError(localized("error.notInvited")); } },
        { "signin-retry", [](OnboardingWindowTest&) {}, Step::signIn,
          [](OnboardingWindowTest& t) { t.model->setSignInError(localized("error.signInRetry")); } },
        { "signin-signedin", [](OnboardingWindowTest& t) { t.signIn(); }, Step::signIn },
        { "consent", [](OnboardingWindowTest& t) { t.signIn(); t.auth.service().setPreviewConsentRequired(); },
          Step::signIn },
        { "perm-none", [](OnboardingWindowTest& t) { t.grantAll(false); }, Step::permissions },
        { "perm-some", [](OnboardingWindowTest& t) { t.grantAll(false); t.probe.setMicrophoneAuthorized(true); },
          Step::permissions },
        { "perm-all", [](OnboardingWindowTest&) {}, Step::permissions },
        { "perm-inputmonitoring",
          [](OnboardingWindowTest& t) {
              t.probe.setInputMonitoringAvailable(false);
              t.monitor->setInputMonitoringNeeded();
          },
          Step::permissions },
        { "mic-quiet", [](OnboardingWindowTest&) {}, Step::mic },
        { "mic-heard", [](OnboardingWindowTest&) {}, Step::mic, [](OnboardingWindowTest& t) { t.hearSpeech(); } },
        { "keys", [](OnboardingWindowTest&) {}, Step::keys },
        { "done", [](OnboardingWindowTest&) {}, Step::done },
    };
    // Pictures are kept by name so that chosen pairs can be compared once every picture is taken.
    QMap<QString, QImage> pictures;
    for (const QString& code : { QStringLiteral("en"), QStringLiteral("ko") }) {
        // The UI language is set once per language, before all of its shots.
        setUILanguage(code);
        settle();
        for (const Shot& shot : shots) {
            for (const bool dark : { false, true }) {
                // For example, "onboarding-perm-some-ko-dark".
                const QString name = QStringLiteral("onboarding-%1-%2-%3").arg(shot.name, code, dark ? "dark" : "light");
                SCOPED_TRACE(name.toStdString());
                // Like the footer cases, each shot starts from no session, no web sessions and all
                // grants before arrange changes them.
                auth.service().setPreviewSession(std::nullopt);
                auth.webSessions.sessions.clear();
                grantAll(true);
                monitor->refresh();
                make();
                shot.arrange(*this);
                monitor->refresh();
                model->start(shot.step);
                OnboardingView& v = show(dark ? ColorScheme::dark : ColorScheme::light);
                if (shot.after)
                    shot.after(*this);
                settle();
                EXPECT_EQ(cutOff(&v), QStringList());
                // The colours expected for the window's background in each scheme.
                const QColor background = dark ? QColor(10, 15, 30) : QColor(245, 243, 238);
                // Rendered at twice the view's size with a device pixel ratio of 2, so one logical
                // pixel covers two device pixels. It is filled black first so that any area left
                // undrawn cannot pass for the background.
                QImage image(v.size() * 2, QImage::Format_ARGB32_Premultiplied);
                image.setDevicePixelRatio(2);
                image.fill(Qt::black);
                v.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
                // The page's leading margin lies on the window's background.
                EXPECT_EQ(QColor(image.pixel(2 * (Rail::railWidth + 12), 2 * 300)), background);
                // More than 20000 device pixels must differ from the background, so the page
                // really drew content.
                EXPECT_GT(ShellTestSupport::pixelsDifferingFrom(image, background), 20000);
                pictures.insert(name, image);
                if (!keep.isEmpty()) {
                    QDir().mkpath(keep);
                    image.save(QDir(keep).filePath(name + QStringLiteral(".png")));
                }
                // The signin-running shot leaves a sign-in in progress; it is cancelled so the
                // next shot starts without one.
                if (auth.service().signingIn())
                    auth.service().cancelPendingSignIn();
                settle();
            }
        }
    }
    // The language, heard speech and granted permissions must each change the picture.
    EXPECT_NE(pictures.value("onboarding-signin-idle-en-light"), pictures.value("onboarding-signin-idle-ko-light"));
    EXPECT_NE(pictures.value("onboarding-mic-quiet-en-light"), pictures.value("onboarding-mic-heard-en-light"));
    EXPECT_NE(pictures.value("onboarding-perm-none-en-dark"), pictures.value("onboarding-perm-all-en-dark"));
}
