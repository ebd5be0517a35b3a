// The supervisor of a ProcessTree (see process.h), in its own process after
// exec: single-threaded, so any call is fine here.
#include "platform/linux/supervisor.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/linux/spawn_parts.h"

extern char** environ;

namespace vonu::platform::detail {

const char supervisor_name[] = "vonu-supervisor";
const char supervise_flag[] = "--vonu-supervise";

namespace {

void report(int err, pid_t pid) {
    const struct {
        int err;
        pid_t pid;
    } r{err, pid};
    ssize_t ignored = ::write(supervisor_report_fd, &r, sizeof r);
    (void)ignored;
}

// The parent of a process, from its /proc stat line; 0 when unknown.
pid_t parent_of(const char* pid) {
    char path[sizeof(dirent::d_name) + 16];
    std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return 0;
    buf[n] = '\0';
    // "pid (name) state ppid ...": the name may hold anything, even ") ".
    const char* close = std::strrchr(buf, ')');
    if (close == nullptr || std::strlen(close) < 5) return 0;
    return static_cast<pid_t>(std::atoi(close + 4));
}

// Our children, living or not yet reaped. None can be reaped (and its pid
// reused) before we kill it: only we reap our children.
std::vector<pid_t> children() {
    std::vector<pid_t> found;
    const pid_t self = ::getpid();
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return found;
    while (const dirent* e = ::readdir(proc)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        if (parent_of(e->d_name) == self) found.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
    }
    ::closedir(proc);
    return found;
}

// SIGKILL to every descendant and reap them all. Killing our children hands
// their orphans to us (we are the subreaper) before their deaths can be
// waited for, so each round finds the next generation; a process that forks
// meanwhile dies with the fork done or undone. Ends when no child is left.
void end_tree(pid_t program, int& status, bool& program_ended) {
    for (;;) {
        if (!program_ended) ::kill(program, SIGKILL);
        for (pid_t child : children()) ::kill(child, SIGKILL);
        int st = 0;
        const pid_t r = ::waitpid(-1, &st, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return;  // ECHILD: nobody is left
        }
        if (r == program) {
            status = st;
            program_ended = true;
        }
    }
}

// Ends this process as the program ended, so our parent's wait reads the
// program's status.
[[noreturn]] void end_like(int status) {
    if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        ::signal(sig, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        ::sigprocmask(SIG_UNBLOCK, &one, nullptr);
        ::kill(::getpid(), sig);
        ::_exit(128 + sig);
    }
    ::_exit(127);
}

[[noreturn]] void fail(int err) {
    report(err, 0);
    ::_exit(127);
}

[[noreturn]] void supervise(char** argv) {
    ::prctl(PR_SET_NAME, supervisor_name);
    const pid_t parent = static_cast<pid_t>(std::atoi(argv[2]));
    const char* cwd = argv[3];
    char** program_argv = argv + 4;

    // Signals are read from a descriptor; the program gets a clean mask.
    sigset_t handled;
    sigemptyset(&handled);
    for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&handled, sig);
    ::sigprocmask(SIG_BLOCK, &handled, nullptr);
    // A write to a parent that has gone must not end us before the tree.
    ::signal(SIGPIPE, SIG_IGN);
    const int signals = ::signalfd(-1, &handled, SFD_CLOEXEC);
    if (signals < 0) fail(errno);
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) fail(errno);
    ::fcntl(supervisor_life_fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(supervisor_report_fd, F_SETFD, FD_CLOEXEC);
    // Gone before the death signal was armed: start nothing.
    if (::getppid() != parent) ::_exit(127);

    int exec_report[2];
    if (::pipe2(exec_report, O_CLOEXEC) != 0) fail(errno);
    const pid_t self = ::getpid();
    const pid_t program = ::fork();
    if (program < 0) fail(errno);
    if (program == 0) {
        // Should the supervisor itself be killed outright, the program at least goes.
        child_tie_to(self, SIGKILL);
        if (*cwd != '\0' && ::chdir(cwd) != 0) child_fail(exec_report[1]);
        ::execve(program_argv[0], program_argv, environ);
        child_fail(exec_report[1]);
    }
    ::close(exec_report[1]);
    if (const int err = read_exec_report(exec_report[0]); err != 0) {
        ::waitpid(program, nullptr, 0);
        fail(err);
    }
    ::close(exec_report[0]);
    report(0, program);
    ::close(supervisor_report_fd);

    int status = 0;
    bool program_ended = false;
    while (!program_ended) {
        pollfd fds[2] = {{supervisor_life_fd, POLLIN, 0}, {signals, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents != 0) {
            char buf[64];
            const ssize_t n = ::read(supervisor_life_fd, buf, sizeof buf);
            // End of data: our parent has ended or asks us to stop.
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
        }
        if (fds[1].revents != 0) {
            signalfd_siginfo info{};
            if (::read(signals, &info, sizeof info) != sizeof info) continue;
            if (info.ssi_signo != SIGCHLD) break;  // the death signal, or a stop
            // Orphans that ended, and perhaps the program itself.
            int st = 0;
            for (pid_t r; (r = ::waitpid(-1, &st, WNOHANG)) > 0;) {
                if (r == program) {
                    status = st;
                    program_ended = true;
                }
            }
        }
    }
    end_tree(program, status, program_ended);
    end_like(status);
}

// Runs before main (and before any other initialiser of the executable) in
// the copy a ProcessTree starts; any other start passes straight through.
__attribute__((constructor(101))) void supervisor_mode(int argc, char** argv, char**) {
    if (argc >= 5 && std::strcmp(argv[0], supervisor_name) == 0 && std::strcmp(argv[1], supervise_flag) == 0)
        supervise(argv);
}

}  // namespace

}  // namespace vonu::platform::detail
