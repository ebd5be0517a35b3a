/*
 * Runs real child programs through run_capture, spawn_process and spawn_detached, and checks the
 * results against the kernel's own view: wait statuses, process groups and /proc. A captured run
 * hands back output and status together. A spawned one gives a Process, whose pipe several tests
 * read for a first line proving the child got far enough before they kill it. Some checks ask
 * about children of this whole process, so a child leaked by one test can fail a later one in the
 * same run.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "local_env.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using namespace vonu::platform;
using vonu::test::TempDir;

namespace {

TEST(Process, CaptureBothOutputsAndStatus) {
    auto run = run_capture("sh", {"-c", "printf 'out\\nmore'; printf err >&2; exit 3"});
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(run->out, "out\nmore");
    EXPECT_EQ(run->err, "err");
    // status is the raw wait status, not the exit code: on Linux exit 3 arrives as 768 (3 << 8),
    // so it has to go through the macros.
    ASSERT_TRUE(WIFEXITED(run->status));
    EXPECT_EQ(WEXITSTATUS(run->status), 3);
}

// A Linux pipe holds 65536 bytes by default, so each 300000-byte burst needs a reader that keeps
// draining. Reading stdout to its end before touching stderr would hang: the second head would
// block on a full stderr while the shell still holds stdout open.
TEST(Process, LargeOutputOnBothPipesDoesNotBlock) {
    // More than a pipe buffer on each stream at once.
    auto run = run_capture("sh", {"-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2"});
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(run->out.size(), 300000u);
    EXPECT_EQ(run->err.size(), 300000u);
}

// The limit has to cover more than a slow program. End of output alone does not mean the program
// ended (third case), and the program's exit does not mean the output ended (last case, where
// sleep inherits the pipes). exec keeps the pid, so the number the shell wrote stays right once it
// has become sleep.
TEST(Process, CaptureTimeLimit) {
    struct Case {
        const char* what;
        const char* script;  // $0 is a file for the shell's pid
        bool in_time;
    } cases[] = {
        {"ends in time", "echo $$ > \"$0\"; echo done", true},
        {"never ends", "echo $$ > \"$0\"; echo started; exec sleep 60", false},
        {"outputs closed, never ends", "echo $$ > \"$0\"; exec >&- 2>&-; exec sleep 60", false},
        {"a grandchild keeps the output open", "echo $$ > \"$0\"; sleep 60 & exit 0", false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto pid_file = dir.path() / "pid";
        // sh -c takes the first argument after the script as $0, so the path needs no quoting
        // inside the script. The 300 ms must still leave the shell time to write its pid, because
        // the test stops when that file is missing.
        auto run = run_capture("sh", {"-c", c.script, pid_file.string()}, std::chrono::milliseconds(c.in_time ? 10000 : 300));
        EXPECT_EQ(run.has_value(), c.in_time) << c.what;
        if (run) {
            EXPECT_EQ(run->out, "done\n") << c.what;
        }
        ASSERT_TRUE(fs::exists(pid_file)) << c.what;
        // Killed and reaped: not even a zombie is left.
        const fs::path proc = "/proc/" + std::to_string(std::stoi(vonu::test::read_text(pid_file)));
        EXPECT_TRUE(vonu::test::eventually([&] { return !fs::exists(proc); })) << c.what;
    }
}

TEST(Process, StandardInputIsNothingAndNoExtraDescriptors) {
    auto run = run_capture("sh", {"-c", "readlink /proc/self/fd/0; ls /proc/self/fd"});
    ASSERT_TRUE(run.has_value()) << run.error();
    // /dev/null on 0; only 0, 1, 2 and the descriptor ls opens for its listing.
    EXPECT_TRUE(run->out.starts_with("/dev/null\n")) << run->out;
    // "/dev/null\n" is 10 characters, so the rest is the listing from ls, one descriptor per word.
    std::istringstream fds(run->out.substr(10));
    int count = 0;
    for (std::string fd; fds >> fd;) ++count;
    EXPECT_LE(count, 4) << run->out;
}

TEST(Process, StartFailuresGiveOsText) {
    TempDir dir;
    // The file has no execute bit, so exec refuses it with EACCES although its content is a valid
    // script.
    vonu::test::write_text(dir.path() / "plain", "#!/bin/sh\n");
    struct Case {
        fs::path program;
        std::string error;
    } cases[] = {
        {dir.path() / "absent", std::strerror(ENOENT)},
        {dir.path() / "plain", std::strerror(EACCES)},
        {"vonu-no-such-program-on-path", std::strerror(ENOENT)},
    };
    for (const auto& c : cases) {
        SpawnOptions o;
        o.program = c.program;
        auto p = spawn_process(o);
        ASSERT_FALSE(p.has_value()) << c.program;
        EXPECT_EQ(p.error(), c.error) << c.program;
        auto d = spawn_detached(c.program, {});
        ASSERT_FALSE(d.has_value()) << c.program;
        EXPECT_EQ(d.error(), c.error) << c.program;
    }
    // sh itself can be found, so ENOENT here can come only from the working directory.
    SpawnOptions o;
    o.program = "sh";
    o.cwd = dir.path() / "absent";
    auto p = spawn_process(o);
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error(), std::strerror(ENOENT));
}

TEST(Process, OwnStandardDescriptorsClosed) {
    TempDir dir;
    vonu::test::write_text(dir.path() / "plain", "not a program");
    const auto report = dir.path() / "report";
    // The checks run inside the CLOSED_STDIO program, and their outcome comes back through the
    // report file instead of the captured output. "plain" is handed over as a file that cannot be
    // executed, for the start failure the report mentions.
    auto run = run_capture(CLOSED_STDIO, {report.string(), (dir.path() / "plain").string()});
    ASSERT_TRUE(run.has_value()) << run.error();
    ASSERT_TRUE(WIFEXITED(run->status) && WEXITSTATUS(run->status) == 0) << run->status;
    EXPECT_EQ(vonu::test::read_text(report), "ok start failure reported\nok capture\n");
}

TEST(Process, APreloadForLibraryChildrenReachesThemAndNoneOfOurs) {
    // The helper finds libgcc_s (which libstdc++ links) where this process has it.
    void* lib = dlopen("libgcc_s.so.1", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    link_map* map = nullptr;
    ASSERT_EQ(dlinfo(lib, RTLD_DI_LINKMAP, &map), 0);
    // Copied into a string before dlclose, since the link map belongs to the loader. dlclose only
    // gives back the reference taken by dlopen above.
    const std::string path = map->l_name;
    dlclose(lib);
    ASSERT_TRUE(path.starts_with('/')) << path;

    struct Case {
        const char* what;
        std::optional<std::string> user;  // LD_PRELOAD the helper starts with
        const char* library;
        // Expected LD_PRELOAD values, "unset" for none: in the helper itself, in the children it
        // reports as capture, tree and detached, and in the one it reports as library.
        std::string self, ours, library_child;
    } const cases[] = {
        {"nothing preloaded before", std::nullopt, "libgcc_s.so.1", path, "unset", path},
        {"the user's own stays first", "libm.so.6", "libgcc_s.so.1", "libm.so.6 " + path, "libm.so.6", "libm.so.6 " + path},
        {"a library that is not loaded", std::nullopt, "libnot-loaded-here.so.1", "unset", "unset", "unset"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path report = dir.path() / "report";
        // env -u removes the variable, so a preload this test process was itself started with
        // cannot reach the cases that expect none.
        std::vector<std::string> args = c.user ? std::vector<std::string>{"LD_PRELOAD=" + *c.user}
                                               : std::vector<std::string>{"-u", "LD_PRELOAD"};
        // A sanitized helper refuses to start with anything preloaded before its runtime.
        const char* asan = std::getenv("ASAN_OPTIONS");
        // Options are separated by colons, so existing ones are kept: "detect_leaks=1" becomes
        // "detect_leaks=1:verify_asan_link_order=0".
        args.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0");
        // env takes the first word that is neither an option nor NAME=value as the program, so the
        // helper's path must follow all the settings.
        args.insert(args.end(), {PRELOAD_CHILDREN, report.string(), c.library});
        auto run = run_capture("env", args, std::chrono::seconds(30));
        ASSERT_TRUE(run.has_value()) << run.error();
        ASSERT_TRUE(WIFEXITED(run->status) && WEXITSTATUS(run->status) == 0) << c.what << ": " << run->err;
        // In the second case self and library read "libm.so.6 " plus the libgcc_s path, while
        // capture, tree and detached read plain "libm.so.6": the user's preload is passed on and
        // the added one is not.
        EXPECT_EQ(vonu::test::read_text(report), "self " + c.self + "\ncapture " + c.ours + "\ntree " + c.ours +
                                                     "\ndetached " + c.ours + "\nlibrary " + c.library_child + "\n")
            << c.what;
    }
}

TEST(Process, WorkingDirectoryAndOwnGroup) {
    TempDir dir;
    SpawnOptions o;
    o.program = "sh";
    o.args = {"-c", "pwd; exec sleep 60"};
    o.cwd = dir.path();
    auto p = spawn_process(o);
    ASSERT_TRUE(p.has_value()) << p.error();
    // A child whose group id equals its own pid leads that group, so killing the group cannot hit
    // the test process.
    EXPECT_EQ(::getpgid(p->pid()), p->pid());
    EXPECT_NE(::getpgid(p->pid()), ::getpgid(0));
    auto out = p->take_stdout();
    char buf[512];
    ssize_t n = ::read(out.get(), buf, sizeof buf);
    ASSERT_GT(n, 0);
    // The shell prints the resolved path, which differs from dir.path() if the temporary folder is
    // reached through a symlink.
    EXPECT_EQ(std::string(buf, n), fs::canonical(dir.path()).string() + "\n");
    auto running = p->running();
    ASSERT_TRUE(running.has_value());
    EXPECT_TRUE(*running);
    p->kill_group();
    auto st = p->wait();
    ASSERT_TRUE(st.has_value());
    ASSERT_TRUE(WIFSIGNALED(*st));
    EXPECT_EQ(WTERMSIG(*st), SIGKILL);
    // wait() has already collected the status, so running() must answer from what it kept; asking
    // the kernel again would give ECHILD.
    EXPECT_FALSE(*p->running());
}

TEST(Process, GroupKillReachesGrandchildren) {
    SpawnOptions o;
    o.program = "sh";
    o.args = {"-c", "sleep 60 & echo $!; wait"};
    auto p = spawn_process(o);
    ASSERT_TRUE(p.has_value()) << p.error();
    auto out = p->take_stdout();
    // The line arrives only after the shell has started sleep, so the kill below cannot come
    // before there is a grandchild to reach.
    const std::string line = vonu::test::read_line(out.get());
    const pid_t grandchild = std::stoi(line);
    EXPECT_FALSE(vonu::test::process_gone(grandchild));
    p->kill_group();
    (void)p->wait();
    // The grandchild is not ours to wait for. Whoever adopts it reaps it in its own time, hence
    // the polling.
    EXPECT_TRUE(vonu::test::eventually([&] { return vonu::test::process_gone(grandchild); }));
}

// The child moves into the test's own process group. Signalling its old group then either finds no
// such group or, in the second case, succeeds while hitting just the helper. A successful group
// kill is therefore no proof that the child was reached.
TEST(Process, KillReachesAChildThatLeftItsGroup) {
    struct Case {
        const char* what;
        const char* before;  // perl run before the child moves
    } cases[] = {
        {"the group is gone", ""},
        {"a helper keeps the group", "fork() or exec('sleep', '60');"},
    };
    for (const auto& c : cases) {
        SpawnOptions o;
        o.program = "perl";
        // $| = 1 turns off perl's buffering; otherwise "moved" would sit in the buffer during the
        // sleep and read_line would wait for it.
        o.args = {"-e", std::string("$| = 1; ") + c.before + " setpgrp(0, $ARGV[0]) or die; print qq(moved\\n); sleep 60",
                  std::to_string(::getpgid(0))};
        auto p = spawn_process(o);
        ASSERT_TRUE(p.has_value()) << p.error();
        auto out = p->take_stdout();
        const std::string line = vonu::test::read_line(out.get());
        ASSERT_EQ(line, "moved") << c.what;
        p->kill_group();
        const bool ended = vonu::test::eventually([&] { return !*p->running(); }, std::chrono::seconds(5));
        if (!ended) ::kill(p->pid(), SIGKILL);
        ASSERT_TRUE(ended) << c.what;
        // No wait() is called here: the running() call that answered false has collected the
        // status that exit_status() returns.
        ASSERT_TRUE(WIFSIGNALED(p->exit_status())) << c.what;
        EXPECT_EQ(WTERMSIG(p->exit_status()), SIGKILL) << c.what;
    }
}

TEST(Process, ChildOutlivesTheThreadThatAskedForIt) {
    // The death signal follows the forking thread; spawns run on the spawner.
    std::optional<Process> child;
    std::thread([&] {
        SpawnOptions o;
        o.program = "sleep";
        o.args = {"60"};
        auto p = spawn_process(o);
        // A fatal assertion here would leave just the lambda, so a failed start shows up as an
        // empty child after the join.
        if (p) child.emplace(std::move(*p));
    }).join();
    ASSERT_TRUE(child.has_value());
    // Gives a death signal sent at the thread's exit time to act; checked at once, a dying child
    // could still look alive.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto running = child->running();
    ASSERT_TRUE(running.has_value());
    EXPECT_TRUE(*running);
}

TEST(Process, DroppedProcessIsKilledAndReaped) {
    pid_t pid;
    {
        SpawnOptions o;
        o.program = "sleep";
        o.args = {"60"};
        auto p = spawn_process(o);
        ASSERT_TRUE(p.has_value());
        // Only the number outlives the scope. The destructor of p does the killing and the
        // waiting, and the checks below do not poll, so it must have finished both.
        pid = p->pid();
    }
    // Reaped already: not even a zombie is left, and it is no child of ours.
    EXPECT_TRUE(vonu::test::process_gone(pid));
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
}

TEST(Process, DetachedStartLeavesNoZombie) {
    TempDir dir;
    const auto marker = dir.path() / "ppid";
    // The pid goes to a temporary name and is then renamed, so the marker appears with its content
    // complete. Written directly, it could be seen while still empty and std::stoi would throw.
    auto r = spawn_detached("sh", {"-c", "echo $PPID > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"", marker.string()});
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_TRUE(vonu::test::eventually([&] { return fs::exists(marker); }));
    // Adopted by another process; the intermediate child was reaped.
    EXPECT_NE(std::stoi(vonu::test::read_text(marker)), ::getpid());
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    // ECHILD means there is no child of any kind. A child still running would have made waitpid
    // return 0 instead.
    EXPECT_EQ(errno, ECHILD);
}

}  // namespace
