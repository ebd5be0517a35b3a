/*
 * Runs one llama-server process on loopback, gives callers its address and stops it after a time
 * without use. ensure_sidecar_started reuses the live server, else takes one already answering on
 * the configured port, else spawns a new one, polls /health and installs it in the shared
 * SidecarState. A generation number in that state tells an idle timer whether anything happened
 * since it was set. Detached threads read the server's output into an OutputTail, which goes to
 * the log when a start fails. Locks are taken in the order start lock, state mutex, child mutex;
 * stopping a process happens outside the last two.
 */
#include "ai/sidecar.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>

#include <fmt/core.h>

#include "ai/ai_config.h"
#include "ai/pack_dir.h"
#include "ai/provider_table.h"

namespace vonu {

namespace sidecar_detail {

namespace {

using Clock = std::chrono::steady_clock;
using platform::UniqueFd;

std::string os_error(int err) { return std::system_category().message(err); }

// Allocated once and never freed, so a detached thread can still lock it while the process exits.
std::mutex& timings_mutex() {
    static auto* m = new std::mutex;
    return *m;
}
SidecarTimings& timings_value() {
    static auto* t = new SidecarTimings;
    return *t;
}

// Never destroyed: at exit the server's tree ends with us through its
// supervisor, and no static destructor may stop it half-way through another
// thread's use.
struct SidecarState {
    // Guards all the fields below.
    std::mutex mutex;
    std::shared_ptr<Sidecar> sidecar;
    // Goes up on every install, stop, reuse and idle scheduling. An idle timer that remembers an
    // older number leaves the server alone.
    std::uint64_t generation = 0;
    bool ready = false;
    // Has meaning only while ready is true.
    std::uint16_t port = 0;
};
SidecarState& state() {
    static auto* s = new SidecarState;
    return *s;
}
// With the state lock held: our server, ready and still alive.
bool holds_live_server(SidecarState& s) { return s.sidecar && s.ready && sidecar_alive(*s.sidecar); }

// Held for a whole start, which can last as long as health_wait, so two callers cannot spawn two
// servers. It is separate from the state mutex so that running_sidecar and schedule_idle_stop need
// not wait for a start.
std::mutex& start_lock() {
    static auto* m = new std::mutex;
    return *m;
}

std::string base_address(std::uint16_t port) { return fmt::format("http://127.0.0.1:{}", port); }

// pthread_setname_np rejects a longer name and leaves the old one, hence the cut:
// "sidecar-idle-stop" becomes "sidecar-idle-st".
void name_thread(std::thread& t, const std::string& name) {
    // Linux keeps 15 bytes of a thread name.
    pthread_setname_np(t.native_handle(), name.substr(0, 15).c_str());
}

// Port choice: the configured port when it can be bound on loopback, else
// one the system assigns.
std::expected<std::uint16_t, std::string> choose_port(std::uint16_t wanted) {
    // Probes by really binding and listening. The socket ends with the call, leaving the port for
    // the server to bind itself.
    auto try_bind = [](std::uint16_t port) -> std::expected<std::uint16_t, int> {
        UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd) return std::unexpected(errno);
        // Lets a port still in TIME_WAIT from an earlier server count as free; a port with an
        // active listener still fails.
        int one = 1;
        ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return std::unexpected(errno);
        if (::listen(fd.get(), 1) != 0) return std::unexpected(errno);
        // When port 0 was asked for, the number the system assigned is known only from
        // getsockname.
        socklen_t len = sizeof addr;
        if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return std::unexpected(errno);
        return ntohs(addr.sin_port);
    };
    // The reason the wanted port failed is dropped; an error is returned only when no port at all
    // can be had.
    if (auto p = try_bind(wanted)) return *p;
    auto any = try_bind(0);
    if (!any) return std::unexpected(os_error(any.error()));
    return *any;
}

// Returns as soon as the process is spawned, before it can answer. The caller has to poll
// health_check and then install or stop the result.
std::expected<std::shared_ptr<Sidecar>, std::string> start_server(const SidecarPaths& paths, std::uint16_t port) {
    const std::string name = "llama-server";
    // All three absolute: the server runs in its own folder, while the paths
    // were found present relative to ours.
    auto absolute = [](const std::filesystem::path& p) {
        std::error_code ec;
        auto a = std::filesystem::absolute(p, ec);
        return ec ? p : a;
    };
    platform::SpawnOptions options;
    options.program = absolute(paths.server);
    options.args = {"-m",      absolute(paths.model).string(),  "--mmproj", absolute(paths.mmproj).string(),
                    "-ngl",    "99",                            "-c",       "4096",
                    "--host",  "127.0.0.1",                     "--port",   std::to_string(port),
                    "--no-webui"};
    if (auto folder = options.program.parent_path(); !folder.empty()) options.cwd = folder;
    auto child = platform::spawn_tree(options);
    if (!child)
        return std::unexpected(fmt::format("khong khoi dong duoc '{}' ({}): {}", name,
                                           display_text(paths.server.string()), child.error()));

    auto sidecar = std::make_shared<Sidecar>();
    sidecar->name = name;
    sidecar->pid = static_cast<std::uint32_t>(child->pid());
    sidecar->tail = std::make_shared<OutputTail>();
    // The pipes are taken out before child is moved into the sidecar; after the move it no longer
    // holds them.
    UniqueFd pipes[2] = {child->take_stdout(), child->take_stderr()};
    sidecar->child.emplace(std::move(*child));
    const char* kinds[2] = {"out", "err"};
    // One thread per pipe, so neither can fill up while the other is being read. The threads share
    // ownership of the tail and may outlive the Sidecar.
    for (int i = 0; i < 2; ++i) {
        try {
            std::thread t(read_output_lines, std::move(pipes[i]), sidecar->tail);
            name_thread(t, fmt::format("sidecar-{}-{}", name, kinds[i]));
            t.detach();
        } catch (const std::system_error&) {
            // Without a reader the output is simply not kept.
        }
    }
    write_ai_log(fmt::format("sidecar '{}': da khoi dong (pid={})", name, sidecar->pid));
    return sidecar;
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

}  // namespace

void set_sidecar_timings(const SidecarTimings& timings) {
    std::lock_guard lock(timings_mutex());
    timings_value() = timings;
}

// Returns a copy. A start or idle timer already under way keeps the values it read, and a change
// applies to the next one.
SidecarTimings sidecar_timings() {
    std::lock_guard lock(timings_mutex());
    return timings_value();
}

void OutputTail::push(std::string line) {
    std::lock_guard lock(mutex_);
    // Lines arrive one at a time, so testing for equality is enough to hold the size at capacity.
    // The oldest line goes first.
    if (lines_.size() == capacity) lines_.pop_front();
    lines_.push_back(std::move(line));
}

std::vector<std::string> OutputTail::lines() const {
    std::lock_guard lock(mutex_);
    return {lines_.begin(), lines_.end()};
}

void OutputTail::reader_done() {
    {
        std::lock_guard lock(mutex_);
        ++readers_done_;
    }
    readers_cv_.notify_all();
}

// Counts readers rather than signals, so one that finished before the call is noticed too. Returns
// false if the limit passes first.
bool OutputTail::wait_readers(int count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return readers_cv_.wait_for(lock, limit, [&] { return readers_done_ >= count; });
}

// Dropping the last reference stops the server. After an explicit stop no child is left and this
// does nothing.
Sidecar::~Sidecar() { stop_sidecar(*this); }

// The timeout applies to the connect, to each send and to each receive separately, so the whole
// check can take longer than it.
bool health_check(std::uint16_t port, std::chrono::duration<double> timeout) {
    // Whole milliseconds, rounded up; never 0, which would mean no limit at all.
    const auto ms = std::max(1L, static_cast<long>(std::ceil(timeout.count() * 1000.0)));
    // Non-blocking at first, so that poll can bound the wait for the connect.
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS) return false;
        pollfd p{fd.get(), POLLOUT, 0};
        int r;
        do {
            r = ::poll(&p, 1, static_cast<int>(ms));
        } while (r < 0 && errno == EINTR);
        if (r <= 0) return false;
        int err = 0;
        socklen_t len = sizeof err;
        // POLLOUT is also reported for a failed connect; SO_ERROR tells the two apart.
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return false;
    }
    // Back to blocking mode, since the send and receive time limits below act only on blocking
    // calls.
    int flags = ::fcntl(fd.get(), F_GETFL);
    ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    // 1500 ms becomes 1 s and 500000 µs.
    timeval tv{ms / 1000, static_cast<suseconds_t>((ms % 1000) * 1000)};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

    const std::string request =
        fmt::format("GET /health HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", port);
    size_t sent = 0;
    while (sent < request.size()) {
        // MSG_NOSIGNAL turns a connection closed by the server into an error return; otherwise
        // SIGPIPE could end this process.
        ssize_t n = ::send(fd.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    char buf[64];
    ssize_t n;
    do {
        n = ::recv(fd.get(), buf, sizeof buf, 0);
    } while (n < 0 && errno == EINTR);
    // "HTTP/1.1 200" is exactly 12 bytes, so a shorter first read cannot hold the status and
    // counts as not healthy. A server still loading its model answers 503 and also gives false.
    if (n < 12) return false;
    std::string_view answer(buf, static_cast<size_t>(n));
    if (!is_valid_utf8(answer)) return false;
    return answer.starts_with("HTTP/1.1 200") || answer.starts_with("HTTP/1.0 200");
}

// Once exited is set the answer stays false without asking the system again. A failed query also
// gives false but does not set it, so a later call can still find the process running. Runs with
// the state mutex held in holds_live_server, so code holding child_mutex must not take the state
// mutex.
bool sidecar_alive(Sidecar& sidecar) {
    if (sidecar.exited.load()) return false;
    std::lock_guard lock(sidecar.child_mutex);
    if (!sidecar.child) return false;
    auto running = sidecar.child->running();
    if (!running) return false;
    if (!*running) {
        sidecar.exited.store(true);
        return false;
    }
    return true;
}

void stop_sidecar(Sidecar& sidecar) {
    sidecar.exited.store(true);
    std::optional<platform::ProcessTree> child;
    {
        std::lock_guard lock(sidecar.child_mutex);
        // The swap hands the process to one caller only; a second or concurrent stop finds nothing
        // and returns. Terminating then happens without the lock.
        child.swap(sidecar.child);
    }
    if (!child) return;
    // Everything the server started goes with it.
    child->terminate();
    write_ai_log(fmt::format("sidecar '{}': da tat (pid={})", sidecar.name, sidecar.pid));
}

void install_sidecar(std::shared_ptr<Sidecar> sidecar, std::uint16_t port) {
    std::shared_ptr<Sidecar> replaced;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        ++s.generation;
        s.ready = true;
        s.port = port;
        // The old server is only taken out here and stopped after the lock is released, so other
        // users of the state do not wait for it to end.
        replaced = std::exchange(s.sidecar, std::move(sidecar));
    }
    if (replaced) stop_sidecar(*replaced);
}

std::vector<std::string> output_tail(const Sidecar& sidecar) {
    return sidecar.tail ? sidecar.tail->lines() : std::vector<std::string>{};
}

void stop_current_sidecar() {
    std::shared_ptr<Sidecar> taken;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        // Makes any pending idle timer stale, so it cannot stop a server installed later.
        ++s.generation;
        s.ready = false;
        taken = std::move(s.sidecar);
        s.sidecar.reset();
    }
    if (taken) stop_sidecar(*taken);
}

// Owns the descriptor and runs until end of output or a read error. It then reports itself done,
// which wait_readers counts on.
void read_output_lines(UniqueFd fd, std::shared_ptr<OutputTail> tail) {
    char buf[8192];
    // Carries an unfinished line over to the next read: after "ab\ncd" the line "ab" is taken and
    // "cd" waits here.
    std::string pending;
    // false when the line is not UTF-8: no line is kept after it.
    auto take = [&tail](std::string_view line) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!is_valid_utf8(line)) return false;
        line = trim_white_space(line);
        if (!line.empty()) tail->push(std::string(line));
        return true;
    };
    bool keep = true;
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A last line without a newline is kept only at a regular end of output, not after a
            // read error.
            if (n == 0 && keep && !pending.empty()) take(pending);
            break;
        }
        // After a line that is not UTF-8 the output is still drained: a
        // closed pipe would kill the server with SIGPIPE, a full one stall it.
        if (!keep) continue;
        pending.append(buf, static_cast<size_t>(n));
        size_t start = 0;
        for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
            if (!take(std::string_view(pending).substr(start, nl - start))) {
                keep = false;
                break;
            }
        }
        // Removes all finished lines in one go after the loop, instead of shifting the buffer for
        // each line.
        if (keep) pending.erase(0, start);
        else pending.clear();
    }
    fd.reset();
    tail->reader_done();
}

}  // namespace sidecar_detail

using namespace sidecar_detail;

// Reports only a server started and installed here. One that merely answered on the configured
// port is not in the state and gives nullopt.
std::optional<RunningSidecar> running_sidecar() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!holds_live_server(s)) return std::nullopt;
    return RunningSidecar{s.sidecar->pid, s.port};
}

std::expected<std::string, std::string> ensure_sidecar_started() {
    std::lock_guard start(start_lock());
    const SidecarTimings timings = sidecar_timings();

    {
        // Check and count the use under one hold, so an idle stop cannot take
        // the server in between.
        auto& s = state();
        std::lock_guard lock(s.mutex);
        if (holds_live_server(s)) {
            ++s.generation;
            return base_address(s.port);
        }
    }

    std::uint16_t port = sidecar_port();
    // A server that already answers on the configured port is used as it is. It never enters
    // SidecarState, so neither the idle timer nor stop_current_sidecar ends it.
    if (health_check(port, std::chrono::milliseconds(800))) return base_address(port);

    const SidecarPaths paths = sidecar_paths();
    if (auto missing = missing_files(paths); !missing.empty()) {
        std::string list;
        for (size_t i = 0; i < missing.size(); ++i) list += (i ? ", " : "") + missing[i];
        return std::unexpected(fmt::format("Chưa có gói AI chạy trên máy (thiếu: {}). Mở VONU AI để tải.", list));
    }

    auto chosen = choose_port(port);
    if (!chosen) return std::unexpected(chosen.error());
    // May differ from the configured port when that one could not be bound; the health checks and
    // the returned address must use this value.
    port = *chosen;

    auto started = start_server(paths, port);
    if (!started) return std::unexpected(started.error());
    std::shared_ptr<Sidecar> sidecar = std::move(*started);

    const auto deadline = Clock::now() + timings.health_wait;
    bool early_exit = false;
    for (;;) {
        // Tested only between rounds, so a last health check or pause can run past the deadline.
        if (Clock::now() >= deadline) break;
        // Asked before the health check, so a server that crashed while loading ends the wait at
        // once instead of using up health_wait.
        if (!sidecar_alive(*sidecar)) {
            early_exit = true;
            break;
        }
        if (health_check(port, std::chrono::milliseconds(1500))) {
            write_ai_log(fmt::format("sidecar '{}': healthz san sang (cong {})", sidecar->name, port));
            install_sidecar(sidecar, port);
            return base_address(port);
        }
        std::this_thread::sleep_for(timings.health_pause);
    }

    // A process that ended may still have output in its pipes.
    if (early_exit) sidecar->tail->wait_readers(2, std::chrono::seconds(2));
    const std::string tail = join_lines(output_tail(*sidecar));
    const std::string log_text =
        early_exit ? fmt::format("sidecar '{}' da thoat som khi cho healthz.\n{}", sidecar->name, tail)
                   : fmt::format("sidecar '{}' khong phan hoi healthz trong {}s.\n{}", sidecar->name,
                                 std::chrono::duration<double>(timings.health_wait).count(), tail);
    // Called even after an early exit, to release the process tree. The tail was copied before
    // this.
    stop_sidecar(*sidecar);
    write_ai_log(log_text);
    return std::unexpected(std::string(
        "Không bật được AI chạy trên máy (có thể thiếu bộ nhớ card màn hình). Xem nhật ký để biết chi tiết."));
}

// Meant to follow a use of the server. Each call starts its own timer and takes a new number,
// which makes earlier timers stale.
void schedule_idle_stop() {
    std::uint64_t generation;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        if (!s.sidecar) return;
        generation = ++s.generation;
    }
    const auto idle = sidecar_timings().idle_stop;
    try {
        // Captures by value, since this function has returned long before the thread wakes.
        std::thread t([generation, idle] {
            std::this_thread::sleep_for(idle);
            std::shared_ptr<Sidecar> taken;
            {
                auto& s = state();
                std::lock_guard lock(s.mutex);
                // A timer set at generation 5 that wakes to find 6, because the server was used
                // again meanwhile, leaves it running.
                if (s.generation == generation) {
                    s.ready = false;
                    taken = std::move(s.sidecar);
                    s.sidecar.reset();
                }
            }
            // Logged and stopped after the state lock is released, so a new request can go on to
            // start another server.
            if (taken) {
                write_ai_log(fmt::format("sidecar '{}': het thoi gian cho, tu tat", taken->name));
                stop_sidecar(*taken);
            }
        });
        name_thread(t, "sidecar-idle-stop");
        t.detach();
    } catch (const std::system_error&) {
        // Without the timer the server stays until the next start replaces it.
    }
}

}  // namespace vonu
