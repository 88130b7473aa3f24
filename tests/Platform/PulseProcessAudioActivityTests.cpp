// Who records and who plays, read from a private sound server with real client processes.
#include "Platform/linux/ProcAppIdentityResolver.h"
#include "Platform/linux/PulseConnection.h"
#include "Platform/linux/PulseProcessAudioActivity.h"
#include "support/PrivatePulseServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>

#include <functional>

namespace {

class PulseProcessAudioActivityTest : public ::testing::Test {
protected:
    // GTEST_SKIP in SetUp skips the test body when parec or the private server is missing.
    void SetUp() override
    {
        QString whyNot;
        if (QStandardPaths::findExecutable(QStringLiteral("parec")).isEmpty())
            GTEST_SKIP() << "parec is missing";
        if (!m_server.start(&whyNot))
            GTEST_SKIP() << whyNot.toStdString();
        // A source that is no output's monitor: a microphone as far as the server knows.
        ASSERT_TRUE(m_server.pactl({ QStringLiteral("load-module"), QStringLiteral("module-null-source"),
                                     QStringLiteral("source_name=realmic") }));
        // A 48 kHz stereo null sink gives the tests an output to play into and its monitor source
        // to record from.
        ASSERT_TRUE(m_server.addNullSink(QStringLiteral("speakers"), 48000, 2));
    }

    void TearDown() override
    {
        // Each client is killed and given up to 2 s to end, so no recorder or player outlives its
        // test.
        for (auto& client : m_clients) {
            client->kill();
            client->waitForFinished(2000);
        }
    }

    // Starts `program` (parec or pacat) against the private server with extra arguments.
    QProcess& startClient(const QString& program, const QStringList& arguments, const QStringList& extraEnvironment = {})
    {
        auto client = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PULSE_SERVER"), m_server.address());
        for (const QString& entry : extraEnvironment)
            environment.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        client->setProcessEnvironment(environment);
        // The recorded audio is thrown away; only the stream the client opens matters.
        client->setStandardOutputFile(QProcess::nullDevice());
        client->start(QStandardPaths::findExecutable(program), arguments);
        client->waitForStarted(5000);
        m_clients.push_back(std::move(client));
        // The QProcess lives on the heap and is owned by m_clients until the fixture ends, so the
        // returned reference stays valid for the test.
        return *m_clients.back();
    }

    // Snapshots until `ready` holds or 5 s pass; the last snapshot.
    std::vector<AudioStreamActivity> snapshotUntil(const std::function<bool(const std::vector<AudioStreamActivity>&)>& ready)
    {
        QElapsedTimer waited;
        waited.start();
        std::vector<AudioStreamActivity> streams;
        while (waited.elapsed() < 5000) {
            const auto snapshot = m_activity->snapshot();
            // Every snapshot is expected to succeed. When one fails, the previous streams are kept
            // and tested again.
            EXPECT_TRUE(snapshot.has_value());
            if (snapshot)
                streams = *snapshot;
            if (ready(streams))
                break;
            QThread::msleep(50);
        }
        return streams;
    }

    PrivatePulseServer m_server;
    // Each test creates this itself, so it can exist before or after the clients are started.
    std::unique_ptr<PulseProcessAudioActivity> m_activity;
    std::vector<std::unique_ptr<QProcess>> m_clients;
};

bool anyInput(const std::vector<AudioStreamActivity>& streams)
{
    return std::any_of(streams.begin(), streams.end(), [](const auto& stream) { return stream.input; });
}

} // namespace

TEST_F(PulseProcessAudioActivityTest, ARecordingProcessIsInputWithItsOwnProcessAndBinary)
{
    m_activity = std::make_unique<PulseProcessAudioActivity>(m_server.address());
    // Before any client starts, the snapshot succeeds and holds no streams.
    ASSERT_TRUE(m_activity->snapshot().has_value());
    EXPECT_TRUE(m_activity->snapshot()->empty());

    QProcess& recorder = startClient(QStringLiteral("parec"), { QStringLiteral("--device=realmic") });
    const auto streams = snapshotUntil(anyInput);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_TRUE(streams[0].input);
    EXPECT_FALSE(streams[0].output);
    // The claimed pid is the parec process the test started.
    EXPECT_EQ(streams[0].claimedProcessID, recorder.processId());
    // parec is pacat under another name: the binary is the executable file.
    EXPECT_EQ(streams[0].claimedBinary,
              QFileInfo(QFileInfo(QStandardPaths::findExecutable(QStringLiteral("parec"))).canonicalFilePath()).fileName());
    ProcAppIdentityResolver resolver;
    // Whatever peer pid the server reports, the resolver settles on the recorder's own pid.
    EXPECT_EQ(resolver.streamProcessID(streams[0].peerProcessID, streams[0].claimedProcessID, streams[0].claimedBinary),
              recorder.processId());
}

TEST_F(PulseProcessAudioActivityTest, RecordingTheSpeakersMonitorOrACorkedStreamIsNoMicrophone)
{
    m_activity = std::make_unique<PulseProcessAudioActivity>(m_server.address());
    startClient(QStringLiteral("parec"), { QStringLiteral("--device=speakers.monitor") });
    startClient(QStringLiteral("pacat"), { QStringLiteral("--playback"), QStringLiteral("--device=speakers"),
                                           QStringLiteral("/dev/zero") });
    // The player shows up; the monitor recording never counts as input.
    const auto streams = snapshotUntil([](const auto& streams) {
        return std::any_of(streams.begin(), streams.end(), [](const auto& stream) { return stream.output; });
    });
    ASSERT_FALSE(streams.empty());
    // Recording the speakers' monitor never counts as input.
    EXPECT_FALSE(anyInput(streams));

    // A recording that its owner paused (corked) does not count either; uncorked, it does.
    PulseConnection own(m_server.address(), "pv-test-cork");
    pa_stream* stream = nullptr;
    {
        PulseConnection::Lock lock(own);
        QString error;
        // The Lock is held for every call on the connection and its stream; ensureConnected must
        // not fail.
        ASSERT_NE(own.ensureConnected(&error), PulseConnection::Outcome::failed) << error.toStdString();
        stream = own.newRecordStream("corked", 48000, 1);
        ASSERT_NE(stream, nullptr);
        // The state callback wakes the threaded main loop, so waitFor below can check the stream's
        // state again.
        pa_stream_set_state_callback(
            stream, [](pa_stream*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
            own.loop());
        // PA_STREAM_START_CORKED connects the recording already paused.
        ASSERT_GE(pa_stream_connect_record(stream, "realmic", nullptr, PA_STREAM_START_CORKED), 0);
        ASSERT_TRUE(own.waitFor([stream] { return pa_stream_get_state(stream) == PA_STREAM_READY; }));
    }
    // A single snapshot is enough here because the stream was already READY before it was taken.
    EXPECT_FALSE(anyInput(*m_activity->snapshot()));
    {
        PulseConnection::Lock lock(own);
        // Uncorks the stream; the operation is released at once without waiting for it to finish,
        // and the poll below waits for the effect.
        pa_operation_unref(pa_stream_cork(stream, 0, nullptr, nullptr));
    }
    EXPECT_TRUE(anyInput(snapshotUntil(anyInput)));
    {
        PulseConnection::Lock lock(own);
        // The callback is cleared before disconnecting, so it cannot fire for a stream that is
        // being released.
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
    // Stops the connection's loop after the stream has been released under the lock.
    own.stopLoop();
}

TEST_F(PulseProcessAudioActivityTest, AClaimedProcessThatIsNotTheClaimedBinaryBelongsToNoOne)
{
    m_activity = std::make_unique<PulseProcessAudioActivity>(m_server.address());
    // The client says it is process 1 running "zoom".
    startClient(QStringLiteral("parec"), { QStringLiteral("--device=realmic") },
                { QStringLiteral("PULSE_PROP=application.process.id=1 application.process.binary=zoom") });
    const auto streams = snapshotUntil(anyInput);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].claimedBinary, QStringLiteral("zoom"));
    ProcAppIdentityResolver resolver;
    // Only when the server reports no peer pid are the claims checked. A claim of pid 1 running
    // "zoom" must resolve to no process.
    if (streams[0].peerProcessID == 0) {
        EXPECT_EQ(streams[0].claimedProcessID, 1);
        EXPECT_EQ(resolver.streamProcessID(0, streams[0].claimedProcessID, streams[0].claimedBinary), 0);
    }
}

TEST(PulseProcessAudioActivity, NoServerIsAFailedSnapshot)
{
    // No socket exists at this path, so the snapshot fails rather than answering an empty list.
    PulseProcessAudioActivity activity(QStringLiteral("unix:/nonexistent/pv-native"));
    EXPECT_FALSE(activity.snapshot().has_value());
}
