// The meeting detector on fake sound servers, process tables and window lists.
#include "Pelmor_Voice/MeetingDetectionReader.h"
#include "Pelmor_Voice/MeetingDetector.h"

#include "Platform/fake/FakeAppIdentityResolver.h"
#include "Platform/fake/FakeProcessAudioActivity.h"
#include "Platform/fake/FakeScheduler.h"
#include "Platform/fake/FakeWindowList.h"

#include <QThread>

#include <gtest/gtest.h>

namespace {

// The reader is told this is its own process. It is also registered as zoom, so the own-process
// row shows that a meeting-app name alone does not count.
constexpr qint64 kOwnPid = 4242;
const QString kChrome = QStringLiteral("com.google.Chrome");
const QString kZoom = QStringLiteral("us.zoom.Zoom");
const QString kSlack = QStringLiteral("com.slack.Slack");

// The two flags mark a stream as capturing or playing: input records and output plays.
AudioStreamActivity input(qint64 pid) { return { pid, 0, {}, true, false }; }
AudioStreamActivity output(qint64 pid) { return { pid, 0, {}, false, true }; }

class MeetingDetectorTest : public ::testing::Test {
protected:
    MeetingDetectorTest()
    {
        // Chrome 100 with helpers 101 and 102; Zoom 200; Slack 300; Firefox 400; our own process.
        m_processes->add(100, { QStringLiteral("chrome"), 1, QStringLiteral("chrome") });
        // The second field is the parent process, so helpers 101 and 102 are attributed to browser
        // process 100.
        m_processes->add(101, { QStringLiteral("chrome"), 100, QStringLiteral("chrome") });
        m_processes->add(102, { QStringLiteral("chrome"), 100, QStringLiteral("chrome") });
        m_processes->add(200, { QStringLiteral("zoom"), 1, QStringLiteral("zoom") });
        m_processes->add(300, { QStringLiteral("slack"), 1, QStringLiteral("slack") });
        m_processes->add(400, { QStringLiteral("firefox-esr"), 1, QStringLiteral("firefox-esr") });
        m_processes->add(kOwnPid, { QStringLiteral("zoom"), 1, QStringLiteral("zoom") });
    }

    // Created on first use, so a test can reset m_reader to get a reader with no state from
    // earlier reads.
    std::shared_ptr<MeetingDetectionReader> reader()
    {
        if (!m_reader)
            m_reader = std::make_shared<MeetingDetectionReader>(m_audio, m_processes, m_windows, kOwnPid);
        return m_reader;
    }
    // Installs the streams and reads once. A failed read is flagged by EXPECT and replaced with an
    // empty snapshot, so the test carries on.
    MeetingDetectionSnapshot read(std::vector<AudioStreamActivity> streams)
    {
        m_audio->setStreams(std::move(streams));
        const auto snapshot = reader()->snapshot();
        EXPECT_TRUE(snapshot.has_value());
        return snapshot.value_or(MeetingDetectionSnapshot {});
    }

    std::shared_ptr<FakeProcessAudioActivity> m_audio = std::make_shared<FakeProcessAudioActivity>();
    std::shared_ptr<FakeAppIdentityResolver> m_processes = std::make_shared<FakeAppIdentityResolver>();
    std::shared_ptr<FakeWindowList> m_windows = std::make_shared<FakeWindowList>();
    std::shared_ptr<MeetingDetectionReader> m_reader;
};

} // namespace

TEST_F(MeetingDetectorTest, ABrowserHelperRecordingWithAMeetWindowIsTheBrowsersCall)
{
    m_windows->setWindows({ { 0x400001, 100, QStringLiteral("Inbox - Google Chrome"), QStringLiteral("google-chrome"), {} },
                            { 0x400007, 100, QStringLiteral("Meet - abc-defg-hij - Google Chrome"),
                              QStringLiteral("google-chrome"), {} } });
    // Only helper 102 records, yet the call belongs to process 100 through its Meet window; the
    // Inbox window of the same process does not match.
    const MeetingDetectionSnapshot snapshot = read({ input(102) });
    ASSERT_EQ(snapshot.observations.size(), 1u);
    const MeetingObservation& call = snapshot.observations[0];
    EXPECT_EQ(call.candidate.bundleID, kChrome);
    EXPECT_EQ(call.candidate.appName, QStringLiteral("Google Chrome"));
    // The window ID enters the call ID in decimal: 0x400007 is 4194311.
    EXPECT_EQ(call.callID, QStringLiteral("com.google.Chrome:100:%1").arg(0x400007));
    EXPECT_EQ(call.candidate.windowTitle, QStringLiteral("Meet - abc-defg-hij - Google Chrome"));
    EXPECT_EQ(call.microphoneOwnerID, kChrome);
    EXPECT_EQ(snapshot.activeCallOwners, QSet<QString> { kChrome });
    // The reader keeps the last logged corroboration state per key, here the browser process 100.
    EXPECT_EQ(reader()->lastLoggedCorroboration().value(QStringLiteral("100:browser")), QStringLiteral("matched_window"));
}

TEST_F(MeetingDetectorTest, SnapshotsFollowTheOwnerRules)
{
    struct Row {
        const char* what;
        std::vector<AudioStreamActivity> streams;
        std::vector<WindowInfo> windows;
        std::vector<QString> callIDs;
        QSet<QString> microphone, calls, audio;
    };
    const WindowInfo huddle { 0x500001, 300, QStringLiteral("Huddle with the design team"), QStringLiteral("slack"), {} };
    const WindowInfo zoomWindow { 0x600001, 200, QStringLiteral("Zoom Meeting"), QStringLiteral("zoom"), {} };
    // Playing alone makes kZoom a call owner, makes kSlack one only through its huddle window, and
    // leaves a windowless browser helper with no owner at all. Slack recording without a call
    // window is a microphone and audio owner but no call. A window with no stream, our own pid and
    // unknown pid 999 give nothing. Window IDs 0x10 and 0x20 show as 16 and 32, and the last title
    // ends with an em dash suffix.
    const std::vector<Row> rows {
        { "a browser only playing", { output(101) }, {}, {}, {}, {}, {} },
        { "zoom recording", { input(200) }, {}, { QStringLiteral("us.zoom.Zoom:200") }, { kZoom }, { kZoom }, { kZoom } },
        { "zoom only playing", { output(200) }, {}, {}, {}, { kZoom }, { kZoom } },
        { "a slack huddle only playing", { output(300) }, { huddle }, {}, {}, { kSlack }, { kSlack } },
        { "slack recording without a call window", { input(300) }, {}, {}, { kSlack }, {}, { kSlack } },
        { "two helpers, one recording, one playing", { output(101), input(102) },
          { { 0x10, 100, QStringLiteral("Meet - x"), {}, {} } }, { QStringLiteral("com.google.Chrome:100:16") },
          { kChrome }, { kChrome }, { kChrome } },
        { "nothing runs", {}, { zoomWindow }, {}, {}, {}, {} },
        { "our own process", { input(kOwnPid) }, {}, {}, {}, {}, {} },
        { "an unknown process", { input(999) }, {}, {}, {}, {}, {} },
        { "a firefox tab titled with the firefox suffix", { input(400) },
          { { 0x20, 400, QStringLiteral("Meet - abc-defg-hij \u2014 Mozilla Firefox"), {}, {} } },
          { QStringLiteral("org.mozilla.firefox:400:32") }, { QStringLiteral("org.mozilla.firefox") },
          { QStringLiteral("org.mozilla.firefox") }, { QStringLiteral("org.mozilla.firefox") } },
    };
    for (const Row& row : rows) {
        // Each row gets a fresh reader, so the corroboration state logged for one row cannot carry
        // into the next.
        m_reader.reset();
        m_windows->setWindows(row.windows);
        const MeetingDetectionSnapshot snapshot = read(row.streams);
        std::vector<QString> callIDs;
        for (const MeetingObservation& observation : snapshot.observations)
            callIDs.push_back(observation.callID);
        EXPECT_EQ(callIDs, row.callIDs) << row.what;
        EXPECT_EQ(snapshot.activeMicrophoneOwners, row.microphone) << row.what;
        EXPECT_EQ(snapshot.activeCallOwners, row.calls) << row.what;
        EXPECT_EQ(snapshot.activeAudioOwners, row.audio) << row.what;
    }
}

TEST_F(MeetingDetectorTest, ZoomTakesItsFirstWindowsTitleEvenAnEmptyOne)
{
    // The only window of pid 200 has an empty title, and the observation keeps that empty title;
    // with no windows the title is absent instead.
    m_windows->setWindows({ { 0x600001, 200, QString(), QStringLiteral("zoom"), {} } });
    const MeetingDetectionSnapshot snapshot = read({ input(200) });
    ASSERT_EQ(snapshot.observations.size(), 1u);
    EXPECT_EQ(snapshot.observations[0].candidate.windowTitle, QString());
    m_windows->setWindows({});
    EXPECT_EQ(read({ input(200) }).observations[0].candidate.windowTitle, std::nullopt);
}

TEST_F(MeetingDetectorTest, BrowserWebAppsCorroborateByTitleOrByBeingAMeetingApp)
{
    // The Google Meet web app: a browser window of its own, known by its app id.
    m_windows->setWindows({ { 0x700001, 100, QString(), QStringLiteral("crx_kjgfgldnnfoeklkmfkjfagphfepbbdan"), {} } });
    // Helper 101 ties to browser 100. The untitled web-app window gives a call ID with pwa before
    // the window ID and the fixed title Web Call.
    MeetingDetectionSnapshot snapshot = read({ input(101) });
    ASSERT_EQ(snapshot.observations.size(), 1u);
    EXPECT_EQ(snapshot.observations[0].callID, QStringLiteral("com.google.Chrome:100:pwa:%1").arg(0x700001));
    EXPECT_EQ(snapshot.observations[0].candidate.windowTitle, QStringLiteral("Web Call"));
    // The state logged here is matched_pwa, where a titled window gives matched_window.
    EXPECT_EQ(reader()->lastLoggedCorroboration().value(QStringLiteral("100:browser")), QStringLiteral("matched_pwa"));

    // Another web app corroborates only with a call in its title.
    m_windows->setWindows({ { 0x700002, 100, QStringLiteral("Spotify"), QStringLiteral("crx_abc"), {} } });
    EXPECT_TRUE(read({ input(101) }).observations.empty());
    m_windows->setWindows({ { 0x700002, 100, QStringLiteral("Weekly sync | Microsoft Teams"), QStringLiteral("crx_abc"), {} } });
    // With a title the reader takes as a call, the same kind of web app yields one observation
    // that keeps the window's title.
    snapshot = read({ input(101) });
    ASSERT_EQ(snapshot.observations.size(), 1u);
    EXPECT_EQ(snapshot.observations[0].candidate.windowTitle, QStringLiteral("Weekly sync | Microsoft Teams"));
}

TEST_F(MeetingDetectorTest, CorroborationStatesAreLoggedOncePerChange)
{
    // An Inbox window does not corroborate, so no_match_windows_1 is logged. Making the window
    // list unavailable then replaces it with ax_windows_unavailable.
    m_windows->setWindows({ { 0x10, 100, QStringLiteral("Inbox"), {}, {} } });
    read({ input(101) });
    EXPECT_EQ(reader()->lastLoggedCorroboration().value(QStringLiteral("100:browser")), QStringLiteral("no_match_windows_1"));
    m_windows->setUnavailable();
    read({ input(101) });
    EXPECT_EQ(reader()->lastLoggedCorroboration().value(QStringLiteral("100:browser")),
              QStringLiteral("ax_windows_unavailable"));
}

TEST_F(MeetingDetectorTest, ALongTitleIsCut)
{
    // A 12-character prefix plus 5000 characters, and the test expects the candidate's title cut
    // to exactly maxTitleLength.
    const QString longTitle = QStringLiteral("Huddle with ") + QString(5000, QLatin1Char('x'));
    m_windows->setWindows({ { 0x10, 300, longTitle, {}, {} } });
    const MeetingDetectionSnapshot snapshot = read({ input(300) });
    ASSERT_EQ(snapshot.observations.size(), 1u);
    EXPECT_EQ(snapshot.observations[0].candidate.windowTitle->size(), MeetingDetectionReader::maxTitleLength);
}

TEST_F(MeetingDetectorTest, AFailedReadingIsNoSnapshot)
{
    // A failing audio source makes snapshot return no value, not an empty snapshot.
    m_audio->setFailing(true);
    EXPECT_FALSE(reader()->snapshot().has_value());
}

namespace {

// The detector over fakes, its readings run at once and handed back through the fake scheduler.
class MeetingDetectorTimingTest : public MeetingDetectorTest {
protected:
    // reader() uses base fixture members that are already built. m_scheduler is declared before
    // m_detector, so it exists when the detector receives it.
    MeetingDetectorTimingTest()
        : m_detector(m_scheduler, reader(), [](std::function<void()> work) { work(); })
    {
        m_detector.setOnPresence([this](const MeetingDetectionSnapshot& snapshot) { m_presence.push_back(snapshot); });
        m_detector.setOnCandidate([this](const MeetingCandidate& candidate) { m_candidates.push_back(candidate); });
    }

    FakeScheduler m_scheduler;
    MeetingDetector m_detector;
    std::vector<MeetingDetectionSnapshot> m_presence;
    std::vector<MeetingCandidate> m_candidates;
};

} // namespace

TEST_F(MeetingDetectorTimingTest, TicksAfterOneSecondThenEveryThreeAndOffersOnTheSecondTick)
{
    m_audio->setStreams({ input(200) });
    m_detector.start();
    m_detector.start(); // already running: no second timer
    // Timeline: first tick at 1 s, then 4 s with the offer. Nine more seconds give ticks at 7, 10
    // and 13: five reports in all, still one offer.
    m_scheduler.advance(0.9);
    EXPECT_TRUE(m_presence.empty());
    m_scheduler.advance(0.1);
    EXPECT_EQ(m_presence.size(), 1u);
    EXPECT_TRUE(m_candidates.empty());
    m_scheduler.advance(2.9);
    EXPECT_EQ(m_presence.size(), 1u);
    m_scheduler.advance(0.1);
    ASSERT_EQ(m_presence.size(), 2u);
    ASSERT_EQ(m_candidates.size(), 1u);
    EXPECT_EQ(m_candidates[0].bundleID, kZoom);
    // Offered once.
    m_scheduler.advance(9);
    EXPECT_EQ(m_presence.size(), 5u);
    EXPECT_EQ(m_candidates.size(), 1u);
}

TEST_F(MeetingDetectorTimingTest, AFailedReadingNeitherReportsNorResetsTheCount)
{
    m_audio->setStreams({ input(200) });
    m_detector.start();
    m_scheduler.advance(1);
    m_audio->setFailing(true);
    // The reading at 4 s fails, giving no report while the sighting from 1 s is kept. So the good
    // reading at 7 s is the second in a row and brings the offer.
    m_scheduler.advance(3);
    EXPECT_EQ(m_presence.size(), 1u);
    m_audio->setStreams({ input(200) });
    m_scheduler.advance(3);
    EXPECT_EQ(m_presence.size(), 2u);
    EXPECT_EQ(m_candidates.size(), 1u);
}

TEST_F(MeetingDetectorTimingTest, AReadingThatComesBackAfterAStopIsDropped)
{
    // Readings handed back later, as the detector's thread does.
    std::vector<std::function<void()>> pending;
    // This runner only queues readings. Calling a queued one runs it, and runPending then delivers
    // its result through the scheduler.
    MeetingDetector detector(m_scheduler, reader(), [&pending](std::function<void()> work) { pending.push_back(work); });
    int presence = 0;
    int candidates = 0;
    detector.setOnPresence([&](const MeetingDetectionSnapshot&) { ++presence; });
    detector.setOnCandidate([&](const MeetingCandidate&) { ++candidates; });
    m_audio->setStreams({ input(200) });
    detector.start();
    m_scheduler.advance(1);
    ASSERT_EQ(pending.size(), 1u);
    pending.back()();
    m_scheduler.runPending();
    EXPECT_EQ(presence, 1);
    m_scheduler.advance(3);
    ASSERT_EQ(pending.size(), 2u);
    // The stop and restart fall between a reading and its delivery. The result read before the
    // stop is dropped, so neither its report nor the offer its second sighting would give arrives.
    detector.stop();
    detector.start();
    pending.back()(); // the call's second sighting, read before the stop
    m_scheduler.runPending();
    EXPECT_EQ(presence, 1);
    EXPECT_EQ(candidates, 0);
}

TEST_F(MeetingDetectorTimingTest, ADismissedCallIsNotOfferedAgainAndAStopForgetsIt)
{
    m_audio->setStreams({ input(200) });
    m_detector.start();
    // Ticks at 1 and 4 seconds give the offer. After dismissCurrent the call stays on the
    // microphone through ten more ticks, 7 to 34 s, without being offered again.
    m_scheduler.advance(4);
    ASSERT_EQ(m_candidates.size(), 1u);
    m_detector.dismissCurrent();
    m_scheduler.advance(30);
    EXPECT_EQ(m_candidates.size(), 1u);
    m_detector.stop();
    // No ticks run while stopped, so these 30 seconds add no reports.
    m_scheduler.advance(30);
    const size_t reports = m_presence.size();
    m_detector.start();
    // After the restart, ticks at 1 and 4 seconds report twice and the call is offered again.
    m_scheduler.advance(4);
    EXPECT_EQ(m_presence.size(), reports + 2);
    EXPECT_EQ(m_candidates.size(), 2u);
}

TEST(MeetingDetector, ReadsOnItsOwnThread)
{
    auto audio = std::make_shared<FakeProcessAudioActivity>();
    auto processes = std::make_shared<FakeAppIdentityResolver>();
    processes->add(200, { QStringLiteral("zoom"), 1, QStringLiteral("zoom") });
    audio->setStreams({ input(200) });
    FakeScheduler scheduler;
    // No window list is given, yet the recording owner is still found.
    auto reader = std::make_shared<MeetingDetectionReader>(audio, processes, nullptr, kOwnPid);
    // Without a runner argument the detector reads on its own thread, so results come back
    // asynchronously.
    MeetingDetector detector(scheduler, reader);
    std::vector<MeetingDetectionSnapshot> presence;
    detector.setOnPresence([&](const MeetingDetectionSnapshot& snapshot) { presence.push_back(snapshot); });
    detector.start();
    scheduler.advance(1);
    // Polls up to 200 times 10 ms, about 2 seconds, pumping the scheduler each time so a reading
    // finished on the other thread is delivered.
    for (int i = 0; i < 200 && presence.empty(); ++i) {
        QThread::msleep(10);
        scheduler.runPending();
    }
    ASSERT_EQ(presence.size(), 1u);
    EXPECT_EQ(presence[0].activeMicrophoneOwners, QSet<QString> { kZoom });
}
