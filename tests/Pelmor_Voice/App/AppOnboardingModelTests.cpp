// The application's two window models: made on first use with their callbacks set, and a
// setting changed through one reaching the running engine and the tidy hot keys.
#include "Pelmor_Voice/App/AppHarness.h"

#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/ShellTestSupport.h"
#include "Pelmor_Voice/StoredEngineSettings.h"
#include "Platform/Defaults.h"

#include <gtest/gtest.h>

namespace {

// Both tidy shortcuts share one modifier mask and differ only in key code. The tidy test later
// shows this mask displayed as Ctrl+Alt.
constexpr quint32 kControlOption = TidyShortcut::modifierControl | TidyShortcut::modifierOption;
const TidyShortcut controlOptionT { 17, kControlOption };
const TidyShortcut controlOptionK { 40, kControlOption };

// Each test starts from a launched application whose onboarding is already marked completed and
// whose session is signed in, so the tests make the window models themselves through the delegate.
class AppOnboardingModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The UI language is pinned to English so that the localized "taken" message compared in
        // the tidy test resolves to one known text.
        language.defaults().setString(Localization::settingKey(), QStringLiteral("en"));
        // The completion flag and the stored session are set before make() and launch(), so the
        // delegate is built from these stored values.
        app.auth.defaults->setBool("onboardingCompleted", true);
        app.storeSignedInSession(true, false);
        app.make();
        // The display hook is set before launch, so any tidy key shown during the launch is
        // captured too. The tidy test checks only the last entry.
        app.delegate->setTidyKeyDisplay([this](const QKeySequence& key) { shown.append(key); });
        // An ASSERT in SetUp ends the test before its body runs if the launch fails.
        ASSERT_TRUE(app.launch());
    }

    // Declared before the harness, so the language scope is constructed first and destroyed last,
    // outliving the application.
    ShellTestSupport::LanguageScope language;
    AppHarness app;
    // Every key sequence the delegate hands to the tidy key display, in call order.
    QList<QKeySequence> shown;
};

} // namespace

TEST_F(AppOnboardingModelTest, EachWindowGetsItsOwnModelOnFirstUse)
{
    AppDelegate& delegate = *app.delegate;
    delegate.showSettings();
    // settingsShown counts calls to the settings presenter, so one showSettings gives exactly 1.
    EXPECT_EQ(app.settingsShown, 1);
    OnboardingModel& settings = delegate.settingsModel();
    delegate.showOnboarding(std::nullopt);
    OnboardingModel& onboarding = delegate.onboardingModel();
    EXPECT_NE(&settings, &onboarding);
    // Asking again returns the same object, not a fresh model.
    EXPECT_EQ(&delegate.settingsModel(), &settings) << "kept for the life of the application";
    // The onboarding model drives the delegate's own engine rather than one of its own.
    EXPECT_EQ(&onboarding.engine(), &delegate.engine());
    EXPECT_EQ(&onboarding.monitor(), &settings.monitor()) << "one permission monitor for both";

    // The callbacks the application sets before anything starts.
    for (OnboardingModel* model : { &settings, &onboarding }) {
        // The loop checks each of the two models for the three shared callbacks.
        EXPECT_TRUE(model->callbacks().startEngine);
        EXPECT_TRUE(model->callbacks().onAuthChanged);
        EXPECT_TRUE(model->callbacks().applyTidyKeys);
    }
    // Only the onboarding model has a finish callback; the settings model's onFinish is left
    // empty.
    EXPECT_TRUE(onboarding.callbacks().onFinish);
    EXPECT_FALSE(settings.callbacks().onFinish);

    // The launch itself may already have started the engine, so a baseline is taken and onFinish
    // must add exactly one engine.start.
    const int starts = int(app.log->calls().count(QStringLiteral("engine.start")));
    onboarding.callbacks().onFinish();
    EXPECT_EQ(app.log->calls().count(QStringLiteral("engine.start")), starts + 1);
    const int builds = int(app.log->calls().count(QStringLiteral("menu.build")));
    settings.callbacks().onAuthChanged();
    // The menu rebuild after an auth change does not happen inside the call, so the test spins the
    // event loop until menu.build grows.
    EXPECT_TRUE(app.spinUntil([&] { return app.log->calls().count(QStringLiteral("menu.build")) > builds; }));
}

TEST_F(AppOnboardingModelTest, ASettingChangedInTheSettingsWindowReachesTheRunningEngine)
{
    // The fixture's launch has started the recording engine, so the settings below must reach a
    // running engine and not only storage.
    ASSERT_TRUE(app.engine->started);
    // The extra bundle IDs are written to storage before the model exists. setAutoEnter still
    // sends them to the engine along with the mode set.
    app.auth.defaults->setStringList("autoEnterExtraBundleIDs", { "kitty" });
    app.delegate->showSettings();
    OnboardingModel& settings = app.delegate->settingsModel();

    settings.setAutoEnter(true, DictationMode::english);
    EXPECT_EQ(app.engine->autoEnterModes, (std::set<DictationMode> { DictationMode::english }));
    EXPECT_EQ(app.engine->autoEnterExtraBundleIDs, QSet<QString> { "kitty" });

    // A key trigger for english with no modifiers, placed after the first default trigger.
    const TriggerKind f6 = TriggerKind::key(97, 0, DictationMode::english);
    settings.setTriggers({ TriggerKind::defaultTriggers().first(), f6 });
    // The engine receives the saved list in the order it was given.
    settings.saveAndApplyTriggers();
    EXPECT_EQ(app.engine->updatedTriggers, (QList<TriggerKind> { TriggerKind::defaultTriggers().first(), f6 }));

    // The phrase text is split at the comma and each part is trimmed: "Over, and out" becomes
    // "Over" and "and out".
    settings.setSendByVoicePhrasesText(QStringLiteral("Over, and out"));
    ASSERT_TRUE(app.engine->sendByVoice);
    EXPECT_EQ(app.engine->sendByVoice->phrases, (QStringList { "Over", "and out" }));

    // The next engine start reads the same stored settings.
    app.delegate->startEngine();
    // startEngine records a new `started` configuration, and its three values must equal what the
    // settings model stored.
    ASSERT_TRUE(app.engine->started);
    EXPECT_EQ(app.engine->started->autoEnterModes, (std::set<DictationMode> { DictationMode::english }));
    EXPECT_EQ(app.engine->started->triggers, (QList<TriggerKind> { TriggerKind::defaultTriggers().first(), f6 }));
    EXPECT_EQ(app.engine->started->sendByVoicePhrases, (QStringList { "Over", "and out" }));
}

// The model's tidy keys go through the application's hot-key registration: a key another
// client holds is dropped, the menu shows the one that is held.
TEST_F(AppOnboardingModelTest, TidyKeysAreRegisteredByTheApplication)
{
    // The fake refuses only this key code and modifier pair, with an error status. Registering
    // controlOptionT fails while controlOptionK succeeds.
    app.hotKeys->refuse(quint16(controlOptionT.keyCode), controlOptionT.modifiers, -9878);
    app.delegate->showSettings();
    OnboardingModel& settings = app.delegate->settingsModel();
    settings.setTidyKeys({ controlOptionT, controlOptionK });
    settings.applyTidyShortcuts();
    // The refused key is dropped from the model's list, and keyMessage gives the localized "taken"
    // text.
    EXPECT_EQ(settings.tidyKeys(), QList<TidyShortcut> { controlOptionK });
    EXPECT_EQ(settings.keyMessage(), localized(QStringLiteral("settings.tidy.taken")));
    // Storage holds the surviving list, not the requested one.
    EXPECT_EQ(TidyShortcut::loadAll(*app.auth.defaults), QList<TidyShortcut> { controlOptionK });
    ASSERT_EQ(app.hotKeys->registered().size(), 1);
    EXPECT_EQ(app.hotKeys->registered().values().first(),
              (FakeGlobalHotKeys::Registration { quint16(controlOptionK.keyCode), controlOptionK.modifiers }));
    // The display hook from SetUp receives the held key. The expected Ctrl+Alt+K shows how the
    // shared mask is displayed.
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.last(), QKeySequence(Qt::ControlModifier | Qt::AltModifier | Qt::Key_K));
}

// ---- the onboarding flow in the running application

namespace {

class AppOnboardingFlowTest : public ::testing::Test {
protected:
    // Launches signed out with onboarding not done and the microphone as given.
    void launch(bool microphone)
    {
        language.defaults().setString(Localization::settingKey(), QStringLiteral("en"));
        // The microphone permission is set before make(), so the first check during launch already
        // sees it.
        app.permissions->microphone = microphone;
        app.make();
        ASSERT_TRUE(app.launch());
    }
    // Counts engine.start entries in the call log. The tests compare it against baselines.
    int starts() const { return int(app.log->calls().count(QStringLiteral("engine.start"))); }

    // Declared before the harness, so the language scope outlives the application.
    ShellTestSupport::LanguageScope language;
    AppHarness app;
};

} // namespace

TEST_F(AppOnboardingFlowTest, OpeningOnboardingStartsTheFlowAndReopeningKeepsTheStep)
{
    launch(false);
    // A launch with onboarding not done presents onboarding with no requested step.
    ASSERT_TRUE(app.onboardingShown.contains(std::nullopt));
    OnboardingModel* model = app.delegate->existingOnboardingModel();
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(model->isStarted());
    // The permission monitor polls for as long as the flow runs.
    EXPECT_TRUE(app.delegate->permissionMonitor().isPolling());
    EXPECT_EQ(model->step(), OnboardingStep::signIn) << "the microphone is missing";

    // Advancing from signIn moves to the permissions step.
    model->advanceStep();
    ASSERT_EQ(model->step(), OnboardingStep::permissions);
    // Reopening without a step keeps the current step rather than restarting. A named step jumps
    // to that step, and an unknown name leaves the step as it was.
    app.delegate->showOnboarding(std::nullopt);
    EXPECT_EQ(model->step(), OnboardingStep::permissions);
    app.delegate->showOnboarding(QStringLiteral("tryIt"));
    EXPECT_EQ(model->step(), OnboardingStep::tryIt);
    app.delegate->showOnboarding(QStringLiteral("noSuchStep"));
    EXPECT_EQ(model->step(), OnboardingStep::tryIt);
}

TEST_F(AppOnboardingFlowTest, AGrantArrivingWhileOnboardingRunsStartsTheEngine)
{
    launch(false);
    // No start happens while the microphone permission is missing.
    ASSERT_EQ(starts(), 0);
    app.permissions->microphone = true;
    // Advancing the clock 0.1 second past one poll interval makes the monitor's next poll see the
    // grant. That poll starts the engine exactly once.
    app.auth.advance(PermissionMonitor::pollIntervalSeconds + 0.1);
    EXPECT_EQ(starts(), 1);
    EXPECT_TRUE(app.engine->started);
    EXPECT_TRUE(app.delegate->existingOnboardingModel()->permissions().isGranted(Permission::microphone));
}

TEST_F(AppOnboardingFlowTest, FinishingHandsOverToTheEngineAndStepsReachTheRecorder)
{
    launch(true);
    QList<OnboardingStep> counted;
    // The recorder's first function collects each reported step. Its second function is left
    // empty.
    app.delegate->setOnboardingStatsRecorder(
        { [&](OnboardingStep step, bool, bool) { counted.append(step); }, {} });
    OnboardingModel* model = app.delegate->existingOnboardingModel();
    ASSERT_NE(model, nullptr);
    const int before = starts();
    // Jumping to done and then advancing finishes onboarding.
    app.delegate->showOnboarding(QStringLiteral("done"));
    model->advanceStep();
    // Finishing stores completion, starts the engine once more and stops the flow.
    EXPECT_TRUE(app.auth.defaults->boolValue("onboardingCompleted"));
    EXPECT_EQ(starts(), before + 1);
    EXPECT_FALSE(model->isStarted());
    // On this path the recorder sees done three times and no other step.
    EXPECT_EQ(counted, (QList<OnboardingStep> { OnboardingStep::done, OnboardingStep::done, OnboardingStep::done }));
}

TEST_F(AppOnboardingFlowTest, TheMicrophoneCheckListensOnlyWhereAWindowShowsIt)
{
    launch(true);
    OnboardingModel* model = app.delegate->existingOnboardingModel();
    ASSERT_NE(model, nullptr) << "onboarding is not done: the launch opens it";
    // Unless a window shows the steps, the launch neither starts the flow nor warms the
    // microphone.
    EXPECT_FALSE(model->isStarted());
    EXPECT_EQ(app.log->calls().count(QStringLiteral("engine.warmMicrophone")), 0);

    // Once the delegate is told a window shows steps, opening onboarding starts the flow at mic
    // and warms the microphone exactly once.
    app.delegate->setOnboardingShowsSteps(true);
    app.delegate->showOnboarding(std::nullopt);
    EXPECT_TRUE(model->isStarted());
    EXPECT_EQ(model->step(), OnboardingStep::mic);
    EXPECT_EQ(app.log->calls().count(QStringLiteral("engine.warmMicrophone")), 1);
}

TEST_F(AppOnboardingFlowTest, TheTryItCheckReadsContinueFromTheOnboardingModel)
{
    // Completion is set before launch, so no onboarding model exists when the first check runs.
    app.auth.defaults->setBool("onboardingCompleted", true);
    launch(true);
    // onboardingCanContinue is nullopt without a model; otherwise it is the model's own answer.
    EXPECT_EQ(app.delegate->onboardingCanContinue(), std::nullopt) << "no onboarding model yet";
    app.delegate->showOnboarding(QStringLiteral("tryIt"));
    OnboardingModel& model = app.delegate->onboardingModel();
    EXPECT_EQ(app.delegate->onboardingCanContinue(), std::optional<bool>(false));
    // Appending try-it text turns the answer from false to true.
    model.appendTryText(QStringLiteral("hello"));
    EXPECT_EQ(app.delegate->onboardingCanContinue(), std::optional<bool>(true));
}
