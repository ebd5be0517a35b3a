/*
 * Runs queued jobs on detached threads that submit starts on demand and that end when idle, with
 * one mutex guarding the queue and both counters.
 */
#include "shell/worker_pool.h"

#include <chrono>
#include <pthread.h>
#include <system_error>
#include <thread>

namespace vonu {

namespace {
// Idle workers end after this long, as the blocking pool of an async runtime does.
constexpr auto kKeepAlive = std::chrono::seconds(10);
}

WorkerPool::WorkerPool(std::size_t max_threads) : max_threads_(max_threads) {}

std::expected<void, std::string> WorkerPool::submit(std::function<void()> job) {
    std::unique_lock lk(lock_);
    jobs_.push_back(std::move(job));
    // A notified worker stays in idle_ until it wakes, so idle_ is compared with the whole queue:
    // one idle worker and two queued jobs start another thread.
    if (idle_ >= jobs_.size() || threads_ >= max_threads_) {
        wake_.notify_one();
        return {};
    }
    try {
        std::thread(&WorkerPool::run, this).detach();
        ++threads_;
    } catch (const std::system_error& e) {
        if (threads_ == 0) {
            // The lock is held since the push, so the last entry is still this job.
            jobs_.pop_back();
            return std::unexpected(std::string(e.what()));
        }
        wake_.notify_one();  // an existing worker takes it later
    }
    return {};
}

void WorkerPool::run() {
    pthread_setname_np(pthread_self(), "vonu-worker");
    std::unique_lock lk(lock_);
    for (;;) {
        ++idle_;
        bool got = wake_.wait_for(lk, kKeepAlive, [this] { return !jobs_.empty(); });
        --idle_;
        if (!got) {
            --threads_;
            return;
        }
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        // Unlocked so that other workers and submit can proceed during the job.
        lk.unlock();
        job();
        lk.lock();
    }
}

WorkerPool& command_pool() {
    static WorkerPool* pool = new WorkerPool();
    return *pool;
}

}  // namespace vonu
