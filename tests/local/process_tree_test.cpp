/*
 * Runs shell scripts through spawn_tree and checks two promises: the ProcessTree stands for the
 * program itself although a supervisor sits in between, and no descendant outlives the tree. The
 * scripts report pids through stdout or a file, and the tests compare these with pid(), wait() and
 * /proc. What counts as the end of a tree is its destructor, so the descendants are checked after
 * the scope holding the tree has closed.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>

#include "local_env.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using namespace vonu::platform;
using vonu::test::read_all;
using vonu::test::TempDir;

namespace {

// Runs script with sh -c and hands back what spawn_tree returned, error text included. The first
// entry of args becomes $0 and the second $1, so paths reach the script without quoting.
std::expected<ProcessTree, std::string> start_sh(const std::string& script, const std::vector<std::string>& args = {}) {
    SpawnOptions o;
    o.program = "sh";
    o.args = {"-c", script};
    o.args.insert(o.args.end(), args.begin(), args.end());
    return spawn_tree(o);
}

TEST(ProcessTree, ThePidOutputsAndStatusAreThePrograms) {
    struct Case {
        const char* what;
        const char* script;
        int exit_code;  // -1: ended by the signal
        int signal;
    } const cases[] = {
        {"exit code", "echo $$; echo err >&2; exit 3", 3, 0},
        {"killed by a signal", "echo $$; echo err >&2; kill -TERM $$", -1, SIGTERM},
        {"ended by a signal that dumps core", "ulimit -c 0; echo $$; echo err >&2; kill -SEGV $$", -1, SIGSEGV},
    };
    for (const auto& c : cases) {
        auto tree = start_sh(c.script);
        ASSERT_TRUE(tree.has_value()) << tree.error();
        // Reading stdout to its end first cannot block the script, since the few bytes it puts on
        // stderr fit in the pipe.
        const std::string out = read_all(tree->take_stdout());
        // $$ is the shell's own pid, so this fails if pid() gives the supervisor's.
        EXPECT_EQ(out, std::to_string(tree->pid()) + "\n") << c.what;
        EXPECT_EQ(read_all(tree->take_stderr()), "err\n") << c.what;
        auto st = tree->wait();
        ASSERT_TRUE(st.has_value()) << c.what;
        if (c.exit_code >= 0) {
            EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == c.exit_code) << c.what << ": " << *st;
        } else {
            // The supervisor has to pass on death by signal as such, not as an exit code like the
            // shell's 128 + n. WTERMSIG leaves out the core-dump bit, so SIGSEGV matches with or
            // without it.
            EXPECT_TRUE(WIFSIGNALED(*st) && WTERMSIG(*st) == c.signal) << c.what << ": " << *st;
        }
        auto running = tree->running();
        ASSERT_TRUE(running.has_value()) << c.what;
        EXPECT_FALSE(*running) << c.what;
    }
}

// Crosses four ways to end a tree with four shapes of descendants, 16 runs in all. setsid takes a
// process out of the program's group and session, and the parentheses add a subshell that exits at
// once and orphans it, so neither a group kill nor a walk from parent to child would find them
// all.
TEST(ProcessTree, EveryDescendantEndsWithTheTree) {
    // $0 is a file each descendant's pid is appended to; "ready" follows them.
    struct Shape {
        const char* what;
        // A background job of a non-interactive shell leads no group, so setsid runs its command
        // in place without a fork and $! stays the right pid.
        const char* start;
        // Number of pids the script writes, the program's own not counted. The last shape gives 2:
        // the sh under setsid and the sleep it starts.
        size_t descendants;
    } const shapes[] = {
        {"a child", "sleep 60 & echo $! >> \"$0\";", 1},
        {"a child in a session of its own", "setsid sleep 60 & echo $! >> \"$0\";", 1},
        {"a double-forked daemon", "(setsid sleep 60 & echo $! >> \"$0\");", 1},
        {"a daemon that forks on",
         "(setsid sh -c 'sleep 60 & echo $! >> \"$0\"; exec sleep 60' \"$0\" & echo $! >> \"$0\");", 2},
    };
    enum class End { Terminate, ProgramExits, ProgramKilled, Dropped };
    struct Ending {
        const char* what;
        End end;
    } const endings[] = {
        {"terminate", End::Terminate},
        {"the program exits", End::ProgramExits},
        {"the program is killed", End::ProgramKilled},
        {"dropped without a wait", End::Dropped},
    };
    for (const auto& ending : endings) {
        for (const auto& shape : shapes) {
            const std::string what = std::string(ending.what) + ", " + shape.what;
            TempDir dir;
            const fs::path pids_file = dir.path() / "pids";
            // With exec sleep the program would far outlast the test, so its end has to come from
            // the tree or the signal. Only ProgramExits ends by itself, after a line arrives.
            const std::string rest = ending.end == End::ProgramExits ? "read line; exit 0" : "exec sleep 60";
            // Declared outside the inner scope because the pids are checked once the tree is gone.
            std::set<pid_t> pids;
            {
                // The program waits for a line on a named pipe before it exits.
                const fs::path go = dir.path() / "go";
                ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
                auto tree = start_sh(std::string(shape.start) + " echo ready; exec < \"$1\"; " + rest,
                                     {pids_file.string(), go.string()});
                ASSERT_TRUE(tree.has_value()) << tree.error();
                auto out = tree->take_stdout();
                ASSERT_EQ(vonu::test::read_line(out.get()), "ready") << what;
                // Opening a named pipe for writing blocks until a reader opens it, so this waits
                // for the shell to reach its redirect. Having read "ready" first, the test knows
                // that the shell is running and will get there.
                const int go_fd = ::open(go.c_str(), O_WRONLY | O_CLOEXEC);
                ASSERT_GE(go_fd, 0);
                // In the last shape a background shell writes one of the pids and may do so after
                // "ready". Going on too early would leave that process unchecked.
                ASSERT_TRUE(vonu::test::eventually(
                    [&] { return vonu::test::read_lines(pids_file).size() == shape.descendants; }))
                    << what;
                pids.insert(tree->pid());
                for (const auto& line : vonu::test::read_lines(pids_file)) pids.insert(std::stoi(line));
                // Each process must be seen alive first, or finding it gone later would prove
                // nothing.
                for (pid_t p : pids) EXPECT_FALSE(vonu::test::process_gone(p)) << what << ": " << p;

                switch (ending.end) {
                    case End::Terminate:
                        tree->terminate();
                        break;
                    case End::ProgramExits: {
                        // The newline completes the shell's read, and the script goes on to exit
                        // 0.
                        ASSERT_EQ(::write(go_fd, "\n", 1), 1);
                        auto st = tree->wait();
                        ASSERT_TRUE(st.has_value());
                        EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << what << ": " << *st;
                        break;
                    }
                    case End::ProgramKilled: {
                        // Hits the program alone; ending its descendants is left to the tree.
                        ASSERT_EQ(::kill(tree->pid(), SIGKILL), 0);
                        auto st = tree->wait();
                        ASSERT_TRUE(st.has_value());
                        EXPECT_TRUE(WIFSIGNALED(*st) && WTERMSIG(*st) == SIGKILL) << what << ": " << *st;
                        break;
                    }
                    // Nothing to do here: the destructor at the end of this scope must end a tree
                    // that is still running.
                    case End::Dropped:
                        break;
                }
                ::close(go_fd);
            }
            // Killed and reaped before the end was reported: not even a zombie.
            for (pid_t p : pids) {
                // Looked up once, without polling, so the reaping must be complete when the
                // destructor returns. A zombie would still have its /proc entry.
                const bool left = fs::exists("/proc/" + std::to_string(p));
                EXPECT_FALSE(left) << what << ": pid " << p << " is left";
                if (left) ::kill(p, SIGKILL);
            }
        }
    }
}

TEST(ProcessTree, StartFailuresGiveOsText) {
    TempDir dir;
    vonu::test::write_text(dir.path() / "plain", "#!/bin/sh\n");
    struct Case {
        fs::path program;
        std::optional<fs::path> cwd;
        std::string error;
    } cases[] = {
        {dir.path() / "absent", std::nullopt, std::strerror(ENOENT)},
        {dir.path() / "plain", std::nullopt, std::strerror(EACCES)},
        {"vonu-no-such-program-on-path", std::nullopt, std::strerror(ENOENT)},
        {"sh", dir.path() / "absent", std::strerror(ENOENT)},
    };
    // A failed exec or chdir has to come back as the error of spawn_tree itself, not as a tree
    // whose program ends at once.
    for (const auto& c : cases) {
        SpawnOptions o;
        o.program = c.program;
        o.cwd = c.cwd;
        auto tree = spawn_tree(o);
        ASSERT_FALSE(tree.has_value()) << c.program;
        EXPECT_EQ(tree.error(), c.error) << c.program;
    }
    // The supervisors of those failed starts were reaped.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(ProcessTree, TheProgramStartsClean) {
    // Neither our signal state nor the supervisor's reaches the program.
    auto tree = start_sh("grep -E '^Sig(Blk|Ign)' /proc/self/status");
    ASSERT_TRUE(tree.has_value()) << tree.error();
    std::istringstream lines(read_all(tree->take_stdout()));
    std::string blocked, ignored;
    // Each line is a label and a hex mask, "SigBlk:" then "SigIgn:". Reading twice into the same
    // string overwrites the label with the mask.
    lines >> blocked >> blocked >> ignored >> ignored;
    // The standard signals; glibc keeps 32 and 33 to itself (the sanitizer
    // runtime leaves one of them ignored).
    EXPECT_EQ(std::stoull(blocked, nullptr, 16) & 0x7fffffffULL, 0u) << blocked;
    // Signal n is bit n - 1, so the mask covers signals 1 to 31 and leaves out 32 and 33. An
    // ignored SIGPIPE (13) would show as 0x1000.
    EXPECT_EQ(std::stoull(ignored, nullptr, 16) & 0x7fffffffULL, 0u) << ignored;
}

TEST(ProcessTree, WorkingDirectoryAndStandardInput) {
    TempDir dir;
    SpawnOptions o;
    o.program = "sh";
    o.args = {"-c", "pwd; readlink /proc/self/fd/0; ls /proc/self/fd"};
    o.cwd = dir.path();
    auto tree = spawn_tree(o);
    ASSERT_TRUE(tree.has_value()) << tree.error();
    // End of file comes once the last writer has closed the pipe, so the listing is complete here.
    const std::string out = read_all(tree->take_stdout());
    const std::string head = fs::canonical(dir.path()).string() + "\n/dev/null\n";
    ASSERT_TRUE(out.starts_with(head)) << out;
    // Only 0, 1, 2 and the descriptor ls opens for its listing: nothing of
    // the supervisor's own leaks into the program.
    std::istringstream fds(out.substr(head.size()));
    int count = 0;
    for (std::string fd; fds >> fd;) ++count;
    EXPECT_LE(count, 4) << out;
}

}  // namespace
