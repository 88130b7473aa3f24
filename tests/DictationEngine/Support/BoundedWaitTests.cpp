// Blocking work waited for only so long.
#include "DictationEngine/Support/BoundedWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

// The call runs the work to completion before answering true, so the counter is already 1 when it
// returns.
TEST(BoundedWait, AnswersTrueOnceQuickWorkIsDone)
{
    std::atomic<int> runs = 0;
    EXPECT_TRUE(runWithBoundedWait([&runs] { ++runs; }, 5.0));
    EXPECT_EQ(runs.load(), 1); // done when the call returns
}

TEST(BoundedWait, GivesUpOnWorkThatHangsAndLetsItFinishLater)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(runWithBoundedWait(
        [released, finished] {
            released.wait();
            *finished = true;
        },
        0.2));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_FALSE(finished->load());
    release.set_value();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!finished->load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(finished->load());
}
