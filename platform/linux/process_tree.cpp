// Our side of a ProcessTree: starting its supervisor and stopping it.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/linux/spawn_parts.h"
#include "platform/linux/supervisor.h"
#include "platform/process.h"

namespace vonu::platform {

using namespace detail;

ProcessTree::ProcessTree(ProcessTree&& o) noexcept
    : supervisor_(std::move(o.supervisor_)), life_(std::move(o.life_)), pid_(std::exchange(o.pid_, -1)) {}

ProcessTree& ProcessTree::operator=(ProcessTree&& o) noexcept {
    if (this != &o) {
        terminate();
        supervisor_ = std::move(o.supervisor_);
        life_ = std::move(o.life_);
        pid_ = std::exchange(o.pid_, -1);
    }
    return *this;
}

void ProcessTree::terminate() {
    // The end of the pipe is the request; SIGTERM as well, in case another
    // child forked meanwhile still holds a copy of our end.
    life_.reset();
    // Only an unreaped child: once reaped, its pid may belong to someone else.
    if (!supervisor_.valid() || supervisor_.reaped()) return;
    ::kill(supervisor_.pid(), SIGTERM);
    // Never a SIGKILL to the supervisor: the tree would be left behind.
    (void)supervisor_.wait();
}

namespace {

// The supervisor's report: an error number, or 0 and the program's pid.
// A step before the supervisor runs writes the error number alone.
struct Report {
    int err = 0;
    pid_t pid = 0;
};

std::expected<Report, std::string> read_report(int fd) {
    Report r;
    auto* bytes = reinterpret_cast<char*>(&r);
    size_t got = 0;
    while (got < sizeof r) {
        const ssize_t n = ::read(fd, bytes + got, sizeof r - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got >= sizeof r.err && r.err != 0) return std::unexpected(os_error(r.err));
    if (got < sizeof r || r.pid <= 0) return std::unexpected(std::string("the process supervisor ended before the program started"));
    return r;
}

std::expected<ProcessTree, std::string> spawn_tree_here(const SpawnOptions& options) {
    auto program = resolve_program(options.program);
    if (!program) return std::unexpected(program.error());
    std::vector<std::string> args = {supervise_flag, std::to_string(::getpid()),
                                     options.cwd ? options.cwd->string() : std::string(), *program};
    args.insert(args.end(), options.args.begin(), options.args.end());
    ArgVector argv(supervisor_name, args);
    EnvVector env;

    // Every descriptor the child places lies above the slots it fills (0 to 4).
    constexpr int above_slots = supervisor_report_fd + 1;
    auto io = child_stdio(options, above_slots);
    if (!io) return std::unexpected(io.error());
    Pipe& out = io->out;
    Pipe& err = io->err;
    auto life = make_pipe(above_slots);
    if (!life) return std::unexpected(life.error());
    auto report = make_pipe(above_slots);
    if (!report) return std::unexpected(report.error());

    const int life_fd = life->read.get();
    const int report_fd = report->write.get();
    const pid_t parent = ::getpid();

    pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(os_error(errno));
    if (pid == 0) {
        ::setpgid(0, 0);
        // Catchable, so the supervisor can end the tree before it goes.
        child_tie_to(parent, SIGTERM);
        child_place_stdio(*io);
        child_place(life_fd, supervisor_life_fd);
        child_place(report_fd, supervisor_report_fd);
        child_close_rest(above_slots);
        // Our own executable, whose supervisor mode takes over before main:
        // small once exec has dropped our memory, and always of our version.
        ::execve("/proc/self/exe", argv.data(), env.data());
        child_fail(report_fd);
    }
    ::setpgid(pid, pid);
    out.write.reset();
    err.write.reset();
    life->read.reset();
    report->write.reset();
    Process supervisor(pid, std::move(out.read), std::move(err.read));
    auto started = read_report(report->read.get());
    if (!started) {
        (void)supervisor.wait();
        return std::unexpected(started.error());
    }
    return ProcessTree(std::move(supervisor), std::move(life->write), started->pid);
}

}  // namespace

std::expected<ProcessTree, std::string> spawn_tree(const SpawnOptions& options) {
    return Spawner::instance().run([&options] { return spawn_tree_here(options); });
}

}  // namespace vonu::platform
