#pragma once
// The pieces every way of starting a child shares (process.cpp and
// process_tree.cpp). The child_* calls run between fork and exec in a copy
// of a multithreaded process, so they use async-signal-safe calls only.
#include <condition_variable>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace vonu::platform::detail {

std::string os_error(int err);

// The thread that forks every waited-for child. It never ends, so the death
// signal armed in each child fires only when the whole process goes.
class Spawner {
public:
    static Spawner& instance();

    template <class F>
    auto run(F&& f) {
        std::packaged_task<decltype(f())()> task(std::forward<F>(f));
        auto result = task.get_future();
        {
            std::lock_guard lock(mutex_);
            queue_.emplace_back([&task] { task(); });
        }
        cv_.notify_one();
        return result.get();
    }

private:
    void loop();
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
};

// PATH lookup done before fork, so the child only calls async-signal-safe code.
std::expected<std::string, std::string> resolve_program(const std::filesystem::path& program);

// The program and its arguments as execve wants them, built before fork.
class ArgVector {
public:
    ArgVector(const std::string& program, const std::vector<std::string>& args) : store_{program} {
        store_.insert(store_.end(), args.begin(), args.end());
        for (auto& a : store_) ptrs_.push_back(a.data());
        ptrs_.push_back(nullptr);
    }
    const char* program() const { return ptrs_[0]; }
    char* const* data() { return ptrs_.data(); }

private:
    std::vector<std::string> store_;
    std::vector<char*> ptrs_;
};

// This process's environment for a child of ours, built before fork: as it
// is, but with LD_PRELOAD as it was before preload_in_library_children.
class EnvVector {
public:
    EnvVector();
    char* const* data() { return ptrs_.data(); }

private:
    std::vector<char*> ptrs_;
};

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

// Moves a descriptor to lowest or above (close-on-exec), so placing the
// child's own descriptors below that cannot overwrite it.
std::expected<UniqueFd, std::string> at_least(UniqueFd fd, int lowest);
// Both ends close-on-exec and at lowest or above (above 2 by default: when
// our own standard descriptors are closed, new ones land there).
std::expected<Pipe, std::string> make_pipe(int lowest = 3);
std::expected<UniqueFd, std::string> open_devnull(int lowest = 3);

// The child's standard descriptors as the options ask: /dev/null for input,
// and for each output a pipe to read it from, /dev/null or our own.
struct ChildStdio {
    UniqueFd devnull;
    Pipe out, err;
    int out_fd = 1, err_fd = 2;  // what the child's 1 and 2 become
};
std::expected<ChildStdio, std::string> child_stdio(const SpawnOptions& options, int lowest = 3);

void child_reset_signals();
// Arms the death signal for the end of parent, leaves at once when parent is
// gone already (it may have died before the signal was armed), then restores
// every signal's default.
void child_tie_to(pid_t parent, int death_signal);
// /dev/null on 0 and the outputs the options asked for on 1 and 2.
void child_place_stdio(const ChildStdio& io);
// Puts fd on target, open across exec.
void child_place(int fd, int target);
[[noreturn]] void child_fail(int report_fd);
// Everything from first on (above stderr by default) is closed at exec,
// whoever opened it.
void child_close_rest(unsigned first = 3);
// Reads the exec report: nothing (end of data) means exec succeeded.
int read_exec_report(int fd);
pid_t wait_pid(pid_t pid, int* status, int flags);

}  // namespace vonu::platform::detail
