#pragma once
// Child processes. Every child that is waited for is started from one
// long-lived spawner thread, in a new process group, with a death signal
// (SIGKILL) armed in the child: Linux sends that signal when the *thread*
// that forked ends, so a short-lived caller thread must not be the parent.
// A child that finds its parent already gone before the signal was armed
// ends at once. Together this keeps a child from outliving the program; a
// ProcessTree also keeps everything that child starts from outliving it.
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
    // Standard input is always /dev/null; the environment is inherited (see
    // preload_in_library_children).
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

// A program and every process it starts, ended together like a job object
// with kill-on-close: also a double-forked daemon or a child in a session of
// its own. A small supervisor stands between us and the program. It is a
// child subreaper, so each orphan of the tree becomes its child. When the
// program ends, when it is asked to stop, or when we end however we end (the
// end of a pipe only we hold, a catchable death signal, a parent check before
// it starts anything), it SIGKILLs and reaps every descendant and then ends
// with the program's own status.
class ProcessTree {
public:
    ProcessTree() = default;
    ProcessTree(Process supervisor, UniqueFd life, pid_t pid)
        : supervisor_(std::move(supervisor)), life_(std::move(life)), pid_(pid) {}
    ProcessTree(ProcessTree&& o) noexcept;
    ProcessTree& operator=(ProcessTree&& o) noexcept;
    ProcessTree(const ProcessTree&) = delete;
    ProcessTree& operator=(const ProcessTree&) = delete;
    // Ends the tree unless it was waited for.
    ~ProcessTree() { terminate(); }

    // The program's own pid (the supervisor's is of no use to callers).
    pid_t pid() const { return pid_; }
    bool valid() const { return supervisor_.valid(); }
    UniqueFd take_stdout() { return supervisor_.take_stdout(); }
    UniqueFd take_stderr() { return supervisor_.take_stderr(); }

    // Zero-time check: true while the program runs; false once it has ended
    // and the rest of its tree with it.
    std::expected<bool, std::string> running() { return supervisor_.running(); }
    // Blocks until the program and its tree have ended; the program's raw
    // waitpid status.
    std::expected<int, std::string> wait() { return supervisor_.wait(); }
    // Ends the whole tree and waits for that (nothing once waited for).
    void terminate();

private:
    Process supervisor_;
    UniqueFd life_;  // the write end of the pipe whose end tells the supervisor to stop
    pid_t pid_ = -1;
};

// Starts a program under its own supervisor, from the spawner thread. The
// error is the OS text of the failing step, as for spawn_process.
std::expected<ProcessTree, std::string> spawn_tree(const SpawnOptions& options);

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

// Puts a library that this process has loaded into LD_PRELOAD, so the
// processes that libraries start from this process's environment (WebKit's
// web and network processes) load it first too. The programs started through
// this header get LD_PRELOAD as it was. Call while the process has one
// thread, at most once; a library that is not loaded changes nothing.
void preload_in_library_children(const char* soname);

// Whether the user's environment preloads libraries of its own (LD_PRELOAD as
// this process was started with).
bool user_preloads();

}  // namespace vonu::platform
