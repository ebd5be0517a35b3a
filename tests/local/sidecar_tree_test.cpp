// Nothing the local server starts may outlive its stop or the program:
// servers that hand the serving to a child, a child in its own session, or a
// double-forked daemon, against every way the server or the program ends.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/core.h>

#include <set>
#include <thread>

#include "ai/sidecar.h"
#include "local_env.h"
#include "sidecar_fixture.h"

namespace fs = std::filesystem;
using namespace vonu;
using namespace std::chrono_literals;
using vonu::test::SidecarTest;

namespace {

// "" is a server that serves by itself, with no descendants.
const char* const serve_from[] = {"", "child", "session", "daemon"};

class SidecarTreeTest : public SidecarTest {
protected:
    fs::path pid_file() const { return home.path() / "tree.pids"; }

    // Each case runs its own server: a fresh pid list and a fresh port.
    void next_case(const std::string& mode) {
        fs::remove(pid_file());
        fs::remove(record());
        port = test::free_port();
        env.set("LLAMA_PORT", std::to_string(port));
        if (mode.empty()) {
            env.unset("FAKE_LLAMA_SERVE_FROM");
        } else {
            env.set("FAKE_LLAMA_SERVE_FROM", mode);
        }
        env.set("FAKE_LLAMA_PIDS", pid_file().string());
    }

    // The server's processes as they wrote themselves down (the server alone
    // when it serves by itself).
    std::set<pid_t> tree(const std::string& mode) const {
        std::set<pid_t> pids{server_pid()};
        for (const auto& line : test::read_lines(pid_file())) pids.insert(std::stoi(line));
        EXPECT_EQ(pids.size(), mode.empty() ? 1u : mode == "daemon" ? 3u : 2u) << mode;
        return pids;
    }
    pid_t server_pid() const { return starts().at(0)["pid"].get<pid_t>(); }
    // The process that serves the port (the last one written down).
    pid_t serving_pid() const {
        const auto lines = test::read_lines(pid_file());
        return lines.empty() ? server_pid() : std::stoi(lines.back());
    }
    void expect_running(const std::string& what) const {
        EXPECT_FALSE(test::process_gone(server_pid())) << what;
        EXPECT_FALSE(test::process_gone(serving_pid())) << what;
        EXPECT_FALSE(test::port_free(port)) << what;
    }

    // Within 2 s every process is gone and the port is free.
    static void expect_all_gone(const std::set<pid_t>& pids, std::uint16_t port, const std::string& what) {
        (void)test::eventually(
            [&] {
                for (pid_t p : pids)
                    if (!test::process_gone(p)) return false;
                return test::port_free(port);
            },
            2s);
        for (pid_t p : pids) {
            EXPECT_TRUE(test::process_gone(p)) << what << ": pid " << p << " is left";
            if (!test::process_gone(p)) ::kill(p, SIGKILL);
        }
        EXPECT_TRUE(test::port_free(port)) << what << ": port " << port << " is still taken";
    }
};

TEST_F(SidecarTreeTest, EveryStopEndsTheWholeTree) {
    install_pack();
    struct Stop {
        const char* what;
        bool healthy;  // whether the start succeeds before the stop
    } const stops[] = {
        {"idle stop", true},
        {"explicit stop", true},
        {"the server process itself ends", true},
        {"no healthy answer in time", false},
    };
    for (const auto& stop : stops) {
        for (const std::string mode : serve_from) {
            const std::string what = fmt::format("{}, serving from '{}'", stop.what, mode);
            next_case(mode);
            if (stop.healthy) {
                env.unset("FAKE_LLAMA_HEALTH");
                sidecar_detail::set_sidecar_timings({30s, 50ms, 300ms});
            } else {
                env.set("FAKE_LLAMA_HEALTH", "503");
                sidecar_detail::set_sidecar_timings({1s, 50ms, 600s});
            }
            auto url = ensure_sidecar_started();
            ASSERT_EQ(url.has_value(), stop.healthy) << what << ": " << (url ? *url : url.error());
            const std::set<pid_t> pids = tree(mode);

            if (stop.healthy) {
                const auto running = running_sidecar();
                ASSERT_TRUE(running.has_value()) << what;
                EXPECT_EQ(running->pid, static_cast<std::uint32_t>(server_pid())) << what;
                expect_running(what);
                const std::string name = stop.what;
                if (name == "idle stop") {
                    schedule_idle_stop();
                } else if (name == "explicit stop") {
                    sidecar_detail::stop_current_sidecar();
                } else {
                    ASSERT_EQ(::kill(static_cast<pid_t>(running->pid), SIGKILL), 0) << what;
                }
                EXPECT_TRUE(test::eventually([] { return !running_sidecar().has_value(); }, 2s)) << what;
            }
            expect_all_gone(pids, port, what);
            sidecar_detail::stop_current_sidecar();
        }
    }
}

TEST_F(SidecarTreeTest, TheWholeTreeEndsWithTheProgram) {
    install_pack();
    struct End {
        const char* what;
        int signal;  // SIGTERM: the holder returns from main
    } const ends[] = {
        {"killed outright", SIGKILL},
        {"normal exit", SIGTERM},
    };
    for (const auto& end : ends) {
        for (const std::string mode : serve_from) {
            const std::string what = fmt::format("{}, serving from '{}'", end.what, mode);
            next_case(mode);
            platform::SpawnOptions o;
            o.program = SIDECAR_HOLDER;
            o.err = platform::ChildOutput::Inherit;
            auto holder = platform::spawn_process(o);
            ASSERT_TRUE(holder.has_value()) << holder.error();
            auto out = holder->take_stdout();
            const std::string line = test::read_line(out.get());
            ASSERT_FALSE(line.empty()) << what;
            ASSERT_FALSE(line.starts_with("error")) << what << ": " << line;
            EXPECT_EQ(std::stoi(line), server_pid()) << what;

            // Whatever stands between the program and the server too.
            std::set<pid_t> pids = tree(mode);
            pids.merge(test::descendants_of(holder->pid()));
            expect_running(what);

            ASSERT_EQ(::kill(holder->pid(), end.signal), 0) << what;
            auto status = holder->wait();
            ASSERT_TRUE(status.has_value()) << what;
            if (end.signal == SIGTERM) {
                EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << what << ": " << *status;
            }
            expect_all_gone(pids, port, what);
        }
    }
}

}  // namespace
