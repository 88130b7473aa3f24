/*
 * Checks ThreadPool in two modes: runOnEach hands each worker its own index, and barrier calls
 * inside that callback split every stage into a write phase and a read phase. parallelFor must
 * still run each item of a plain job exactly once. The same pool serves 200 runOnEach steps and
 * then parallelFor, so state left behind by barrier rounds would show up as wrong counts.
 */
#include "WhisperInference/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

TEST(ThreadPool, runOnEachGivesEveryThreadOneIndexAndBarriersOrderTheStages)
{
    // One thread tests barriers with nobody to wait for, while 3 and 8 threads test a real
    // rendezvous.
    for (int threads : {1, 3, 8}) {
        ThreadPool pool(threads);
        std::vector<std::thread::id> ids(static_cast<std::size_t>(threads));
        std::vector<int> calls(static_cast<std::size_t>(threads), 0);
        std::vector<int> slots(static_cast<std::size_t>(threads), 0);
        std::atomic<int> wrongSums{0};
        for (int step = 0; step < 200; ++step) {
            pool.runOnEach([&](int t) {
                ids[std::size_t(t)] = std::this_thread::get_id();
                ++calls[std::size_t(t)];
                // Each stage reads what every thread wrote in the one before.
                for (int stage = 1; stage <= 3; ++stage) {
                    slots[std::size_t(t)] = step * 10 + stage;
                    pool.barrier();
                    for (int other = 0; other < threads; ++other)
                        if (slots[std::size_t(other)] != step * 10 + stage)
                            wrongSums.fetch_add(1);
                    // The second barrier stops a fast thread from writing its slot for the next
                    // stage while others still read this one, which would count spurious
                    // mismatches.
                    pool.barrier();
                }
            });
        }
        EXPECT_EQ(wrongSums.load(), 0) << threads;
        // Distinct ids show that each index ran on its own thread, not one thread looping over all
        // indices.
        EXPECT_EQ(std::set<std::thread::id>(ids.begin(), ids.end()).size(), std::size_t(threads));
        for (int c : calls)
            EXPECT_EQ(c, 200);

        // Plain jobs still run every item once between the others.
        std::vector<std::atomic<int>> seen(50);
        pool.parallelFor(50, [&](int i) { seen[std::size_t(i)].fetch_add(1); });
        for (const auto& s : seen)
            EXPECT_EQ(s.load(), 1);
    }
}
