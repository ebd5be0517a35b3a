// Starts the local server through the supervisor, prints the server's pid,
// then waits: the test either kills this process outright or sends SIGTERM,
// on which it returns from main like any program that ends normally.
#include <signal.h>

#include <cstdio>

#include "ai/sidecar.h"

int main() {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);
    auto started = vonu::ensure_sidecar_started();
    auto running = vonu::running_sidecar();
    if (!started || !running) {
        std::printf("error %s\n", started ? "not running" : started.error().c_str());
        std::fflush(stdout);
        return 1;
    }
    std::printf("%u\n", running->pid);
    std::fflush(stdout);
    int sig = 0;
    sigwait(&term, &sig);
    return 0;
}
