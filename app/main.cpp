// The process entry: the sync command line when the first argument is
// exactly "--vonu-sync", otherwise the windowed program.
#include <dlfcn.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/startup.h"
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
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::filesystem::path dir = exe.parent_path();
    // Next to the program in the build tree; under lib/vonu_ai when installed.
    const std::filesystem::path candidates[] = {dir / "vonu_shell.so", dir.parent_path() / "lib/vonu_ai/vonu_shell.so"};
    std::string error = "vonu_shell.so not found next to " + exe.string();
    for (const auto& path : candidates) {
        if (!std::filesystem::exists(path, ec)) continue;
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            error = dlerror();
            break;
        }
        auto entry = reinterpret_cast<int (*)(int, char**)>(dlsym(module, "vonu_shell_run"));
        if (entry == nullptr) {
            error = dlerror();
            break;
        }
        return entry(argc, argv);
    }
    std::fprintf(stderr, "khong chay duoc app: %s\n", error.c_str());
    std::fflush(stderr);
    std::_Exit(70);
}

}  // namespace

int run_app(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--vonu-sync") return run_sync(argc, argv);
    return run_windowed(argc, argv);
}

int main(int argc, char** argv) { return run_app(argc, argv); }
