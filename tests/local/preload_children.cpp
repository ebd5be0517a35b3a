// Preloads the library argv[2] for library-started children, then starts a
// child each way and writes what LD_PRELOAD each saw to the file argv[1]:
// one line per way, "<way> <value>" ("unset" when it had none).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/process.h"
#include "tests/local/local_env.h"

using namespace vonu::platform;

extern char** environ;

namespace {

// Without a colon before the minus, "unset" is printed only when the variable does not exist; an
// empty value prints as nothing.
constexpr const char* kShow = "printf %s \"${LD_PRELOAD-unset}\"";

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::filesystem::path report_path = argv[1];
    // Comes before every start below, so that each way is tried with the preload already in place.
    preload_in_library_children(argv[2]);
    std::string report;
    // Read after the call above, so the report shows what this process's own environment holds by
    // then.
    const char* self = std::getenv("LD_PRELOAD");
    report += std::string("self ") + (self ? self : "unset") + "\n";

    auto run = run_capture("sh", {"-c", kShow});
    report += "capture " + (run ? run->out : "error: " + run.error()) + "\n";

    SpawnOptions o;
    o.program = "sh";
    o.args = {"-c", kShow};
    o.err = ChildOutput::Null;
    auto tree = spawn_tree(o);
    // Reads to the end of the output before waiting for the child.
    report += "tree " + (tree ? vonu::test::read_all(tree->take_stdout()) : "error: " + tree.error()) + "\n";
    if (tree) (void)tree->wait();

    const auto detached_out = report_path.string() + ".detached";
    // Nothing waits for a detached child, so the shell writes to a ".part" file and renames it;
    // the final name appears only once the content is complete.
    auto detached = spawn_detached("sh", {"-c", std::string(kShow) + " > '" + detached_out + ".part' && mv '" + detached_out +
                                                    ".part' '" + detached_out + "'"});
    // Polls for at most 500 times 10 ms, about 5 seconds.
    for (int i = 0; detached && i < 500 && !std::filesystem::exists(detached_out); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    report += "detached " + (detached ? vonu::test::read_text(detached_out) : "error: " + detached.error()) + "\n";

    // As a library starts its processes: with this process's environment.
    const char* sh_argv[] = {"sh", "-c", kShow, nullptr};
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return 3;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child's standard output becomes the pipe's write end, and its copy of the read end is
    // closed.
    posix_spawn_file_actions_adddup2(&fa, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, pipe_fds[0]);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "sh", &fa, nullptr, const_cast<char* const*>(sh_argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(pipe_fds[1]);
    // The read ends only when no write end is open, which is why this process closed its own just
    // above.
    report += "library " + (rc == 0 ? vonu::test::read_all(UniqueFd(pipe_fds[0])) : "error") + "\n";
    if (rc == 0) ::waitpid(pid, nullptr, 0);

    std::ofstream(report_path) << report;
    return 0;
}
