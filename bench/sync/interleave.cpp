// sync_interleave ROUNDS RUNS NAME -- CMD... [NAME -- CMD...]...
// ("NAME --any CMD...": the command's exit code does not matter.)
// Times each command from spawn to exit, contenders taking turns run by run
// so load changes hit all of them alike. A round's figure for a contender is
// the mean of its RUNS runs in that round; prints, per contender,
// "NAME median min max" in milliseconds over the rounds, then "paired A/B
// median min max": the first contender's time over the second's, round by round. Standard input
// comes from /dev/null, output and errors go to /dev/null; a command that
// fails is reported and ends the benchmark.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Contender {
    std::string name;
    std::vector<char*> argv;
    bool any_exit = false;
    std::vector<double> rounds_ms;
};

bool separator(const char* arg) { return std::string(arg) == "--" || std::string(arg) == "--any"; }

double run_once(Contender& c, const posix_spawn_file_actions_t& fa) {
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (posix_spawnp(&pid, c.argv[0], &fa, nullptr, c.argv.data(), environ) != 0) {
        std::fprintf(stderr, "sync_interleave: cannot start %s\n", c.argv[0]);
        std::exit(2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    auto t1 = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && !c.any_exit)) {
        std::fprintf(stderr, "sync_interleave: %s failed (status %d)\n", c.name.c_str(), status);
        std::exit(2);
    }
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: sync_interleave ROUNDS RUNS NAME -- CMD... [NAME -- CMD...]...\n");
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    const int runs = std::atoi(argv[2]);
    std::vector<Contender> contenders;
    for (int i = 3; i < argc;) {
        Contender c;
        c.name = argv[i++];
        if (i >= argc || !separator(argv[i])) {
            std::fprintf(stderr, "sync_interleave: expected -- after %s\n", c.name.c_str());
            return 2;
        }
        c.any_exit = std::string(argv[i++]) == "--any";
        while (i < argc && !(i + 1 < argc && separator(argv[i + 1]))) c.argv.push_back(argv[i++]);
        c.argv.push_back(nullptr);
        contenders.push_back(std::move(c));
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    for (auto& c : contenders) run_once(c, fa);  // warm the page cache
    for (int r = 0; r < rounds; ++r) {
        std::vector<double> sum(contenders.size(), 0);
        for (int k = 0; k < runs; ++k)
            for (size_t i = 0; i < contenders.size(); ++i) sum[i] += run_once(contenders[i], fa);
        for (size_t i = 0; i < contenders.size(); ++i) contenders[i].rounds_ms.push_back(sum[i] / runs);
    }
    posix_spawn_file_actions_destroy(&fa);
    auto print = [](const std::string& name, std::vector<double> v) {
        std::sort(v.begin(), v.end());
        double median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
        std::printf("%s %.3f %.3f %.3f\n", name.c_str(), median, v.front(), v.back());
    };
    for (auto& c : contenders) print(c.name, c.rounds_ms);
    if (contenders.size() >= 2) {
        std::vector<double> ratios;
        for (int r = 0; r < rounds; ++r) ratios.push_back(contenders[0].rounds_ms[r] / contenders[1].rounds_ms[r]);
        print("paired", ratios);
    }
    return 0;
}
