// The update reminder on a fake scheduler, a fake idle time and a fake notification
// centre: when checks may run, when a staged update installs, what the quit waits for,
// postponed relaunches, and the notifications and their clicks.
#include "Pelmor_Voice/AppIdentity.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/ShellTestSupport.h"
#include "Pelmor_Voice/StoredEngineSettings.h"
#include "Pelmor_Voice/UpdateReminder.h"
#include "Platform/Defaults.h"
#include "Platform/fake/FakeScheduler.h"
#include "Platform/fake/FakeSoftwareUpdater.h"
#include "Platform/fake/FakeUserIdleTime.h"
#include "Platform/fake/FakeUserNotifier.h"
#include "Platform/fake/TestLogSink.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Choice = SoftwareUpdater::Choice;
using Kind = SoftwareUpdater::CheckKind;

// Each test gets an UpdateReminder on a fake scheduler, settings, notifier and idle time. Its
// hooks read fixture fields when called, so a test can flip busy, windowVisible or autoInstall
// part-way through.
class Reminder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Some tests call SetUp again to get a fresh reminder. Fields such as replies and the log
        // are not reset by it, so those tests clear replies themselves.
        reminder = std::make_unique<UpdateReminder>(scheduler, defaults, notifier, idle);
        reminder->isBusy = [this] { return busy; };
        reminder->hasVisibleWindow = [this] { return windowVisible; };
        reminder->isAutoInstallEnabled = [this] { return autoInstall; };
        reminder->reconnectToInstaller = [this] { ++reconnects; };
        reminder->onChange = [this](const std::optional<QString>& version) { changes.append(version); };
        reminder->showUpdate = [this] { ++updatesShown; };
        reminder->openMeetingForNotification = [this](const QString& folder) { meetingsOpened.append(folder); };
        // An idle time of 0 keeps any staged install waiting until a test raises it.
        idle->seconds = 0;
    }
    // Every answer the reminder gives the updater is appended to `replies`, in order.
    SoftwareUpdater::Reply reply()
    {
        return [this](Choice choice) { replies.append(choice); };
    }
    // The updater staged `version` and offers it again as a stage-2 offer.
    void stageAndOffer(const QString& version = QStringLiteral("2.0"))
    {
        // This is a stage-2 offer for the version just noted as staged, so acceptStagedInstall
        // must take it.
        reminder->noteStagedAutoInstall(version);
        ASSERT_TRUE(reminder->acceptStagedInstall(version, reply()));
    }
    // Runs the quit hook to its answer in virtual time; returns it and the seconds waited.
    std::pair<bool, double> quit(const std::function<void(double waited)>& during = {})
    {
        const double start = scheduler.now();
        TaskHandle<bool> task = TaskHandle<bool>::spawn(scheduler, [this](CancellationToken) {
            return reminder->withdrawStagedInstall(&updater);
        });
        scheduler.runPending();
        while (!task.isFinished() && scheduler.now() - start < 60) {
            scheduler.advance(0.1);
            if (during)
                during(scheduler.now() - start);
        }
        EXPECT_TRUE(task.isFinished());
        // A task still unfinished after 60 seconds counts as "may not quit".
        return { task.isFinished() && task.finishedValue(), scheduler.now() - start };
    }

    ShellTestSupport::LanguageScope language;
    // The sink is installed when the fixture is built, before the reminder exists, so every line
    // it logs is captured.
    std::shared_ptr<TestLogSink> log = TestLogSink::install();
    QTemporaryDir home;
    Defaults defaults{ home.filePath(QStringLiteral("settings.json")) };
    FakeScheduler scheduler;
    FakeSoftwareUpdater updater;
    std::shared_ptr<FakeUserNotifier> notifier = std::make_shared<FakeUserNotifier>();
    std::shared_ptr<FakeUserIdleTime> idle = std::make_shared<FakeUserIdleTime>();
    std::unique_ptr<UpdateReminder> reminder;

    bool busy = false;
    bool windowVisible = false;
    bool autoInstall = true;
    int reconnects = 0;
    int updatesShown = 0;
    QList<std::optional<QString>> changes;
    QList<Choice> replies;
    QStringList meetingsOpened;
};

} // namespace

TEST_F(Reminder, BackgroundChecksWaitWhileBusyUnlessTheyReconnect)
{
    busy = true;
    QString whyNot;
    // A scheduled check is refused while busy, and the refusal gives both the reason text and one
    // "updates" log line.
    EXPECT_FALSE(reminder->mayCheck(Kind::scheduled, &whyNot));
    EXPECT_EQ(whyNot, QStringLiteral("Update deferred while recording or transcribing."));
    EXPECT_EQ(log->lines(QStringLiteral("updates")),
              QStringList{ QStringLiteral("update_check_deferred reason=active_recording_or_transcription") });
    // A probe is refused too, and its refusal logs a second line.
    EXPECT_FALSE(reminder->mayCheck(Kind::probe, nullptr));
    EXPECT_EQ(log->lines(QStringLiteral("updates")).size(), 2) << "one line per refusal";

    EXPECT_TRUE(reminder->mayCheck(Kind::userInitiated, nullptr)) << "the user's own check runs while busy";

    // A cycle that ended with a staged version and no reply reconnects, even while busy.
    reminder->noteStagedAutoInstall(QStringLiteral("2.0"));
    // The cycle ends with no error while a version is staged and unanswered, which starts the
    // reconnect. A reconnecting check may then run even while busy.
    reminder->finishUpdateCycle(std::nullopt);
    ASSERT_TRUE(reminder->reconnectingToInstaller());
    EXPECT_TRUE(reminder->mayCheck(Kind::scheduled, nullptr));
}

TEST_F(Reminder, AScheduledCheckNotesWhetherItMayDownloadAndInstall)
{
    // automaticDownloadInFlight follows the auto-install setting when a scheduled check starts,
    // and ending the cycle clears it in both passes.
    for (const bool automatic : { true, false }) {
        autoInstall = automatic;
        EXPECT_TRUE(reminder->mayCheck(Kind::scheduled, nullptr));
        EXPECT_EQ(reminder->automaticDownloadInFlight(), automatic);
        reminder->finishUpdateCycle(std::nullopt);
        EXPECT_FALSE(reminder->automaticDownloadInFlight());
    }
}

TEST_F(Reminder, OnlyTheExactBetaChannelFollowsTheBetaFeed)
{
    const QString origin = QStringLiteral("https://beta.example");
    // The match is exact: "Beta" with a capital letter does not follow the beta feed.
    const QList<std::pair<QString, bool>> channels{
        { QStringLiteral("beta"), true }, { QStringLiteral("Beta"), false }, { QStringLiteral("stable"), false } };
    for (const auto& [channel, beta] : channels) {
        defaults.setString(SoftwareUpdater::updateChannelKey(), channel);
        const std::optional<QUrl> feed = UpdateReminder::betaFeedURL(defaults, origin);
        EXPECT_EQ(feed.has_value(), beta) << channel.toStdString();
        if (feed) {
            EXPECT_EQ(feed->path(), QStringLiteral("/appcast-beta.xml"));
        }
    }
}

TEST_F(Reminder, AStagedUpdateInstallsOnlyAfterFiveIdleMinutes)
{
    // Five minutes is 300 seconds. At 299 nothing is answered and the idle check stays scheduled;
    // at 300 the offer is answered with install at once.
    const QList<std::pair<double, QList<Choice>>> cases{ { 299, {} }, { 300, { Choice::install } } };
    for (const auto& [seconds, expected] : cases) {
        SCOPED_TRACE(seconds);
        SetUp();
        replies.clear();
        idle->seconds = seconds;
        stageAndOffer();
        EXPECT_EQ(replies, expected);
        EXPECT_EQ(reminder->idleCheckScheduled(), expected.isEmpty()) << "the idle check runs until it installs";
    }
    // The log was not reset by the SetUp calls, so this looks for the install choice anywhere
    // across both passes.
    EXPECT_TRUE(log->contains(QStringLiteral("staged_install_choice choice=1"), QStringLiteral("updates")));
}

TEST_F(Reminder, NothingInstallsWhileBusyOrWithAutomaticUpdatesOff)
{
    // Idle time is well past five minutes, so being busy is the only thing holding the install
    // back.
    idle->seconds = 1000;
    busy = true;
    stageAndOffer();
    EXPECT_TRUE(replies.isEmpty());
    scheduler.advance(90);
    EXPECT_TRUE(replies.isEmpty());
    busy = false;
    // Once no longer busy, the next 30-second tick answers install.
    scheduler.advance(30);
    EXPECT_EQ(replies, QList<Choice>{ Choice::install });
}

TEST_F(Reminder, AVisibleWindowKeepsTheUpdateWaitingAndTheCheckRunsEveryThirtySeconds)
{
    idle->seconds = 600;
    windowVisible = true;
    stageAndOffer();
    EXPECT_TRUE(replies.isEmpty());
    // reads counts how often the idle time was asked. It must not move while a window is visible.
    const int readsBefore = idle->reads;
    scheduler.advance(120);
    EXPECT_TRUE(replies.isEmpty());
    EXPECT_EQ(idle->reads, readsBefore) << "a visible window decides before the idle time is read";

    windowVisible = false;
    // Ticks fall every 30 seconds from the offer. After the 120 seconds already advanced, the next
    // one comes at 150, so 149 is still too early.
    scheduler.advance(29);
    EXPECT_TRUE(replies.isEmpty()) << "not before the next tick";
    scheduler.advance(1);
    EXPECT_EQ(replies, QList<Choice>{ Choice::install });
    scheduler.advance(300);
    // After the single install reply, 300 more seconds add no reply, because the timer has
    // stopped.
    EXPECT_EQ(replies.size(), 1) << "the timer stops once the reply is answered";
}

TEST_F(Reminder, SwitchingAutomaticUpdatesOffWithdrawsThePendingOffer)
{
    stageAndOffer();
    ASSERT_TRUE(reminder->hasPendingStagedReply());
    autoInstall = false;
    // Turning automatic updates off is noticed at the next 30-second tick, which answers skip.
    scheduler.advance(30);
    EXPECT_EQ(replies, QList<Choice>{ Choice::skip }) << "at the next tick";

    // Through the application's switch: at once.
    SetUp();
    replies.clear();
    autoInstall = true;
    stageAndOffer();
    autoInstall = false;
    // resolveStagedInstall answers the pending reply directly and returns true. A second call
    // finds nothing left to answer.
    EXPECT_TRUE(reminder->resolveStagedInstall(Choice::skip));
    EXPECT_EQ(replies, QList<Choice>{ Choice::skip });
    EXPECT_FALSE(reminder->resolveStagedInstall(Choice::skip)) << "answered once";
}

TEST_F(Reminder, AnOfferMadeWithAutomaticUpdatesOffIsWithdrawnAtOnce)
{
    // An offer accepted while automatic updates are off is answered skip at once, and the reminder
    // then reports that it is resolving the install.
    autoInstall = false;
    stageAndOffer();
    EXPECT_EQ(replies, QList<Choice>{ Choice::skip });
    EXPECT_TRUE(reminder->resolvingStagedInstall());
}

TEST_F(Reminder, AnOfferOfAnotherVersionIsLeftToTheStandardWindow)
{
    reminder->noteStagedAutoInstall(QStringLiteral("2.0"));
    // The noted staged version is 2.0, so an offer of 2.1 is not taken.
    EXPECT_FALSE(reminder->acceptStagedInstall(QStringLiteral("2.1"), reply()));
    // While reconnecting, whatever comes back is the staged one.
    reminder->finishUpdateCycle(std::nullopt);
    // After the cycle ends into a reconnect, the next offer is taken whatever its version, and
    // reconnecting ends.
    EXPECT_TRUE(reminder->acceptStagedInstall(QStringLiteral("2.1"), reply()));
    EXPECT_FALSE(reminder->reconnectingToInstaller());
}

TEST_F(Reminder, QuitWithAutomaticUpdatesOnGoesOnAtOnce)
{
    stageAndOffer();
    // With automatic updates on, quitting is allowed at once without answering the staged offer.
    const auto [mayQuit, waited] = quit();
    EXPECT_TRUE(mayQuit);
    EXPECT_EQ(waited, 0.0);
    EXPECT_TRUE(replies.isEmpty()) << "the staged update is left to the install at quit";
}

TEST_F(Reminder, QuitWithAutomaticUpdatesOffWithdrawsAndWaitsForTheCycleToEnd)
{
    stageAndOffer();
    autoInstall = false;
    // The updater is simulated here: once the withdrawal has left it out of its cycle and a staged
    // version remains, the cycle is ended after a quarter second.
    const auto [mayQuit, waited] = quit([&](double seconds) {
        if (seconds > 0.25 && updater.inCycle == false && reminder->stagedAutoInstallVersion())
            reminder->finishUpdateCycle(std::nullopt); // the updater ends the withdrawn cycle
    });
    EXPECT_EQ(replies, QList<Choice>{ Choice::skip });
    EXPECT_TRUE(log->contains(QStringLiteral("staged_install_choice choice=0"), QStringLiteral("updates")));
    EXPECT_TRUE(mayQuit);
    EXPECT_LT(waited, 1.0);
    // Ending that cycle clears the staged version and sends a last change with no version.
    EXPECT_EQ(reminder->stagedAutoInstallVersion(), std::nullopt);
    EXPECT_EQ(changes.constLast(), std::nullopt) << "the menu item goes";
}

TEST_F(Reminder, QuitGivesUpAfterFiftySleepsWhenTheCycleNeverEnds)
{
    stageAndOffer();
    autoInstall = false;
    // No one ends the cycle, so the quit gives up and refuses after about 5 virtual seconds, which
    // is fifty sleeps of 0.1 seconds each.
    const auto [mayQuit, waited] = quit();
    EXPECT_FALSE(mayQuit);
    EXPECT_NEAR(waited, 5.0, 0.05);
}

TEST_F(Reminder, QuitReconnectsToAStagedUpdateWithoutAReply)
{
    autoInstall = false;
    reminder->noteStagedAutoInstall(QStringLiteral("2.0"));
    // A version is staged with no reply waiting, and the updater is in a cycle, so the reconnect
    // has to wait.
    updater.inCycle = true;
    const auto [mayQuit, waited] = quit([&](double seconds) {
        // Around half a second the updater leaves its cycle. Before that, no reconnect may have
        // happened.
        if (seconds > 0.45 && seconds < 0.55) {
            EXPECT_EQ(reconnects, 0) << "not while the updater is in a cycle";
            updater.inCycle = false;
        }
        // After the single reconnect, the updater's stage-2 offer is simulated. With automatic
        // updates off it is answered skip, and ending that cycle lets the quit go on.
        if (reconnects == 1 && reminder->stagedAutoInstallVersion() && !reminder->hasPendingStagedReply()
            && !reminder->resolvingStagedInstall()) {
            EXPECT_TRUE(reminder->acceptStagedInstall(QStringLiteral("2.0"), reply())); // the stage-2 offer
        }
        if (reminder->resolvingStagedInstall())
            reminder->finishUpdateCycle(std::nullopt);
    });
    EXPECT_EQ(reconnects, 1);
    EXPECT_EQ(replies, QList<Choice>{ Choice::skip });
    EXPECT_TRUE(mayQuit);
    EXPECT_LT(waited, 1.0);
}

TEST_F(Reminder, ARelaunchWaitsForTheMeetingAndResumesWithItsVersion)
{
    busy = true;
    int resumed = 0;
    // While busy the relaunch is postponed and returns true. Its version also becomes the
    // available version.
    EXPECT_TRUE(reminder->postponeRelaunch(QStringLiteral("2.1"), [&] { ++resumed; }));
    EXPECT_EQ(reminder->availableVersion(), QStringLiteral("2.1"));
    EXPECT_TRUE(log->contains(QStringLiteral("relaunch_deferred version=2.1"), QStringLiteral("updates")));
    EXPECT_FALSE(reminder->activityDidChange()) << "still busy";
    EXPECT_EQ(resumed, 0);

    busy = false;
    // The first activity change after busy clears resumes the relaunch exactly once.
    EXPECT_TRUE(reminder->activityDidChange());
    EXPECT_EQ(resumed, 1);
    EXPECT_TRUE(log->contains(QStringLiteral("relaunch_resumed version=2.1"), QStringLiteral("updates")));
    const int idleReads = idle->reads;
    EXPECT_FALSE(reminder->activityDidChange()) << "resumed once";
    // The relaunch is already resumed and no staged reply is waiting, so the idle time is not
    // read.
    EXPECT_EQ(idle->reads, idleReads) << "with no staged reply waiting, the idle time is not asked";
    // When nothing is busy, postponeRelaunch returns false, so the caller relaunches itself.
    EXPECT_FALSE(reminder->postponeRelaunch(QStringLiteral("2.2"), [] {})) << "nothing busy: relaunch at once";
}

TEST_F(Reminder, ACycleEndingWithAStagedVersionAndNoReplyReconnectsOnce)
{
    reminder->noteStagedAutoInstall(QStringLiteral("2.0"));
    EXPECT_EQ(changes, (QList<std::optional<QString>>{ QStringLiteral("2.0") }));
    // The first cycle ending with a staged version and no reply reconnects once.
    reminder->finishUpdateCycle(std::nullopt);
    EXPECT_EQ(reconnects, 1);
    // The reconnecting cycle failed: the staged version stays for a later cycle.
    reminder->finishUpdateCycle(QStringLiteral("offline"));
    EXPECT_EQ(reconnects, 1);
    EXPECT_EQ(reminder->stagedAutoInstallVersion(), QStringLiteral("2.0"));
    reminder->finishUpdateCycle(std::nullopt);
    EXPECT_EQ(reconnects, 2) << "the next cycle's end reconnects again";
}

TEST_F(Reminder, AnAnnouncedVersionIsNotifiedAndItsClickShowsTheUpdate)
{
    // The two false arguments stand for neither the driver's own window nor a user's check, so a
    // notification is posted once the scheduler runs.
    reminder->noteUpdateShown(QStringLiteral("2.0"), false, false);
    scheduler.runPending();
    ASSERT_EQ(notifier->posted.size(), 1);
    const UserNotifier::Notification& posted = notifier->posted.constFirst();
    EXPECT_EQ(posted.identifier, QStringLiteral("pelmor-voice-update-available"));
    EXPECT_TRUE(posted.title.contains(appDisplayName()));
    EXPECT_TRUE(posted.title.contains(QStringLiteral("2.0")));
    EXPECT_EQ(posted.body, localized(QStringLiteral("update.available.body")));
    EXPECT_EQ(reminder->availableVersion(), QStringLiteral("2.0"));

    // A click carrying the "dismissed" action is ignored.
    notifier->click(QStringLiteral("pelmor-voice-update-available"), QStringLiteral("dismissed"));
    EXPECT_EQ(updatesShown, 0) << "only a click on the notification itself acts";
    notifier->click(QStringLiteral("pelmor-voice-update-available"));
    EXPECT_EQ(updatesShown, 1);

    // Clearing the update also removes its shown notification and the available version.
    reminder->clearAvailableUpdate();
    EXPECT_TRUE(notifier->shown.isEmpty());
    EXPECT_EQ(reminder->availableVersion(), std::nullopt);
}

TEST_F(Reminder, TheDriversOwnWindowOrTheUsersCheckPostsNothing)
{
    // The first call stands for the driver's own window and the second for a user's check. Neither
    // posts anything, and the second leaves the available version at 2.0.
    reminder->noteUpdateShown(QStringLiteral("2.0"), true, false);
    reminder->noteUpdateShown(QStringLiteral("2.1"), false, true);
    scheduler.runPending();
    EXPECT_TRUE(notifier->posted.isEmpty());
    EXPECT_EQ(reminder->availableVersion(), QStringLiteral("2.0")) << "a user's check changes nothing";
}

TEST_F(Reminder, WithoutANotificationServerNothingIsPosted)
{
    // When the notifier is not authorised, neither notification is posted, although the available
    // version is still recorded.
    notifier->authorized = false;
    reminder->noteUpdateShown(QStringLiteral("2.0"), false, false);
    reminder->postMeetingReadyNotification(QStringLiteral("/m/2026-12-16 10-00/transcript.md"));
    scheduler.runPending();
    EXPECT_TRUE(notifier->posted.isEmpty());
    EXPECT_EQ(reminder->availableVersion(), QStringLiteral("2.0")) << "the menu still shows it";
}

TEST_F(Reminder, AMeetingReadyClickOpensThatMeetingAndClosingDoesNothing)
{
    // The notification identifier ends with the name of the folder that holds the transcript. A
    // click passes that same folder name to openMeetingForNotification.
    reminder->postMeetingReadyNotification(QStringLiteral("/home/u/Meetings/2026-12-16 10-00/transcript.md"));
    scheduler.runPending();
    ASSERT_EQ(notifier->posted.size(), 1);
    const QString identifier = notifier->posted.constFirst().identifier;
    EXPECT_EQ(identifier, QStringLiteral("pelmor-voice-meeting-ready.2026-12-16 10-00"));
    EXPECT_EQ(notifier->posted.constFirst().title, localized(QStringLiteral("meeting.notification.ready.title")));

    // A click with the "close" action opens nothing.
    notifier->click(identifier, QStringLiteral("close"));
    EXPECT_TRUE(meetingsOpened.isEmpty());
    notifier->click(identifier);
    EXPECT_EQ(meetingsOpened, QStringList{ QStringLiteral("2026-12-16 10-00") });
    // A click on another identifier opens no meeting and shows no update.
    notifier->click(QStringLiteral("someone-else"));
    EXPECT_EQ(meetingsOpened.size(), 1);
    EXPECT_EQ(updatesShown, 0);
}

TEST_F(Reminder, TheMeetingNotificationWaitsForThePermissionRequest)
{
    // The gate keeps the permission task pending, so posting has to wait until it finishes. It
    // then posts even though the answer was false.
    auto gate = std::make_shared<OneShot<bool>>(scheduler);
    reminder->meetingNotificationPermission = TaskHandle<bool>::spawn(
        scheduler, [gate](CancellationToken) -> QCoro::Task<bool> { co_return co_await *gate; });
    reminder->postMeetingReadyNotification(QStringLiteral("/m/room/transcript.md"));
    scheduler.runPending();
    EXPECT_TRUE(notifier->posted.isEmpty());
    gate->setValue(false);
    scheduler.runPending();
    ASSERT_EQ(notifier->posted.size(), 1) << "its answer is not used: the server decides";
    // The permission request is awaited synchronously here and reports true.
    EXPECT_TRUE(QCoro::waitFor(reminder->requestNotificationPermission()));
}

TEST_F(Reminder, AutomaticUpdatesDefaultToTheStoredSettingOrOn)
{
    // The reminder is built without a notifier or idle-time source and with no hooks set.
    UpdateReminder plain(scheduler, defaults, nullptr, nullptr);
    // With no stored setting, automatic updates count as on. The stored false then turns them off.
    EXPECT_TRUE(plain.isAutoInstallEnabled());
    defaults.setBool(StoredEngineSettings::automaticUpdatesKey(), false);
    EXPECT_FALSE(plain.isAutoInstallEnabled());
    EXPECT_EQ(plain.systemIdleSeconds(), 0.0) << "no idle time source: never idle";
}

TEST(ReleaseNotesURL, TheTrimmedVersionsTagPageOrTheReleaseList)
{
    const QString site = QStringLiteral("https://notes.example/releases/");
    // The version is trimmed and placed after "tag/v". A blank version gives the release list
    // itself. Slashes, "?" and "#" are percent-encoded, so they stay inside one path segment.
    const QList<std::pair<QString, QString>> cases{
        { QStringLiteral("  1.2.3\n"), QStringLiteral("https://notes.example/releases/tag/v1.2.3") },
        { QString(), QStringLiteral("https://notes.example/releases/") },
        { QStringLiteral(" \n\t"), QStringLiteral("https://notes.example/releases/") },
        { QStringLiteral("1.2/../../admin?x#y"),
          QStringLiteral("https://notes.example/releases/tag/v1.2%2F..%2F..%2Fadmin%3Fx%23y") },
    };
    for (const auto& [version, expected] : cases) {
        SCOPED_TRACE(version.toStdString());
        EXPECT_EQ(UpdateReminder::releaseNotesURL(site, version).toString(QUrl::FullyEncoded), expected);
    }
    // An http site gives an empty URL, and so does an empty site.
    EXPECT_TRUE(UpdateReminder::releaseNotesURL(QStringLiteral("http://notes.example"), QStringLiteral("1.0")).isEmpty());
    EXPECT_TRUE(UpdateReminder::releaseNotesURL(QString(), QStringLiteral("1.0")).isEmpty());
}
