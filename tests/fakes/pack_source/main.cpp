// Serves a folder as a pack source on 127.0.0.1 until killed; prints its
// address on the first line of standard output.
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "pack_source.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fake_pack_source FOLDER\n");
        return 2;
    }
    vonu::testing::PackSource source(argv[1]);
    std::printf("%s\n", source.address().c_str());
    std::fflush(stdout);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    int sig = 0;
    sigwait(&set, &sig);
    return 0;
}
