/*
 * Drives ensure_sidecar_started, running_sidecar, local_status and schedule_idle_stop against a
 * fake server. A start is checked from several sides: the returned URL or error, the state held in
 * this process, the fake's own record of its starts, and the AI log. Environment variables and
 * timings steer the fake and the waits, so a test sets them before the call they are meant for.
 * The server state is shared by the whole process, which is why the fixture stops the server after
 * each test.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <fmt/core.h>

#include <future>
#include <thread>

#include "ai/pack_dir.h"
#include "ai/sidecar.h"
#include "local_env.h"
#include "sidecar_fixture.h"

namespace fs = std::filesystem;
using namespace vonu;
using namespace std::chrono_literals;
using vonu::test::SidecarTest;

namespace {

// The user gets this one text both when the server exits early and when it never turns healthy;
// the log tells the two apart.
const std::string gpu_message =
    "Không bật được AI chạy trên máy (có thể thiếu bộ nhớ card màn hình). Xem nhật ký để biết chi tiết.";

// Overlapping matches count too, since the search resumes one character further on: "aa" is found
// twice in "aaa".
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST_F(SidecarTest, ConcurrentCallsStartOneServerThenReuseIt) {
    install_pack();
    // The two calls race on separate threads. Whichever comes second must wait for the first one's
    // server and return the same URL, not start another on the same port.
    auto first = std::async(std::launch::async, [] { return ensure_sidecar_started(); });
    auto second = std::async(std::launch::async, [] { return ensure_sidecar_started(); });
    auto a = first.get();
    auto b = second.get();
    ASSERT_TRUE(a.has_value()) << a.error();
    ASSERT_TRUE(b.has_value()) << b.error();
    const std::string url = fmt::format("http://127.0.0.1:{}", port);
    EXPECT_EQ(*a, url);
    EXPECT_EQ(*b, url);

    auto recorded = starts();
    ASSERT_EQ(recorded.size(), 1u);
    const Json& s = recorded[0];
    // The order is part of the check, and other tests pick arguments by index: 1 is the model, 3
    // the mmproj file and 11 the port.
    EXPECT_EQ(s["args"], Json::array({"-m", (pack() / "gemma-4-E4B-it-Q4_0.gguf").string(), "--mmproj",
                                      (pack() / "mmproj-gemma-4-E4B-it-BF16.gguf").string(), "-ngl", "99", "-c",
                                      "4096", "--host", "127.0.0.1", "--port", std::to_string(port), "--no-webui"}));
    // The server reports its folder with symlinks resolved, so the expected path has to be
    // resolved as well.
    EXPECT_EQ(s["cwd"], fs::canonical(pack()).string());
    EXPECT_EQ(s["stdinEof"], true);

    auto running = running_sidecar();
    ASSERT_TRUE(running.has_value());
    EXPECT_EQ(running->pid, s["pid"].get<std::uint32_t>());
    EXPECT_EQ(running->port, port);
    const Json status = local_status();
    EXPECT_EQ(status["running"], true);
    EXPECT_EQ(status["pid"], running->pid);
    EXPECT_EQ(status["port"], port);

    auto again = ensure_sidecar_started();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, url);
    // Still one record: the third call found the running server and started nothing.
    EXPECT_EQ(starts().size(), 1u);
    const std::string log = log_text();
    EXPECT_EQ(count(log, fmt::format("sidecar 'llama-server': da khoi dong (pid={})\n", running->pid)), 1u) << log;
    EXPECT_EQ(count(log, fmt::format("sidecar 'llama-server': healthz san sang (cong {})\n", port)), 1u) << log;
}

TEST_F(SidecarTest, ForeignServerIsUsedAndNeverStopped) {
    // No pack at all: the foreign server is found before the files are checked.
    platform::SpawnOptions o;
    o.program = FAKE_LLAMA_SERVER;
    o.args = {"-m", "x", "--mmproj", "y", "-ngl", "99", "-c", "4096", "--host", "127.0.0.1",
              "--port", std::to_string(port), "--no-webui"};
    // With output discarded there is no pipe that this test would have to keep draining.
    o.out = o.err = platform::ChildOutput::Null;
    auto foreign = platform::spawn_process(o);
    ASSERT_TRUE(foreign.has_value()) << foreign.error();
    // The foreign server must answer before the call below. Otherwise the call would find nobody
    // on the port and fail over the missing pack files.
    ASSERT_TRUE(test::eventually([&] { return sidecar_detail::health_check(port, 500ms); }));

    // An idle time of 50 ms means that the 300 ms sleep below is long enough for a wrong idle stop
    // to show.
    sidecar_detail::set_sidecar_timings({30s, 50ms, 50ms});
    auto url = ensure_sidecar_started();
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(*url, fmt::format("http://127.0.0.1:{}", port));
    // A server found on the port is used but not recorded as ours, so the idle stop has nothing to
    // act on.
    EXPECT_FALSE(running_sidecar().has_value());
    EXPECT_EQ(local_status()["running"], false);
    schedule_idle_stop();
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(*foreign->running());
    EXPECT_EQ(starts().size(), 1u);  // only the foreign one
    // The log stays absent because no server was started from here.
    EXPECT_FALSE(fs::exists(ai_log()));
}

TEST_F(SidecarTest, TakenPortGivesAssignedPort) {
    install_pack();
    // Someone listens on the configured port but never answers.
    int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The kernel completes connections into the backlog without an accept, so a health check can
    // connect but gets no reply. That separates this case from a free port, where connecting is
    // refused, and from a usable foreign server.
    ASSERT_EQ(::listen(holder, 4), 0);

    auto url = ensure_sidecar_started();
    ::close(holder);
    ASSERT_TRUE(url.has_value()) << url.error();
    auto running = running_sidecar();
    ASSERT_TRUE(running.has_value());
    // The configured port is held by the socket above, so the server has to run on another one,
    // and the URL, the status and the server's own arguments must all name it.
    EXPECT_NE(running->port, port);
    EXPECT_EQ(*url, fmt::format("http://127.0.0.1:{}", running->port));
    EXPECT_EQ(local_status()["port"], running->port);
    EXPECT_EQ(starts().at(0)["args"][11], std::to_string(running->port));
}

// One early exit of the fake server. The log keeps the last 40 lines, so 45 lines leave 45 - 40 +
// 1 = 6 as first_kept, and 3 lines leave 1.
struct EarlyExitCase {
    const char* what;
    int lines;
    const char* fd;
    int first_kept;  // number of the oldest line kept; 0 when none
    int bad_line = 0;  // a line that is not UTF-8; nothing from it on is kept
};

TEST_F(SidecarTest, EarlyExitReportsTheOutputTail) {
    install_pack();
    const EarlyExitCase cases[] = {
        {"45 lines keep the last 40", 45, "1", 6},
        {"standard error is read too", 3, "2", 1},
        {"no output", 0, "1", 0},
        {"nothing kept after a line that is not UTF-8", 5, "1", 1, 4},
    };
    for (const auto& c : cases) {
        // Log and record are removed for each case because the log is compared as a whole and the
        // start is read from the first record.
        fs::remove(ai_log());
        fs::remove(record());
        env.set("FAKE_LLAMA_LINES", std::to_string(c.lines));
        env.set("FAKE_LLAMA_LINES_FD", c.fd);
        env.set("FAKE_LLAMA_EXIT", "3");
        env.set("FAKE_LLAMA_BAD_LINE", std::to_string(c.bad_line));
        auto r = ensure_sidecar_started();
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_EQ(r.error(), gpu_message) << c.what;
        EXPECT_FALSE(running_sidecar().has_value()) << c.what;

        std::string tail;
        for (int i = c.first_kept; c.first_kept > 0 && i <= (c.bad_line ? c.bad_line - 1 : c.lines); ++i) tail += fmt::format("{}line {}", tail.empty() ? "" : "\n", i);
        const auto pid = starts().at(0)["pid"].get<int>();
        const std::string expected = fmt::format(
            "sidecar 'llama-server': da khoi dong (pid={0})\n"
            "sidecar 'llama-server': da tat (pid={0})\n"
            "sidecar 'llama-server' da thoat som khi cho healthz.\n{1}\n",
            pid, tail);
        // Comparing the whole text also shows that no line about a healthy server was written.
        EXPECT_EQ(log_text(), expected) << c.what;
        // Not polled: the process must be reaped by the time the error is returned.
        EXPECT_TRUE(test::process_gone(pid));
    }
}

TEST_F(SidecarTest, NoHealthyAnswerInTimeStopsTheServer) {
    install_pack();
    // The fake listens and answers, but with 503. An answer alone must not count as ready.
    env.set("FAKE_LLAMA_HEALTH", "503");
    env.set("FAKE_LLAMA_LINES", "2");
    // 1500 ms is the limit that shows up as "1.5s" in the log text below.
    sidecar_detail::set_sidecar_timings({1500ms, 50ms, 600s});
    auto r = ensure_sidecar_started();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), gpu_message);
    const auto pid = starts().at(0)["pid"].get<int>();
    EXPECT_TRUE(test::process_gone(pid));
    EXPECT_FALSE(running_sidecar().has_value());
    const std::string log = log_text();
    // The stop is logged before the reason, and the output tail comes last. The fake's own
    // "listening" line is in the tail, which shows that the server was up and just not healthy.
    EXPECT_NE(log.find(fmt::format("sidecar 'llama-server': da tat (pid={})\n"
                                   "sidecar 'llama-server' khong phan hoi healthz trong 1.5s.\n"
                                   "line 1\nline 2\nfake llama-server listening on 127.0.0.1:{}\n",
                                   pid, port)),
              std::string::npos)
        << log;
}

TEST_F(SidecarTest, SlowStartIsWaitedFor) {
    install_pack();
    // One second of failed checks is well inside the fixture's 30 s, so early failures must lead
    // to another try and not to an error.
    env.set("FAKE_LLAMA_HEALTHY_AFTER_MS", "1000");
    auto r = ensure_sidecar_started();
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(running_sidecar().has_value());
}

TEST_F(SidecarTest, FailuresBeforeTheStart) {
    // Missing files, in label order; nothing logged.
    fs::create_directories(pack());
    auto r = ensure_sidecar_started();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Chưa có gói AI chạy trên máy (thiếu: llama-server, model, mmproj). Mở VONU AI để tải.");
    test::write_text(home.path() / "elsewhere.gguf", "m");
    // The variable replaces the pack's model file, so "model" drops out of the list while the
    // other two stay.
    env.set("GEMMA_MODEL_PATH", (home.path() / "elsewhere.gguf").string());
    r = ensure_sidecar_started();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Chưa có gói AI chạy trên máy (thiếu: llama-server, mmproj). Mở VONU AI để tải.");

    // A server file that cannot be executed.
    test::write_text(pack() / "llama-server", "not a program");
    test::write_text(pack() / "mmproj-gemma-4-E4B-it-BF16.gguf", "p");
    // All three files are present now, so the check for missing files passes and the error comes
    // from the start itself. The server file has no execute bit.
    r = ensure_sidecar_started();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), fmt::format("khong khoi dong duoc 'llama-server' ({}): Permission denied",
                                     (pack() / "llama-server").string()));
    // A server path that is not UTF-8 is shown as text.
    test::write_text(home.path() / "server\xFF", "not a program");
    // This path takes the place of the pack's server. The byte 0xFF cannot occur in UTF-8, so the
    // message must show U+FFFD in its place.
    env.set("LLAMA_SERVER_PATH", (home.path() / "server\xFF").string());
    r = ensure_sidecar_started();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), fmt::format("khong khoi dong duoc 'llama-server' ({}/server\uFFFD): Permission denied",
                                     home.path().string()));
    // Two starts were tried and still nothing is logged: a start that fails is reported through
    // the returned text alone.
    EXPECT_FALSE(fs::exists(ai_log()));
    EXPECT_FALSE(running_sidecar().has_value());
}

TEST_F(SidecarTest, IdleStopAndStaleTimers) {
    install_pack();
    // The idle time is 1000 ms. The sleeps below are chosen around it: 1500 ms is past it, 600 ms
    // is short of it.
    sidecar_detail::set_sidecar_timings({30s, 50ms, 1000ms});
    ASSERT_TRUE(ensure_sidecar_started().has_value());
    const auto pid = running_sidecar()->pid;

    // A use after the timer was set makes that timer stale.
    schedule_idle_stop();
    ASSERT_TRUE(ensure_sidecar_started().has_value());
    // The timer set above runs out during this sleep. It must do nothing, since the server was
    // used after it was set and no newer timer exists.
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(running_sidecar().has_value());

    // Requests closer together than the idle time keep the same server.
    schedule_idle_stop();
    // The three rounds take at least 1800 ms, longer than the idle time, but each gap is about 600
    // ms. Only timers counted from the latest use let the server live through this.
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(600ms);
        ASSERT_TRUE(ensure_sidecar_started().has_value());
        schedule_idle_stop();
    }
    std::this_thread::sleep_for(600ms);
    auto running = running_sidecar();
    ASSERT_TRUE(running.has_value());
    // The same pid shows that the server was kept, not stopped and quietly started again between
    // requests.
    EXPECT_EQ(running->pid, pid);
    EXPECT_EQ(log_text().find("het thoi gian cho"), std::string::npos);

    // Then the idle time after the last one stops it.
    ASSERT_TRUE(test::eventually([] { return !running_sidecar().has_value(); }));
    // The state empties before the kill and reap finish.
    EXPECT_TRUE(test::eventually([&] { return test::process_gone(static_cast<pid_t>(pid)); }));
    // The log is polled as well, because the line about the stop may be written after the process
    // has gone. Reading the text at once could miss it.
    EXPECT_TRUE(test::eventually([&] { return log_text().find("da tat (pid=") != std::string::npos; }));
    const std::string log = log_text();
    EXPECT_NE(log.find(fmt::format("sidecar 'llama-server': het thoi gian cho, tu tat\n"
                                   "sidecar 'llama-server': da tat (pid={})\n",
                                   pid)),
              std::string::npos)
        << log;
    EXPECT_EQ(local_status()["running"], false);
    // Nothing recorded: a new timer does nothing.
    schedule_idle_stop();
}

TEST_F(SidecarTest, KilledServerIsReplaced) {
    install_pack();
    ASSERT_TRUE(ensure_sidecar_started().has_value());
    const auto old_pid = running_sidecar()->pid;
    // Kills the server from outside, so nothing in this process has asked for the stop.
    ASSERT_EQ(::kill(static_cast<pid_t>(old_pid), SIGKILL), 0);
    // The loss must be noticed without another start call; a stale record would hand out the URL
    // of a dead server.
    ASSERT_TRUE(test::eventually([] { return !running_sidecar().has_value(); }));
    EXPECT_EQ(local_status()["running"], false);

    auto url = ensure_sidecar_started();
    ASSERT_TRUE(url.has_value()) << url.error();
    auto now = running_sidecar();
    ASSERT_TRUE(now.has_value());
    EXPECT_NE(now->pid, old_pid);
    EXPECT_EQ(starts().size(), 2u);
    // The end of the old server is logged exactly once, even though a new start follows it.
    EXPECT_EQ(count(log_text(), fmt::format("da tat (pid={})\n", old_pid)), 1u);
}

TEST_F(SidecarTest, OutputAfterALineThatIsNotUtf8IsStillDrained) {
    // More than a pipe holds, after the bad line: the server must neither
    // block on a full pipe nor die writing to a closed one.
    install_pack();
    env.set("FAKE_LLAMA_LINES", "6000");
    env.set("FAKE_LLAMA_BAD_LINE", "1");
    sidecar_detail::set_sidecar_timings({20s, 50ms, 600s});
    auto r = ensure_sidecar_started();
    // The fake prints its lines before it listens, as the log in the 503 test shows, so a server
    // stuck or killed while writing would not become healthy.
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(running_sidecar().has_value());
}


TEST_F(SidecarTest, RelativePackFolderStillReachesTheModelFiles) {
    // The server runs in its own folder; the paths it is given must still
    // name the files that were found present from ours.
    install_pack();
    // Without APP_DATA_DIR the pack folder comes from VONU_AI_DIR, given here as a relative path.
    env.unset("APP_DATA_DIR");
    env.set("VONU_AI_DIR", "ai");
    const fs::path old_cwd = fs::current_path();
    // "ai" now resolves to pack(). The working directory belongs to the whole process, so it has
    // to be put back for the tests that follow.
    fs::current_path(home.path());
    // Restores the folder on every way out, including the return made by a failed ASSERT, and does
    // so before the fixture removes the temporary home.
    struct Back {
        fs::path to;
        ~Back() { fs::current_path(to); }
    } back{old_cwd};

    auto url = ensure_sidecar_started();
    ASSERT_TRUE(url.has_value()) << url.error();
    const Json s = starts().at(0);
    const fs::path server_cwd = s["cwd"].get<std::string>();
    EXPECT_EQ(server_cwd, fs::canonical(pack()));
    // Joining with an absolute path yields that path unchanged, so the check accepts an absolute
    // argument as well as one relative to the server's folder. A bare "ai/..." passed through as
    // it is would fail, since it would be looked up inside the pack itself.
    EXPECT_TRUE(fs::is_regular_file(server_cwd / s["args"][1].get<std::string>())) << s["args"][1];
    EXPECT_TRUE(fs::is_regular_file(server_cwd / s["args"][3].get<std::string>())) << s["args"][3];
}

}  // namespace
