/*
 * Submits jobs to command_pool() from one or several threads and checks that each runs exactly
 * once and that waiting jobs do not stall later ones. Jobs report through a Shared record:
 * finish() counts and notifies under the lock, and the test thread waits on the same condition
 * variable in wait_done().
 */
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/worker_pool.h"

using vonu::command_pool;

namespace {
// State shared with the jobs, kept alive by them should a test end early.
struct Shared {
    // Guards done and released. The elements of runs are atomic, so jobs bump them without it.
    std::mutex lock;
    std::condition_variable cv;
    int done = 0;
    bool released = false;
    std::vector<std::atomic<int>> runs;
    explicit Shared(size_t slots = 0) : runs(slots) {}

    void finish() {
        std::lock_guard lk(lock);
        ++done;
        cv.notify_all();
    }
    // A hang guard, not a speed check.
    bool wait_done(int n) {
        std::unique_lock lk(lock);
        // Gives false if the count is still short of n when the time is up, so a stuck pool fails
        // the test.
        return cv.wait_for(lk, std::chrono::seconds(120), [&] { return done >= n; });
    }
};
}  // namespace

TEST(WorkerPool, EveryJobRunsOnceUnderConcurrentSubmits) {
    constexpr int kThreads = 8, kJobs = 250;
    auto s = std::make_shared<Shared>(kThreads * kJobs);
    std::vector<std::thread> submitters;
    for (int t = 0; t < kThreads; ++t) {
        submitters.emplace_back([s, t] {
            for (int i = 0; i < kJobs; ++i) {
                // Each job gets its own slot: t = 2, i = 3 gives 503, and the last is 7 * 250 +
                // 249 = 1999.
                auto queued = command_pool().submit([s, slot = t * kJobs + i] {
                    s->runs[slot].fetch_add(1);
                    s->finish();
                });
                EXPECT_TRUE(queued.has_value());
            }
        });
    }
    for (auto& th : submitters) th.join();
    ASSERT_TRUE(s->wait_done(kThreads * kJobs));
    for (size_t i = 0; i < s->runs.size(); ++i) ASSERT_EQ(s->runs[i].load(), 1) << i;
}

TEST(WorkerPool, BlockedJobsDoNotHoldUpLaterOnes) {
    // Several jobs wait until a job queued after them has run.
    constexpr int kBlocked = 10;
    auto s = std::make_shared<Shared>();
    for (int i = 0; i < kBlocked; ++i) {
        ASSERT_TRUE(command_pool()
                        .submit([s] {
                            {
                                std::unique_lock lk(s->lock);
                                s->cv.wait(lk, [&] { return s->released; });
                            }
                            s->finish();
                        })
                        .has_value());
    }
    ASSERT_TRUE(command_pool()
                    .submit([s] {
                        {
                            std::lock_guard lk(s->lock);
                            s->released = true;
                        }
                        // Setting released wakes nobody by itself; the notify_all() inside
                        // finish() is what makes the blocked jobs look at it again.
                        s->finish();
                    })
                    .has_value());
    EXPECT_TRUE(s->wait_done(kBlocked + 1));
}
