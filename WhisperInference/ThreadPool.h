#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A fixed set of worker threads for the data-parallel parts of one decode.
//
// `parallelFor(count, fn)` runs fn(0) .. fn(count - 1) spread over the workers and the
// calling thread, and returns when all have run. `runOnEach(fn)` runs fn(0) on the caller
// and fn(i) on worker i, each exactly once, so the calls may meet at `barrier()`: a whole
// decoder step is one such job with a barrier between its dependent stages. A pool of one
// thread has no workers and runs everything on the caller, so single-threaded decodes pay
// nothing. Jobs from several callers are run one after another. Workers and barriers spin
// for a few microseconds and then sleep, so idle threads between decoder steps, or a
// thread waiting on one the system has descheduled, leave the cores to others.
class ThreadPool {
public:
    explicit ThreadPool(int threads);
    ~ThreadPool();

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int threadCount() const { return int(m_workers.size()) + 1; }
    void parallelFor(int count, const std::function<void(int)>& fn);
    void runOnEach(const std::function<void(int)>& fn);
    // Only inside `runOnEach`: returns when every thread of the pool has reached it.
    void barrier();

private:
    void run(int count, bool eachOnce, const std::function<void(int)>& fn);
    void workerLoop(int index);
    void runItems(int worker);

    std::vector<std::thread> m_workers;
    std::mutex m_jobMutex; // one job at a time

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::atomic<std::uint64_t> m_generation{0};
    bool m_stopping = false;

    const std::function<void(int)>* m_fn = nullptr;
    int m_count = 0;
    bool m_eachOnce = false;
    std::atomic<int> m_next{0};
    std::atomic<int> m_arrived{0};
    std::atomic<std::uint32_t> m_barrierPhase{0};
    std::atomic<int> m_busyWorkers{0};
};
