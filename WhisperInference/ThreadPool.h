#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A fixed set of worker threads for the data-parallel parts of one decode.
//
// `parallelFor(count, fn)` runs fn(0) .. fn(count - 1) spread over the workers and the
// calling thread, and returns when all have run. A pool of one thread has no workers and
// runs everything on the caller, so single-threaded decodes pay nothing. Jobs from several
// callers are run one after another. Workers spin briefly before sleeping, because a
// decoder step issues many small jobs in quick succession.
class ThreadPool {
public:
    explicit ThreadPool(int threads);
    ~ThreadPool();

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int threadCount() const { return int(m_workers.size()) + 1; }
    void parallelFor(int count, const std::function<void(int)>& fn);

private:
    void workerLoop();
    void runItems();

    std::vector<std::thread> m_workers;
    std::mutex m_jobMutex; // one job at a time

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::atomic<std::uint64_t> m_generation{0};
    bool m_stopping = false;

    const std::function<void(int)>* m_fn = nullptr;
    int m_count = 0;
    std::atomic<int> m_next{0};
    std::atomic<int> m_busyWorkers{0};
};
