/*
 * Starts the work on a detached thread and waits on a condition variable for its done flag, up to
 * the timeout. The flag, mutex and condition sit in a shared_ptr copied into the thread, so they
 * outlive this call when the work overruns.
 */
#include "DictationEngine/Support/BoundedWait.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

bool runWithBoundedWait(std::function<void()> work, double timeoutSeconds)
{
    struct Shared {
        std::mutex lock;
        std::condition_variable finished;
        bool done = false;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, work = std::move(work)] {
        work();
        std::lock_guard guard(shared->lock);
        shared->done = true;
        shared->finished.notify_all();
    }).detach();
    std::unique_lock guard(shared->lock);
    return shared->finished.wait_for(guard, std::chrono::duration<double>(timeoutSeconds),
                                     [&shared] { return shared->done; });
}
