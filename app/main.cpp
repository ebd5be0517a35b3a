// The process entry: the sync command line when the first argument is
// exactly "--vonu-sync", otherwise the windowed program.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "sync/sync_cli.h"

namespace {

int run_sync(int argc, char** argv) {
    // A reader that goes away must end the run with a write error, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv + 2, argv + argc);
    flockfile(stdin);
    flockfile(stdout);
    auto result = vonu::run_sync_cli(args, stdin, stdout);
    funlockfile(stdout);
    funlockfile(stdin);
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().c_str());
        return 1;
    }
    return 0;
}

// The windowed mode is a separate module that is not part of this build yet.
int run_windowed(int, char**) {
    std::fputs("vonu_ai: windowed mode is not available in this build; use --vonu-sync\n", stderr);
    return 2;
}

}  // namespace

int run_app(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--vonu-sync") return run_sync(argc, argv);
    return run_windowed(argc, argv);
}

int main(int argc, char** argv) { return run_app(argc, argv); }
