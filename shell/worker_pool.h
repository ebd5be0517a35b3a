#pragma once
// The dispatcher's pool of blocking workers: a thread per concurrent job, kept
// a while for reuse, so long provider calls never hold up other commands.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <string>

namespace vonu {

class WorkerPool {
public:
    explicit WorkerPool(std::size_t max_threads = 64);
    // Workers are detached and hold `this`, so a pool is never destroyed.
    ~WorkerPool() = delete;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues job; starts a worker when none is idle. The error is the
    // system's text when no worker exists and none can be started.
    std::expected<void, std::string> submit(std::function<void()> job);

private:
    void run();

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    std::size_t max_threads_;
};

// The process-wide pool of the dispatcher; never destroyed, so a worker in a
// long call does not hold up the end of the process.
WorkerPool& command_pool();

}  // namespace vonu
