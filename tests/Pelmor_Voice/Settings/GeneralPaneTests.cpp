// The settings window's general pane over an onboarding model with a recording engine and
// a steered on-device model: the dictation mode for each account state, the local model's
// items and download line, the switches (each stored and handed to the engine once), the
// start-at-login switch on a login item in memory, the update channel, the interface
// language, recent context in local mode, the statistics card and feedback button, the
// version line, and pictures of the pane in both languages and appearances.
#include "Pelmor_Voice/Onboarding/OnboardingStepRig.h"

#include "Pelmor_Voice/AnonymousStats.h"
#include "Pelmor_Voice/AnonymousStatsCard.h"
#include "Pelmor_Voice/AppIdentity.h"
#include "Pelmor_Voice/Chip.h"
#include "Pelmor_Voice/DictationModePicker.h"
#include "Pelmor_Voice/GeneralPane.h"
#include "Pelmor_Voice/GhostButton.h"
#include "Pelmor_Voice/LinkButton.h"
#include "Pelmor_Voice/LocalModelProgressBar.h"
#include "Pelmor_Voice/LoginItemSwitch.h"
#include "Pelmor_Voice/MiniSwitch.h"
#include "Pelmor_Voice/OnboardingColors.h"
#include "Pelmor_Voice/SettingsToggleRow.h"
#include "Pelmor_Voice/WrappingText.h"
#include "Platform/BuildSettings.h"
#include "Platform/OneShot.h"
#include "Platform/fake/FakeLoginItem.h"
#include "Platform/fake/TestLogSink.h"
#include "support/TestEnvironment.h"

#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <limits>

namespace {

// A model setup whose preparation runs until the test lets it end.
class HeldModelSetup final : public MeetingModelSetup {
public:
    // Keeps the scheduler only so that release can be built on it; m_scheduler must stay declared
    // before release, because members are initialized in declaration order.
    explicit HeldModelSetup(Scheduler& scheduler)
        : m_scheduler(scheduler)
    {
    }
    // The setup never reports a ready model and never reports progress, so the pane can only learn
    // of readiness from elsewhere. The phase reads preparing until the held preparation ends.
    bool modelReady() const override { return false; }
    MeetingPhase phase() const override { return preparing ? MeetingPhase::preparing : MeetingPhase::idle; }
    double setupProgress() const override { return 0; }
    // Counts each call and leaves the task suspended at the co_await until the test calls
    // release.setValue(), as the tests below do. Only then is preparing cleared. The bool argument
    // is ignored.
    QCoro::Task<void> prepareModels(bool) override
    {
        ++preparations;
        preparing = true;
        OneShot<void> gate = release;
        co_await gate;
        preparing = false;
    }
    // Observers fire only when relay's object name changes. Nothing in these tests renames relay,
    // so observers registered here are never called through this setup.
    QMetaObject::Connection observeChanges(const QObject* context, std::function<void()> observer) override
    {
        return QObject::connect(&relay, &QObject::objectNameChanged, context,
                                [observer = std::move(observer)](const QString&) { observer(); });
    }

    Scheduler& m_scheduler;
    OneShot<void> release { m_scheduler };
    bool preparing = false;
    // Lets a test check how many downloads the pane and model started, for example exactly one
    // after choosing local mode.
    int preparations = 0;
    QObject relay;
};

class GeneralPaneTest : public ::testing::Test {
protected:
    // The log sink is installed first, so lines logged while the pane is built are captured too.
    GeneralPaneTest()
    {
        logs = TestLogSink::install();
        // The application keeps the interface language in its one store; here the model's
        // store and the lookups' store are two.
        rig.auth.defaults->setString(Localization::settingKey(), QStringLiteral("en"));
    }
    ~GeneralPaneTest() override { pane.reset(); }

    // Builds fresh dependencies for each pane. Each callback records into a fixture field that the
    // tests read afterwards. loginItem stays null unless a test has made a switch first.
    GeneralPaneDependencies dependencies()
    {
        GeneralPaneDependencies deps;
        deps.model = rig.model.get();
        // Records each value in order, so a test can check the exact sequence of toggles, such as
        // true then false.
        deps.onLocalDictationToggled = [this](bool on) { toggled.append(on); };
        deps.meetingModelReady = [this] { return coordinatorReady; };
        deps.onOpenMeetings = [this] { ++meetingsOpened; };
        deps.autoInstallUpdates = true;
        deps.onAutoInstallUpdatesChange = [this](bool on) { autoUpdates.append(on); };
        // The feedback callback is only given when withFeedback is set; the pane is expected to
        // leave out its feedback button otherwise.
        if (withFeedback)
            deps.onOpenFeedback = [this] { ++feedbackOpened; };
        deps.loginItem = loginSwitch;
        deps.stats.defaults = rig.auth.defaults.get();
        return deps;
    }

    // Drops any earlier pane before building the next one, so only one pane is ever connected to
    // the rig. The returned reference is valid until the next call to show().
    GeneralPane& show(ColorScheme scheme = ColorScheme::light)
    {
        pane.reset();
        pane = std::make_unique<GeneralPane>(dependencies());
        ViewEnvironment::forceColorScheme(pane.get(), scheme);
        // The height comes from heightForWidth(640) when that is positive and falls back to 1400,
        // so the whole pane is laid out and drawn.
        pane->resize(640, pane->heightForWidth(640) > 0 ? pane->heightForWidth(640) : 1400);
        pane->show();
        rig.settle();
        return *pane;
    }

    void signOut() { rig.auth.service().setPreviewSession(std::nullopt); }

    // ASSERT_NE only returns from this helper: with a null row the click is skipped, the failure
    // is recorded and the calling test carries on.
    void click(SettingsToggleRow* row)
    {
        ASSERT_NE(row, nullptr);
        QTest::mouseClick(row->toggle(), Qt::LeftButton);
        rig.settle();
    }

    Defaults& defaults() { return *rig.auth.defaults; }

    OnboardingStepRig rig;
    std::shared_ptr<TestLogSink> logs;
    // Arguments passed to onLocalDictationToggled, in call order.
    QList<bool> toggled;
    QList<bool> autoUpdates;
    // The answer given to the pane's meetingModelReady query; tests flip it before calling show().
    bool coordinatorReady = false;
    bool withFeedback = true;
    int meetingsOpened = 0;
    int feedbackOpened = 0;
    // Null unless StartAtLoginTest::makeSwitch has run, and then the pane gets no login item.
    std::shared_ptr<LoginItemSwitch> loginSwitch;
    std::unique_ptr<GeneralPane> pane;
};

} // namespace

// Cloud dictation is expected only when signed in and the stored value is not true. Signed out,
// even a stored false still gives local mode, as the last three cases show.
TEST_F(GeneralPaneTest, TheModeFollowsTheAccountAndTheStoredChoice)
{
    struct Case {
        const char* name;
        bool signedIn;
        std::optional<bool> stored;
        bool cloud;
    };
    const Case cases[] = {
        { "signed in, nothing stored", true, std::nullopt, true },
        { "signed in, cloud stored", true, false, true },
        { "signed in, local chosen", true, true, false },
        { "signed out, nothing stored", false, std::nullopt, false },
        { "signed out, cloud stored", false, false, false },
        { "signed out, local stored", false, true, false },
    };
    // All cases share one fixture, so the key is always written or removed. Otherwise the previous
    // case's value would leak into this one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.signedIn)
            rig.signIn();
        else
            signOut();
        if (c.stored)
            defaults().setBool(StoredEngineSettings::localDictationKey(), *c.stored);
        else
            defaults().remove(StoredEngineSettings::localDictationKey());
        // A new pane is built for each case, so it reads the account and the store afresh.
        GeneralPane& p = show();
        EXPECT_EQ(p.cloudDictationInUse(), c.cloud);
        EXPECT_EQ(p.modePicker()->isLocalSelected(), !c.cloud);
        EXPECT_EQ(p.modePicker()->cloudSegment()->isChecked(), c.cloud);
        EXPECT_EQ(p.modeNote(), localized(c.cloud ? "settings.general.noteCloud" : "settings.general.noteLocal"));
        EXPECT_EQ(p.modeChip()->text(), localized(c.cloud ? "settings.general.modeCloud" : "settings.general.modeLocal"));
        EXPECT_EQ(p.modelStatus() == GeneralPane::ModelStatus::none, c.cloud) << "local items only in local mode";
        EXPECT_EQ(p.recentContextRow()->isEnabled(), c.cloud);
        EXPECT_EQ(p.statsCard()->localMode(), !c.cloud);
        EXPECT_EQ(p.modePicker()->cloudSegment()->isEnabled(), c.signedIn) << "cloud dictation needs an account";
    }
}

// The held setup keeps the download running, so the switch back to cloud happens mid-download.
TEST_F(GeneralPaneTest, ChoosingAModeStoresItTellsTheEngineOnceAndTheWindow)
{
    rig.signIn();
    HeldModelSetup held(rig.auth.scheduler);
    rig.model->attachMeetings(&held);
    GeneralPane& p = show();
    ASSERT_TRUE(p.cloudDictationInUse());
    // Only engine calls made after this point are checked, leaving out any made while the pane was
    // built.
    const qsizetype before = rig.log->calls().size();

    // The checks that follow run before settle(): the mode, the stored key and the progress bar
    // all change synchronously on the click.
    QTest::mouseClick(p.modePicker()->localSegment(), Qt::LeftButton);
    // The model starts the download itself: the progress column shows at once.
    EXPECT_EQ(p.modelStatus(), GeneralPane::ModelStatus::downloading);
    EXPECT_TRUE(p.progressBar()->isVisible());
    EXPECT_FALSE(p.cloudDictationInUse());
    EXPECT_TRUE(defaults().boolValue(StoredEngineSettings::localDictationKey()));
    rig.settle();
    EXPECT_EQ(held.preparations, 1);
    EXPECT_EQ(p.modelStatus(), GeneralPane::ModelStatus::downloading) << "still preparing";

    // Switching back to cloud while preparation is still held must drop the local items at once.
    QTest::mouseClick(p.modePicker()->cloudSegment(), Qt::LeftButton);
    rig.settle();
    EXPECT_TRUE(p.cloudDictationInUse());
    EXPECT_EQ(p.modelStatus(), GeneralPane::ModelStatus::none);
    EXPECT_EQ(toggled, (QList<bool> { true, false }));
    // Lets the held preparation finish and hands the model back its rig setup before held, a
    // local, goes out of scope.
    held.release.setValue();
    rig.settle();
    rig.model->attachMeetings(&rig.setup);
    // Exactly one engine call per mode change, in click order, with nothing repeated by the
    // download.
    EXPECT_EQ(rig.log->calls().mid(before).filter(QStringLiteral("engine.setLocalDictationEnabled")),
              (QStringList { QStringLiteral("engine.setLocalDictationEnabled:true"),
                             QStringLiteral("engine.setLocalDictationEnabled:false") }));
}

// Signed out, a click on the cloud segment leaves the key absent, not even written as false, and
// reports no toggle.
TEST_F(GeneralPaneTest, SignedOutTheCloudSegmentChangesNothing)
{
    signOut();
    GeneralPane& p = show();
    p.modePicker()->cloudSegment()->click();
    rig.settle();
    EXPECT_FALSE(p.cloudDictationInUse());
    EXPECT_FALSE(defaults().contains(StoredEngineSettings::localDictationKey()));
    EXPECT_TRUE(toggled.isEmpty());
}

TEST_F(GeneralPaneTest, TheDownloadRowShowsAfterARefusalAndItsButtonStartsTheDownload)
{
    signOut();
    GeneralPane& p = show();
    // The refusal alone switches the pane to the download row, with the low-disk message. No new
    // pane is built for it.
    rig.failForLowDisk();
    EXPECT_EQ(p.modelStatus(), GeneralPane::ModelStatus::download);
    EXPECT_TRUE(p.downloadButton()->isVisible());
    EXPECT_EQ(p.downloadButton()->text(), localized("mode.general.downloadModel"));
    EXPECT_EQ(p.modelError(), localized(QStringLiteral("ob.localModel.lowDisk"), QStringLiteral("1.0")));
    ASSERT_NE(p.setupLink(), nullptr);
    // The setup link reaches the window through onOpenMeetings.
    QTest::mouseClick(p.setupLink(), Qt::LeftButton);
    EXPECT_EQ(meetingsOpened, 1);

    HeldModelSetup held(rig.auth.scheduler);
    rig.model->attachMeetings(&held);
    // Starting the download clears the old error and swaps the button for the bar synchronously.
    QTest::mouseClick(p.downloadButton(), Qt::LeftButton);
    EXPECT_EQ(p.modelStatus(), GeneralPane::ModelStatus::downloading);
    EXPECT_FALSE(p.downloadButton()->isVisible());
    EXPECT_TRUE(p.progressBar()->isVisible());
    EXPECT_TRUE(p.modelError().isEmpty());
    // Held never reports a ready model, so when its preparation ends the pane treats the download
    // as failed and offers it again with the failed message.
    held.release.setValue();
    rig.settle();
    EXPECT_EQ(p.modelStatus(), GeneralPane::ModelStatus::download) << "failed: offered again";
    EXPECT_EQ(p.modelError(), localized(QStringLiteral("ob.localModel.failed")));
    rig.model->attachMeetings(&rig.setup);
}

TEST_F(GeneralPaneTest, TheDownloadLineNamesTheRoundedPercentAndTheBarStopsFull)
{
    struct Case {
        double progress;
        int percent;
        int bar;
    };
    // The percent is progress times 100, rounded with halves going up (0.005 gives 1, 0.125 gives
    // 13) and not clamped (1.37 gives 137, -0.2 gives -20). NaN gives 0. The bar is in
    // thousandths, capped at 1000, and -1 marks the cases where the bar is expected to be busy
    // instead: negative or NaN progress.
    const Case cases[] = {
        { 0.004, 0, 4 },    { 0.005, 1, 5 },      { 0.125, 13, 125 },
        { 0.5, 50, 500 },   { 1.0, 100, 1000 },   { 1.37, 137, 1000 },
        { -0.2, -20, -1 },  { std::numeric_limits<double>::quiet_NaN(), 0, -1 },
    };
    signOut();
    GeneralPane& p = show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.progress);
        EXPECT_EQ(GeneralPane::downloadPercent(c.progress), c.percent);
        // As the tests use it, the arguments are ready, downloading and progress; downloading
        // without ready keeps the pane in the downloading state.
        rig.report(false, true, c.progress);
        ASSERT_EQ(p.modelStatus(), GeneralPane::ModelStatus::downloading);
        EXPECT_EQ(p.progressText(), localized(QStringLiteral("mode.general.downloadingModel"), c.percent));
        if (c.bar >= 0) {
            EXPECT_EQ(p.progressBar()->value(), c.bar);
        } else {
            EXPECT_TRUE(p.progressBar()->isBusy()) << "nothing to show yet";
        }
    }
    // Pins the English wording once, so a change in the string's format shows up here.
    EXPECT_EQ(localized(QStringLiteral("mode.general.downloadingModel"), 13), "Downloading the speech model… 13%");
}

TEST_F(GeneralPaneTest, TheWindowsReadyWordAloneShowsTheReadyLabelInTheInterfaceLanguage)
{
    signOut();
    // The model is reported not ready; readiness comes only from coordinatorReady, which the pane
    // reads when it is built.
    rig.report(false, false, 0);
    coordinatorReady = true;
    GeneralPane& p = show();
    EXPECT_FALSE(rig.model->localModelReady());
    EXPECT_EQ(p.modelStatus(), GeneralPane::ModelStatus::ready);
    EXPECT_EQ(p.readyText(), QStringLiteral("Local speech model ready · Whisper large-v3-turbo"));

    // The label follows the interface language without a new pane being built.
    setUILanguage(QStringLiteral("ko"));
    rig.settle();
    EXPECT_EQ(p.readyText(), QStringLiteral("로컬 음성 모델 준비됨 · Whisper large-v3-turbo"));
    // "system" follows the preferred language.
    rig.language.setPreferredLanguages({ QStringLiteral("ko-KR") });
    setUILanguage(QStringLiteral("system"));
    rig.settle();
    EXPECT_EQ(p.readyText(), GeneralPane::readyLabel(QStringLiteral("ko")));
    rig.language.setPreferredLanguages({ QStringLiteral("en-GB") });
    setUILanguage(QStringLiteral("system"));
    rig.settle();
    EXPECT_EQ(p.readyText(), GeneralPane::readyLabel(QStringLiteral("en")));

    // Without the window's word, the new pane offers the download until the model itself reports
    // ready.
    coordinatorReady = false;
    GeneralPane& without = show();
    EXPECT_EQ(without.modelStatus(), GeneralPane::ModelStatus::download);
    rig.report(true, false, 1);
    EXPECT_EQ(without.modelStatus(), GeneralPane::ModelStatus::ready) << "the model's own flag counts too";
}

TEST_F(GeneralPaneTest, EverySwitchStoresItsSettingAndTellsTheEngineOnce)
{
    rig.signIn();
    GeneralPane& p = show();
    struct Case {
        SettingsToggleRow* row;
        const char* key;
        bool initially;
        const char* engineCall;
    };
    // The initial values are the defaults with nothing stored: every switch starts on except
    // screen context.
    const Case cases[] = {
        { p.soundsRow(), "soundsEnabled", true, "engine.setSoundsEnabled" },
        { p.clipboardRow(), "keepTranscriptOnClipboard", true, "engine.setKeepTranscriptOnClipboard" },
        { p.screenContextRow(), "useScreenContext", false, "engine.setUseScreenContext" },
        { p.recentContextRow(), "useRecentContext", true, "engine.setUseRecentContext" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(c.row->isOn(), c.initially);
        const qsizetype before = rig.log->calls().size();
        click(c.row);
        // The default passed is the initial value, so a key that was never written reads as
        // unchanged and fails the check.
        EXPECT_EQ(defaults().boolValue(QString::fromLatin1(c.key), c.initially), !c.initially);
        // The suffix is the new value, for example ":false" after turning sounds off.
        const QString expected = QString::fromLatin1(c.engineCall) + (c.initially ? ":false" : ":true");
        // Exactly one engine call per click; any extra call or repeat fails the comparison.
        EXPECT_EQ(rig.log->calls().mid(before), QStringList { expected });
    }

    // Automatic updates: stored under the updater's key, then the application's handler.
    click(p.autoUpdateRow());
    // autoInstallUpdates was given as true, so the click turns it off, stores false and then calls
    // the handler once with false.
    EXPECT_FALSE(StoredEngineSettings::automaticUpdates(defaults()));
    EXPECT_EQ(autoUpdates, QList<bool> { false });

    // The beta channel.
    click(p.betaRow());
    // The channel is stored as a string: "beta" when on and "stable" when off again.
    EXPECT_EQ(defaults().stringValue(QStringLiteral("updateChannel")), QStringLiteral("beta"));
    click(p.betaRow());
    EXPECT_EQ(defaults().stringValue(QStringLiteral("updateChannel")), QStringLiteral("stable"));

    // The pane's own values start from the store when a new pane is made.
    GeneralPane& again = show();
    EXPECT_FALSE(again.soundsRow()->isOn());
    EXPECT_TRUE(again.screenContextRow()->isOn());
    EXPECT_FALSE(again.betaRow()->isOn());
}

// The stored true is overridden by the window's autoInstallUpdates=false, so the row starts off.
// With no handler, the click still stores true.
TEST_F(GeneralPaneTest, AutomaticUpdatesStartFromTheWindowsWordAndStoreWithoutAHandler)
{
    defaults().setBool(StoredEngineSettings::automaticUpdatesKey(), true);
    GeneralPaneDependencies deps = dependencies();
    deps.autoInstallUpdates = false;
    deps.onAutoInstallUpdatesChange = nullptr;
    // Built directly rather than through show(), so the fixture's pane stays null and this one is
    // destroyed at the end of the test.
    GeneralPane p(deps);
    p.show();
    EXPECT_FALSE(p.autoUpdateRow()->isOn());
    QTest::mouseClick(p.autoUpdateRow()->toggle(), Qt::LeftButton);
    EXPECT_TRUE(p.autoUpdateRow()->isOn());
    EXPECT_TRUE(defaults().boolValue(StoredEngineSettings::automaticUpdatesKey()));
}

TEST_F(GeneralPaneTest, RecentContextIsOffAndInertInLocalModeAndComesBackInCloudMode)
{
    // As the picture test uses it, signIn(true) signs in with local dictation chosen.
    rig.signIn(true);
    defaults().setBool(QStringLiteral("useRecentContext"), true);
    GeneralPane& p = show();
    SettingsToggleRow* row = p.recentContextRow();
    // The stored true is hidden while in local mode: the row shows off, is disabled and is dimmed
    // to 0.65 opacity, with its note visible.
    EXPECT_FALSE(row->isOn());
    EXPECT_FALSE(row->isEnabled());
    auto* dim = qobject_cast<QGraphicsOpacityEffect*>(row->graphicsEffect());
    ASSERT_NE(dim, nullptr);
    EXPECT_DOUBLE_EQ(dim->opacity(), 0.65);
    EXPECT_FALSE(p.recentContextNote()->isHidden());
    EXPECT_EQ(p.recentContextNote()->text(), localized("settings.recentContext.localDisabled"));
    const qsizetype before = rig.log->calls().size();
    // The toggle is disabled, so the click changes nothing and calls nothing.
    QTest::mouseClick(row->toggle(), Qt::LeftButton);
    EXPECT_FALSE(row->isOn());

    QTest::mouseClick(p.modePicker()->cloudSegment(), Qt::LeftButton);
    rig.settle();
    // Back in cloud mode, the row shows the value it was built with again, loses its dimming
    // effect and hides the note. The store was never touched.
    EXPECT_TRUE(row->isOn()) << "the value the pane was made with";
    EXPECT_TRUE(row->isEnabled());
    EXPECT_EQ(row->graphicsEffect(), nullptr) << "fully opaque";
    EXPECT_TRUE(p.recentContextNote()->isHidden());
    EXPECT_TRUE(defaults().boolValue(QStringLiteral("useRecentContext")));
    EXPECT_TRUE(rig.log->calls().mid(before).filter(QStringLiteral("setUseRecentContext")).isEmpty())
        << "switching the mode is not a change of recent context";
}

TEST_F(GeneralPaneTest, TheLanguagePickerStoresTheChoiceAndRedrawsThePane)
{
    GeneralPane& p = show();
    QComboBox* picker = p.languagePicker();
    // The picker lists system first, then each language under its own name, which stays the same
    // in any interface language.
    EXPECT_EQ(picker->width(), GeneralPane::languagePickerWidth);
    ASSERT_EQ(picker->count(), 3);
    EXPECT_EQ(picker->itemText(0), localized("menu.language.system"));
    EXPECT_EQ(picker->itemText(1), QStringLiteral("한국어"));
    EXPECT_EQ(picker->itemText(2), QStringLiteral("English"));
    // The fixture's constructor stored "en", which selects the third item.
    EXPECT_EQ(picker->currentIndex(), 2) << "the stored \"en\"";
    const QString englishTitle = p.soundsRow()->title();

    // English comes last, so the pane is left in English for teardown.
    for (const auto& [index, value] : { std::pair { 1, "ko" }, std::pair { 0, "system" }, std::pair { 2, "en" } }) {
        SCOPED_TRACE(value);
        picker->setCurrentIndex(index);
        // QComboBox emits activated only on user interaction, not on setCurrentIndex, so the test
        // emits it itself.
        Q_EMIT picker->activated(index);
        rig.settle();
        // The choice lands in the lookups' store, rig.language, not in the model's store, as the
        // fixture's constructor notes.
        EXPECT_EQ(rig.language.defaults().stringValue(Localization::settingKey()), QString::fromLatin1(value));
        EXPECT_EQ(p.soundsRow()->title(), localized("settings.sounds"));
        // In Korean, the row title must actually change, and the system item is relabeled too.
        if (index == 1) {
            EXPECT_NE(p.soundsRow()->title(), englishTitle);
            EXPECT_EQ(picker->itemText(0), QStringLiteral("시스템 언어"));
        }
    }
}

TEST_F(GeneralPaneTest, TheStatisticsCardIsInItsFullFormAndTheFeedbackButtonNeedsItsCallback)
{
    GeneralPane& p = show();
    ASSERT_NE(p.statsCard(), nullptr);
    // The settings pane uses the card's full form, which includes the reset button.
    EXPECT_FALSE(p.statsCard()->isCompact());
    EXPECT_NE(p.statsCard()->resetButton(), nullptr);
    ASSERT_NE(p.feedbackButton(), nullptr);
    EXPECT_EQ(p.feedbackButton()->text(), localized("menu.feedback"));
    QTest::mouseClick(p.feedbackButton(), Qt::LeftButton);
    EXPECT_EQ(feedbackOpened, 1);

    // Without onOpenFeedback the rebuilt pane has no feedback button at all, while the card stays.
    withFeedback = false;
    GeneralPane& without = show();
    EXPECT_EQ(without.feedbackButton(), nullptr);
    EXPECT_NE(without.statsCard(), nullptr);
}

TEST(GeneralPaneVersionLine, TheBuildFollowsInParenthesesOnlyWhenThereIsOne)
{
    // A build of "0" still counts and gets parentheses. An empty build drops them, and an empty
    // version still leaves the space after the name.
    EXPECT_EQ(GeneralPane::versionLine("Pelmor Roduv", "1.2.3", "0"), "Pelmor Roduv 1.2.3 (0)");
    EXPECT_EQ(GeneralPane::versionLine("Pelmor Roduv", "1.2.3", ""), "Pelmor Roduv 1.2.3");
    EXPECT_EQ(GeneralPane::versionLine("Pelmor Roduv", "", ""), "Pelmor Roduv ");
}

TEST_F(GeneralPaneTest, TheVersionLineIsTheRunningBuilds)
{
    const BuildSettings& build = BuildSettings::current();
    // Checks the pane against the running build's values, using the same formatting function.
    EXPECT_EQ(show().versionText(), GeneralPane::versionLine(appDisplayName(), build.shortVersion, build.build));
}

// ---- start at login

namespace {

// makeSwitch must run before show(), because dependencies() passes loginSwitch to the pane.
class StartAtLoginTest : public GeneralPaneTest {
protected:
    void makeSwitch(bool eligible)
    {
        item = std::make_shared<FakeLoginItem>();
        mainThread = QThread::currentThread();
        // Counts any login-item call made on the test's main thread; every test expects none.
        item->observer = [this](const QString&) {
            if (QThread::currentThread() == mainThread)
                ++callsOnMainThread;
        };
        loginSwitch = std::make_shared<LoginItemSwitch>(
            item, LoginItemSwitch::Build { [eligible] { return eligible; }, QStringLiteral("ca.pelmorable.pelmor-voice"),
                                           QStringLiteral("/opt/pelmor-voice/bin/pelmor-voice") });
    }
    // Blocks until the switch's pending work is done, so the fake's calls and log lines can be
    // read.
    void settleSwitch() { loginSwitch->settled().waitForFinished(); }
    // Only the "app" category's lines about the login item, so other logging does not affect the
    // counts.
    QStringList loginLines() const { return logs->lines(QStringLiteral("app")).filter(QStringLiteral("login item")); }

    std::shared_ptr<FakeLoginItem> item;
    QThread* mainThread = nullptr;
    // Atomic because the observer runs on the switch's worker thread.
    std::atomic<int> callsOnMainThread = 0;
};

} // namespace

TEST_F(StartAtLoginTest, EachBuildAndStatusDoesWhatItShouldOffTheMainThread)
{
    using Status = LoginItem::Status;
    struct Case {
        const char* name;
        bool eligible;
        Status before;
        bool storedBefore;
        QStringList calls;
        QStringList lines;
    };
    const QStringList none;
    // status is always read first. register runs only when turning on an item that is not
    // registered, and unregister only when turning off an enabled one; the second status logs the
    // result. An ineligible build reads status and only unregisters a stale registration, logging
    // that.
    const Case cases[] = {
        { "eligible, already enabled, switched on", true, Status::enabled, false, { "status", "status" },
          { "login item status=1" } },
        { "eligible, not registered, switched on", true, Status::notRegistered, false, { "status", "register", "status" },
          { "login item status=1" } },
        { "eligible, not enabled, switched off", true, Status::notRegistered, true, { "status", "status" },
          { "login item status=0" } },
        { "eligible, enabled, switched off", true, Status::enabled, true, { "status", "unregister", "status" },
          { "login item status=0" } },
        { "ineligible, switched on", false, Status::notRegistered, false, { "status" }, none },
        { "ineligible with a stale registration", false, Status::enabled, false, { "status", "unregister" },
          { "login item: unregistered ineligible build" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets fresh logs and, through makeSwitch, a fresh item with no recorded calls.
        logs->clear();
        makeSwitch(c.eligible);
        item->setStatus(c.before);
        // storedBefore false means the click turns the switch on.
        defaults().setBool(QStringLiteral("openAtLogin"), c.storedBefore);
        GeneralPane& p = show();
        click(p.openAtLoginRow());
        settleSwitch();
        EXPECT_EQ(defaults().boolValue(QStringLiteral("openAtLogin")), !c.storedBefore);
        EXPECT_EQ(item->calls(), c.calls);
        const QStringList lines = loginLines();
        // A mismatch in count stops the whole test, not just this case, and prints the lines.
        ASSERT_EQ(lines.size(), c.lines.size()) << lines.join('\n').toStdString();
        for (qsizetype i = 0; i < lines.size(); ++i)
            EXPECT_TRUE(lines[i].startsWith(c.lines[i])) << lines[i].toStdString();
        EXPECT_EQ(callsOnMainThread.load(), 0);
    }
}

TEST_F(StartAtLoginTest, AFailureIsLoggedAndTheSwitchKeepsTheUsersValue)
{
    makeSwitch(true);
    // Only the next change fails; later changes go through.
    item->failNextChange(QStringLiteral("disk full"));
    defaults().setBool(QStringLiteral("openAtLogin"), false);
    GeneralPane& p = show();
    click(p.openAtLoginRow());
    settleSwitch();
    // The failure is only logged: the row and the store keep the value the user chose.
    EXPECT_TRUE(p.openAtLoginRow()->isOn());
    EXPECT_TRUE(defaults().boolValue(QStringLiteral("openAtLogin")));
    EXPECT_EQ(loginLines(), QStringList { QStringLiteral("login item: error=disk full") });

    // The next change tries again.
    click(p.openAtLoginRow());
    click(p.openAtLoginRow());
    settleSwitch();
    EXPECT_EQ(item->status(), LoginItem::Status::enabled);
}

TEST_F(StartAtLoginTest, ANewerChoiceWinsOverAnOlderOneStillWaiting)
{
    makeSwitch(true);
    // Hold the worker on its first change until both later ones are queued.
    std::atomic<bool> entered = false;
    std::atomic<bool> release = false;
    // Replaces makeSwitch's observer. It spins on the worker thread inside the first register
    // until release is set; atomics make both flags safe across threads.
    item->observer = [&](const QString& call) {
        if (call != QStringLiteral("register"))
            return;
        entered = true;
        while (!release.load())
            QThread::msleep(1);
    };
    // Frees the worker if an ASSERT leaves the test early, so it does not spin forever.
    auto unblock = qScopeGuard([&] { release = true; });
    defaults().setBool(QStringLiteral("openAtLogin"), false);
    GeneralPane& p = show();
    click(p.openAtLoginRow()); // on: registers, held
    // Waits up to 5000 ms for the worker to be inside register before queuing more clicks.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return entered.load(); }, 5000));
    click(p.openAtLoginRow()); // off: passed over
    click(p.openAtLoginRow()); // on: decides
    click(p.openAtLoginRow()); // off: decides
    release = true;
    settleSwitch();
    // Only one register and one unregister reach the item, and the last choice, off, is the one
    // that holds.
    EXPECT_EQ(item->status(), LoginItem::Status::notRegistered);
    EXPECT_EQ(item->calls().count(QStringLiteral("register")), 1);
    EXPECT_EQ(item->calls().count(QStringLiteral("unregister")), 1);
    // The default of true means a missing key fails, just as a stored true would.
    EXPECT_FALSE(defaults().boolValue(QStringLiteral("openAtLogin"), true));
}

// With loginSwitch left null, the click writes the store and logs nothing about a login item.
TEST_F(StartAtLoginTest, WithoutALoginItemTheSwitchOnlyStores)
{
    defaults().setBool(QStringLiteral("openAtLogin"), true);
    GeneralPane& p = show();
    click(p.openAtLoginRow());
    EXPECT_FALSE(defaults().boolValue(QStringLiteral("openAtLogin"), true));
    EXPECT_TRUE(loginLines().isEmpty());
}

// ---- pictures

TEST_F(GeneralPaneTest, PicturesOfEachLookInBothLanguagesAndAppearances)
{
    struct Look {
        const char* name;
        bool signedIn;
        bool local;
    };
    // There is no signed-out cloud look, because signed out is always local.
    const Look looks[] = { { "signed-in-cloud", true, false }, { "signed-in-local", true, true },
                           { "signed-out", false, true } };
    for (const char* language : { "en", "ko" }) {
        setUILanguage(QString::fromLatin1(language));
        rig.settle();
        for (const Look& look : looks) {
            for (ColorScheme scheme : { ColorScheme::light, ColorScheme::dark }) {
                const QString name = QStringLiteral("general-%1-%2-%3")
                                         .arg(QLatin1String(look.name), QLatin1String(language),
                                              scheme == ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light"));
                SCOPED_TRACE(name.toStdString());
                // signIn's argument picks local mode, matching the check on cloudDictationInUse
                // below.
                if (look.signedIn)
                    rig.signIn(look.local);
                else
                    signOut();
                // Every picture shows the same model state: not ready and not downloading.
                rig.report(false, false, 0);
                GeneralPane& p = show(scheme);
                EXPECT_EQ(p.cloudDictationInUse(), look.signedIn && !look.local);
                // On the window's background, as the settings window shows it.
                const QColor background = OnboardingColors::windowBackground(scheme);
                // Twice the pane's size at a device pixel ratio of 2, so the pane is drawn at 2x.
                QImage picture(p.size() * 2, QImage::Format_ARGB32_Premultiplied);
                picture.setDevicePixelRatio(2);
                picture.fill(background);
                // DrawChildren without DrawWindowBackground leaves the pane's background
                // unpainted, so the fill above supplies the window colour.
                p.render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
                OnboardingStepRig::keep(picture, name);
                // At least 20,000 pixels at 2x must differ from the background.
                EXPECT_GT(ShellTestSupport::pixelsDifferingFrom(picture, background), 20'000) << "the pane is drawn";
                EXPECT_EQ(p.soundsRow()->title(), localized("settings.sounds"));
                // Every row draws: the recent-context row's title differs from the card under it.
                const QRect title = p.recentContextRow()->titleLabel()->geometry().translated(
                    p.recentContextRow()->titleLabel()->parentWidget()->mapTo(&p, QPoint()));
                // The title's rect is mapped into pane coordinates and doubled. It is then
                // compared with the pixel 4 device pixels left of its top-left corner; at least 50
                // differing pixels mean the title text is drawn.
                EXPECT_GT(ShellTestSupport::pixelsDifferingFrom(picture.copy(QRect(title.topLeft() * 2, title.size() * 2)),
                                                                picture.pixelColor(title.left() * 2 - 4, title.top() * 2)),
                          50);
            }
        }
    }
}
