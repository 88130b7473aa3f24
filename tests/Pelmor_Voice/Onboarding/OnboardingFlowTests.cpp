// The onboarding flow on fakes: the first step, the steps a user sees, readiness, moving
// between steps, finishing and restarting, the microphone's release, the statistics, and
// the reaction to permissions granted while onboarding runs.
#include "Pelmor_Voice/App/RecordingEngine.h"
#include "Pelmor_Voice/AuthServiceHarness.h"
#include "Pelmor_Voice/ShellTestSupport.h"

#include "DictationEngine/LocalDictationTranscriber.h"
#include "Pelmor_Voice/APIClient.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/PermissionCoach.h"
#include "Pelmor_Voice/StoredEngineSettings.h"
#include "Platform/fake/FakeFileManager.h"
#include "Platform/fake/FakePermissionProbe.h"

#include <gtest/gtest.h>

namespace {

using Step = OnboardingStep;

// One statistics entry as the step recorder hands it over: the step, whether the user counted as
// dictating on the device, and whether it was the entry made on entering the step (true) or the
// one made on advancing (false). The defaulted equality lets whole QLists of entries be compared
// in EXPECT_EQ.
struct RecordedStep {
    Step step;
    bool localMode;
    bool oncePerRun;
    bool operator==(const RecordedStep&) const = default;
};

// Prints an entry for gtest's failure messages, e.g. { keys, true, false } shows as "keys local
// each".
std::ostream& operator<<(std::ostream& out, const RecordedStep& recorded)
{
    return out << stepName(recorded.step).toStdString() << (recorded.localMode ? " local" : " cloud")
               << (recorded.oncePerRun ? " once" : " each");
}

// A local transcriber that reports itself ready from the start and does nothing when asked to
// transcribe, prewarm or unload. Setting it as the engine's transcriber makes the local-model step
// find a ready model.
class ReadyTranscriber final : public LocalDictationTranscriber {
public:
    QString backendID() const override { return QStringLiteral("test"); }
    bool isReady() const override { return true; }
    QCoro::Task<QString> transcribe(QByteArray, DictationMode, QStringList, CancellationToken) override
    {
        co_return QString();
    }
    QCoro::Task<void> prewarm() override { co_return; }
    QCoro::Task<void> unload() override { co_return; }
};

// Each test gets a fresh signed-out account with the language fixed to English, and fakes for the
// permission probe, the file manager, the coach and the engine. Members are built in declaration
// order, so auth and fileManager come before coach, which takes auth.scheduler and fileManager,
// and log comes before engine, which writes into it.
class OnboardingFlowTest : public ::testing::Test {
public:
    // api and monitor are built here, after auth.start(), rather than as members. The monitor is
    // given the coach, so permission changes it sees can hide the coach.
    OnboardingFlowTest()
    {
        language.defaults().setString(Localization::settingKey(), QStringLiteral("en"));
        auth.start();
        api = std::make_unique<APIClient>(auth.service());
        monitor = std::make_unique<PermissionMonitor>(probe, auth.scheduler, [](Permission) {}, &coach);
    }

    // The settings store the model reads and writes, e.g. "localDictationEnabled" and
    // "onboardingCompleted".
    Defaults& store() { return *auth.defaults; }

    // Builds a new model on each call, replacing the last one; a test may call it several times.
    // The app callbacks go into the same CallLog as the engine's calls, prefixed "app." against
    // the engine's "engine.". That lets a test count both kinds and check their order.
    OnboardingModel& make()
    {
        model = std::make_unique<OnboardingModel>(auth.service(), *api, *monitor, engine, store(), nullptr);
        OnboardingModel::Callbacks callbacks;
        callbacks.onFinish = [this] { log->add(QStringLiteral("app.onFinish")); };
        callbacks.startEngine = [this] { log->add(QStringLiteral("app.startEngine")); };
        callbacks.onAuthChanged = [this] { log->add(QStringLiteral("app.onAuthChanged")); };
        callbacks.bringToFront = [this] { log->add(QStringLiteral("app.bringToFront")); };
        model->setCallbacks(std::move(callbacks));
        // Only the step slot of the recorder is filled; the error slot stays empty, so this
        // fixture records no errors.
        model->setStatsRecorder({ [this](Step step, bool localMode, bool once) {
                                     recorded.append({ step, localMode, once });
                                 },
                                  {} });
        return *model;
    }

    // Makes the session user "u1"; with guest set, the flow hides the connect and voice steps.
    void signIn(bool guest = false)
    {
        UserProfile user { QStringLiteral("u1"), QStringLiteral("ada@example.com"), {}, {}, std::nullopt };
        if (guest)
            user.guest = true;
        auth.service().setPreviewSession(user);
    }
    // Signed in but with consent still owed, which keeps the sign-in step from being ready.
    void signInOwingConsent()
    {
        signIn();
        auth.service().setPreviewConsentRequired();
    }

    // Counts exact matches of the entry, so "engine.releaseMicrophone" does not count
    // "engine.warmMicrophone".
    int count(const QString& call) const { return log->calls().count(call); }
    // Puts the coach up so a test can see whether a move or a grant takes it down.
    void showCoach() { coach.show(Permission::accessibility); }

    ShellTestSupport::LanguageScope language;
    AuthServiceHarness auth;
    FakePermissionProbe probe;
    FakeFileManager fileManager;
    PermissionCoach coach { auth.scheduler, fileManager };
    // Shared with the engine so the engine's calls and the app callbacks land in one ordered list.
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    // Records every engine call into log; tests also steer it through warmLevels, transcriber and
    // reinstallError.
    RecordingEngine engine { log };
    std::unique_ptr<APIClient> api;
    std::unique_ptr<PermissionMonitor> monitor;
    std::unique_ptr<OnboardingModel> model;
    // Filled by the stats recorder set in make().
    QList<RecordedStep> recorded;
};

} // namespace

// ---- the first step

TEST_F(OnboardingFlowTest, TheFirstStepFitsTheUser)
{
    struct Case {
        const char* name;
        std::function<void(OnboardingFlowTest&)> arrange;
        Step expected;
    };
    // Every case starts signed out with all three permissions granted. Only the change made in
    // arrange decides whether onboarding opens at the microphone check or back at sign-in.
    const Case cases[] = {
        { "signed out, everything granted", [](OnboardingFlowTest&) {}, Step::mic },
        { "microphone missing", [](OnboardingFlowTest& t) { t.probe.setMicrophoneAuthorized(false); }, Step::signIn },
        { "accessibility missing", [](OnboardingFlowTest& t) { t.probe.setAccessibilityTrusted(false); },
          Step::signIn },
        { "consent pending, everything granted", [](OnboardingFlowTest& t) { t.signInOwingConsent(); },
          Step::signIn },
        { "input monitoring missing but not needed",
          [](OnboardingFlowTest& t) { t.probe.setInputMonitoringAvailable(false); }, Step::mic },
        { "input monitoring missing and needed",
          [](OnboardingFlowTest& t) {
              t.probe.setInputMonitoringAvailable(false);
              t.monitor->setInputMonitoringNeeded();
          },
          Step::signIn },
    };
    // The cases share one fixture, so the probe and session are reset before each case and the
    // model is stopped after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        probe.setMicrophoneAuthorized(true);
        probe.setAccessibilityTrusted(true);
        probe.setInputMonitoringAvailable(true);
        auth.service().setPreviewSession(std::nullopt);
        c.arrange(*this);
        OnboardingModel& m = make();
        m.start();
        EXPECT_EQ(m.step(), c.expected);
        EXPECT_TRUE(m.isStarted());
        // Starting a run turns the permission monitor's polling on, whatever step it opens at.
        EXPECT_TRUE(monitor->isPolling());
        m.stop();
    }
    // A named step wins.
    OnboardingModel& m = make();
    // An explicit step overrides the one worked out from the account and the permissions.
    m.start(Step::tryIt);
    EXPECT_EQ(m.step(), Step::tryIt);
}

TEST_F(OnboardingFlowTest, StartAndStopOwnTheTimerThePollingAndTheMicrophone)
{
    OnboardingModel& m = make();
    // Taken before the first start; each start and stop advances the generation.
    const quint64 generation = m.generation();
    m.start();
    ASSERT_EQ(m.step(), Step::mic);
    EXPECT_EQ(count("engine.warmMicrophone"), 1);
    // Starting again replaces the run: the microphone of the first is let go once.
    m.start();
    EXPECT_EQ(count("engine.releaseMicrophone"), 1);
    EXPECT_EQ(count("engine.warmMicrophone"), 2);
    showCoach();
    m.stop();
    EXPECT_FALSE(m.isStarted());
    EXPECT_FALSE(monitor->isPolling());
    EXPECT_FALSE(coach.isShown());
    EXPECT_EQ(count("engine.releaseMicrophone"), 2);
    // start, start, stop means at least two increments, so the generation must exceed the first
    // value by more than one.
    EXPECT_GT(m.generation(), generation + 1);
    m.stop();
    EXPECT_EQ(count("engine.releaseMicrophone"), 2) << "a second stop releases nothing";

    // Away from the microphone check, stopping releases nothing.
    m.start(Step::keys);
    m.stop();
    EXPECT_EQ(count("engine.releaseMicrophone"), 2);
}

// ---- which steps a user sees

TEST_F(OnboardingFlowTest, TheVisibleStepsFollowTheAccountAndTheDictationMode)
{
    // Signed out, the local-model step shows even when local dictation is stored off, and connect
    // and voice are hidden.
    const QList<Step> signedOut { Step::signIn, Step::permissions, Step::mic, Step::keys,
                                  Step::localModel, Step::tryIt, Step::done };
    const QList<Step> cloud { Step::signIn, Step::permissions, Step::mic, Step::keys,
                              Step::connect, Step::voice, Step::tryIt, Step::done };
    // localModel goes in at index 4, right after keys and ahead of connect.
    QList<Step> local = cloud;
    local.insert(4, Step::localModel);
    // Guests never see connect or voice.
    const QList<Step> guest { Step::signIn, Step::permissions, Step::mic, Step::keys, Step::tryIt, Step::done };
    QList<Step> localGuest = guest;
    localGuest.insert(4, Step::localModel);

    struct Case {
        const char* name;
        std::function<void(OnboardingFlowTest&)> arrange;
        QList<Step> expected;
    };
    // Only a stored Boolean true turns local dictation on for a signed-in user. The string "true"
    // counts as off.
    const Case cases[] = {
        { "signed out", [](OnboardingFlowTest&) {}, signedOut },
        { "signed out, local stored false",
          [](OnboardingFlowTest& t) { t.store().setBool("localDictationEnabled", false); }, signedOut },
        { "cloud", [](OnboardingFlowTest& t) { t.signIn(); }, cloud },
        { "local dictation on",
          [](OnboardingFlowTest& t) {
              t.signIn();
              t.store().setBool("localDictationEnabled", true);
          },
          local },
        { "local dictation off",
          [](OnboardingFlowTest& t) {
              t.signIn();
              t.store().setBool("localDictationEnabled", false);
          },
          cloud },
        { "local dictation not a Boolean",
          [](OnboardingFlowTest& t) {
              t.signIn();
              t.store().setString("localDictationEnabled", "true");
          },
          cloud },
        { "guest", [](OnboardingFlowTest& t) { t.signIn(true); }, guest },
        { "guest with local dictation",
          [](OnboardingFlowTest& t) {
              t.signIn(true);
              t.store().setBool("localDictationEnabled", true);
          },
          localGuest },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auth.service().setPreviewSession(std::nullopt);
        // The flag is removed between cases so one case's setting cannot leak into the next.
        store().remove("localDictationEnabled");
        c.arrange(*this);
        EXPECT_EQ(make().visibleSteps(), c.expected);
    }
    // Pins the list lengths so an edit to the expected lists above cannot change them unnoticed.
    EXPECT_EQ(signedOut.size(), 7);
    EXPECT_EQ(cloud.size(), 8);
}

// ---- readiness

TEST_F(OnboardingFlowTest, ReadinessAndContinuePerStep)
{
    OnboardingModel& m = make();
    m.start(Step::signIn);
    EXPECT_TRUE(m.isStepReady()) << "signed out: the account is optional";
    EXPECT_TRUE(m.canContinue());
    // Consent owed makes the sign-in step not ready, though the account itself is optional.
    signInOwingConsent();
    EXPECT_FALSE(m.isStepReady());
    EXPECT_FALSE(m.canContinue());
    signIn();
    EXPECT_TRUE(m.readinessSnapshot().authorized);
    EXPECT_TRUE(m.isStepReady());

    // Permissions: input monitoring counts only once it is needed.
    probe.setInputMonitoringAvailable(false);
    m.goToStep(Step::permissions);
    // The monitor re-reads the probe, the timer tick passes its state to the model, and runPending
    // runs the work the tick posted. The model's readiness reflects the probe only after all
    // three.
    monitor->refresh();
    m.stateTimerTick();
    auth.scheduler.runPending();
    EXPECT_TRUE(m.isStepReady());
    EXPECT_TRUE(m.canContinue());
    monitor->setInputMonitoringNeeded();
    m.stateTimerTick();
    auth.scheduler.runPending();
    EXPECT_FALSE(m.isStepReady());
    EXPECT_FALSE(m.canContinue());
    probe.setInputMonitoringAvailable(true);
    monitor->refresh();
    // The model picks up the refreshed monitor without a tick or runPending this time.
    EXPECT_TRUE(m.isStepReady());

    // Microphone: only once speech was heard.
    m.goToStep(Step::mic);
    EXPECT_FALSE(m.isStepReady());
    EXPECT_FALSE(m.canContinue());
    ASSERT_TRUE(engine.warmLevels);
    // Seven levels of 0.05, 0.05 s apart on the fake clock (0.35 s in all), are enough for the
    // model to count speech as heard. warmLevels is the callback the model gave the engine when it
    // warmed the microphone.
    for (int i = 0; i <= 6; ++i) {
        engine.warmLevels(0.05f);
        auth.scheduler.runPending();
        auth.scheduler.advance(0.05);
    }
    EXPECT_TRUE(m.micHeard());
    EXPECT_TRUE(m.isStepReady());
    EXPECT_TRUE(m.canContinue());

    // Keys: some trigger.
    m.goToStep(Step::keys);
    EXPECT_TRUE(m.isStepReady());
    // An empty trigger list makes the keys step not ready.
    m.setTriggers({});
    EXPECT_FALSE(m.isStepReady());
    EXPECT_FALSE(m.canContinue());

    // Connections: only an active one lets the user continue; the step itself is always ready.
    m.goToStep(Step::connect);
    EXPECT_TRUE(m.isStepReady());
    EXPECT_FALSE(m.canContinue());

    m.goToStep(Step::voice);
    EXPECT_TRUE(m.isStepReady());
    EXPECT_FALSE(m.canContinue());

    // The try-it step lets the user continue only once some text has been dictated into it.
    m.goToStep(Step::tryIt);
    EXPECT_TRUE(m.isStepReady());
    EXPECT_FALSE(m.canContinue());
    m.appendTryText(QStringLiteral("hello"));
    EXPECT_TRUE(m.canContinue());

    // The done step is always ready and can always continue.
    m.goToStep(Step::done);
    EXPECT_TRUE(m.isStepReady());
    EXPECT_TRUE(m.canContinue());
}

TEST_F(OnboardingFlowTest, TheLocalModelStepIsReadyOnceTheModelIs)
{
    store().setBool("localDictationEnabled", true);
    OnboardingModel& m = make();
    m.start(Step::localModel);
    EXPECT_FALSE(m.isStepReady());
    EXPECT_FALSE(m.canContinue());
    // The transcriber is swapped in after the step was entered. Leaving and re-entering makes the
    // model read it.
    engine.transcriber = std::make_shared<ReadyTranscriber>();
    m.goToStep(Step::keys);
    m.goToStep(Step::localModel);
    EXPECT_TRUE(m.localModelReady()) << "entering the step reads the model's state";
    EXPECT_TRUE(m.isStepReady());
    EXPECT_TRUE(m.canContinue());
}

// ---- moving

TEST_F(OnboardingFlowTest, AdvanceBackAndGoToWalkTheVisibleSteps)
{
    // The user is signed out with everything granted, so advancing from signIn walks the seven
    // signed-out steps in order.
    OnboardingModel& m = make();
    m.start(Step::signIn);
    QList<Step> walked { m.step() };
    while (m.step() != Step::done) {
        m.advanceStep();
        walked.append(m.step());
    }
    EXPECT_EQ(walked, m.visibleSteps());
    // Reaching done does not yet store completion; only advancing from done does.
    EXPECT_FALSE(store().boolValue("onboardingCompleted"));
    // Back from done lands on tryIt, and back from keys lands on mic. goToStep followed by goBack
    // moves along the visible order, not along the path the user took.
    m.goBack();
    EXPECT_EQ(m.step(), Step::tryIt);
    m.goToStep(Step::keys);
    EXPECT_EQ(m.step(), Step::keys);
    m.goBack();
    EXPECT_EQ(m.step(), Step::mic);
}

TEST_F(OnboardingFlowTest, MovesThatGoNowhereChangeNothing)
{
    // As a cloud user, localModel is not among the visible steps.
    signIn(); // cloud: the local-model step is hidden
    OnboardingModel& m = make();
    m.start(Step::signIn);
    struct Case {
        const char* name;
        std::function<void(OnboardingModel&)> move;
    };
    const Case cases[] = {
        { "back from the first step", [](OnboardingModel& model) { model.goBack(); } },
        { "to the same step", [](OnboardingModel& model) { model.goToStep(Step::signIn); } },
        { "to a hidden step", [](OnboardingModel& model) { model.goToStep(Step::localModel); } },
    };
    // Each case shows the coach, clears the statistics and snapshots the call log. A move that
    // goes nowhere must change no step, hide no coach, record nothing and call nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        showCoach();
        recorded.clear();
        const QStringList before = log->calls();
        c.move(m);
        EXPECT_EQ(m.step(), Step::signIn);
        EXPECT_TRUE(coach.isShown());
        EXPECT_TRUE(recorded.isEmpty());
        EXPECT_EQ(log->calls(), before);
    }
}

TEST_F(OnboardingFlowTest, AdvancingFromAHiddenStepGoesToTheNextShownOne)
{
    signIn();
    store().setBool("localDictationEnabled", true);
    OnboardingModel& m = make();
    m.start(Step::keys);
    // Local dictation is on, so the step after keys is localModel.
    m.advanceStep();
    ASSERT_EQ(m.step(), Step::localModel);
    // The user switches local dictation off while the step shows.
    store().setBool("localDictationEnabled", false);
    // Now eight visible steps, without localModel.
    ASSERT_EQ(m.visibleSteps().size(), 8);
    m.advanceStep();
    EXPECT_EQ(m.step(), Step::connect) << "not tryIt: connect and voice are not skipped";

    // Started at a step this user never sees: on to the next one they do.
    signIn(true);
    m.start(Step::voice);
    m.advanceStep();
    EXPECT_EQ(m.step(), Step::tryIt);
}

TEST_F(OnboardingFlowTest, EveryMoveHidesTheCoach)
{
    OnboardingModel& m = make();
    m.start(Step::signIn);
    const std::function<void()> moves[] = {
        [&] { m.advanceStep(); },
        [&] { m.goBack(); },
        [&] { m.goToStep(Step::tryIt); },
    };
    // The moves run one after another from wherever the last one left the model. The coach is
    // shown again before each move.
    for (const auto& move : moves) {
        showCoach();
        move();
        EXPECT_FALSE(coach.isShown());
    }
}

// ---- finishing and restarting

TEST_F(OnboardingFlowTest, FinishingStoresCompletionAndHandsOver)
{
    OnboardingModel& m = make();
    m.start(Step::tryIt);
    // Advancing from tryIt enters done but does not finish; onFinish has not run yet.
    m.advanceStep();
    ASSERT_EQ(m.step(), Step::done);
    EXPECT_EQ(count("app.onFinish"), 0);
    // Advancing from done finishes the flow. Completion is stored, onFinish runs once, and the run
    // stops while the step stays at done.
    m.advanceStep();
    EXPECT_TRUE(store().boolValue("onboardingCompleted"));
    EXPECT_EQ(count("app.onFinish"), 1);
    EXPECT_EQ(m.step(), Step::done);
    EXPECT_FALSE(m.isStarted());
    EXPECT_FALSE(monitor->isPolling());
}

TEST_F(OnboardingFlowTest, RestartingClearsTheFlowButKeepsTheDictationSettings)
{
    OnboardingModel& m = make();
    // The key number 96 is used only as a stored value to compare after the restart.
    const QList<TriggerKind> triggers { TriggerKind::key(96, 0, DictationMode::bilingual) };
    m.setTriggers(triggers);
    // Saving the triggers stores them under "triggers", the bytes compared after the restart.
    m.saveAndApplyTriggers();
    m.setAutoEnter(true, DictationMode::english);
    m.setSendByVoiceEnabled(false);
    // An empty tidy-key list still gets stored by applyTidyShortcuts, under
    // TidyShortcut::listKey().
    m.setTidyKeys({});
    m.applyTidyShortcuts();
    m.start(Step::tryIt);
    m.appendTryText(QStringLiteral("hello"));
    m.finishOnboarding();
    ASSERT_TRUE(store().boolValue("onboardingCompleted"));
    const QByteArray storedTriggers = store().dataValue("triggers");
    const QJsonArray storedTidy = store().arrayValue(TidyShortcut::listKey());

    // Restarting stores completion as false rather than removing the key. It clears the try text,
    // the heard flag and both connections, and starts again at mic, the first step for this
    // signed-out, fully granted user.
    m.restartOnboarding();
    EXPECT_FALSE(store().boolValue("onboardingCompleted"));
    EXPECT_TRUE(store().contains("onboardingCompleted"));
    EXPECT_TRUE(m.tryText().isEmpty());
    EXPECT_FALSE(m.micHeard());
    EXPECT_EQ(m.connections(), (QMap<QString, QString> { { "gmail", "not_connected" }, { "slack", "not_connected" } }));
    EXPECT_TRUE(m.isStarted());
    EXPECT_EQ(m.step(), Step::mic);
    // Untouched: triggers, auto-enter, send by voice and the tidy keys.
    EXPECT_EQ(store().dataValue("triggers"), storedTriggers);
    EXPECT_EQ(m.triggers(), triggers);
    EXPECT_TRUE(store().boolValue("autoEnterEnglish"));
    EXPECT_TRUE(m.autoEnterEnglish());
    // The default of true would be returned if the key were missing. A false result shows the
    // stored false survived the restart.
    EXPECT_FALSE(store().boolValue("sendByVoiceEnabled", true));
    EXPECT_EQ(store().arrayValue(TidyShortcut::listKey()), storedTidy);
}

TEST_F(OnboardingFlowTest, SigningInMovesOnOnlyOnceAuthorised)
{
    OnboardingModel& m = make();
    m.start(Step::signIn);
    // Consent is still owed, so didSignIn neither moves the step nor calls the app.
    signInOwingConsent();
    m.didSignIn();
    EXPECT_EQ(m.step(), Step::signIn);
    EXPECT_EQ(count("app.onAuthChanged"), 0);
    EXPECT_EQ(count("app.startEngine"), 0);

    // Once authorised, didSignIn moves from signIn to the next visible step and calls
    // onAuthChanged and startEngine once each.
    signIn();
    m.didSignIn();
    EXPECT_EQ(m.step(), Step::permissions);
    EXPECT_EQ(count("app.onAuthChanged"), 1);
    EXPECT_EQ(count("app.startEngine"), 1);

    // Elsewhere in the flow it stays put; without the permissions no engine start.
    probe.setAccessibilityTrusted(false);
    monitor->refresh();
    m.stateTimerTick();
    auth.scheduler.runPending();
    m.didSignIn();
    EXPECT_EQ(m.step(), Step::permissions);
    EXPECT_EQ(count("app.startEngine"), 1);
}

// ---- the microphone

TEST_F(OnboardingFlowTest, TheMicrophoneIsReleasedOnceByEveryWayOfLeavingItsStep)
{
    struct Case {
        const char* name;
        std::function<void(OnboardingModel&)> leave;
    };
    // Six ways of leaving the microphone check; "restart" is a new start at another step. Each way
    // must release the microphone exactly once, and the stop that follows must release nothing
    // more.
    const Case cases[] = {
        { "advance", [](OnboardingModel& m) { m.advanceStep(); } },
        { "back", [](OnboardingModel& m) { m.goBack(); } },
        { "go to", [](OnboardingModel& m) { m.goToStep(Step::tryIt); } },
        { "finish", [](OnboardingModel& m) { m.finishOnboarding(); } },
        { "stop", [](OnboardingModel& m) { m.stop(); } },
        { "restart", [](OnboardingModel& m) { m.start(Step::keys); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh model per case. The log is shared across cases, so the count is taken relative
        // to before.
        OnboardingModel& m = make();
        m.start(Step::mic);
        const int before = count("engine.releaseMicrophone");
        c.leave(m);
        EXPECT_EQ(count("engine.releaseMicrophone"), before + 1);
        m.stop();
        EXPECT_EQ(count("engine.releaseMicrophone"), before + 1);
    }

    // Moving between other steps never touches it.
    OnboardingModel& m = make();
    m.start(Step::keys);
    const int before = count("engine.releaseMicrophone");
    m.advanceStep();
    m.goBack();
    m.goToStep(Step::tryIt);
    m.stop();
    EXPECT_EQ(count("engine.releaseMicrophone"), before);
}

// ---- statistics

TEST_F(OnboardingFlowTest, StepsAreRecordedOnEnteringAndOnEveryAdvance)
{
    // Signed out counts as local mode. Entering a step records it once, with once true. Advancing
    // records the step being left, with once false, and then the step entered.
    OnboardingModel& m = make();
    m.start(Step::keys);
    m.advanceStep(); // keys -> localModel
    m.goBack(); // records nothing but entering keys again
    const QList<RecordedStep> expected {
        { Step::keys, true, true },
        { Step::keys, true, false },
        { Step::localModel, true, true },
        { Step::keys, true, true },
    };
    EXPECT_EQ(recorded, expected);

    // A signed-in user counts with the stored mode; finishing records "done".
    signIn();
    recorded.clear();
    m.start(Step::done);
    m.advanceStep();
    const QList<RecordedStep> finished {
        { Step::done, false, true },
        { Step::done, false, false },
        { Step::done, false, false },
    };
    EXPECT_EQ(recorded, finished);
}

TEST_F(OnboardingFlowTest, APreviewRecordsNothingButStillMoves)
{
    OnboardingModel& m = make();
    // In preview the flow still moves and finishes, calling onFinish, but the recorder gets
    // nothing.
    m.setPreview(true);
    m.start(Step::keys);
    m.advanceStep();
    m.finishOnboarding();
    EXPECT_TRUE(recorded.isEmpty());
    EXPECT_EQ(count("app.onFinish"), 1);
}

// ---- permissions granted while onboarding runs

TEST_F(OnboardingFlowTest, AGrantedMicrophoneIsShownAndStartsTheEngineWithoutARebuild)
{
    // Microphone access is denied at the start. Granting it mid-run reaches the model at the next
    // poll, one poll interval later on the fake clock.
    probe.setMicrophoneAuthorized(false);
    OnboardingModel& m = make();
    m.start(Step::keys);
    ASSERT_NE(m.permissions().microphone, MicrophoneStatus::authorized);
    showCoach();
    probe.setMicrophoneAuthorized(true);
    auth.scheduler.advance(PermissionMonitor::pollIntervalSeconds);
    // The model's permission state mirrors the monitor's. The grant hides the coach, brings the
    // app to the front and starts the engine without reinstalling the input tap, and the step
    // stays at keys.
    EXPECT_EQ(m.permissions(), monitor->state());
    EXPECT_EQ(m.permissions().microphone, MicrophoneStatus::authorized);
    EXPECT_FALSE(coach.isShown());
    EXPECT_EQ(count("app.bringToFront"), 1);
    EXPECT_EQ(count("engine.reinstallInputTap"), 0);
    EXPECT_EQ(count("app.startEngine"), 1);
    EXPECT_EQ(m.step(), Step::keys);
}

TEST_F(OnboardingFlowTest, AGrantedAccessibilityRebuildsTheTap)
{
    probe.setAccessibilityTrusted(false);
    OnboardingModel& m = make();
    m.start(Step::permissions);
    probe.setAccessibilityTrusted(true);
    auth.scheduler.advance(PermissionMonitor::pollIntervalSeconds);
    // For accessibility the input tap is rebuilt between bringing the app forward and starting the
    // engine.
    EXPECT_TRUE(log->containsInOrder({ "app.bringToFront", "engine.reinstallInputTap", "app.startEngine" }));
    EXPECT_EQ(count("engine.reinstallInputTap"), 1);
}

TEST_F(OnboardingFlowTest, ARebuildThatFindsInputMonitoringMissingAsksForItToo)
{
    probe.setAccessibilityTrusted(false);
    probe.setInputMonitoringAvailable(false);
    // The engine's rebuild reports input monitoring missing. The model then marks input monitoring
    // as needed, making three required permissions, and starts no engine.
    engine.reinstallError = EngineError::inputMonitoringMissing();
    OnboardingModel& m = make();
    m.start(Step::permissions);
    probe.setAccessibilityTrusted(true);
    auth.scheduler.advance(PermissionMonitor::pollIntervalSeconds);
    EXPECT_EQ(count("engine.reinstallInputTap"), 1);
    EXPECT_TRUE(m.permissions().inputMonitoringNeeded);
    EXPECT_EQ(m.permissions().requiredPermissions().size(), 3);
    EXPECT_EQ(count("app.startEngine"), 0);
    EXPECT_FALSE(m.isStepReady());

    // Another failure is not acted on.
    engine.reinstallError = EngineError::server(QStringLiteral("tap"));
    probe.setInputMonitoringAvailable(true);
    auth.scheduler.advance(PermissionMonitor::pollIntervalSeconds);
    EXPECT_EQ(count("engine.reinstallInputTap"), 2);
    EXPECT_EQ(count("app.startEngine"), 1) << "all three granted now";
}

TEST_F(OnboardingFlowTest, TheRetryShowsAfterMoreThanTenSeconds)
{
    probe.setAccessibilityTrusted(false);
    OnboardingModel& m = make();
    m.start(Step::permissions);
    // Marking accessibility as waited-for starts its clock. The retry shows only once strictly
    // more than 10 s have passed, so 11 s and not 10.
    monitor->markWaiting(Permission::accessibility);
    auth.scheduler.advance(10.0);
    EXPECT_TRUE(m.retryVisible().empty()) << "10 s is not more than 10 s";
    auth.scheduler.advance(1.0);
    EXPECT_EQ(m.retryVisible(), std::set<Permission> { Permission::accessibility });
    // Granted: the monitor stops waiting, and the link goes at the next tick.
    probe.setAccessibilityTrusted(true);
    auth.scheduler.advance(1.0);
    EXPECT_TRUE(m.retryVisible().empty());
}
