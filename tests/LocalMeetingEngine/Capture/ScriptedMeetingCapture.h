/*
 * Stands in for a real meeting capture behind MeetingCapturing, so that code which owns inner
 * captures can be tested with scripted behaviour. A Plan decides whether start throws or waits on
 * a OneShot until release() or stop(). Tests then push chunks with deliver() and end the stream
 * with fail() or finish it through stop() and prepareForSleep(). ScriptedCaptureFactory hands out
 * these captures in plan order and records each one with its creation uptime.
 */
#pragma once

#include "LocalMeetingEngine/MeetingCapturing.h"
#include "Platform/CancellationError.h"
#include "Platform/Clock.h"
#include "Platform/OneShot.h"
#include "Platform/Scheduler.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// An inner capture whose start and failures the test scripts.
class ScriptedMeetingCapture final : public MeetingCapturing {
public:
    struct Plan {
        std::optional<MeetingEngineError> startError; // start throws it
        bool holdStart = false;                       // start waits for release()
    };

    ScriptedMeetingCapture(Scheduler& scheduler, Plan plan)
        : m_scheduler(scheduler)
        , m_plan(std::move(plan))
    {
    }

    QCoro::Task<std::shared_ptr<MeetingChunkStream>> start(QString captureFolder, double startOffset,
                                                           FailureHandler onFailure) override
    {
        // The arguments are kept in public fields so tests can check what the owner passed in.
        folder = captureFolder;
        offset = startOffset;
        m_onFailure = std::move(onFailure);
        if (m_plan.startError)
            throw *m_plan.startError;
        // The wait ends through release() or stop(), and both set the same OneShot.
        if (m_plan.holdStart) {
            OneShot<void> released(m_scheduler);
            m_release = released;
            co_await released;
        }
        // A stop that arrived before or during the wait turns the start into a cancellation, and
        // no stream is created.
        if (stopCount > 0)
            throw CancellationError();
        m_stream = std::make_shared<MeetingChunkStream>(m_scheduler);
        // A sleep that came during the start returns a stream that is already finished.
        if (sleepCount > 0)
            m_stream->finish();
        std::shared_ptr<MeetingChunkStream> stream = m_stream;
        co_return stream;
    }

    // Writes at once: `hold` goes when this returns.
    void prepareForSleep(SessionEvents::SleepHold) override
    {
        // The hold parameter is unnamed and dropped on return, so the sleep is let go as soon as
        // this call ends.
        ++sleepCount;
        // Runs before the stream is finished, so a test can act while the capture is still
        // running.
        if (whileSleeping)
            whileSleeping();
        if (m_stream)
            m_stream->finish();
    }

    QCoro::Task<void> stop() override
    {
        ++stopCount;
        if (m_release)
            m_release->setValue();
        if (m_stream)
            m_stream->finish();
        co_return;
    }

    // False before start returns a stream and after the stream has ended for any reason.
    bool isRunning() const { return m_stream && !m_stream->hasEnded(); }
    bool isStarting() const { return m_release && !m_release->isSet(); }
    void release()
    {
        if (m_release)
            m_release->setValue();
    }
    // Fails as the real capture does: the handler first, then the stream ends with the error.
    void fail(const MeetingEngineError& error)
    {
        if (m_onFailure)
            m_onFailure(error);
        if (m_stream)
            m_stream->fail(std::make_exception_ptr(error));
    }
    // Requires a completed start, since m_stream is used without a check. The returned YieldResult
    // lets tests see how the stream took the chunk.
    MeetingChunkStream::YieldResult deliver(double startSeconds)
    {
        MeetingChunk chunk;
        chunk.id = QUuid::createUuid();
        chunk.startSeconds = startSeconds;
        return m_stream->yield(chunk);
    }
    MeetingChunkStream::YieldResult deliver(MeetingChunk chunk) { return m_stream->yield(std::move(chunk)); }

    QString folder;
    // -1 until start has run.
    double offset = -1;
    std::function<void()> whileSleeping; // runs inside prepareForSleep
    int sleepCount = 0;
    int stopCount = 0;

private:
    Scheduler& m_scheduler;
    Plan m_plan;
    FailureHandler m_onFailure;
    std::shared_ptr<MeetingChunkStream> m_stream;
    std::optional<OneShot<void>> m_release;
};

// Makes the inner captures, in the order of the plans (then plain ones), and keeps them
// with the uptime each was made at.
struct ScriptedCaptureFactory {
    explicit ScriptedCaptureFactory(Scheduler& s) : scheduler(s) {}

    Scheduler& scheduler;
    std::deque<ScriptedMeetingCapture::Plan> plans;
    std::vector<std::shared_ptr<ScriptedMeetingCapture>> made;
    std::vector<double> madeAt;

    // The returned function captures `this`, so the factory must outlive every caller of it. When
    // the plans run out, each new capture gets a default Plan that starts at once.
    std::function<std::shared_ptr<MeetingCapturing>()> factory()
    {
        return [this]() -> std::shared_ptr<MeetingCapturing> {
            ScriptedMeetingCapture::Plan plan;
            if (!plans.empty()) {
                plan = plans.front();
                plans.pop_front();
            }
            auto capture = std::make_shared<ScriptedMeetingCapture>(scheduler, plan);
            made.push_back(capture);
            // Kept in step with `made`, so madeAt[i] is the uptime at which made[i] was created.
            madeAt.push_back(scheduler.clock().uptime());
            return capture;
        };
    }

    // Requires at least one capture to have been made.
    ScriptedMeetingCapture& last() { return *made.back(); }
};
