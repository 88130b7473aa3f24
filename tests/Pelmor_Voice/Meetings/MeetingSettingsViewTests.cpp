// The settings window's meetings pane over a coordinator with a fake service: the model
// line, the download and the permission texts for each state, the saved recordings'
// transcription block, the switches reaching the coordinator and the settings file, the
// calendar access button's order, the permission refresh while the pane is on screen, the
// language switch, and snapshots in both languages and schemes.
#include "Pelmor_Voice/MeetingSettingsView.h"

#include "LocalMeetingEngine/fake/FakeMeetingService.h"
#include "Pelmor_Voice/AppIdentity.h"
#include "Pelmor_Voice/BrandButton.h"
#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/MeetingCoordinator.h"
#include "Pelmor_Voice/MeetingDurationText.h"
#include "Pelmor_Voice/MeetingPrimaryButton.h"
#include "Pelmor_Voice/MeetingProgressBar.h"
#include "Pelmor_Voice/MeetingSecondaryButton.h"
#include "Pelmor_Voice/MeetingSettingsCard.h"
#include "Pelmor_Voice/MeetingSettingsTexts.h"
#include "Pelmor_Voice/MeetingTranscriptionStatus.h"
#include "Pelmor_Voice/Meetings/MeetingTestDoubles.h"
#include "Pelmor_Voice/MiniSwitch.h"
#include "Pelmor_Voice/SettingsToggleRow.h"
#include "Pelmor_Voice/ShellTestSupport.h"
#include "Pelmor_Voice/SqueezeCheck.h"
#include "Pelmor_Voice/SymbolView.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Pelmor_Voice/ViewSnapshot.h"
#include "Pelmor_Voice/WrappingText.h"
#include "Platform/fake/FakePermissionProbe.h"
#include "Platform/fake/FakeScheduler.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

// The system calendar: notes what the coordinator's calendar setting was, in memory and on
// disk, when access was requested.
class AskedCalendar final : public MeetingCalendarProviding {
public:
    // The handlers are kept exactly as the coordinator sets them, so a test can fetch onStatus()
    // and call it itself, as the calendar access test does to feed in a status sentence.
    EventsHandler onEvents() const override { return m_onEvents; }
    void setOnEvents(EventsHandler handler) override { m_onEvents = std::move(handler); }
    StatusHandler onStatus() const override { return m_onStatus; }
    void setOnStatus(StatusHandler handler) override { m_onStatus = std::move(handler); }
    // start and stop only write to the journal. The switch test treats a non-empty calendar
    // journal as proof that the coordinator re-evaluated monitoring after a toggle.
    void start() override { journal << QStringLiteral("start"); }
    void stop() override { journal << QStringLiteral("stop"); }
    // The request is journaled first, then whenAsked runs before the coroutine returns. The hook
    // therefore sees the coordinator's in-memory and stored calendar setting at the exact moment
    // of asking.
    QCoro::Task<void> requestAccess() override
    {
        journal << QStringLiteral("requestAccess");
        if (whenAsked)
            whenAsked();
        co_return;
    }

    // Entries are kept in call order. Tests clear the journal just before the action they check,
    // so setup calls don't count.
    QStringList journal;
    // Empty by default. In that case requestAccess only writes to the journal.
    std::function<void()> whenAsked;

private:
    EventsHandler m_onEvents;
    StatusHandler m_onStatus;
};

// Each test gets a fresh temporary folder, settings file, set of fakes and coordinator. No state
// carries over between tests.
class MeetingSettingsViewTest : public testing::Test {
protected:
    // Members are initialized in declaration order. folder comes before defaults, so the temporary
    // directory exists when defaults takes its file path.
    MeetingSettingsViewTest()
        : defaults(folder.filePath(QStringLiteral("settings.json")))
    {
        ShellTestSupport::registerFontsOnce();
        // The coordinator is built in the body, after every member it refers to has been
        // constructed. The detector and calendar are passed by address and must outlive it.
        MeetingCoordinator::Collaborators collaborators{service, defaults, permissions, scheduler, &detector, &calendar};
        coordinator = std::make_unique<MeetingCoordinator>(collaborators);
        // The coordinator starts out with the probe's default answers. The tests expect these to
        // read as allowed until a test changes them.
        readPermissions();
    }

    // The view is returned unshown. The permission refresh test relies on this to check that
    // nothing refreshes before show(). An empty google factory means the pane has no Google
    // Calendar card.
    std::unique_ptr<MeetingSettingsView> makeView(std::function<QWidget*()> google = {})
    {
        MeetingSettingsDependencies deps;
        deps.coordinator = coordinator.get();
        deps.scheduler = &scheduler;
        deps.googleCalendarSection = std::move(google);
        auto view = std::make_unique<MeetingSettingsView>(std::move(deps));
        return view;
    }

    // Shown at a settings window's width, laid out.
    std::unique_ptr<MeetingSettingsView> shownView(std::function<QWidget*()> google = {})
    {
        auto view = makeView(std::move(google));
        // 640 wide matches the settings window. 900 tall leaves room for every card without
        // squeezing.
        view->resize(640, 900);
        view->show();
        settle();
        return view;
    }

    // Five passes of the event loop let queued signals, relayouts and coroutine continuations run.
    // It is a fixed count, not a wait on a condition.
    void settle()
    {
        for (int turn = 0; turn < 5; ++turn)
            QCoreApplication::processEvents();
    }

    // Has the coordinator read the probe's answers and waits for them.
    void readPermissions() { QCoro::waitFor(coordinator->refreshPermissions()); }

    static QString switchOn(bool korean) { return MeetingSettingsTexts::autoStart(korean); }

    ShellTestSupport::LanguageScope language;
    // Declared before defaults because defaults takes its path from this folder in the
    // constructor's initializer list.
    QTemporaryDir folder;
    Defaults defaults;
    FakeScheduler scheduler;
    FakeMeetingService service;
    // Shared with the coordinator, so a test can change the probe's answers and then have the
    // coordinator read them again.
    std::shared_ptr<FakePermissionProbe> permissions = std::make_shared<FakePermissionProbe>();
    // Declared before detector, which is constructed with a reference to this list.
    QStringList detectorJournal;
    JournalingMeetingDetector detector{detectorJournal};
    AskedCalendar calendar;
    // Declared last, so it is destroyed first, before the fakes and the settings it points to.
    std::unique_ptr<MeetingCoordinator> coordinator;
};

// ---- recording card

TEST_F(MeetingSettingsViewTest, TheModelLineSizeNoteAndDownloadFollowWhichModelsAreReady)
{
    // speech and speaker set the fake service's two readiness flags. The remaining fields are what
    // the pane must then show. A nullopt note or download means that widget must be hidden.
    struct Case {
        const char* name;
        bool speech;
        bool speaker;
        MeetingSettingsView::ModelStatus status;
        QString line;
        QString symbol;
        std::optional<QString> note;
        std::optional<QString> download;
    };
    // The three cases are: both models ready, only the speaker model missing, and neither model
    // present. Only the ready case hides both the size note and the download button.
    const Case cases[] = {
        {"both ready", true, true, MeetingSettingsView::ModelStatus::ready, QStringLiteral("Speech models ready"),
         QStringLiteral("checkmark.circle.fill"), std::nullopt, std::nullopt},
        {"speech model only", true, false, MeetingSettingsView::ModelStatus::speakerModelMissing,
         QStringLiteral("Roduv separation not downloaded"), QStringLiteral("arrow.down.circle"),
         QStringLiteral("Roduv separation · about 11 MB. Without it transcripts show only You and Meeting audio."),
         QStringLiteral("Download voice separation")},
        {"no model", false, false, MeetingSettingsView::ModelStatus::missing, QStringLiteral("Speech models not downloaded"),
         QStringLiteral("arrow.down.circle"),
         QStringLiteral("Whisper large-v3 turbo + voice separation · about 660 MB download, plus preparation space. "
                        "Meetings are still recorded without it."),
         QStringLiteral("Download models")},
    };
    // A single view serves all cases, so each case also checks that the pane updates when it moves
    // away from the previous case's state.
    const auto view = shownView();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.setModelReady(c.speech);
        service.setSpeakerModelReady(c.speaker);
        settle();
        EXPECT_EQ(view->modelStatus(), c.status);
        EXPECT_EQ(view->modelStatusLabel()->text(), c.line);
        EXPECT_EQ(view->modelSymbol()->name(), c.symbol);
        EXPECT_TRUE(view->modelSymbol()->isVisibleTo(view.get()));
        EXPECT_EQ(view->sizeNote()->isVisibleTo(view.get()), c.note.has_value());
        if (c.note) {
            EXPECT_EQ(view->sizeNote()->text(), *c.note);
        }
        EXPECT_EQ(view->downloadButton()->isVisibleTo(view.get()), c.download.has_value());
        if (c.download) {
            EXPECT_EQ(view->downloadButton()->text(), *c.download);
            // When the coordinator is idle the download button is clickable. The busy test below
            // checks the disabled case.
            EXPECT_TRUE(view->downloadButton()->isEnabled());
        }
        // The phase is never set to preparing in this test, so the setup bar stays hidden whatever
        // the models' state.
        EXPECT_FALSE(view->setupProgressBar()->isVisibleTo(view.get())) << "nothing is being prepared";
    }
}

TEST_F(MeetingSettingsViewTest, TheSetupBarShowsOnlyWhilePreparingModelsThatAreMissing)
{
    const auto view = shownView();
    // Both models are still missing from the fixture's defaults, so entering the preparing phase
    // makes the bar appear.
    service.setPhase(MeetingPhase::preparing);
    settle();
    ASSERT_TRUE(view->setupProgressBar()->isVisibleTo(view.get()));
    EXPECT_FALSE(view->setupProgressBar()->value().has_value()) << "at 0 the bar has no known share";
    // There is no settle here. The bar's value follows the service's setup progress straight away.
    service.setSetupProgress(0.4);
    EXPECT_EQ(view->setupProgressBar()->value(), 0.4);
    // The phase is still preparing at this point. Only the models becoming ready hides the bar.
    service.setModelReady(true);
    service.setSpeakerModelReady(true);
    settle();
    EXPECT_FALSE(view->setupProgressBar()->isVisibleTo(view.get())) << "both models are ready";
}

TEST_F(MeetingSettingsViewTest, WhileBusyTheHeaderShowsTheMeetingAndTheDownloadWaits)
{
    const auto view = shownView();
    EXPECT_EQ(view->meetingButton()->text(), QStringLiteral("Start a meeting"));
    EXPECT_EQ(view->transcriptsButton()->text(), localized("meeting.result.openTranscripts"));
    // With no meeting running, the header button opens the invitation panel. It is dismissed so
    // the later panel check sees only the recording card.
    QTest::mouseClick(view->meetingButton(), Qt::LeftButton);
    EXPECT_EQ(coordinator->panelKind(), MeetingPanelKind::invitation) << "a blank invitation";
    coordinator->dismissPanel();

    service.setModelReady(true);
    // The speech model is ready but the speaker model is not, so the download button stays
    // visible. The coordinator owning audio during recording makes the pane busy, which disables
    // it.
    coordinator->setOwnsAudioForTesting(true);
    service.setPhase(MeetingPhase::recording);
    settle();
    EXPECT_EQ(view->meetingButton()->text(), QStringLiteral("Show meeting"));
    ASSERT_TRUE(view->downloadButton()->isVisibleTo(view.get()));
    EXPECT_FALSE(view->downloadButton()->isEnabled());
    QTest::mouseClick(view->meetingButton(), Qt::LeftButton);
    EXPECT_EQ(coordinator->panelKind(), MeetingPanelKind::recording) << "the recording card comes forward";
    // Clicking the disabled button must not start preparation, so prepareCount stays 0.
    QTest::mouseClick(view->downloadButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(service.prepareCount, 0);
}

TEST_F(MeetingSettingsViewTest, TheDownloadPreparesTheModelsWithTheSetupCard)
{
    const auto view = shownView();
    // Neither model is ready at the start, so the download button is showing.
    QTest::mouseClick(view->downloadButton(), Qt::LeftButton);
    // The download runs asynchronously, so the test waits for the fake service's prepare call
    // instead of checking right after the click.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return service.prepareCount == 1; }));
    EXPECT_EQ(coordinator->panelKind(), MeetingPanelKind::setup);
    settle();
    // The test expects the fake's preparation to leave both models ready, which hides the download
    // button.
    EXPECT_EQ(view->modelStatus(), MeetingSettingsView::ModelStatus::ready);
    EXPECT_FALSE(view->downloadButton()->isVisibleTo(view.get()));
}

TEST_F(MeetingSettingsViewTest, AMissingPermissionShowsTheNeedAndTheSoundSettingsHint)
{
    const auto view = shownView();
    EXPECT_EQ(view->permissionLine()->text(), QStringLiteral("Microphone and system audio access allowed."));
    EXPECT_FALSE(view->permissionHint()->isVisibleTo(view.get()));
    // The first pass denies the microphone and allows system audio. The second pass reverses them.
    // Either missing permission must give the same sentence and the sound-settings hint.
    for (const bool microphone : {false, true}) {
        permissions->setMicrophoneAuthorized(microphone);
        permissions->setSystemAudioAvailable(!microphone);
        // The probe's new answers reach the pane only after the coordinator reads them again.
        readPermissions();
        settle();
        EXPECT_EQ(view->permissionLine()->text(), QStringLiteral("Microphone and system audio access are needed to record."));
        EXPECT_TRUE(view->permissionHint()->isVisibleTo(view.get()));
        EXPECT_TRUE(view->permissionHint()->text().contains(QStringLiteral("sound settings")));
        EXPECT_FALSE(view->permissionHint()->text().contains(QStringLiteral("macOS")));
    }
}

// ---- transcription of saved recordings

TEST_F(MeetingSettingsViewTest, TheTranscriptionBlockShowsEachStateInBothLanguages)
{
    // Every case below runs on this one view. The status block must follow each state change in
    // place.
    const auto view = shownView();
    MeetingTranscriptionStatus& status = *view->transcriptionStatus();
    // In the idle state the block has no form and is hidden.
    EXPECT_EQ(status.form(), MeetingTranscriptionStatus::Form::none);
    EXPECT_FALSE(status.isVisibleTo(view.get())) << "idle shows nothing";

    struct Case {
        MeetingTranscriptionState state;
        MeetingTranscriptionStatus::Form form;
        QString english;
        QString korean;
    };
    // The failed texts name the app, so the expectations fill in %1 with the same display name.
    const QString name = appDisplayName();
    // The waiting and failed cases each cover a count of one and a count of more than one. A
    // running case with one recording left expects an empty string. That stands for the generic
    // transcribing title checked below.
    const Case cases[] = {
        {MeetingTranscriptionState::waitingForModel(2), MeetingTranscriptionStatus::Form::waiting,
         QStringLiteral("2 saved recordings will be transcribed once the speech models are downloaded."),
         QStringLiteral("저장된 녹음 2개가 있어요. 음성 모델을 다운로드하면 바로 전사해요.")},
        {MeetingTranscriptionState::waitingForModel(1), MeetingTranscriptionStatus::Form::waiting,
         QStringLiteral("1 saved recording will be transcribed once the speech models are downloaded."),
         QStringLiteral("저장된 녹음 1개가 있어요. 음성 모델을 다운로드하면 바로 전사해요.")},
        {MeetingTranscriptionState::failed(1), MeetingTranscriptionStatus::Form::failed,
         QStringLiteral("1 transcript could not be written. The audio is kept and tried again the next time %1 opens.").arg(name),
         QStringLiteral("전사하지 못한 녹음이 1개 있어요. 오디오는 안전하게 보관되며 %1를 다시 열면 재시도해요.").arg(name)},
        {MeetingTranscriptionState::failed(4), MeetingTranscriptionStatus::Form::failed,
         QStringLiteral("4 transcripts could not be written. The audio is kept and tried again the next time %1 opens.").arg(name),
         QStringLiteral("전사하지 못한 녹음이 4개 있어요. 오디오는 안전하게 보관되며 %1를 다시 열면 재시도해요.").arg(name)},
        {MeetingTranscriptionState::running(0.2, 1), MeetingTranscriptionStatus::Form::running, QString(), QString()},
        {MeetingTranscriptionState::running(0.2, 3), MeetingTranscriptionStatus::Form::running,
         QStringLiteral("Writing transcripts · 3 recordings left"), QStringLiteral("전사본 작성 중 · 3개 남음")},
    };
    // The language is switched on the live view, and every state is checked again in it.
    for (const char* code : {"en", "ko"}) {
        setUILanguage(QString::fromLatin1(code));
        settle();
        const bool korean = QLatin1String(code) == QLatin1String("ko");
        for (const Case& c : cases) {
            service.setTranscription(c.state);
            settle();
            // The trace records the title actually on screen, so a failure shows which text the
            // block was displaying.
            SCOPED_TRACE(status.titleText().toStdString());
            EXPECT_EQ(status.form(), c.form);
            EXPECT_TRUE(status.isVisibleTo(view.get()));
            const QString expected = korean ? c.korean : c.english;
            EXPECT_EQ(status.titleText(), expected.isEmpty() ? localized("meeting.result.transcribing") : expected);
        }
    }
    // Resets the language for later tests, then checks that returning to idle hides the block
    // again.
    setUILanguage(QStringLiteral("en"));
    service.setTranscription(MeetingTranscriptionState::idle());
    settle();
    EXPECT_FALSE(status.isVisibleTo(view.get()));
}

TEST_F(MeetingSettingsViewTest, TheRunningBarAndFiguresComeFromTheDetailOrTheClampedFraction)
{
    const auto view = shownView();
    MeetingTranscriptionStatus& status = *view->transcriptionStatus();
    struct Case {
        MeetingTranscriptionState state;
        std::optional<double> bar;
        MeetingTranscriptionProgress shown;
    };
    // When a state carries this detail, the expected bar value and figures come from the detail
    // and not from the state's own fraction.
    const MeetingTranscriptionProgress detail(0.37, 222, 600, 150);
    // Case 1: 1.7 is clamped to a full bar with progress 1. Cases 2 and 3: 0, and -2 after
    // clamping to 0, give no bar value and zero figures. Case 4: with a detail, the bar shows 0.37
    // even though the state's fraction is 0.9.
    const Case cases[] = {
        {MeetingTranscriptionState::running(1.7, 1), 1.0, MeetingTranscriptionProgress(1, 0, 0, std::nullopt)},
        {MeetingTranscriptionState::running(0, 1), std::nullopt, MeetingTranscriptionProgress(0, 0, 0, std::nullopt)},
        {MeetingTranscriptionState::running(-2, 2), std::nullopt, MeetingTranscriptionProgress(0, 0, 0, std::nullopt)},
        {MeetingTranscriptionState::running(0.9, 1, detail), 0.37, detail},
    };
    for (const char* code : {"en", "ko"}) {
        setUILanguage(QString::fromLatin1(code));
        const bool korean = QLatin1String(code) == QLatin1String("ko");
        for (const Case& c : cases) {
            service.setTranscription(c.state);
            settle();
            EXPECT_EQ(status.progressBar()->value(), c.bar);
            // The expected texts come from the same transcriptionProgressText helper. The test
            // checks that the block shows the helper's output and hides the figure when it is
            // empty.
            const auto [figure, phrase] = transcriptionProgressText(c.shown, korean);
            EXPECT_EQ(status.figureLabel()->text(), figure);
            EXPECT_EQ(status.figureLabel()->isVisibleTo(view.get()), !figure.isEmpty());
            EXPECT_EQ(status.phraseLabel()->text(), phrase);
        }
    }
    setUILanguage(QStringLiteral("en"));
}

// ---- switches and the calendar

TEST_F(MeetingSettingsViewTest, EachSwitchStoresItsSettingAndReachesTheCoordinator)
{
    // Monitoring is started first, so a toggle that re-evaluates it calls start again and leaves
    // entries in both journals.
    coordinator->startMonitoring();
    const auto view = shownView();
    // Unfolds the other-detection section. Otherwise the detection and calendar rows would fail
    // the visibility check below.
    QTest::mouseClick(view->otherDetectionToggle(), Qt::LeftButton);
    settle();
    struct Case {
        SettingsToggleRow* row;
        QString key;
        std::function<bool()> coordinatorValue;
        // False only for keeping audio, which must not touch the detector or the calendar.
        bool monitoringEvaluated;
    };
    const Case cases[] = {
        {view->autoStartRow(), MeetingCoordinator::autoStartEnabledKey(), [&] { return coordinator->autoStartEnabled(); }, true},
        {view->autoStopRow(), MeetingCoordinator::autoStopEnabledKey(), [&] { return coordinator->autoStopEnabled(); }, true},
        {view->keepAudioRow(), MeetingCoordinator::keepAudioEnabledKey(), [&] { return coordinator->keepAudioEnabled(); }, false},
        {view->detectionRow(), MeetingCoordinator::detectionEnabledKey(), [&] { return coordinator->detectionEnabled(); }, true},
        {view->calendarRow(), MeetingCoordinator::calendarEnabledKey(), [&] { return coordinator->calendarEnabled(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        ASSERT_TRUE(c.row->isVisibleTo(view.get()));
        // Two flips return each setting to its starting value, so every row starts from the
        // fixture's state.
        for (int flip = 0; flip < 2; ++flip) {
            const bool before = c.coordinatorValue();
            EXPECT_EQ(c.row->isOn(), before);
            detectorJournal.clear();
            calendar.journal.clear();
            QTest::mouseClick(c.row->toggle(), Qt::LeftButton);
            settle();
            EXPECT_EQ(c.coordinatorValue(), !before);
            EXPECT_EQ(c.row->isOn(), !before);
            // Flushing writes the settings file. A second Defaults then reads it fresh. Using
            // before as the fallback makes a missing key fail the check.
            ASSERT_TRUE(defaults.flush());
            EXPECT_EQ(Defaults(folder.filePath(QStringLiteral("settings.json"))).boolValue(c.key, before), !before)
                << "stored on disk";
            // Both journals must have entries when monitoring was re-evaluated, and both must be
            // empty when it was not.
            EXPECT_EQ(!detectorJournal.isEmpty() && !calendar.journal.isEmpty(), c.monitoringEvaluated);
        }
    }
    // The loop's two flips left keeping audio at its starting value. The expectation that follows
    // shows that value is off, so this click turns it on.
    QTest::mouseClick(view->keepAudioRow()->toggle(), Qt::LeftButton);
    EXPECT_TRUE(service.keepsAudio()) << "keeping audio is passed to the service";
    QTest::mouseClick(view->keepAudioRow()->toggle(), Qt::LeftButton);
    EXPECT_FALSE(service.keepsAudio());

    // A change made elsewhere shows on the switch.
    coordinator->setAutoStartEnabled(true);
    // There is no settle here. The switch follows a setting the coordinator changes itself,
    // without a click.
    EXPECT_TRUE(view->autoStartRow()->isOn());
}

TEST_F(MeetingSettingsViewTest, AllowingCalendarAccessTurnsTheCalendarOnBeforeAsking)
{
    coordinator->startMonitoring();
    const auto view = shownView();
    // The other-detection section starts folded. It is unfolded next so the access button can be
    // reached.
    EXPECT_FALSE(view->otherDetectionContent()->isVisibleTo(view.get())) << "folded when the pane is made";
    QTest::mouseClick(view->otherDetectionToggle(), Qt::LeftButton);
    settle();
    ASSERT_TRUE(view->calendarAccessButton()->isVisibleTo(view.get()));
    EXPECT_EQ(view->calendarAccessButton()->text(), QStringLiteral("Allow desktop calendar access"));
    // The calendar setting is off, which is the state in which the access button is offered.
    EXPECT_FALSE(view->calendarRow()->isOn());

    std::optional<bool> onWhenAsked;
    std::optional<bool> storedWhenAsked;
    // Captures what the coordinator holds in memory and in the settings at the moment access is
    // requested. This proves the calendar was turned on and stored before the request.
    calendar.whenAsked = [&] {
        onWhenAsked = coordinator->calendarEnabled();
        storedWhenAsked = defaults.boolValue(MeetingCoordinator::calendarEnabledKey(), false);
    };
    calendar.journal.clear();
    QTest::mouseClick(view->calendarAccessButton(), Qt::LeftButton);
    // The click starts a coroutine, so the test waits for the request to reach the calendar.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return calendar.journal.contains(QStringLiteral("requestAccess")); }));
    // The journal was cleared just before the click, so these two entries are everything the click
    // caused, in order.
    EXPECT_EQ(calendar.journal, (QStringList{QStringLiteral("start"), QStringLiteral("requestAccess")}))
        << "monitoring re-evaluated with the calendar on, then the request";
    EXPECT_EQ(onWhenAsked, true);
    EXPECT_EQ(storedWhenAsked, true);
    settle();
    EXPECT_TRUE(view->calendarRow()->isOn());

    // The calendar's answer shows as it is.
    calendar.onStatus()(QStringLiteral("Calendar access was not granted. Microphone detection still works."));
    EXPECT_EQ(view->calendarStatusLabel()->text(),
              QStringLiteral("Calendar access was not granted. Microphone detection still works."));
}

// ---- permission refresh

TEST_F(MeetingSettingsViewTest, PermissionsAreReadAgainEveryFiveSecondsOnlyWhileThePaneIsShown)
{
    // The fixture may already hold timers. The final check compares against this baseline, not
    // against zero.
    const int timersBefore = scheduler.pendingTimers();
    auto view = makeView();
    view->resize(640, 900);
    // Twenty seconds pass on an unshown view without a single refresh.
    scheduler.advance(20);
    EXPECT_EQ(view->permissionRefreshes(), 0) << "never before it is shown";

    // Access is revoked before show(), so the first refresh reads the denial.
    permissions->setMicrophoneAuthorized(false);
    view->show();
    // show() refreshes synchronously. The coordinator's read completes later, which is why the
    // next line waits.
    EXPECT_EQ(view->permissionRefreshes(), 1) << "at once when shown";
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !coordinator->microphoneAccessGranted(); }));
    settle();
    EXPECT_EQ(view->permissionLine()->text(), QStringLiteral("Microphone and system audio access are needed to record."));

    // The count rises at exactly five seconds after show(): still 1 at 4.9 s, and 2 at 5.0 s.
    scheduler.advance(4.9);
    EXPECT_EQ(view->permissionRefreshes(), 1);
    // Granted meanwhile: one refresh later the pane says so.
    permissions->setMicrophoneAuthorized(true);
    scheduler.advance(0.1);
    EXPECT_EQ(view->permissionRefreshes(), 2);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return coordinator->microphoneAccessGranted(); }));
    settle();
    EXPECT_EQ(view->permissionLine()->text(), QStringLiteral("Microphone and system audio access allowed."));
    EXPECT_FALSE(view->permissionHint()->isVisibleTo(view.get()));
    scheduler.advance(10);
    // Ten more seconds are two more periods, bringing the count from 2 to 4.
    EXPECT_EQ(view->permissionRefreshes(), 4);

    // Hiding stops the refresh timer, and the count stays frozen.
    view->hide();
    EXPECT_FALSE(view->refreshesPermissions());
    scheduler.advance(30);
    EXPECT_EQ(view->permissionRefreshes(), 4) << "never while hidden";

    // Showing again refreshes at once. The five-second period then restarts from this show(): 5
    // now, 6 after five seconds.
    view->show();
    EXPECT_EQ(view->permissionRefreshes(), 5);
    scheduler.advance(5);
    EXPECT_EQ(view->permissionRefreshes(), 6);
    // Destroying the pane must cancel its timer, so the scheduler goes back to the baseline count.
    view.reset();
    EXPECT_EQ(scheduler.pendingTimers(), timersBefore) << "a pane that goes leaves no timer behind";
}

// ---- language and sections

TEST_F(MeetingSettingsViewTest, ALanguageSwitchRedrawsEveryText)
{
    // Set before the view is built, so the transcription block's waiting text is part of the
    // collected texts.
    service.setTranscription(MeetingTranscriptionState::waitingForModel(2));
    const auto view = shownView();
    // Unfolds the section so the calendar row and the other hidden texts are collected as well.
    QTest::mouseClick(view->otherDetectionToggle(), Qt::LeftButton);
    // Every text of the pane but the calendar's own status sentence.
    const auto texts = [&] {
        // Texts are gathered in findChildren order by widget type. Empty strings are dropped, so
        // the English and Korean lists pair up index by index.
        QStringList all;
        for (TextLine* line : view->findChildren<TextLine*>())
            all << line->text();
        for (WrappingText* text : view->findChildren<WrappingText*>()) {
            // The calendar status sentence comes from the calendar as given and is not translated,
            // so it is left out.
            if (text != view->calendarStatusLabel())
                all << text->text();
        }
        for (BrandButton* button : view->findChildren<BrandButton*>())
            all << button->text();
        // The fold toggle's text is added on its own.
        all << view->otherDetectionToggle()->text();
        all.removeAll(QString());
        return all;
    };
    const QStringList english = texts();
    EXPECT_TRUE(english.contains(QStringLiteral("Meetings")));
    EXPECT_TRUE(english.contains(QStringLiteral("Use the desktop calendar as a fallback")));
    EXPECT_TRUE(english.contains(QStringLiteral("Voices are separated automatically, not named.")));
    for (const QString& text : english)
        EXPECT_FALSE(text.contains(QStringLiteral("macOS")) || text.contains(QStringLiteral("Mac "))) << text.toStdString();

    setUILanguage(QStringLiteral("ko"));
    settle();
    const QStringList korean = texts();
    // Equal sizes mean no text appeared or vanished when the language changed. That lets index i
    // compare the same widget in both languages.
    ASSERT_EQ(korean.size(), english.size());
    for (qsizetype i = 0; i < english.size(); ++i)
        EXPECT_NE(korean[i], english[i]) << english[i].toStdString();
    EXPECT_TRUE(korean.contains(QStringLiteral("미팅")));
    EXPECT_EQ(view->calendarRow()->title(), QStringLiteral("데스크톱 캘린더를 보조로 사용"));
    for (const QString& text : korean)
        EXPECT_FALSE(text.contains(QStringLiteral("Mac"))) << text.toStdString();
    setUILanguage(QStringLiteral("en"));
    settle();
    // Switching back restores the exact English list in the same order.
    EXPECT_EQ(texts(), english);
}

TEST_F(MeetingSettingsViewTest, TheGoogleCalendarSectionIsACardBetweenRecordingAndDetectionWhenGiven)
{
    const auto without = shownView();
    // Without a factory there is no Google Calendar card.
    EXPECT_EQ(without->googleCalendarCard(), nullptr);

    QPointer<QLabel> section;
    // The factory records the label it makes in a QPointer. If the pane deleted the label, the
    // pointer would become null and the check below would catch it.
    const auto with = shownView([&] { return section = new QLabel(QStringLiteral("Google Calendar")); });
    ASSERT_NE(with->googleCalendarCard(), nullptr);
    ASSERT_TRUE(section);
    // The pane places the returned widget inside the Google Calendar card.
    EXPECT_EQ(section->parentWidget(), with->googleCalendarCard());
    // Card tops are measured in the pane's coordinates. This places the Google card below the
    // recording card and above the other-detection toggle.
    const auto top = [&](QWidget* widget) { return widget->mapTo(with.get(), QPoint()).y(); };
    EXPECT_GT(top(with->googleCalendarCard()), top(with->recordingCard()));
    EXPECT_LT(top(with->googleCalendarCard()), top(with->otherDetectionToggle()));
    EXPECT_LE(with->column()->width(), MeetingSettingsView::maximumColumnWidth);
    // The column is capped at maximumColumnWidth and sits flush with the pane's left edge, not
    // centered.
    EXPECT_EQ(with->column()->x(), 0) << "leading-aligned";
}

// ---- snapshots

TEST_F(MeetingSettingsViewTest, SnapshotsOfEachModelStateAndARunningTranscriptionInBothLanguagesAndSchemes)
{
    // Without a Korean font the Korean snapshots would not show real text, so the test stops
    // early.
    ASSERT_FALSE(QFontDatabase::families(QFontDatabase::Korean).isEmpty()) << "a Korean font is installed";
    struct Look {
        const char* name;
        bool speech;
        bool speaker;
        MeetingTranscriptionState transcription;
    };
    // The missing look also carries two recordings waiting for the models. The transcribing look
    // carries a running state with a detail.
    const Look looks[] = {
        {"ready", true, true, MeetingTranscriptionState::idle()},
        {"speaker-missing", true, false, MeetingTranscriptionState::idle()},
        {"missing", false, false, MeetingTranscriptionState::waitingForModel(2)},
        {"transcribing", true, true,
         MeetingTranscriptionState::running(0.37, 3, MeetingTranscriptionProgress(0.37, 222, 600, 150))},
    };
    // System audio is made unavailable, so every snapshot shows the need sentence and the
    // sound-settings hint.
    permissions->setSystemAudioAvailable(false);
    readPermissions();
    const auto view = makeView();
    // The starting height is only a placeholder. Each look resizes the pane to fit its content
    // before the snapshot.
    view->resize(640, 100);
    view->show();
    for (const Look& look : looks) {
        QImage english;
        for (const char* code : {"en", "ko"}) {
            for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
                const QString name = QStringLiteral("meeting-settings-%1-%2-%3")
                                         .arg(QLatin1String(look.name), QLatin1String(code),
                                              scheme == ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light"));
                SCOPED_TRACE(name.toStdString());
                setUILanguage(QString::fromLatin1(code));
                service.setModelReady(look.speech);
                service.setSpeakerModelReady(look.speaker);
                service.setTranscription(look.transcription);
                ViewEnvironment::forceColorScheme(view.get(), scheme);
                settle();
                // Takes the larger of the height-for-width and the size hint, so no content is
                // squeezed. The second settle lays the pane out at that height.
                view->resize(640, std::max(view->heightForWidth(640), view->sizeHint().height()));
                settle();
                EXPECT_FALSE(view->otherDetectionContent()->isVisibleTo(view.get())) << "folded";
                // Pane coordinates are multiplied by 2 to address this image, as the pixel checks
                // below do.
                const QImage image = ViewSnapshot::take(*view, name);
                const QColor background = scheme == ColorScheme::dark ? BrandPalette::brandNight() : BrandPalette::brandPaper();
                // The column's own background at its top left, outside every card.
                EXPECT_EQ(image.pixelColor(QPoint(2, 2)).name(), background.name());
                // Right of the 560-wide column the pane draws nothing.
                EXPECT_EQ(image.pixelColor(QPoint(600, 4) * 2).alpha(), 0);
                // The card's face inside its corner.
                const QRect card(view->recordingCard()->mapTo(view.get(), QPoint()), view->recordingCard()->size());
                // A point 8 to the right of the card's left edge and 6 above its bottom lies
                // inside the rounded corner, on the card's face colour.
                EXPECT_EQ(image.pixelColor(QPoint(card.left() + 8, card.bottom() - 6) * 2).name(),
                          scheme == ColorScheme::dark ? QStringLiteral("#1b2233") : QStringLiteral("#fcfbf8"));
                // More than 2000 pixels of the card differ from its face colour, so the card shows
                // drawn content and not an empty face.
                EXPECT_GT(ShellTestSupport::pixelsDifferingFrom(image.copy(QRect(card.topLeft() * 2, card.size() * 2)),
                                                                image.pixelColor(QPoint(card.left() + 8, card.bottom() - 6) * 2)),
                          2000);
                // Checks that no text in the pane is squeezed. With ElidedTexts::checked, elided
                // texts are checked as well.
                SqueezeCheck::expectNothingSqueezed(*view, *view, SqueezeCheck::ElidedTexts::checked);
                // Only light-scheme images are compared. The English one is stored first, and the
                // Korean one must differ from it.
                if (scheme == ColorScheme::light) {
                    if (QLatin1String(code) == QLatin1String("en"))
                        english = image;
                    else
                        EXPECT_NE(image, english) << "the Korean pane differs from the English one";
                }
            }
        }
    }
    // Resets the language for the tests that follow.
    setUILanguage(QStringLiteral("en"));
}

TEST_F(MeetingSettingsViewTest, KoreanTitlesAreDrawnWithRealGlyphs)
{
    ASSERT_FALSE(QFontDatabase::families(QFontDatabase::Korean).isEmpty()) << "a Korean font is installed";
    // Set before the view is built, so the pane is created in Korean from the start.
    setUILanguage(QStringLiteral("ko"));
    settle();
    const auto view = shownView();
    // Two model lines that differ only in their syllables render differently.
    const auto lineImage = [&] {
        TextLine* line = view->modelStatusLabel();
        // Renders only the model line onto a white 300×30 image, so the comparison is not affected
        // by the rest of the pane.
        QImage image(300, 30, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        line->render(&image);
        return image;
    };
    service.setModelReady(true);
    service.setSpeakerModelReady(true);
    settle();
    const QImage ready = lineImage();
    service.setModelReady(false);
    service.setSpeakerModelReady(false);
    settle();
    const QImage missing = lineImage();
    // Confirms that the missing state shows the Korean line before its rendering is compared.
    EXPECT_EQ(view->modelStatusLabel()->text(), QStringLiteral("음성 모델 미설치"));
    EXPECT_NE(ready, missing);
    // More than 50 non-white pixels rules out a line that renders blank.
    EXPECT_GT(ShellTestSupport::pixelsDifferingFrom(missing, Qt::white), 50);
    // Resets the language for the tests that follow.
    setUILanguage(QStringLiteral("en"));
}

} // namespace
