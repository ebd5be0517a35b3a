// The process entry: the sync command line when the first argument is
// exactly "--vonu-sync", otherwise the windowed program.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "core/startup.h"
#include "platform/program_module.h"
#include "shell/gtk/module.h"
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

// The windowed mode lives in a module (GTK + WebKitGTK) loaded only here, so
// the sync mode starts fast and needs no display stack. The module takes the
// program's libraries from this executable, so process-wide state exists once.
int run_windowed(int argc, char** argv) {
    vonu::take_process_start();
    vonu::platform::load_ahead(vonu::shell::kLinkFirstLibrary);
    auto entry = vonu::platform::program_module_symbol("vonu_shell.so", "vonu_shell_run");
    if (entry) return reinterpret_cast<int (*)(int, char**)>(*entry)(argc, argv);
    std::fprintf(stderr, "khong chay duoc app: %s\n", entry.error().c_str());
    std::fflush(stderr);
    std::_Exit(70);
}

}  // namespace

int run_app(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--vonu-sync") return run_sync(argc, argv);
    return run_windowed(argc, argv);
}

int main(int argc, char** argv) { return run_app(argc, argv); }
