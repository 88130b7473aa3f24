// The detector over the real sound server and process table: a recorder copied as "zoom".
#include "Pelmor_Voice/MeetingDetectionReader.h"
#include "Pelmor_Voice/MeetingDetector.h"

#include "Platform/fake/FakeScheduler.h"
#include "Platform/fake/FakeWindowList.h"
#include "Platform/linux/ProcAppIdentityResolver.h"
#include "Platform/linux/PulseProcessAudioActivity.h"
#include "Platform/linux/X11WindowList.h"
#include "support/PrivatePulseServer.h"
#include "support/PrivateXServer.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

// A copy of pacat named zoom records from a null source on a private sound server. The test
// expects it resolved to the us.zoom.Zoom owner and offered after two consecutive ticks.
TEST(MeetingDetectorOnPulseAudio, ARecorderNamedZoomIsOfferedOnTheSecondTick)
{
    const QString pacat = QStandardPaths::findExecutable(QStringLiteral("pacat"));
    if (pacat.isEmpty())
        GTEST_SKIP() << "pacat is missing";
    PrivatePulseServer server;
    QString whyNot;
    // Without a working private server the test is skipped, showing the reason the server gave.
    if (!server.start(&whyNot))
        GTEST_SKIP() << whyNot.toStdString();
    // The null source gives the recorder a capture device named realmic, so no sound hardware is
    // needed.
    ASSERT_TRUE(server.pactl({ QStringLiteral("load-module"), QStringLiteral("module-null-source"),
                               QStringLiteral("source_name=realmic") }));
    QTemporaryDir folder;
    const QString zoom = folder.filePath(QStringLiteral("zoom"));
    ASSERT_TRUE(QFile::copy(pacat, zoom));

    // The fake window list has no windows, so the offer rests on the recording stream alone. The
    // test's own pid is passed as the reader's own process.
    auto reader = std::make_shared<MeetingDetectionReader>(
        std::make_shared<PulseProcessAudioActivity>(server.address()), std::make_shared<ProcAppIdentityResolver>(),
        std::make_shared<FakeWindowList>(), qint64(QCoreApplication::applicationPid()));
    FakeScheduler scheduler;
    // The runner does each reading at once on the calling thread, so every tick and result is
    // driven by advancing the fake scheduler.
    MeetingDetector detector(scheduler, reader, [](std::function<void()> work) { work(); });
    std::vector<MeetingDetectionSnapshot> presence;
    std::vector<MeetingCandidate> candidates;
    detector.setOnPresence([&](const MeetingDetectionSnapshot& snapshot) { presence.push_back(snapshot); });
    detector.setOnCandidate([&](const MeetingCandidate& candidate) { candidates.push_back(candidate); });

    QProcess recorder;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PULSE_SERVER"), server.address());
    recorder.setProcessEnvironment(environment);
    recorder.setStandardOutputFile(QProcess::nullDevice());
    recorder.start(zoom, { QStringLiteral("--record"), QStringLiteral("--device=realmic") });
    ASSERT_TRUE(recorder.waitForStarted(5000));
    // Until the server lists the stream.
    PulseProcessAudioActivity probe(server.address());
    // Polls up to 100 times 50 ms, about 5 seconds, so the first tick cannot run before the server
    // lists the recorder's stream.
    for (int i = 0; i < 100; ++i) {
        const auto streams = probe.snapshot();
        if (streams && !streams->empty())
            break;
        QThread::msleep(50);
    }

    detector.start();
    scheduler.advance(1);
    ASSERT_EQ(presence.size(), 1u);
    EXPECT_EQ(presence[0].activeMicrophoneOwners, QSet<QString> { QStringLiteral("us.zoom.Zoom") });
    ASSERT_EQ(presence[0].observations.size(), 1u);
    // The call ID joins the owner and the recorder's process ID with a colon.
    EXPECT_EQ(presence[0].observations[0].callID, QStringLiteral("us.zoom.Zoom:%1").arg(recorder.processId()));
    EXPECT_TRUE(candidates.empty());
    // The second tick falls at 4 seconds, the recorder's second consecutive sighting, which brings
    // the offer.
    scheduler.advance(3);
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].appName, QStringLiteral("Zoom"));
    EXPECT_EQ(candidates[0].bundleID, QStringLiteral("us.zoom.Zoom"));

    // Once it stops recording, Zoom is off the microphone.
    recorder.kill();
    recorder.waitForFinished(3000);
    // Waits, again up to about 5 seconds, until the stream has left the server's list.
    for (int i = 0; i < 100; ++i) {
        const auto streams = probe.snapshot();
        if (streams && streams->empty())
            break;
        QThread::msleep(50);
    }
    // Three more seconds give the third tick, at 7 seconds.
    scheduler.advance(3);
    ASSERT_EQ(presence.size(), 3u);
    EXPECT_TRUE(presence[2].activeMicrophoneOwners.isEmpty());
}

// Slack as a terminal copied as "slack" showing a huddle window, whose child (a player
// copied as "slack") plays the huddle's sound: Slack is a call owner through its window.
TEST(MeetingDetectorOnPulseAudio, AHuddleWindowMakesSlackACallOwner)
{
    const QString pacat = QStandardPaths::findExecutable(QStringLiteral("pacat"));
    const QString xterm = QStandardPaths::findExecutable(QStringLiteral("xterm"));
    if (pacat.isEmpty() || xterm.isEmpty())
        GTEST_SKIP() << "pacat or xterm is missing";
    PrivatePulseServer server;
    QString whyNot;
    if (!server.start(&whyNot))
        GTEST_SKIP() << whyNot.toStdString();
    // An X server of the test's own: the terminal's window never takes another test's focus.
    PrivateXServer display;
    if (!display.start(&whyNot))
        GTEST_SKIP() << whyNot.toStdString();
    QTemporaryDir app;
    QTemporaryDir helper;
    // Both copies are named slack: the terminal is the app whose window carries the huddle title,
    // and the player is its child making sound.
    ASSERT_TRUE(QFile::copy(xterm, app.filePath(QStringLiteral("slack"))));
    ASSERT_TRUE(QFile::copy(pacat, helper.filePath(QStringLiteral("slack"))));

    QProcess slack;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PULSE_SERVER"), server.address());
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display.displayName()));
    slack.setProcessEnvironment(environment);
    // -T sets the window title the reader matches against, and -e runs the player inside the
    // terminal, playing zeros from /dev/zero.
    slack.start(app.filePath(QStringLiteral("slack")),
                { QStringLiteral("-T"), QStringLiteral("Huddle with the design team"), QStringLiteral("-e"),
                  helper.filePath(QStringLiteral("slack")), QStringLiteral("--playback"), QStringLiteral("/dev/zero") });
    ASSERT_TRUE(slack.waitForStarted(5000));
    const qint64 slackProcessID = slack.processId();

    // The window list reads the private display, so the reader can see the terminal's window.
    auto reader = std::make_shared<MeetingDetectionReader>(
        std::make_shared<PulseProcessAudioActivity>(server.address()), std::make_shared<ProcAppIdentityResolver>(),
        std::make_shared<X11WindowList>(display.displayName()), qint64(QCoreApplication::applicationPid()));
    std::optional<MeetingDetectionSnapshot> snapshot;
    // Polls up to about 5 seconds, since the window and the stream show up some time after the
    // start.
    for (int i = 0; i < 100; ++i) {
        snapshot = reader->snapshot();
        if (snapshot && !snapshot->activeCallOwners.isEmpty())
            break;
        QThread::msleep(50);
    }
    // The processes are stopped as soon as a snapshot is in hand, because the checks below only
    // read that snapshot.
    slack.kill();
    slack.waitForFinished(3000);
    ASSERT_TRUE(snapshot.has_value());
    const QString owner = QStringLiteral("com.slack.Slack");
    EXPECT_EQ(snapshot->activeCallOwners, QSet<QString> { owner });
    EXPECT_EQ(snapshot->activeAudioOwners, QSet<QString> { owner });
    EXPECT_TRUE(snapshot->activeMicrophoneOwners.isEmpty());
    EXPECT_TRUE(snapshot->observations.empty()) << "only playing: no call to offer";
    // The log is keyed by the terminal's process ID and the short name slack, not by the player's
    // pid.
    EXPECT_EQ(reader->lastLoggedCorroboration().value(QString::number(slackProcessID) + QStringLiteral(":slack")),
              QStringLiteral("matched_window"));
}
