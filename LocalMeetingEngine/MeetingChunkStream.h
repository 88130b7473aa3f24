#pragma once

#include "LocalMeetingEngine/MeetingChunk.h"

#include <coroutine>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

class Scheduler;

// The chunks of a running capture, handed from the capture's thread to one consumer.
//
// The producer never waits: at most `capacity` chunks wait untaken and a further one is
// refused (the capture treats that as a full backlog). The stream ends normally or with an
// error; chunks already queued are still delivered before the end. The waiting consumer is
// resumed through the scheduler, never inside the producer's call.
//
//     while (std::optional<MeetingChunk> chunk = co_await stream->next())
//         co_await store->record(*chunk);
class MeetingChunkStream {
public:
    static constexpr int capacity = 12;

    enum class YieldResult {
        enqueued,
        dropped,    // `capacity` chunks are waiting; this one was not taken
        terminated, // the stream has ended
    };

    explicit MeetingChunkStream(Scheduler& scheduler);

    // Producer side, from any thread.
    YieldResult yield(MeetingChunk chunk);
    void finish();
    void fail(std::exception_ptr error);

    int waitingCount() const;
    bool hasEnded() const;

    // Consumer side: the next chunk, nothing at a normal end, or the stream's error.
    class NextAwaiter;
    NextAwaiter next();

private:
    struct State {
        explicit State(Scheduler& s) : scheduler(s) {}
        Scheduler& scheduler;
        mutable std::mutex lock;
        std::deque<MeetingChunk> chunks;
        bool ended = false;
        std::exception_ptr error;
        std::coroutine_handle<> waiting;
    };

    void wakeConsumer(std::unique_lock<std::mutex>& held);

    std::shared_ptr<State> m_state;

public:
    class NextAwaiter {
    public:
        explicit NextAwaiter(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        bool await_ready() const;
        bool await_suspend(std::coroutine_handle<> waiting);
        std::optional<MeetingChunk> await_resume();

    private:
        std::shared_ptr<State> m_state;
    };
};
