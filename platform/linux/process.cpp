/*
 * Starts child programs with fork and exec, and collects their output and exit status.
 * spawn_process hands its work to one long-lived spawner thread, since the kernel ties a
 * parent-death signal to the thread that forked. A child that cannot exec sends its errno through
 * a close-on-exec pipe; end of data there means the program runs. run_capture builds on
 * spawn_process and adds a time limit, while spawn_detached forks twice so that its program
 * outlives the caller. preload_in_library_children changes this process's environment, and
 * EnvVector gives children started here the former value back.
 */
#include "platform/process.h"

#include "platform/linux/spawn_parts.h"
#include "platform/program_module.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/core.h>

extern char** environ;

namespace vonu::platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
    // Without this check a move onto itself would close the descriptor and leave the object empty.
    if (this != &o) {
        reset();
        fd_ = o.release();
    }
    return *this;
}

int UniqueFd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void UniqueFd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

namespace detail {

std::string os_error(int err) { return std::system_category().message(err); }

namespace {

// The equals sign belongs to the prefix, so a longer name such as LD_PRELOAD_X does not match.
constexpr std::string_view kPreloadName = "LD_PRELOAD=";
bool g_preload_added = false;
std::string g_preload_before;  // the whole "LD_PRELOAD=..." entry; empty when it was unset

}  // namespace

// The array borrows the strings of environ and g_preload_before instead of copying them, so
// neither may change while it is in use. The closing null is what execve stops at.
EnvVector::EnvVector() {
    for (char** e = environ; *e != nullptr; ++e) {
        if (g_preload_added && std::string_view(*e).starts_with(kPreloadName)) continue;
        ptrs_.push_back(*e);
    }
    if (g_preload_added && !g_preload_before.empty()) ptrs_.push_back(g_preload_before.data());
    ptrs_.push_back(nullptr);
}

Spawner& Spawner::instance() {
    // Never destroyed: children must stay tied to a living thread until exit.
    static Spawner* s = [] {
        auto* sp = new Spawner;
        try {
            std::thread t([sp] { sp->loop(); });
            pthread_setname_np(t.native_handle(), "vonu-spawner");
            t.detach();
        } catch (const std::system_error& e) {
            // No tied child could be started without this thread, so the whole process ends, and
            // _Exit does so without running exit handlers or destructors.
            std::fprintf(stderr, "vonu: cannot start the process spawner thread: %s\n", e.what());
            std::_Exit(1);
        }
        return sp;
    }();
    return *s;
}

void Spawner::loop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [this] { return !queue_.empty(); });
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        // Runs after the lock is released, so other threads can queue work while a fork is under
        // way. Jobs still run one after another.
        job();
    }
}

// PATH lookup done before fork, so the child only calls async-signal-safe code.
std::expected<std::string, std::string> resolve_program(const std::filesystem::path& program) {
    const std::string p = program.string();
    if (p.empty()) return std::unexpected(os_error(ENOENT));
    // A name with a slash skips the search and is not checked here; if it is wrong, execve fails
    // and the exec report carries the error.
    if (p.find('/') != std::string::npos) return p;
    const char* env = std::getenv("PATH");
    std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        size_t end = path.find(':', start);
        std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty element means the current directory: "/a::/b" tries /a, then ".", then /b, and
        // a PATH that is set but empty tries only ".".
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + p;
        struct stat st {};
        // The file type is checked as well because a folder one may enter also passes X_OK.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return std::unexpected(os_error(ENOENT));
}

std::expected<UniqueFd, std::string> at_least(UniqueFd fd, int lowest) {
    if (fd.get() >= lowest) return fd;
    // Picks the lowest free number from lowest upwards. With lowest 3, a descriptor that landed on
    // 1 is moved out of the range that the child's standard streams will overwrite.
    const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, lowest);
    if (moved < 0) return std::unexpected(os_error(errno));
    return UniqueFd(moved);
}

std::expected<Pipe, std::string> make_pipe(int lowest) {
    int fds[2];
    // Close-on-exec is set in the same step as the creation, so a program started by another
    // thread at that moment cannot inherit a write end and hold back the reader's end of data.
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(os_error(errno));
    UniqueFd read(fds[0]), write(fds[1]);
    auto r = at_least(std::move(read), lowest);
    if (!r) return std::unexpected(r.error());
    auto w = at_least(std::move(write), lowest);
    if (!w) return std::unexpected(w.error());
    return Pipe{std::move(*r), std::move(*w)};
}

std::expected<UniqueFd, std::string> open_devnull(int lowest) {
    UniqueFd fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!fd) return std::unexpected(os_error(errno));
    return at_least(std::move(fd), lowest);
}

std::expected<ChildStdio, std::string> child_stdio(const SpawnOptions& options, int lowest) {
    ChildStdio io;
    auto opened = open_devnull(lowest);
    if (!opened) return std::unexpected(opened.error());
    io.devnull = std::move(*opened);
    // Any mode other than Pipe and Null leaves fd at the value ChildStdio gives it. The null
    // device is opened in every case because standard input uses it.
    auto one = [&](ChildOutput mode, Pipe& pipe, int& fd) -> std::expected<void, std::string> {
        if (mode == ChildOutput::Pipe) {
            auto p = make_pipe(lowest);
            if (!p) return std::unexpected(p.error());
            pipe = std::move(*p);
            fd = pipe.write.get();
        } else if (mode == ChildOutput::Null) {
            fd = io.devnull.get();
        }
        return {};
    };
    if (auto r = one(options.out, io.out, io.out_fd); !r) return std::unexpected(r.error());
    if (auto r = one(options.err, io.err, io.err_fd); !r) return std::unexpected(r.error());
    return io;
}

// Child side, between fork and exec: async-signal-safe calls only.
void child_reset_signals() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    // exec resets handlers but keeps ignored signals ignored, so a program would otherwise inherit
    // what this process ignores. SIGKILL and SIGSTOP cannot be changed.
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        ::sigaction(sig, &dfl, nullptr);
    }
    // The signal mask survives exec too; a signal blocked in the forking thread would stay blocked
    // in the new program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

void child_tie_to(pid_t parent, int death_signal) {
    ::prctl(PR_SET_PDEATHSIG, death_signal);
    // If the parent died before prctl took effect, no signal will ever come. The changed parent id
    // shows that case, and the child leaves by itself.
    if (::getppid() != parent) ::_exit(127);
    child_reset_signals();
}

void child_place(int fd, int target) {
    // dup2 onto the same number does nothing and would leave close-on-exec set, so the flag is
    // cleared by hand. A real dup2 copy never carries the flag.
    if (fd == target) {
        int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0) ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
    } else {
        ::dup2(fd, target);
    }
}

[[noreturn]] void child_fail(int report_fd) {
    // Saved first, since write may change errno. So few bytes go into a pipe in one piece, so the
    // reader gets the whole number or none of it.
    int err = errno;
    ssize_t ignored = ::write(report_fd, &err, sizeof err);
    (void)ignored;
    ::_exit(127);
}

// Each source must lie above 2 or already be at its target. Were the source for standard error
// number 1, the step before would have overwritten it.
void child_place_stdio(const ChildStdio& io) {
    child_place(io.devnull.get(), 0);
    child_place(io.out_fd, 1);
    child_place(io.err_fd, 2);
}

// Marks the descriptors instead of closing them, so the report pipe still works if chdir or execve
// fails, and a successful exec closes them all.
void child_close_rest(unsigned first) { ::close_range(first, ~0U, CLOSE_RANGE_CLOEXEC); }

// Reads the exec report: nothing (end of data) means exec succeeded.
int read_exec_report(int fd) {
    // The caller must have closed its own write end before this, or the read would never see end
    // of data. A failed read also counts as success.
    int err = 0;
    ssize_t n;
    do {
        n = ::read(fd, &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof err) ? err : 0;
}

pid_t wait_pid(pid_t pid, int* status, int flags) {
    pid_t r;
    do {
        r = ::waitpid(pid, status, flags);
    } while (r < 0 && errno == EINTR);
    return r;
}

}  // namespace detail

using namespace detail;

// The source is left with pid -1, so its destructor neither kills nor waits for the child that now
// belongs to this object.
Process::Process(Process&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)), reaped_(o.reaped_), status_(o.status_), out_(std::move(o.out_)),
      err_(std::move(o.err_)) {}

Process& Process::operator=(Process&& o) noexcept {
    if (this != &o) {
        // The child held so far is killed and reaped first, so an assignment can block until it is
        // gone.
        close_all();
        pid_ = std::exchange(o.pid_, -1);
        reaped_ = o.reaped_;
        status_ = o.status_;
        out_ = std::move(o.out_);
        err_ = std::move(o.err_);
    }
    return *this;
}

Process::~Process() { close_all(); }

void Process::close_all() {
    if (valid() && !reaped_) {
        // The kill comes before the wait, otherwise destroying a Process would last as long as its
        // program runs. The wait keeps the dead child from staying a zombie.
        kill_group();
        (void)wait();
    }
    out_.reset();
    err_.reset();
    pid_ = -1;
}

std::expected<bool, std::string> Process::running() {
    if (!valid()) return std::unexpected(os_error(ECHILD));
    if (reaped_) return false;
    int st = 0;
    pid_t r = wait_pid(pid_, &st, WNOHANG);
    if (r < 0) return std::unexpected(os_error(errno));
    if (r == 0) return true;
    // WNOHANG has just reaped the child, and a pid can be reaped only once. The status is kept so
    // that a later wait() returns it instead of failing with ECHILD.
    reaped_ = true;
    status_ = st;
    return false;
}

// Returns the raw wait status, not the exit code: a program that exits with 3 gives 768 here,
// which WEXITSTATUS turns back into 3.
std::expected<int, std::string> Process::wait() {
    if (!valid()) return std::unexpected(os_error(ECHILD));
    if (reaped_) return status_;
    int st = 0;
    if (wait_pid(pid_, &st, 0) < 0) return std::unexpected(os_error(errno));
    reaped_ = true;
    status_ = st;
    return st;
}

void Process::kill_group() {
    // After reaping, the group id may belong to someone else.
    if (!valid() || reaped_) return;
    // The child itself too: one that moved to another group is not reached
    // through its old one (which may live on in a helper it left there), and a
    // wait for it would never return.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
}

namespace {

// Must run on the spawner thread: the child gets SIGKILL when the thread that forked it ends, even
// if the process lives on.
std::expected<Process, std::string> spawn_here(const SpawnOptions& options) {
    auto program = resolve_program(options.program);
    if (!program) return std::unexpected(program.error());

    // Arguments, environment and folder are prepared before fork, because another thread may hold
    // the allocator's lock at that moment and the child could then never allocate.
    ArgVector argv(*program, options.args);
    EnvVector env;
    std::string cwd = options.cwd ? options.cwd->string() : std::string();

    auto io = child_stdio(options);
    if (!io) return std::unexpected(io.error());
    Pipe& out = io->out;
    Pipe& err = io->err;
    auto report = make_pipe();
    if (!report) return std::unexpected(report.error());
    const int report_fd = report->write.get();
    const pid_t parent = ::getpid();

    pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(os_error(errno));
    if (pid == 0) {
        ::setpgid(0, 0);
        child_tie_to(parent, SIGKILL);
        child_place_stdio(*io);
        child_close_rest();
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) child_fail(report_fd);
        ::execve(argv.program(), argv.data(), env.data());
        child_fail(report_fd);
    }
    // Also from this side, so the group exists before anyone signals it.
    ::setpgid(pid, pid);
    // The parent's copies of the write ends must go: the report read below and later readers of
    // the output see end of data only when no writer is left.
    out.write.reset();
    err.write.reset();
    report->write.reset();
    if (int e = read_exec_report(report->read.get()); e != 0) {
        int st = 0;
        // The child is exiting after its report, so this wait is short and leaves no zombie
        // behind.
        wait_pid(pid, &st, 0);
        return std::unexpected(os_error(e));
    }
    return Process(pid, std::move(out.read), std::move(err.read));
}

}  // namespace

std::expected<Process, std::string> spawn_process(const SpawnOptions& options) {
    // run gives back the finished result, so options outlives the job that refers to it.
    return Spawner::instance().run([&options] { return spawn_here(options); });
}

// A program that ends badly is not an error here; its raw status is in the result. Errors stand
// for a failed start, a failed poll or wait, or the time limit.
std::expected<CapturedRun, std::string> run_capture(const std::filesystem::path& program,
                                                    const std::vector<std::string>& args,
                                                    std::optional<std::chrono::milliseconds> limit) {
    using Clock = std::chrono::steady_clock;
    SpawnOptions o;
    o.program = program;
    o.args = args;
    auto child = spawn_process(o);
    if (!child) return std::unexpected(child.error());
    const auto deadline = Clock::now() + limit.value_or(std::chrono::milliseconds(0));
    // Milliseconds left for poll: -1 without a limit, never below 0.
    auto left_ms = [&deadline, &limit]() -> int {
        if (!limit) return -1;
        // Rounded up so that 0 means the deadline has really passed: with 0.4 ms left this gives
        // 1, where cutting off would report a timeout too early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return static_cast<int>(std::clamp<decltype(left)>(left, 0, std::numeric_limits<int>::max()));
    };
    // A program stuck in the kernel (a hung driver call) dies only when that
    // call returns, so it is reaped on a thread of its own rather than waited
    // for here.
    auto too_late = [&] {
        child->kill_group();
        try {
            std::thread([p = std::move(*child)]() mutable { (void)p.wait(); }).detach();
        } catch (const std::system_error&) {
            // Without a thread the caller's destructor reaps it, waiting.
        }
        // Reading limit is valid because this is reached only after a timeout, and without a limit
        // poll waits forever.
        return std::unexpected(fmt::format("'{}' did not end within {} ms", program.string(), limit->count()));
    };

    CapturedRun result;
    UniqueFd fds[2] = {child->take_stdout(), child->take_stderr()};
    std::string* sinks[2] = {&result.out, &result.err};
    char buf[8192];
    // Both outputs are read together, since a program blocked on a full error pipe would never
    // finish its standard output. A helper that inherited a write end keeps the loop going after
    // the program itself has ended.
    while (fds[0] || fds[1]) {
        pollfd pfd[2];
        int n = 0;
        int which[2];
        for (int i = 0; i < 2; ++i) {
            if (!fds[i]) continue;
            pfd[n] = {fds[i].get(), POLLIN, 0};
            // Maps poll slots back to streams: once standard output is closed, slot 0 holds
            // standard error and which[0] is 1.
            which[n++] = i;
        }
        const int ready = ::poll(pfd, n, left_ms());
        if (ready < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        if (ready == 0) return too_late();
        for (int k = 0; k < n; ++k) {
            // A hang-up or error without data also sets revents; the read then returns 0 or fails,
            // and the stream is closed.
            if (pfd[k].revents == 0) continue;
            int i = which[k];
            ssize_t r = ::read(fds[i].get(), buf, sizeof buf);
            if (r > 0) {
                sinks[i]->append(buf, static_cast<size_t>(r));
            } else if (r == 0 || errno != EINTR) {
                fds[i].reset();
            }
        }
    }
    if (limit) {
        // Outputs closed; the end of the process itself is waited for within
        // the same limit. A pidfd turns readable when the process ends.
        UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, child->pid(), 0)));
        for (;;) {
            // Asked before the clock is checked, so a program that has ended by the deadline
            // counts as finished. This call also reaps it.
            auto running = child->running();
            if (!running) return std::unexpected(running.error());
            if (!*running) break;
            if (left_ms() == 0) return too_late();
            pollfd p{pidfd.get(), POLLIN, 0};
            // Where no pidfd could be opened, the loop checks again after at most 10 ms.
            if (pidfd) ::poll(&p, 1, left_ms());
            else std::this_thread::sleep_for(std::chrono::milliseconds(std::min(10, left_ms())));
        }
    }
    // With a limit the status is already stored and this returns at once; without one it blocks
    // until the program ends.
    auto st = child->wait();
    if (!st) return std::unexpected(st.error());
    result.status = *st;
    return result;
}

std::expected<void, std::string> spawn_detached(const std::filesystem::path& program,
                                                const std::vector<std::string>& args) {
    auto resolved = resolve_program(program);
    if (!resolved) return std::unexpected(resolved.error());
    ArgVector argv(*resolved, args);
    EnvVector env;

    auto opened = open_devnull();
    if (!opened) return std::unexpected(opened.error());
    const UniqueFd devnull = std::move(*opened);
    auto report = make_pipe();
    if (!report) return std::unexpected(report.error());
    const int report_fd = report->write.get();

    pid_t mid = ::fork();
    if (mid < 0) return std::unexpected(os_error(errno));
    if (mid == 0) {
        ::setsid();
        // _Fork runs no fork handlers: locks other threads held at the first
        // fork stay untouched in this single-threaded copy.
        pid_t pid = ::_Fork();
        if (pid < 0) child_fail(report_fd);
        // The middle process leaves at once, so the program is adopted by another process and this
        // one never has to reap it.
        if (pid > 0) ::_exit(0);
        // No parent-death signal is set here, unlike in spawn_here, so the program may outlive
        // this process. Its standard error stays the one of this process.
        child_reset_signals();
        child_place(devnull.get(), 0);
        child_place(devnull.get(), 1);
        child_close_rest();
        ::execve(argv.program(), argv.data(), env.data());
        child_fail(report_fd);
    }
    report->write.reset();
    int st = 0;
    wait_pid(mid, &st, 0);
    // Waits until the program has been executed or has failed; a failed second fork arrives
    // through the same pipe.
    if (int e = read_exec_report(report->read.get()); e != 0) return std::unexpected(os_error(e));
    return {};
}

void preload_in_library_children(const char* soname) {
    if (g_preload_added) return;
    const std::string path = loaded_library_path(soname);
    // The loader splits LD_PRELOAD at spaces and colons.
    if (!path.starts_with('/') || path.find_first_of(" :") != std::string::npos) return;
    const char* before = std::getenv("LD_PRELOAD");
    const bool had = before != nullptr && *before != '\0';
    // The entry is kept even when its value was empty, so children get back exactly what was
    // there; an unset variable leaves this string empty.
    g_preload_before = before != nullptr ? std::string(kPreloadName) + before : std::string();
    // After what the user preloads, so theirs still comes first.
    const std::string value = had ? std::string(before) + " " + path : path;
    // The flag follows only a successful setenv, so after a failure EnvVector keeps passing the
    // environment on unchanged.
    if (::setenv("LD_PRELOAD", value.c_str(), 1) == 0) g_preload_added = true;
}

bool user_preloads() {
    // The variable now holds the added library too, so the answer comes from the saved entry: a
    // bare "LD_PRELOAD=" is no longer than the prefix and counts as none.
    if (g_preload_added) return g_preload_before.size() > kPreloadName.size();
    const char* value = std::getenv("LD_PRELOAD");
    return value != nullptr && *value != '\0';
}

}  // namespace vonu::platform
