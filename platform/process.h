#pragma once
// Child processes. Every child that is waited for is started from one
// long-lived spawner thread, in a new process group, with a death signal
// (SIGKILL) armed in the child: Linux sends that signal when the *thread*
// that forked ends, so a short-lived caller thread must not be the parent.
// A child that finds its parent already gone before the signal was armed
// ends at once. Together this keeps a child from outliving the program.
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vonu::platform {

// A file descriptor that closes itself.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }
    int get() const { return fd_; }
    int release();
    void reset();
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

enum class ChildOutput {
    Pipe,     // a new pipe; the read end is handed to the caller
    Null,     // /dev/null
    Inherit,  // this process's own descriptor
};

struct SpawnOptions {
    // A name without "/" is looked up on PATH (at the time of the call).
    std::filesystem::path program;
    std::vector<std::string> args;                  // without the program name
    std::optional<std::filesystem::path> cwd;       // working directory; none = ours
    ChildOutput out = ChildOutput::Pipe;
    ChildOutput err = ChildOutput::Pipe;
    // Standard input is always /dev/null; the environment is inherited.
};

// A started child. Moving is allowed; destroying one that was not waited
// for kills its process group and reaps it, so no zombie is left behind.
class Process {
public:
    Process() = default;
    // Adopts a child of this process (its pid is also its process group).
    Process(pid_t pid, UniqueFd out, UniqueFd err) : pid_(pid), out_(std::move(out)), err_(std::move(err)) {}
    Process(Process&& o) noexcept;
    Process& operator=(Process&& o) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    pid_t pid() const { return pid_; }
    bool valid() const { return pid_ > 0; }
    bool reaped() const { return reaped_; }
    int exit_status() const { return status_; }  // raw waitpid status, once reaped

    // The read ends of the output pipes (empty unless ChildOutput::Pipe);
    // taking one hands its ownership to the caller.
    UniqueFd take_stdout() { return std::move(out_); }
    UniqueFd take_stderr() { return std::move(err_); }

    // Zero-time wait: true while running, false once it has ended (it is
    // reaped then). The error is the OS text.
    std::expected<bool, std::string> running();
    // Blocks until the child ends; gives the raw waitpid status.
    std::expected<int, std::string> wait();
    // SIGKILL to the child's whole process group and to the child itself,
    // which may have left that group (nothing once reaped).
    void kill_group();

private:
    void close_all();
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    UniqueFd out_;
    UniqueFd err_;
};

// Starts a child on the spawner thread. The error is the OS text of the
// failing step (for example "No such file or directory" when the program
// cannot be found or executed).
std::expected<Process, std::string> spawn_process(const SpawnOptions& options);

struct CapturedRun {
    int status = 0;  // raw waitpid status
    std::string out;
    std::string err;
};

// Starts a program with standard input from /dev/null, reads standard output
// and standard error to their end and waits for it. With a limit, a program
// that has not ended and closed its outputs by then is killed with its
// process group, the result is an error at once, and the child is reaped in
// the background as soon as it has died.
std::expected<CapturedRun, std::string> run_capture(const std::filesystem::path& program,
                                                    const std::vector<std::string>& args,
                                                    std::optional<std::chrono::milliseconds> limit = std::nullopt);

// Starts a program that is not waited for and may outlive us (a file manager
// opened through xdg-open): double fork, so it is adopted by init and never
// becomes our zombie; own session; standard input and output from /dev/null.
// The error is the OS text when it cannot be executed.
std::expected<void, std::string> spawn_detached(const std::filesystem::path& program,
                                                const std::vector<std::string>& args);

}  // namespace vonu::platform
