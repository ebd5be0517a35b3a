#pragma once
// The windowed program's background threads. They are detached: each either
// ends on its own or goes down with the process, which ends with _Exit. One
// that cannot be started stops the program.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

namespace vonu::shell {

// Exit status of a fatal failure (start-up cannot go on).
inline constexpr int kFatalExit = 70;

// name: at most 15 characters (the kernel's limit for thread names).
template <typename F>
void start_detached_thread(const char* name, F f) {
    try {
        std::thread([name, f = std::move(f)]() mutable {
            pthread_setname_np(pthread_self(), name);
            f();
        }).detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "khong tao duoc luong %s: %s\n", name, e.what());
        std::fflush(stderr);
        std::_Exit(kFatalExit);
    }
}

}  // namespace vonu::shell
