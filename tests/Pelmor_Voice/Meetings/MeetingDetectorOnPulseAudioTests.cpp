// The detector over the real sound server and process table: a recorder copied as "zoom".
#include "Pelmor_Voice/MeetingDetectionReader.h"
#include "Pelmor_Voice/MeetingDetector.h"

#include "Platform/fake/FakeScheduler.h"
#include "Platform/fake/FakeWindowList.h"
#include "Platform/linux/ProcAppIdentityResolver.h"
#include "Platform/linux/PulseProcessAudioActivity.h"
#include "support/PrivatePulseServer.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

TEST(MeetingDetectorOnPulseAudio, ARecorderNamedZoomIsOfferedOnTheSecondTick)
{
    const QString pacat = QStandardPaths::findExecutable(QStringLiteral("pacat"));
    if (pacat.isEmpty())
        GTEST_SKIP() << "pacat is missing";
    PrivatePulseServer server;
    QString whyNot;
    if (!server.start(&whyNot))
        GTEST_SKIP() << whyNot.toStdString();
    ASSERT_TRUE(server.pactl({ QStringLiteral("load-module"), QStringLiteral("module-null-source"),
                               QStringLiteral("source_name=realmic") }));
    QTemporaryDir folder;
    const QString zoom = folder.filePath(QStringLiteral("zoom"));
    ASSERT_TRUE(QFile::copy(pacat, zoom));

    auto reader = std::make_shared<MeetingDetectionReader>(
        std::make_shared<PulseProcessAudioActivity>(server.address()), std::make_shared<ProcAppIdentityResolver>(),
        std::make_shared<FakeWindowList>(), qint64(QCoreApplication::applicationPid()));
    FakeScheduler scheduler;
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
    EXPECT_EQ(presence[0].observations[0].callID, QStringLiteral("us.zoom.Zoom:%1").arg(recorder.processId()));
    EXPECT_TRUE(candidates.empty());
    scheduler.advance(3);
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].appName, QStringLiteral("Zoom"));
    EXPECT_EQ(candidates[0].bundleID, QStringLiteral("us.zoom.Zoom"));

    // Once it stops recording, Zoom is off the microphone.
    recorder.kill();
    recorder.waitForFinished(3000);
    for (int i = 0; i < 100; ++i) {
        const auto streams = probe.snapshot();
        if (streams && streams->empty())
            break;
        QThread::msleep(50);
    }
    scheduler.advance(3);
    ASSERT_EQ(presence.size(), 3u);
    EXPECT_TRUE(presence[2].activeMicrophoneOwners.isEmpty());
}
