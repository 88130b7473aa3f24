// The bounded upload transport in virtual time, over an upload operation the test settles.
#include "DictationEngine/BoundedSTTTransport.h"
#include "DictationEngine/Support/FailureCode.h"
#include "Platform/CancellationError.h"
#include "Platform/NetworkError.h"
#include "Platform/OneShot.h"
#include "Platform/fake/FakeScheduler.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>

namespace {

// One upload the transport started; the test reports partial text and settles it.
struct Upload {
    // The result is tied to the test's scheduler, which delivers its outcome when the test runs
    // pending work.
    Upload(Scheduler& scheduler) : result(scheduler) {}
    // The exact bytes of the segment this upload was started for.
    QByteArray audio;
    // The request context as it was when the segment was committed.
    RequestContext context;
    // Called by the test to push partial text, as the service would while transcribing.
    std::function<void(const QString&)> onPartial;
    // The token the transport passed in; tests check it to see whether the transport cancelled
    // this upload.
    CancellationToken cancellation;
    // Settled by the test with text or an error to end the upload.
    OneShot<QString> result;
};

class BoundedSTTTransportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each upload the transport starts is recorded so the test can inspect its audio and
        // context and settle it later.
        BoundedSTTTransport::Transcribe transcribe = [this](QByteArray pcm, std::function<void(const QString&)> onPartial,
                                                            RequestContext context, CancellationToken cancellation) {
            auto upload = std::make_shared<Upload>(scheduler);
            upload->audio = pcm;
            upload->context = context;
            upload->onPartial = std::move(onPartial);
            upload->cancellation = cancellation;
            uploads.append(upload);
            // The flag is read when the upload starts, so a test must set it before the commits it
            // should affect.
            return settled(upload, uploadsHonourCancellation);
        };
        transport = BoundedSTTTransport::create(scheduler, std::move(transcribe));
        listen();
    }

    void TearDown() override
    {
        // Uploads still waiting end now, so no coroutine is left suspended.
        transport.reset();
        // Each upload is failed with a cancellation so that no coroutine is still waiting when the
        // fixture is destroyed.
        for (const auto& upload : uploads)
            upload->result.setException(CancellationError());
        scheduler.runPending();
    }

    static QCoro::Task<QString> settled(std::shared_ptr<Upload> upload, bool honourCancellation)
    {
        // Cancelling the request fails it at once, as a network request would, unless
        // the test wants a request that answers anyway.
        CancellationToken watched = honourCancellation ? upload->cancellation : CancellationToken();
        // While the registration lives, cancelling the watched token fails the upload's result
        // with CancellationError, ending the wait below.
        CancellationRegistration registration(watched,
                                              [result = upload->result] { result.setException(CancellationError()); });
        QString transcript = co_await upload->result;
        co_return transcript;
    }

    void listen()
    {
        // Next to each event, the number of uploads started so far is saved; this shows whether a
        // committed event came before its upload began.
        transport->setOnEvent([this](const STTEvent& event) {
            events.append(event);
            uploadsWhenCommitted.append(uploads.size());
        });
    }

    // The item id of the n-th committed event.
    QString item(int n) const
    {
        int seen = 0;
        for (const STTEvent& event : events) {
            if (const auto* committed = event.as<STTEvent::Committed>()) {
                if (seen++ == n)
                    return committed->item;
            }
        }
        return QString();
    }

    FakeScheduler scheduler;
    bool uploadsHonourCancellation = true;
    QList<std::shared_ptr<Upload>> uploads;
    std::shared_ptr<BoundedSTTTransport> transport;
    QList<STTEvent> events;
    QList<qsizetype> uploadsWhenCommitted;
};

} // namespace

// Worked numbers: 1,000,000 + 440,000 = 1,440,000 bytes is accepted, while 1,000,000 + 440,001 =
// 1,440,001 fails at the append, before any commit.
TEST_F(BoundedSTTTransportTest, ASegmentOfExactly1440000BytesPassesAndOneMoreFails)
{
    transport->append(QByteArray(1'000'000, 'a'));
    transport->append(QByteArray(440'000, 'b'));
    transport->commit();
    ASSERT_EQ(uploads.size(), 1);
    EXPECT_EQ(uploads[0]->audio.size(), 1'440'000);
    EXPECT_EQ(uploads[0]->audio, QByteArray(1'000'000, 'a') + QByteArray(440'000, 'b'));

    transport->append(QByteArray(1'000'000, 'c'));
    transport->append(QByteArray(440'001, 'd'));
    // The events are the committed event of the first segment and then the audio_too_long error.
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[1], STTEvent::error("audio_too_long"));
    EXPECT_TRUE(transport->hasFailed());
    EXPECT_EQ(transport->bufferedBytes(), 0) << "the segment's audio is dropped";

    // Failed: audio and commits are ignored until cancel().
    transport->append(QByteArray(10, 'e'));
    transport->commit();
    EXPECT_EQ(uploads.size(), 1);
    EXPECT_EQ(events.size(), 2);

    // The upload already in flight still reports.
    uploads[0]->result.setValue(QStringLiteral("thirty seconds of speech"));
    scheduler.runPending();
    ASSERT_EQ(events.size(), 3);
    // The completion carries the id of the first commit, since that upload started before the
    // failure.
    EXPECT_EQ(events[2], STTEvent::completed(item(0), "thirty seconds of speech"));

    transport->cancel();
    // A handler is installed again after cancel(); the next segment then uploads as normal.
    listen();
    transport->append(QByteArray(10, 'f'));
    transport->commit();
    ASSERT_EQ(uploads.size(), 2);
    EXPECT_EQ(uploads[1]->audio, QByteArray(10, 'f'));
}

TEST_F(BoundedSTTTransportTest, AtMostTwoUploadsInFlight)
{
    // With no audio appended, commit reports nothing and starts no upload.
    transport->commit();
    EXPECT_TRUE(events.isEmpty()) << "an empty segment is no item";

    transport->append("one");
    transport->commit();
    transport->append("two");
    transport->commit();
    EXPECT_EQ(transport->uploadsInFlight(), 2);

    transport->commit();
    EXPECT_EQ(events.size(), 2) << "an empty commit does nothing, even with two uploads in flight";
    EXPECT_FALSE(transport->hasFailed());

    transport->append("three");
    // A third non-empty commit while two uploads run fails with stt_busy, starts no upload and
    // drops the buffered audio.
    transport->commit();
    ASSERT_EQ(events.size(), 3);
    EXPECT_EQ(events[2], STTEvent::error("stt_busy"));
    EXPECT_TRUE(transport->hasFailed());
    EXPECT_EQ(uploads.size(), 2);
    EXPECT_EQ(transport->bufferedBytes(), 0);

    // Both running uploads still complete, in the order they finish.
    uploads[1]->result.setValue(QStringLiteral("second"));
    uploads[0]->result.setValue(QStringLiteral("first"));
    scheduler.runPending();
    ASSERT_EQ(events.size(), 5);
    EXPECT_EQ(events[3], STTEvent::completed(item(1), "second"));
    EXPECT_EQ(events[4], STTEvent::completed(item(0), "first"));
    EXPECT_EQ(transport->uploadsInFlight(), 0);
}

TEST_F(BoundedSTTTransportTest, CommitsChainTheirPreviousItemUntilCancelled)
{
    for (int i = 0; i < 2; ++i) {
        transport->append("pcm");
        transport->commit();
    }
    ASSERT_EQ(events.size(), 2);
    // Item ids are upper-case UUID text, and every commit gets a new one.
    const QRegularExpression uuid(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    EXPECT_TRUE(uuid.match(item(0)).hasMatch()) << item(0).toStdString();
    EXPECT_NE(item(0), item(1));
    EXPECT_EQ(events[0], STTEvent::committed(item(0), std::nullopt));
    // Each commit names the previous commit's item, forming a chain.
    EXPECT_EQ(events[1], STTEvent::committed(item(1), item(0)));
    // Reported during commit(), before its upload started.
    EXPECT_EQ(uploadsWhenCommitted, (QList<qsizetype>{0, 1}));

    transport->cancel();
    events.clear();
    listen();
    transport->append("pcm");
    transport->commit();
    ASSERT_EQ(events.size(), 1);
    // After cancel the chain starts over, so the first commit has no previous item.
    EXPECT_EQ(events[0].as<STTEvent::Committed>()->previous, std::nullopt);
}

TEST_F(BoundedSTTTransportTest, PartialTextsComeBeforeTheResultAndNotAfter)
{
    transport->append("pcm");
    transport->commit();
    ASSERT_EQ(uploads.size(), 1);
    const QString id = item(0);

    // Partial text arrives on the scheduler and not during onPartial, so nothing is seen until
    // pending work runs.
    uploads[0]->onPartial(QStringLiteral("Hel"));
    uploads[0]->onPartial(QStringLiteral("lo"));
    EXPECT_EQ(events.size(), 1) << "partial texts are delivered in a later step";
    uploads[0]->result.setValue(QStringLiteral("Hello."));
    scheduler.runPending();
    // Partial text that comes after the completion is never delivered.
    uploads[0]->onPartial(QStringLiteral(" late"));
    scheduler.runPending();

    EXPECT_EQ(events, (QList<STTEvent>{STTEvent::committed(id, std::nullopt), STTEvent::delta(id, "Hel"),
                                       STTEvent::delta(id, "lo"), STTEvent::completed(id, "Hello.")}));
}

TEST_F(BoundedSTTTransportTest, CancelSilencesUploadsInFlight)
{
    // These uploads ignore cancellation, so their late results reach the transport, which must
    // drop them itself.
    uploadsHonourCancellation = false;
    transport->append("first");
    transport->commit();
    transport->append("second");
    transport->commit();
    uploads[0]->onPartial(QStringLiteral("before"));
    scheduler.runPending();
    ASSERT_EQ(events.size(), 3);

    // This partial text is posted but not yet delivered when cancel runs, and it is dropped too.
    uploads[1]->onPartial(QStringLiteral("posted, not yet delivered"));
    transport->cancel();
    EXPECT_TRUE(uploads[0]->cancellation.isCancelled());
    EXPECT_TRUE(uploads[1]->cancellation.isCancelled());
    EXPECT_EQ(transport->uploadsInFlight(), 0);

    // Even with a handler again, nothing of the abandoned uploads comes through.
    listen();
    uploads[0]->onPartial(QStringLiteral("late"));
    uploads[0]->result.setValue(QStringLiteral("late result"));
    uploads[1]->result.setError(std::make_exception_ptr(FailureCode(QStringLiteral("late_failure"))));
    scheduler.runPending();
    EXPECT_EQ(events.size(), 3);
}

TEST_F(BoundedSTTTransportTest, FailedUploadsReportTheirCode)
{
    struct Case {
        const char* name;
        std::exception_ptr failure;
        QString code;
    };
    // A FailureCode keeps its own code, while network and other errors both become
    // stt_unavailable.
    const QList<Case> cases{
        {"failure code", std::make_exception_ptr(FailureCode(QStringLiteral("quota_exceeded"))), "quota_exceeded"},
        {"network error", std::make_exception_ptr(NetworkError(NetworkError::ConnectionLost)), "stt_unavailable"},
        {"other error", std::make_exception_ptr(std::runtime_error("boom")), "stt_unavailable"},
    };
    for (const Case& c : cases) {
        events.clear();
        transport->append("pcm");
        transport->commit();
        // The previous item chains from the last loop pass, so the expected event reuses the
        // previous value that was actually reported.
        const QString id = events.at(0).as<STTEvent::Committed>()->item;
        uploads.last()->onPartial(QStringLiteral("partial"));
        uploads.last()->result.setError(c.failure);
        scheduler.runPending();
        EXPECT_EQ(events, (QList<STTEvent>{STTEvent::committed(id, events.at(0).as<STTEvent::Committed>()->previous),
                                           STTEvent::delta(id, "partial"), STTEvent::error(c.code)}))
            << c.name;
        EXPECT_EQ(transport->uploadsInFlight(), 0) << c.name;
    }
}

TEST_F(BoundedSTTTransportTest, UploadsCarryTheTurnContextOfTheirCommit)
{
    transport->append("outside");
    transport->commit();
    // The context is set between the two commits, so only the second upload carries it.
    transport->setContext(DiagnosticContext::Turn{QStringLiteral("TURN-1"), QStringLiteral("org.example.Mail")});
    transport->append("inside");
    transport->commit();
    transport->cancel();
    EXPECT_EQ(transport->context()->id, "TURN-1") << "cancel keeps the context";

    ASSERT_EQ(uploads.size(), 2);
    EXPECT_FALSE(uploads[0]->context.currentTurn());
    EXPECT_EQ(uploads[1]->context.currentTurn(),
              (DiagnosticContext::Turn{QStringLiteral("TURN-1"), QStringLiteral("org.example.Mail")}));
}

TEST_F(BoundedSTTTransportTest, ReleasedTransportDropsResultsAndStopsUploads)
{
    transport->append("pcm");
    transport->commit();
    const auto upload = uploads[0];
    // Releasing the transport cancels its upload, and the later partial text is never delivered;
    // the only event is the committed one.
    transport.reset();
    EXPECT_TRUE(upload->cancellation.isCancelled());
    upload->onPartial(QStringLiteral("late"));
    scheduler.runPending();
    EXPECT_EQ(events.size(), 1);
}
