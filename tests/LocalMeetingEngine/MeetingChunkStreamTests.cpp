/*
 * Drives MeetingChunkStream, a bounded queue between a producer that calls yield and a coroutine
 * consumer that awaits next. A FakeScheduler resumes a waiting consumer only when runPending is
 * called. The tests cover the twelve-chunk bound, a normal end through finish, a failure delivered
 * after the queued chunks, and ordered delivery from a producer thread.
 */
#include "support/QStringPrinter.h"

#include "LocalMeetingEngine/MeetingChunkStream.h"
#include "LocalMeetingEngine/MeetingEngineError.h"
#include "Platform/fake/FakeScheduler.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <thread>

namespace {

// Only the start tells chunks apart; it is what the consumer records.
MeetingChunk chunkNumber(int number)
{
    MeetingChunk chunk;
    chunk.id = QUuid::createUuid();
    chunk.startSeconds = number;
    return chunk;
}

// Takes every chunk of the stream and notes how it ended.
struct Consumer {
    std::vector<double> starts;
    bool endedNormally = false;
    std::optional<MeetingEngineError> error;

    // Records each start until next gives no chunk, which counts as a normal end, or throws a
    // MeetingEngineError, which is kept in error.
    QCoro::Task<void> run(std::shared_ptr<MeetingChunkStream> stream)
    {
        try {
            while (std::optional<MeetingChunk> chunk = co_await stream->next())
                starts.push_back(chunk->startSeconds);
            endedNormally = true;
        } catch (const MeetingEngineError& failure) {
            error = failure;
        }
    }
};

} // namespace

TEST(MeetingChunkStream, HoldsTwelveUntakenChunksAndRefusesTheThirteenth)
{
    FakeScheduler scheduler;
    auto stream = std::make_shared<MeetingChunkStream>(scheduler);
    // The first twelve chunks fit while nobody takes them.
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(stream->yield(chunkNumber(i)), MeetingChunkStream::YieldResult::enqueued);
    // The thirteenth is dropped, not queued, and the waiting count stays at 12.
    EXPECT_EQ(stream->yield(chunkNumber(12)), MeetingChunkStream::YieldResult::dropped);
    EXPECT_EQ(stream->waitingCount(), 12);

    Consumer consumer;
    // Starting the consumer drains the twelve queued chunks at once, before any scheduler run.
    QCoro::Task<void> task = consumer.run(stream);
    EXPECT_EQ(consumer.starts.size(), 12u) << "queued chunks are taken without waiting";
    // With the queue now empty, a new chunk is accepted again, and it reaches the waiting consumer
    // only through runPending.
    EXPECT_EQ(stream->yield(chunkNumber(13)), MeetingChunkStream::YieldResult::enqueued);
    scheduler.runPending();
    EXPECT_EQ(consumer.starts.back(), 13.0);

    stream->finish();
    // After finish, yield reports terminated.
    EXPECT_EQ(stream->yield(chunkNumber(14)), MeetingChunkStream::YieldResult::terminated);
    EXPECT_FALSE(consumer.endedNormally) << "the consumer resumes through the scheduler, not inside finish()";
    scheduler.runPending();
    EXPECT_TRUE(consumer.endedNormally);
    EXPECT_TRUE(task.isReady());
}

TEST(MeetingChunkStream, AnErrorEndsTheStreamAfterTheQueuedChunks)
{
    FakeScheduler scheduler;
    auto stream = std::make_shared<MeetingChunkStream>(scheduler);
    stream->yield(chunkNumber(1));
    stream->yield(chunkNumber(2));
    // A failure is recorded after two queued chunks; the finish that follows changes nothing.
    stream->fail(std::make_exception_ptr(MeetingEngineError(MeetingEngineError::Kind::captureStalled)));
    stream->finish(); // a later end changes nothing

    Consumer consumer;
    QCoro::Task<void> task = consumer.run(stream);
    scheduler.runPending();
    // The queued chunks arrive first, then the error, and the consumer never sees a normal end.
    EXPECT_EQ(consumer.starts, (std::vector<double>{1, 2}));
    EXPECT_FALSE(consumer.endedNormally);
    ASSERT_TRUE(consumer.error);
    EXPECT_EQ(*consumer.error, MeetingEngineError(MeetingEngineError::Kind::captureStalled));
}

TEST(MeetingChunkStream, ProducerOnAnotherThread)
{
    FakeScheduler scheduler;
    auto stream = std::make_shared<MeetingChunkStream>(scheduler);
    Consumer consumer;
    QCoro::Task<void> task = consumer.run(stream);

    // Retries each dropped yield, so all 200 chunks get through despite the twelve-chunk bound.
    std::thread producer([stream] {
        for (int i = 0; i < 200; ++i) {
            while (stream->yield(chunkNumber(i)) == MeetingChunkStream::YieldResult::dropped)
                std::this_thread::yield();
        }
        stream->finish();
    });
    // The main thread pumps the scheduler, so the consumer resumes here; only yield and finish are
    // called from the other thread.
    while (!consumer.endedNormally)
        scheduler.runPending();
    producer.join();

    // All 200 chunks arrive, in the order they were yielded.
    ASSERT_EQ(consumer.starts.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(consumer.starts[size_t(i)], double(i));
}
