// The expanded meeting card over a coordinator with a fake service: what each card shows,
// what its buttons do, the countdown's ticks, the language switch, and snapshots of every
// card in both languages and both schemes.
#include "Pelmor_Voice/MeetingPanelView.h"

#include "LocalMeetingEngine/MeetingTexts.h"
#include "LocalMeetingEngine/fake/FakeMeetingService.h"
#include "Pelmor_Voice/BrandButton.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/MeetingCardFrame.h"
#include "Pelmor_Voice/MeetingCardHeader.h"
#include "Pelmor_Voice/MeetingCardRows.h"
#include "Pelmor_Voice/MeetingCoordinator.h"
#include "Pelmor_Voice/MeetingDurationText.h"
#include "Pelmor_Voice/MeetingPrimaryButton.h"
#include "Pelmor_Voice/MeetingProgressBar.h"
#include "Pelmor_Voice/MeetingSecondaryButton.h"
#include "Pelmor_Voice/ShellTestSupport.h"
#include "Pelmor_Voice/SqueezeCheck.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Pelmor_Voice/ViewSnapshot.h"
#include "Pelmor_Voice/WrappingText.h"
#include "Pelmor_Voice/BrandFont.h"
#include "Platform/OneShot.h"
#include "Platform/fake/FakePermissionProbe.h"
#include "Platform/fake/FakeScheduler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFontDatabase>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Fixed instant that the fake clock starts from and that every scheduled meeting is timed against.
// A meeting built by scheduled starts 60 s after it, and applying it at this instant gives an
// invitation, as offerMeeting asserts.
const QDateTime wallClockBase(QDate(2026, 3, 2), QTime(14, 29), Qt::UTC);

// Each call gives another meeting: a dismissed one is never offered again.
CalendarMeeting scheduled(const QString& title, QStringList attendees)
{
    // The static counter lives for the whole test process, so ids and video URLs stay unique even
    // across tests. For example, the third call anywhere yields id "meeting-3" and a URL ending in
    // "abc-3", so an earlier dismissal never hides the new meeting.
    static int made = 0;
    ++made;
    CalendarMeeting meeting;
    meeting.id = QStringLiteral("meeting-%1").arg(made);
    meeting.title = title;
    meeting.attendees = std::move(attendees);
    // The start is one minute after the base, and the end is 1800 s later. So a meeting starting
    // at base+60 s ends at base+1860 s, which is a half-hour slot.
    meeting.startsAt = wallClockBase.addSecs(60);
    meeting.endsAt = meeting.startsAt.addSecs(1800);
    meeting.videoURL = QUrl(QStringLiteral("https://meet.example.com/abc-%1").arg(made));
    return meeting;
}

// Fixture that wires a real MeetingCoordinator to a fake meeting service, a fake scheduler, a fake
// permission probe and a Defaults file in a temporary folder. Its hooks record revealed transcript
// paths and settings requests, so tests can check what a button did without opening anything.
class MeetingCardViewTest : public testing::Test {
protected:
    // Defaults is built from the temporary folder in the initializer list. This relies on folder
    // being declared before defaults, because members are initialized in declaration order.
    MeetingCardViewTest()
        : defaults(folder.filePath(QStringLiteral("settings.json")))
    {
        ShellTestSupport::registerFontsOnce();
        // The clock base is set before the coordinator exists, so the times it reads from the fake
        // clock line up with the meetings built by scheduled.
        scheduler.fakeClock().setWallClockBase(wallClockBase);
        // The transcript folder is created on disk before the service is pointed at it. Later
        // tests use the same path as the saved URL and expect it back in revealed.
        QDir().mkpath(transcripts());
        service.setTranscriptDirectory(transcripts());
        // The coordinator is declared after service, defaults, permissions and scheduler. It is
        // therefore destroyed before them, while the collaborators it was given still exist.
        MeetingCoordinator::Collaborators collaborators{service, defaults, permissions, scheduler};
        // Nothing is revealed on screen. The path is only appended to revealed so a test can
        // compare it.
        collaborators.revealTranscript = [this](const QString& path) { revealed << path; };
        coordinator = std::make_unique<MeetingCoordinator>(collaborators);
        MeetingCoordinating::Hooks hooks;
        // Counts settings requests. The result test relies on this staying at 1 when a busy
        // coordinator answers the settings button with the setup card instead.
        hooks.onShowSettings = [this] { ++settingsShown; };
        coordinator->setHooks(hooks);
    }

    QString transcripts() const { return folder.filePath(QStringLiteral("Transcripts")); }

    // Each view is built over the fixture's coordinator and scheduler, with its shadow turned off.
    // It is shown so its rows are laid out before texts, sizes and visibility are checked.
    std::unique_ptr<MeetingPanelView> makeView()
    {
        auto view = std::make_unique<MeetingPanelView>(*coordinator, scheduler, false);
        view->setDrawsShadow(false);
        view->show();
        return view;
    }

    // Runs the fake scheduler's pending work first, then Qt's queued events. Clicks that start
    // asynchronous work (start, stop, prepare) reach the fake service only after this, which is
    // why startCount, stopCount and prepareCount are read after settle.
    void settle()
    {
        scheduler.runPending();
        QCoreApplication::processEvents();
    }

    // Dereferences the view's rows without a null check, so it assumes every card the view shows
    // has rows.
    MeetingCardRows& rows(MeetingPanelView& view) { return *view.cardRows(); }

    // Monitoring must be on before calendar meetings are applied. The helper then asserts that the
    // coordinator chose the invitation card for the meeting.
    void offerMeeting(const CalendarMeeting& meeting)
    {
        coordinator->startMonitoring();
        coordinator->applyCalendarMeetings({meeting}, wallClockBase);
        ASSERT_EQ(coordinator->panelKind(), MeetingPanelKind::invitation);
    }

    void offerCall(const QString& app)
    {
        coordinator->startMonitoring();
        // The first value is the app name the card's sentence uses, so "Zoom" gives "Zoom is using
        // the microphone.".
        coordinator->handleCandidate(MeetingCandidate{app, QStringLiteral("zoom"), std::nullopt});
        ASSERT_EQ(coordinator->panelKind(), MeetingPanelKind::invitation);
    }

    // Declared first, so it is constructed before, and destroyed after, every other member of the
    // fixture.
    ShellTestSupport::LanguageScope language;
    QTemporaryDir folder;
    Defaults defaults;
    FakeScheduler scheduler;
    FakeMeetingService service;
    std::shared_ptr<FakePermissionProbe> permissions = std::make_shared<FakePermissionProbe>();
    std::unique_ptr<MeetingCoordinator> coordinator;
    QStringList revealed;
    int settingsShown = 0;
};

TEST_F(MeetingCardViewTest, TheBlankInvitationStartsARecordingAndShowsTheRecordingCard)
{
    // showPanel with no meeting or call gives the blank invitation, with "Start recording" and
    // "Not now".
    coordinator->showPanel();
    const auto view = makeView();
    const QStringList texts = rows(*view).visibleTexts();
    EXPECT_TRUE(texts.contains(QStringLiteral("Record a meeting")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Let everyone know before you start.")));
    BrandButton* start = rows(*view).primaryButton();
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->text(), QStringLiteral("Start recording"));
    EXPECT_TRUE(start->isEnabled());
    EXPECT_EQ(rows(*view).secondaryButton()->text(), QStringLiteral("Not now"));

    start->click();
    settle();
    // The click reaches the fake service only after settle. Once it does, the coordinator has
    // switched the card to recording.
    EXPECT_EQ(service.startCount, 1);
    EXPECT_EQ(coordinator->panelKind(), MeetingPanelKind::recording);
    // The test drives phase, status and elapsed time itself, then reads the rows again without
    // settle. So the card follows these service setters directly.
    service.setPhase(MeetingPhase::recording);
    service.setStatusMessage(MeetingTexts::recordingHere());
    service.setElapsedSeconds(7);
    const QStringList recording = rows(*view).visibleTexts();
    EXPECT_TRUE(recording.contains(QStringLiteral("Meeting recording")));
    // Seven elapsed seconds are shown as minutes and seconds, "00:07".
    EXPECT_TRUE(recording.contains(QStringLiteral("00:07")));
    EXPECT_TRUE(recording.contains(MeetingTexts::recordingHere()));
    EXPECT_EQ(rows(*view).recordingDot()->accessibleName(), QStringLiteral("Recording"));
    EXPECT_EQ(rows(*view).primaryButton()->text(), QStringLiteral("Stop"));
    // The recording card has only a Stop button, so secondaryButton returns null here.
    EXPECT_EQ(rows(*view).secondaryButton(), nullptr);
}

TEST_F(MeetingCardViewTest, StartIsDisabledWhileBusyAndNotNowNeverIs)
{
    coordinator->showPanel();
    const auto view = makeView();
    service.setPhase(MeetingPhase::preparing); // a model download, say
    ASSERT_TRUE(coordinator->isBusy());
    // Presenting again after the service turned busy draws the invitation in its busy state. Start
    // is disabled while Not now stays enabled, and the click on the disabled Start never reaches
    // the service.
    coordinator->present(MeetingPanelKind::invitation, false);
    EXPECT_FALSE(rows(*view).primaryButton()->isEnabled());
    EXPECT_TRUE(rows(*view).secondaryButton()->isEnabled());
    rows(*view).primaryButton()->click();
    settle();
    EXPECT_EQ(service.startCount, 0);

    // Going idle re-enables Start without presenting the card again.
    service.setPhase(MeetingPhase::idle);
    EXPECT_TRUE(rows(*view).primaryButton()->isEnabled());
    rows(*view).secondaryButton()->click();
    EXPECT_FALSE(coordinator->panelKind().has_value()) << "Not now hides the card";
}

TEST_F(MeetingCardViewTest, AScheduledMeetingShowsNameTimeAndAttendeesAndALongNameIsCutAfterTwoLines)
{
    offerMeeting(scheduled(QStringLiteral("Weekly sync"), {QStringLiteral("Ana"), QStringLiteral("Bo")}));
    const auto view = makeView();
    QStringList texts = rows(*view).visibleTexts();
    EXPECT_TRUE(texts.contains(QStringLiteral("Meeting starts soon")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Weekly sync")));
    // The expected time text comes from the same formatter the card uses, applied to the meeting's
    // start at base+60 s.
    EXPECT_TRUE(texts.contains(MeetingCardContent::meetingTime(wallClockBase.addSecs(60))));
    EXPECT_TRUE(texts.contains(QStringLiteral("Ana, Bo")));
    // The microphone sentence belongs only to detected calls, never to calendar meetings.
    EXPECT_FALSE(texts.join(QLatin1Char('\n')).contains(QStringLiteral("microphone"))) << "no app sentence";

    // Without attendees: the name and the time alone.
    coordinator->dismissPanel();
    // Twelve copies of the 19-character phrase, with the last space trimmed, give 227 characters.
    // That is far more than two lines at the card's fixed width.
    const QString longName = QStringLiteral("Quarterly planning ").repeated(12).trimmed();
    // scheduled gives a fresh id, so this meeting is offered even though the previous one was just
    // dismissed.
    coordinator->applyCalendarMeetings({scheduled(longName, {})}, wallClockBase);
    ASSERT_EQ(coordinator->panelKind(), MeetingPanelKind::invitation);
    // One turn of the event loop lets the name row lay out the new text before its height is
    // measured.
    QCoreApplication::processEvents();
    texts = rows(*view).visibleTexts();
    // visibleTexts reports the whole name even while the label is drawn cut short.
    EXPECT_TRUE(texts.contains(longName));
    EXPECT_FALSE(texts.contains(QString())) << "no empty attendees row";
    WrappingText* name = rows(*view).meetingName();
    EXPECT_TRUE(name->isTruncated());
    // A height above one line and below three line heights can only mean two lines are drawn.
    const int lineHeight = QFontMetrics(name->font()).height();
    EXPECT_LT(name->height(), 3 * lineHeight) << "at most two lines";
    EXPECT_GT(name->height(), lineHeight);
}

TEST_F(MeetingCardViewTest, ADetectedCallAndTheDictationNotice)
{
    offerCall(QStringLiteral("Zoom"));
    const auto view = makeView();
    EXPECT_TRUE(rows(*view).visibleTexts().contains(QStringLiteral("Zoom is using the microphone.")));
    EXPECT_TRUE(rows(*view).visibleTexts().contains(QStringLiteral("Meeting detected")));

    MeetingCoordinating::Hooks hooks;
    // A fresh Hooks with only canStartRecording set refuses the start, which makes the card show
    // the finish-dictation notice instead of recording.
    hooks.canStartRecording = [] { return false; };
    coordinator->setHooks(hooks);
    rows(*view).primaryButton()->click();
    settle();
    EXPECT_TRUE(rows(*view).visibleTexts().contains(MeetingCoordinator::finishDictationText()));
    // The language changes while the card is up. After one event-loop turn, the notice, the app
    // sentence, the headline and both button titles are all redrawn in Korean.
    setUILanguage(QStringLiteral("ko"));
    QCoreApplication::processEvents();
    const QStringList korean = rows(*view).visibleTexts();
    EXPECT_TRUE(korean.contains(QStringLiteral("진행 중인 받아쓰기가 끝난 뒤 미팅을 시작해 주세요.")));
    EXPECT_TRUE(korean.contains(QStringLiteral("Zoom에서 마이크를 사용하고 있어요.")));
    EXPECT_TRUE(korean.contains(QStringLiteral("미팅이 감지됐어요")));
    EXPECT_EQ(rows(*view).primaryButton()->text(), QStringLiteral("녹음 시작"));
    EXPECT_EQ(rows(*view).secondaryButton()->text(), QStringLiteral("나중에"));
}

TEST_F(MeetingCardViewTest, TheSetupCardDownloadsShowsItsBarWhileBusyAndClosesBeingNeverDisabled)
{
    // The setup card is presented directly. While the service is idle, its progress bar stays
    // hidden.
    coordinator->present(MeetingPanelKind::setup, false);
    const auto view = makeView();
    EXPECT_TRUE(rows(*view).visibleTexts().contains(QStringLiteral("Set up local transcription")));
    EXPECT_FALSE(rows(*view).setupProgressBar()->isVisibleTo(view.get()));
    BrandButton* download = rows(*view).primaryButton();
    EXPECT_EQ(download->text(), QStringLiteral("Download"));

    // Held until the end of the test, so the download stays under way.
    OneShot<void> held(scheduler);
    // The fake prepare coroutine waits on held. The download therefore stays under way, and the
    // coordinator stays busy, until setValue at the end.
    service.onPrepareModels = [held]() -> QCoro::Task<void> { co_await held; };
    download->click();
    settle();
    EXPECT_EQ(service.prepareCount, 1);
    ASSERT_TRUE(coordinator->isBusy());
    // While busy, Download is disabled but the close button stays enabled, so the card can always
    // be dismissed.
    EXPECT_FALSE(download->isEnabled());
    EXPECT_TRUE(rows(*view).secondaryButton()->isEnabled());
    MeetingProgressBar* bar = rows(*view).setupProgressBar();
    EXPECT_TRUE(bar->isVisibleTo(view.get()));
    // Right after the click the service reports no progress, so the bar has no value and is drawn
    // as indeterminate.
    EXPECT_FALSE(bar->value().has_value()) << "0: indeterminate";
    EXPECT_TRUE(rows(*view).visibleTexts().contains(QStringLiteral("No meeting is being recorded.")));
    service.setPhase(MeetingPhase::preparing);
    // A progress of 0.4 appears both as the bar's value and as "40" in the localized progress
    // text.
    service.setSetupProgress(0.4);
    ASSERT_TRUE(bar->value().has_value());
    EXPECT_DOUBLE_EQ(*bar->value(), 0.4);
    EXPECT_TRUE(rows(*view).visibleTexts().contains(localized(QStringLiteral("meeting.model.progress"), QStringLiteral("40"))));

    // Closing during the download hides the card. Releasing held and settling then let the
    // coroutine finish before the fixture is torn down.
    rows(*view).secondaryButton()->click();
    EXPECT_FALSE(coordinator->panelKind().has_value());
    held.setValue();
    settle();
}

TEST_F(MeetingCardViewTest, TheRecordingStopIsDisabledOnlyWhileSaving)
{
    // The card is presented before the phase changes. While preparing it reads "Starting
    // recording", and Stop is still enabled.
    coordinator->present(MeetingPanelKind::recording, false);
    service.setPhase(MeetingPhase::preparing);
    const auto view = makeView();
    EXPECT_TRUE(rows(*view).visibleTexts().contains(QStringLiteral("Starting recording")));
    EXPECT_TRUE(rows(*view).visibleTexts().contains(QStringLiteral("Your recording stays here")));
    EXPECT_EQ(rows(*view).recordingDot()->accessibleName(), QStringLiteral("Preparing"));
    EXPECT_TRUE(rows(*view).primaryButton()->isEnabled());
    // Only the finalizing phase disables Stop. Going back to recording enables it again, and a
    // click then stops exactly once.
    service.setPhase(MeetingPhase::finalizing);
    EXPECT_TRUE(rows(*view).visibleTexts().contains(QStringLiteral("Saving recording")));
    EXPECT_FALSE(rows(*view).primaryButton()->isEnabled());
    service.setPhase(MeetingPhase::recording);
    rows(*view).primaryButton()->click();
    settle();
    EXPECT_EQ(service.stopCount, 1);
}

TEST_F(MeetingCardViewTest, TheCountdownTicksEverySecondAndKeepRecordingLeavesTheEndPolicyAsNew)
{
    coordinator->present(MeetingPanelKind::recording, false);
    service.setPhase(MeetingPhase::recording);
    service.setElapsedSeconds(125);
    // A policy that looks learned from a call: armed, owned by "zoom", and quiet since 12. This
    // makes it visible when Keep recording resets it to the initial policy, which has only the
    // grace period.
    MeetingEndPolicy learned;
    learned.grace = MeetingCoordinator::endGraceSeconds;
    learned.armed = true;
    learned.recordedCallOwners = {QStringLiteral("zoom")};
    learned.quietSince = 12;
    coordinator->setEndPolicyForTesting(learned);
    const auto view = makeView();
    // Half a second passes before the deadline is set, so the deadline falls between the
    // scheduler's whole-second ticks.
    scheduler.advance(0.5);
    coordinator->setAutoStopDeadlineForTesting(scheduler.clock().now().addSecs(10));
    QStringList texts = rows(*view).visibleTexts();
    EXPECT_TRUE(texts.contains(QStringLiteral("Meeting ended")));
    // 125 elapsed seconds show as "02:05".
    EXPECT_TRUE(texts.contains(QStringLiteral("02:05")));
    EXPECT_TRUE(texts.contains(QStringLiteral("The call has ended. Saving your notes in 10 s.")));
    EXPECT_TRUE(rows(*view).countdownTicking());
    scheduler.advance(1);
    EXPECT_TRUE(rows(*view).visibleTexts().contains(QStringLiteral("The call has ended. Saving your notes in 9 s.")));
    // Trace of the countdown: after 1 s there are 9 s left. After 8.8 s more, 0.2 s remain and the
    // card shows "1 s", so a partial second rounds up. The next advance of 3 s leaves the deadline
    // 2.8 s behind, and the card shows 0.
    scheduler.advance(8.8);
    EXPECT_TRUE(rows(*view).visibleTexts().contains(QStringLiteral("The call has ended. Saving your notes in 1 s.")));
    scheduler.advance(3);
    EXPECT_TRUE(rows(*view).visibleTexts().contains(QStringLiteral("The call has ended. Saving your notes in 0 s.")))
        << "past the deadline: 0 until the stop changes the card";
    // The countdown sentence and both button titles also switch language. English is restored
    // before the buttons are clicked.
    setUILanguage(QStringLiteral("ko"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(rows(*view).visibleTexts().contains(QStringLiteral("통화가 끝났어요. 0초 뒤 녹음을 저장해요.")));
    EXPECT_EQ(rows(*view).secondaryButton()->text(), QStringLiteral("계속 녹음"));
    EXPECT_EQ(rows(*view).primaryButton()->text(), QStringLiteral("지금 저장"));
    setUILanguage(QStringLiteral("en"));
    QCoreApplication::processEvents();

    // Keep recording clears the deadline and puts the end policy back to its initial value. It
    // also stops the ticking and returns the card to "Meeting recording" without stopping
    // anything.
    rows(*view).secondaryButton()->click(); // Keep recording
    EXPECT_FALSE(coordinator->autoStopDeadline().has_value());
    MeetingEndPolicy initial;
    initial.grace = MeetingCoordinator::endGraceSeconds;
    EXPECT_EQ(coordinator->endPolicy(), initial);
    EXPECT_FALSE(rows(*view).countdownTicking());
    EXPECT_TRUE(rows(*view).visibleTexts().contains(QStringLiteral("Meeting recording")));
    EXPECT_EQ(service.stopCount, 0);

    // Stop now.
    coordinator->setAutoStopDeadlineForTesting(scheduler.clock().now().addSecs(10));
    // With a deadline running again, the primary button saves immediately, which means one stop
    // after settle.
    rows(*view).primaryButton()->click();
    settle();
    EXPECT_EQ(service.stopCount, 1);
}

TEST_F(MeetingCardViewTest, TheResultCardsButtonFollowsTheTranscriptionAndTheSavedRecording)
{
    coordinator->present(MeetingPanelKind::result, false);
    // While waiting for the model, the result card hides its progress block. Its primary button
    // starts model preparation, and the card is then replaced by setup.
    service.setTranscription(MeetingTranscriptionState::waitingForModel(1));
    const auto view = makeView();
    EXPECT_TRUE(rows(*view).visibleTexts().contains(localized(QStringLiteral("meeting.result.saved"))));
    EXPECT_TRUE(rows(*view).visibleTexts().contains(localized(QStringLiteral("meeting.result.waitingForModel"))));
    EXPECT_FALSE(rows(*view).progressBlock()->isVisibleTo(view.get()));
    rows(*view).primaryButton()->click();
    settle();
    EXPECT_EQ(service.prepareCount, 1);
    EXPECT_EQ(coordinator->panelKind(), MeetingPanelKind::setup) << "the setup card follows";

    // Finished, with a saved recording: the transcripts.
    coordinator->present(MeetingPanelKind::result, false);
    service.setTranscription(MeetingTranscriptionState::idle());
    service.setPhase(MeetingPhase::idle);
    service.setStatusMessage(MeetingTexts::transcriptReadyHere());
    // With a saved URL, the primary button opens the transcripts. In this test that means the
    // revealTranscript collaborator receives the path once.
    service.setLastSavedURL(transcripts());
    EXPECT_TRUE(rows(*view).visibleTexts().contains(localized(QStringLiteral("meeting.result.ready"))));
    EXPECT_EQ(rows(*view).primaryButton()->text(), localized(QStringLiteral("meeting.result.openTranscripts")));
    rows(*view).primaryButton()->click();
    EXPECT_EQ(revealed, QStringList{transcripts()});

    // Nothing saved: the settings, which close the card first.
    service.setLastSavedURL(std::nullopt);
    // Without a saved URL, the same button becomes the settings button. It calls onShowSettings
    // and hides the card.
    EXPECT_EQ(rows(*view).primaryButton()->text(), localized(QStringLiteral("meeting.result.settings")));
    rows(*view).primaryButton()->click();
    EXPECT_EQ(settingsShown, 1);
    EXPECT_FALSE(coordinator->panelKind().has_value());

    // While something runs, the settings button brings back its card and opens nothing.
    coordinator->present(MeetingPanelKind::result, false);
    service.setPhase(MeetingPhase::preparing);
    ASSERT_TRUE(coordinator->isBusy());
    // While the service is busy, the settings button leaves settingsShown at 1 and brings up the
    // setup card instead.
    view->openMeetingSettings();
    EXPECT_EQ(settingsShown, 1);
    EXPECT_EQ(coordinator->panelKind(), MeetingPanelKind::setup);

    // Close.
    service.setPhase(MeetingPhase::idle);
    // Going idle and presenting the result again makes its secondary button a plain close.
    coordinator->present(MeetingPanelKind::result, false);
    rows(*view).secondaryButton()->click();
    EXPECT_FALSE(coordinator->panelKind().has_value());
}

TEST_F(MeetingCardViewTest, TheProgressBlockIsOneAccessibleElementWithBothTexts)
{
    coordinator->present(MeetingPanelKind::result, false);
    // The detailed report's 6 and 600 appear as "00:06 / 10:00", and its 150 appears as "About 3
    // min left". So two and a half minutes are shown as three.
    service.setTranscription(
        MeetingTranscriptionState::running(0.37, 0, MeetingTranscriptionProgress(0.37, 6, 600, 150)));
    const auto view = makeView();
    QWidget* block = rows(*view).progressBlock();
    ASSERT_TRUE(block->isVisibleTo(view.get()));
    // The percentage and the time text are joined into one accessible name on the block itself.
    EXPECT_EQ(block->accessibleName(), QStringLiteral("37% · 00:06 / 10:00, About 3 min left"));
    // The bar takes the running fraction of 0.37 as its value.
    EXPECT_EQ(rows(*view).resultProgressBar()->value(), 0.37);
    EXPECT_TRUE(rows(*view).visibleTexts().contains(localized(QStringLiteral("meeting.result.transcribing"))));

    // Without a detailed report: the running fraction alone; at 0 the bar has no value.
    service.setTranscription(MeetingTranscriptionState::running(0, 0));
    EXPECT_FALSE(rows(*view).resultProgressBar()->value().has_value());
    EXPECT_EQ(block->accessibleName(), transcriptionProgressText(MeetingTranscriptionProgress(0, 0, 0, std::nullopt), false).second);

    // An idle transcription hides the whole block.
    service.setTranscription(MeetingTranscriptionState::idle());
    EXPECT_FALSE(block->isVisibleTo(view.get()));
}

// ---- snapshots

TEST_F(MeetingCardViewTest, SnapshotsOfEveryCardInBothLanguagesAndSchemes)
{
    // Each entry pairs a snapshot name with a step that puts the coordinator and the service into
    // that card's state.
    struct Card {
        const char* name;
        std::function<void()> arrange;
    };
    // Returns everything to one idle baseline before each arrangement, so a phase, deadline, saved
    // URL or readiness flag from one card cannot leak into the next. It does not touch the
    // auto-stopped flag, which the result cards set themselves.
    const auto reset = [this] {
        coordinator->dismissPanel();
        coordinator->setAutoStopDeadlineForTesting(std::nullopt);
        service.setPhase(MeetingPhase::idle);
        service.setStatusMessage(MeetingTexts::audioStaysHere());
        service.setTranscription(MeetingTranscriptionState::idle());
        service.setModelReady(false);
        service.setSpeakerModelReady(false);
        service.setSetupProgress(0);
        service.setElapsedSeconds(0);
        service.setLastSavedURL(std::nullopt);
    };
    // The sentence is repeated three times and keeps its trailing space. It is long enough to be
    // cut off on the card.
    const QString longName = QStringLiteral("Quarterly planning with the regional teams and partners ").repeated(3);
    // Monitoring is started once, which the calendar and call arrangements need. Each card is
    // arranged four times and dismissed in between, so scheduled must give a new meeting every
    // time.
    coordinator->startMonitoring();
    const std::vector<Card> cards = {
        {"invitation-meeting",
         [&] { coordinator->applyCalendarMeetings({scheduled(QStringLiteral("Weekly sync"), {QStringLiteral("Ana Kim"), QStringLiteral("Bo Park")})}, wallClockBase); }},
        {"invitation-meeting-long",
         [&] { coordinator->applyCalendarMeetings({scheduled(longName, {})}, wallClockBase); }},
        {"invitation-app",
         [&] { coordinator->handleCandidate(MeetingCandidate{QStringLiteral("Zoom"), QStringLiteral("zoom"), std::nullopt}); }},
        {"invitation-blank", [&] { coordinator->showPanel(); }},
        {"invitation-dictating",
         [&] {
             coordinator->showPanel();
             // The dictation status is set after showPanel, so the blank invitation shows it.
             service.setStatusMessage(MeetingCoordinator::finishDictationText());
         }},
        {"setup-missing", [&] { coordinator->present(MeetingPanelKind::setup, false); }},
        {"setup-speaker-missing",
         [&] {
             // The two readiness flags pick the card's variant: neither model ready, only the main
             // model ready, or both ready.
             service.setModelReady(true);
             coordinator->present(MeetingPanelKind::setup, false);
         }},
        {"setup-ready-manual",
         [&] {
             service.setModelReady(true);
             service.setSpeakerModelReady(true);
             coordinator->present(MeetingPanelKind::setup, false);
         }},
        {"setup-failed",
         [&] {
             service.setPhase(MeetingPhase::failed);
             service.setStatusMessage(QStringLiteral("Not enough disk space for the model"));
             coordinator->present(MeetingPanelKind::setup, false);
         }},
        {"setup-busy-0",
         [&] {
             service.setPhase(MeetingPhase::preparing);
             coordinator->present(MeetingPanelKind::setup, false);
         }},
        {"setup-busy-40",
         [&] {
             service.setPhase(MeetingPhase::preparing);
             service.setSetupProgress(0.4);
             coordinator->present(MeetingPanelKind::setup, false);
         }},
        {"recording-preparing",
         [&] {
             coordinator->present(MeetingPanelKind::recording, false);
             service.setPhase(MeetingPhase::preparing);
             service.setStatusMessage(MeetingTexts::startingRecording());
         }},
        {"recording-recording",
         [&] {
             coordinator->present(MeetingPanelKind::recording, false);
             service.setPhase(MeetingPhase::recording);
             service.setStatusMessage(MeetingTexts::recordingHere());
             service.setElapsedSeconds(754);
         }},
        {"recording-recovering",
         [&] {
             coordinator->present(MeetingPanelKind::recording, false);
             service.setPhase(MeetingPhase::recovering);
             service.setStatusMessage(QStringLiteral("Audio interrupted — reconnecting automatically. Keep this meeting open."));
             service.setElapsedSeconds(754);
         }},
        {"recording-finalizing",
         [&] {
             coordinator->present(MeetingPanelKind::recording, false);
             service.setPhase(MeetingPhase::finalizing);
             service.setStatusMessage(MeetingTexts::savingRecording());
             service.setElapsedSeconds(3725);
         }},
        {"call-ended",
         [&] {
             coordinator->present(MeetingPanelKind::recording, false);
             service.setPhase(MeetingPhase::recording);
             service.setElapsedSeconds(2710);
             // 2710 s is 45:10. The deadline 10 s ahead turns the recording card into the
             // call-ended countdown.
             coordinator->setAutoStopDeadlineForTesting(scheduler.clock().now().addSecs(10));
         }},
        {"result-waiting",
         [&] {
             service.setTranscription(MeetingTranscriptionState::waitingForModel(1));
             service.setLastSavedURL(transcripts());
             coordinator->present(MeetingPanelKind::result, false);
         }},
        {"result-transcribing",
         [&] {
             // The auto-stopped flag survives reset, so result-finished sets it back to false
             // explicitly.
             coordinator->setAutoStoppedForTesting(true);
             service.setTranscription(MeetingTranscriptionState::running(
                 0.37, 0, MeetingTranscriptionProgress(0.37, 6, 600, 150)));
             service.setLastSavedURL(transcripts());
             coordinator->present(MeetingPanelKind::result, false);
         }},
        {"result-finished",
         [&] {
             coordinator->setAutoStoppedForTesting(false);
             service.setStatusMessage(MeetingTexts::transcriptReadyHere());
             service.setLastSavedURL(transcripts());
             coordinator->present(MeetingPanelKind::result, false);
         }},
        {"result-failed",
         [&] {
             service.setPhase(MeetingPhase::failed);
             service.setStatusMessage(MeetingTexts::captureCouldNotStart());
             coordinator->present(MeetingPanelKind::result, false);
         }},
    };

    // One view serves all 80 snapshots: 20 cards, two languages and two schemes each.
    const auto view = makeView();
    for (const Card& card : cards) {
        // Holds the light English image of the current card. The loop order (en before ko, light
        // before dark) fills it before the light Korean image is compared.
        QImage english;
        for (const char* code : {"en", "ko"}) {
            for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
                // For example, "meeting-call-ended-ko-dark".
                const QString name = QStringLiteral("meeting-%1-%2-%3")
                                         .arg(QLatin1String(card.name), QLatin1String(code),
                                              scheme == ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light"));
                SCOPED_TRACE(name.toStdString());
                // The language is set before reset and arrange, so the card is built in that
                // language from the start.
                setUILanguage(QString::fromLatin1(code));
                reset();
                card.arrange();
                // Each level of nested layouts settles on its own turn of the event loop.
                for (int turn = 0; turn < 5; ++turn)
                    QCoreApplication::processEvents();
                ASSERT_TRUE(coordinator->panelKind().has_value()) << "the card is up";
                // The scheme is forced after arranging, then the view is sized to fit its content
                // before the snapshot.
                ViewEnvironment::forceColorScheme(view.get(), scheme);
                ASSERT_FALSE(view->isCollapsed());
                view->adjustSize();
                const QImage image = ViewSnapshot::take(*view, name);
                // The card's rectangle in view coordinates. Its width must equal the fixed card
                // width, whatever the text.
                const QRect cardRect(view->card()->mapTo(view.get(), QPoint()), view->card()->size());
                EXPECT_EQ(cardRect.width(), MeetingCardFrame::cardWidth);
                // The face colour in the bottom-left corner, inside the hairline and radius.
                const QColor face = image.pixelColor(QPoint(cardRect.left() + 10, cardRect.bottom() - 8) * 2);
                EXPECT_EQ(face.name(), scheme == ColorScheme::dark ? QStringLiteral("#1b2233") : QStringLiteral("#fcfbf8"));
                // The rows below the header were drawn.
                const QRect below(cardRect.left() + 20, view->card()->header()->mapTo(view.get(), QPoint()).y() + 40,
                                  cardRect.width() - 40, cardRect.height() - 80);
                EXPECT_GT(ShellTestSupport::pixelsDifferingFrom(image.copy(QRect(below.topLeft() * 2, below.size() * 2)), face),
                          200);
                // No row may be squeezed below its needed size. Texts that are cut off on purpose
                // are allowed.
                SqueezeCheck::expectNothingSqueezed(*view->cardRows(), *view, SqueezeCheck::ElidedTexts::letBe);
                // Only light images are compared, so each card's Korean version must differ from
                // its English one in the same scheme.
                if (scheme == ColorScheme::light) {
                    if (QLatin1String(code) == QLatin1String("en"))
                        english = image;
                    else
                        EXPECT_NE(image, english) << "the Korean card differs from the English one";
                }
            }
        }
    }
    // Leaves the language in English for whatever runs next.
    setUILanguage(QStringLiteral("en"));
}

TEST_F(MeetingCardViewTest, KoreanCardTextsAreDrawnWithRealGlyphs)
{
    // Fails early if no Korean font family is installed, since the comparison below would say
    // nothing without one.
    ASSERT_FALSE(QFontDatabase::families(QFontDatabase::Korean).isEmpty()) << "a Korean font is installed";
    setUILanguage(QStringLiteral("ko"));
    // Two headlines that differ only in their syllables must render differently.
    WrappingText a(QStringLiteral("미팅 녹음 중"), BrandFont::font(BrandFontFace::gabaritoBold, 22),
                   [](ColorScheme) { return QColor(Qt::black); }, 2);
    WrappingText b(QStringLiteral("녹음 저장 중"), BrandFont::font(BrandFontFace::gabaritoBold, 22),
                   [](ColorScheme) { return QColor(Qt::black); }, 2);
    for (WrappingText* text : {&a, &b})
        text->resize(300, 40);
    // Both images match the widgets' size and start white. So any dark pixels come only from the
    // drawn text.
    QImage first(300, 40, QImage::Format_ARGB32_Premultiplied);
    QImage second(300, 40, QImage::Format_ARGB32_Premultiplied);
    first.fill(Qt::white);
    second.fill(Qt::white);
    a.render(&first);
    b.render(&second);
    // The two strings share the same pattern of syllables and spaces. If every syllable fell back
    // to one identical placeholder shape, the images would match.
    EXPECT_NE(first, second);
    EXPECT_GT(ShellTestSupport::pixelsDifferingFrom(first, Qt::white), 50);
}

} // namespace

