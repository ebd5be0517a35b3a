// kill_at: runs a program under ptrace and kills it with SIGKILL on entering
// its N-th system call, counted across all its threads and child processes
// in the order the tracer sees them. The killed call does not run.
//
//   kill_at [--skip-loader | --from-mark] AT REPORT PROGRAM [ARGS...]
//
// AT 0 never kills, which gives the count. --skip-loader starts counting after
// the first set_robust_list, glibc's hand-over from the dynamic loader, so the
// library loading that every run repeats is not counted. --from-mark starts
// after the program's kill_at_mark() (kill_at_mark.h), so a driver can leave
// out the set-up before the part under test. REPORT gets one line:
// "killed AT" or "done COUNT STATUS" (exit code, or 128 + signal).
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "kill_at_mark.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "kill_at: %s: %s\n", what, std::strerror(errno));
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    int arg = 1;
    enum class Start { exec, loader, mark } start = Start::exec;
    if (arg < argc && std::strcmp(argv[arg], "--skip-loader") == 0) {
        start = Start::loader;
        ++arg;
    } else if (arg < argc && std::strcmp(argv[arg], "--from-mark") == 0) {
        start = Start::mark;
        ++arg;
    }
    if (argc - arg < 3) {
        std::fprintf(stderr, "usage: kill_at [--skip-loader | --from-mark] AT REPORT PROGRAM [ARGS...]\n");
        return 2;
    }
    const unsigned long long at = std::strtoull(argv[arg], nullptr, 10);
    const char* report = argv[arg + 1];
    char** program = argv + arg + 2;

    pid_t root = ::fork();
    if (root < 0) fail("fork");
    if (root == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(125);
        ::raise(SIGSTOP);
        // Seccomp stops come on entry only, half the stops of PTRACE_SYSCALL,
        // which stops on exit too. From a mark the program turns them on itself.
        if (start == Start::mark) {
            ::setenv(KILL_AT_FROM_MARK, "1", 1);
        } else if (!kill_at_trace_all(0)) {
            _exit(126);
        }
        ::execvp(program[0], program);
        _exit(127);
    }
    int st = 0;
    if (::waitpid(root, &st, 0) != root || !WIFSTOPPED(st)) fail("first stop");
    const long options = PTRACE_O_TRACESECCOMP | PTRACE_O_TRACECLONE | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK |
                         PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
    if (::ptrace(PTRACE_SETOPTIONS, root, nullptr, reinterpret_cast<void*>(options)) != 0) fail("PTRACE_SETOPTIONS");
    if (::ptrace(PTRACE_CONT, root, nullptr, nullptr) != 0) fail("PTRACE_CONT");

    std::set<pid_t> tracees{root}, seen{root};
    bool counting = start == Start::exec;
    bool killed = false;
    unsigned long long count = 0;
    int root_status = -1;
    for (;;) {
        pid_t tid = ::waitpid(-1, &st, __WALL);
        if (tid < 0) {
            if (errno == EINTR) continue;
            if (errno == ECHILD) break;
            fail("waitpid");
        }
        if (WIFEXITED(st) || WIFSIGNALED(st)) {
            tracees.erase(tid);
            if (tid == root) root_status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            continue;
        }
        if (!WIFSTOPPED(st)) continue;
        int deliver = 0;
        const int sig = WSTOPSIG(st);
        const bool fresh = seen.insert(tid).second;
        tracees.insert(tid);
        if (killed) {
            // Everything is already on its way out.
        } else if (sig == SIGTRAP && (st >> 16) == PTRACE_EVENT_SECCOMP) {
            __ptrace_syscall_info info{};
            if (::ptrace(PTRACE_GET_SYSCALL_INFO, tid, reinterpret_cast<void*>(sizeof info), &info) > 0 &&
                info.op == PTRACE_SYSCALL_INFO_SECCOMP) {
                if (!counting) {
                    counting = start == Start::loader ? info.seccomp.nr == SYS_set_robust_list
                                                      : info.seccomp.nr == SYS_close &&
                                                            static_cast<int>(info.seccomp.args[0]) == KILL_AT_MARK;
                } else if (++count == at) {
                    killed = true;
                    for (pid_t t : tracees) ::kill(t, SIGKILL);
                    continue;
                }
            }
        } else if (sig == SIGTRAP && (st >> 16) != 0) {
            // Known from here on, so a kill reaches it before its first stop.
            const int event = st >> 16;
            unsigned long child = 0;
            if ((event == PTRACE_EVENT_CLONE || event == PTRACE_EVENT_FORK || event == PTRACE_EVENT_VFORK) &&
                ::ptrace(PTRACE_GETEVENTMSG, tid, nullptr, &child) == 0)
                tracees.insert(static_cast<pid_t>(child));
        } else if (sig == SIGSTOP && fresh) {
            // The first stop of a new thread or child.
        } else {
            deliver = sig;
        }
        ::ptrace(PTRACE_CONT, tid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
    }

    FILE* out = std::fopen(report, "w");
    if (!out) fail("report");
    if (killed)
        std::fprintf(out, "killed %llu\n", at);
    else
        std::fprintf(out, "done %llu %d\n", count, root_status);
    std::fclose(out);
    return 0;
}
