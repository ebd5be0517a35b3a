// Starts the local server through the supervisor, prints the server's pid,
// then waits forever: the test kills this process and checks the server ends.
#include <unistd.h>

#include <cstdio>

#include "ai/sidecar.h"

int main() {
    auto started = vonu::ensure_sidecar_started();
    auto running = vonu::running_sidecar();
    if (!started || !running) {
        std::printf("error %s\n", started ? "not running" : started.error().c_str());
        std::fflush(stdout);
        return 1;
    }
    std::printf("%u\n", running->pid);
    std::fflush(stdout);
    for (;;) ::pause();
}
