#pragma once
// Supervisor of the local model server (llama-server): started on demand as
// a process tree tied to this program's life, checked for health, kept for
// reuse and stopped after a while without use.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace vonu {

// Makes sure a local server runs and gives its base address
// "http://127.0.0.1:{port}" (append "/v1" for chat completions), or the
// message for the user. Reuses our server, or a foreign one already healthy
// on sidecar_port(); otherwise starts one and waits for its health.
std::expected<std::string, std::string> ensure_sidecar_started();

// After each request to the local provider that got past
// ensure_sidecar_started: restarts the idle count after which our server is
// stopped. Does nothing when we hold no server.
void schedule_idle_stop();

struct RunningSidecar {
    std::uint32_t pid;
    std::uint16_t port;
};

// Our current server when it has passed its health check and is alive.
std::optional<RunningSidecar> running_sidecar();

namespace sidecar_detail {

// The supervisor's durations. Tests shorten them; the product keeps these.
struct SidecarTimings {
    std::chrono::milliseconds health_wait{240'000};
    std::chrono::milliseconds health_pause{350};
    std::chrono::milliseconds idle_stop{300'000};
};
void set_sidecar_timings(const SidecarTimings& timings);
SidecarTimings sidecar_timings();

// The last 40 non-empty output lines, stdout and stderr mixed.
class OutputTail {
public:
    static constexpr std::size_t capacity = 40;
    void push(std::string line);
    std::vector<std::string> lines() const;
    // Each reader thread calls reader_done when its pipe has ended, so the
    // tail of a process that ended can be read complete.
    void reader_done();
    bool wait_readers(int count, std::chrono::milliseconds limit);

private:
    mutable std::mutex mutex_;
    std::condition_variable readers_cv_;
    int readers_done_ = 0;
    std::deque<std::string> lines_;
};

// One started server; stopped when the last holder lets go.
struct Sidecar {
    std::string name;
    std::uint32_t pid = 0;
    std::atomic<bool> exited{false};
    std::shared_ptr<OutputTail> tail;
    std::mutex child_mutex;
    // The server with everything it starts; ending it ends them all.
    std::optional<platform::ProcessTree> child;
    ~Sidecar();
};

// One GET /health over a new TCP connection to 127.0.0.1:port.
bool health_check(std::uint16_t port, std::chrono::duration<double> timeout);
bool sidecar_alive(Sidecar& sidecar);
void stop_sidecar(Sidecar& sidecar);
void install_sidecar(std::shared_ptr<Sidecar> sidecar, std::uint16_t port);
std::vector<std::string> output_tail(const Sidecar& sidecar);
// Takes the recorded server out of the state and stops it (tests use it to
// start each case from nothing).
void stop_current_sidecar();
// Body of a reader thread: lines from fd into tail until end of data; closes fd.
void read_output_lines(platform::UniqueFd fd, std::shared_ptr<OutputTail> tail);

}  // namespace sidecar_detail

}  // namespace vonu
