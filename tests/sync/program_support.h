/*
 * Each run goes through files in the machine's temporary folder: the input is written to one file,
 * the child is spawned with its output sent to others, and these are read back after it has
 * exited. The settings file, the database and the keyring entries outlast a run, so successive
 * runs on one Machine build on each other. A test may also start several children first and wait
 * for them later, provided each start has its own tag.
 */
#pragma once
// Runs the built program as a child process: standard input from a file,
// standard output and error captured, the environment of the test with the
// given changes. A Machine is one data folder with its own keyring targets.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ai/keys.h"
#include "tests/support/child_env.h"
#include "sync_support.h"
#include "util/json.h"

extern char** environ;

namespace vonu::test {

struct RunResult {
    std::string out, err;
    int code = -1;
};

struct Spawned {
    pid_t pid = -1;
    std::filesystem::path out, err;
};

// Standard output goes to out_fd instead of the .out file when one is given.
// A wrapper (strace with its options, say) runs the program as its command.
inline Spawned spawn_program(const std::vector<std::string>& args, const std::filesystem::path& input,
                             const std::filesystem::path& io_prefix, const EnvChanges& env, int out_fd = -1,
                             const std::vector<std::string>& wrapper = {}) {
    // exec_vector yields bare char pointers, so the strings they are built from stay in named
    // locals that live past the spawn.
    std::vector<std::string> envs = child_environment(env);
    std::vector<char*> envp = exec_vector(envs);
    // The wrapper comes first and becomes full.front(), the command posix_spawnp looks up:
    // {"strace", "-f"} gives strace -f, then the program, then args.
    std::vector<std::string> full = wrapper;
    full.push_back(VONU_AI_EXE);
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char*> argv = exec_vector(full);

    Spawned s;
    s.out = io_prefix.string() + ".out";
    s.err = io_prefix.string() + ".err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, input.c_str(), O_RDONLY, 0);
    // With out_fd given, s.out still holds a path, but no file is created there by this function.
    if (out_fd >= 0)
        posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
    else
        posix_spawn_file_actions_addopen(&fa, 1, s.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, s.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(posix_spawnp(&s.pid, full.front().c_str(), &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    return s;
}

inline RunResult wait_program(const Spawned& s) {
    RunResult r;
    int status = 0;
    EXPECT_EQ(waitpid(s.pid, &status, 0), s.pid);
    // Death by signal is folded into the code as a shell does it: signal 9 gives 137.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = read_text(s.out);
    r.err = read_text(s.err);
    return r;
}

class Machine {
public:
    TempDir dir;
    std::string dev_id;
    EnvChanges extra;

    Machine() {
        static int n = 0;
        // Process id plus counter keeps keyring entries apart between machines and between test
        // processes running side by side: the second Machine of process 4200 gets
        // sync-test-4200-2.
        dev_id = "sync-test-" + std::to_string(::getpid()) + "-" + std::to_string(++n);
        std::filesystem::create_directories(dir.path() / "data");
    }
    std::filesystem::path data() const { return dir.path() / "data"; }
    std::filesystem::path db_file() const { return data() / "app.db"; }

    EnvChanges env() const {
        EnvChanges e{{"APP_DATA_DIR", data().string()}, {"VONU_AI_DEV_ID", dev_id}};
        // Applied last, so an entry in extra replaces even APP_DATA_DIR; read at each start, so a
        // change affects later runs only.
        for (const auto& [k, v] : extra) e[k] = v;
        return e;
    }

    Spawned start(const std::vector<std::string>& args, const std::string& input, const std::string& tag,
                  const std::vector<std::string>& wrapper = {}) {
        std::filesystem::path in = dir.path() / (tag + ".in");
        // The temporary stream closes at the end of this statement, so the input is complete
        // before the child opens it. Binary mode keeps "\r\n" and NUL bytes as given.
        std::ofstream(in, std::ios::binary) << input;
        return spawn_program(args, in, dir.path() / tag, env(), -1, wrapper);
    }

    RunResult run(const std::vector<std::string>& args, const std::string& input = "") {
        // The fixed tag can be reused because the wait ends before the next run overwrites the
        // files.
        return wait_program(start(args, input, "run"));
    }
    RunResult sync(const std::vector<std::string>& args, const std::string& input = "") {
        std::vector<std::string> full{"--vonu-sync"};
        full.insert(full.end(), args.begin(), args.end());
        return run(full, input);
    }
    RunResult apply(const std::string& input) { return sync({"apply", "providers"}, input); }
    RunResult export_all() { return sync({"export", "providers", "--since", "0"}); }

    void write_config(const std::string& json) { std::ofstream(data() / "ai.json") << json; }
    Json config() const { return Json::parse(read_text(data() / "ai.json")); }
    // Raw text lets a test notice a rewrite that leaves the parsed values equal.
    std::string config_text() const { return read_text(data() / "ai.json"); }

    // The keyring entry this machine's program reads (development target names).
    void store_key(const std::string& provider, const std::string& key) {
        // set_provider_key runs in the test process, not in a child, so the two variables must be
        // set here too; extra is not consulted.
        ScopedEnv a("APP_DATA_DIR", data().string()), b("VONU_AI_DEV_ID", dev_id);
        auto r = set_provider_key(provider, key);
        ASSERT_TRUE(r) << r.error();
    }

    // Ordered by seq, so a rewritten row moves to the end: openai 1, custom 2 becomes custom 2,
    // openai 3.
    std::vector<std::string> state() {
        Db db(db_file());
        return db.rows("SELECT key, at, data, seq FROM sync_state ORDER BY seq");
    }
    std::vector<std::string> archive() {
        Db db(db_file());
        return db.rows("SELECT key, at, data FROM sync_old ORDER BY rowid");
    }

};

}  // namespace vonu::test
