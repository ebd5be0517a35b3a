#pragma once
// Kills a save at each of its system calls. One undisturbed run gives the
// count of calls; then every index from 1 to a margin past the last one that
// still stopped a run gets a run of its own, in its own folder, killed with SIGKILL on entering that call
// (tests/kill/kill_at), and a check that what the save touches is old or new
// and that the program still works. Runs go several at a time; checks run on
// the worker threads and report faults as text, so they must not touch the
// process environment or gtest.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_env.h"
#include "tests/support/env.h"

extern char** environ;

namespace vonu::test {

struct ProcessResult {
    int code = -1;  // exit code, or 128 + signal
    std::string out, err;
};

using ProcessEnv = EnvChanges;

// Runs argv with the test's environment plus changes, standard input from
// `input` (or /dev/null), output into io_prefix.out and .err.
inline ProcessResult run_process(const std::vector<std::string>& argv, const ProcessEnv& env,
                                 const std::filesystem::path& io_prefix, const std::filesystem::path& input = {}) {
    std::vector<std::string> envs = child_environment(env);
    std::vector<char*> envp = exec_vector(envs);
    std::vector<std::string> copy = argv;
    std::vector<char*> args = exec_vector(copy);
    const std::string out = io_prefix.string() + ".out", err = io_prefix.string() + ".err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, input.empty() ? "/dev/null" : input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ProcessResult r;
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, copy[0].c_str(), &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        r.err = "cannot start " + copy[0];
        return r;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = read_text(out);
    r.err = read_text(err);
    return r;
}

struct KillRun {
    unsigned long long index = 0;  // 0: the undisturbed run
    std::filesystem::path dir;     // empty folder of this run
    bool killed = false;           // set before check: false when the save ended first
    ProcessResult save;            // the killed or finished run (output files only)
};

struct KillPlan {
    // Puts the old state in place in run.dir (files, keyring entries).
    std::function<void(const KillRun&)> prepare;
    // The save: argv, its environment changes and its standard input text.
    std::function<std::vector<std::string>(const KillRun&)> command;
    std::function<ProcessEnv(const KillRun&)> env;
    std::string input;
    // "" when every file and credential is old or new and the next run works;
    // otherwise what is wrong. A run that was not killed must show the new state.
    std::function<std::string(const KillRun&)> check;
    // Removes what prepare put outside run.dir (keyring entries); optional.
    std::function<void(const KillRun&)> cleanup;
    // Where counting starts (see kill_at): after the dynamic loader, or at
    // the driver's mark.
    const char* start = "--skip-loader";
    unsigned jobs = 6;
};

struct KillSummary {
    unsigned long long count = 0;  // system calls of the undisturbed run
    unsigned long long killed = 0, finished = 0;
    std::vector<std::string> faults;  // "index N: what"
};

namespace detail {
inline std::string run_traced(const KillPlan& plan, KillRun& run) {
    plan.prepare(run);
    const std::filesystem::path input = run.dir / "save.in", report = run.dir / "save.report";
    write_text(input, plan.input);
    std::vector<std::string> argv{KILL_AT_EXE};
    if (*plan.start) argv.push_back(plan.start);
    argv.push_back(std::to_string(run.index));
    argv.push_back(report.string());
    for (auto& a : plan.command(run)) argv.push_back(a);
    ProcessResult tracer = run_process(argv, plan.env(run), run.dir / "save", input);
    run.save = tracer;
    const std::string line = read_text(report);
    if (tracer.code != 0 || line.empty()) return "tracer failed: " + tracer.err;
    run.killed = line.starts_with("killed ");
    if (!run.killed) {
        // "done COUNT STATUS"
        std::istringstream in(line);
        std::string word;
        unsigned long long n = 0;
        in >> word >> n >> run.save.code;
        run.save.out = read_text(run.dir / "save.out");
        run.save.err = read_text(run.dir / "save.err");
        if (run.index == 0) run.index = n;  // hands the count back
    }
    return {};
}
}  // namespace detail

inline KillSummary kill_at_every_syscall(const KillPlan& plan, const std::filesystem::path& base) {
    KillSummary summary;
    std::mutex lock;
    auto finish = [&](KillRun& run, unsigned long long index, std::string fault) {
        if (fault.empty()) fault = plan.check(run);
        if (plan.cleanup) plan.cleanup(run);
        std::lock_guard lk(lock);
        if (!fault.empty())
            summary.faults.push_back("index " + std::to_string(index) + ": " + fault);
        else
            std::filesystem::remove_all(run.dir);
    };

    KillRun first;
    first.dir = base / "count";
    std::filesystem::create_directories(first.dir);
    std::string fault = detail::run_traced(plan, first);
    summary.count = first.index;
    if (fault.empty() && first.killed) fault = "the undisturbed run was killed";
    if (fault.empty() && summary.count == 0) fault = "no system call counted";
    first.index = 0;
    finish(first, 0, fault);
    if (!summary.faults.empty()) return summary;

    // Threads make the count vary from run to run: indexes go on to a margin
    // past the highest one that still killed its run.
    const unsigned long long margin = summary.count / 10 + 5;
    unsigned long long next = 1, last = summary.count + margin;  // under lock
    auto take = [&](unsigned long long& i) {
        std::lock_guard lk(lock);
        if (next > last) return false;
        i = next++;
        return true;
    };
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < plan.jobs; ++w) {
        workers.emplace_back([&] {
            for (unsigned long long i = 0; take(i);) {
                KillRun run;
                run.index = i;
                run.dir = base / ("run" + std::to_string(i));
                std::filesystem::create_directories(run.dir);
                std::string f = detail::run_traced(plan, run);
                run.index = i;
                {
                    std::lock_guard lk(lock);
                    ++(run.killed ? summary.killed : summary.finished);
                    if (run.killed) last = std::max(last, i + margin);
                }
                finish(run, i, f);
            }
        });
    }
    for (auto& t : workers) t.join();
    return summary;
}

}  // namespace vonu::test
