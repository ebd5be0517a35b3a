// Stand-in for llama-server. It accepts only the supervisor's command line:
//   -m MODEL --mmproj MMPROJ -ngl 99 -c 4096 --host 127.0.0.1 --port PORT --no-webui
// and is scripted by environment:
//   FAKE_LLAMA_RECORD=file        append {"pid","cwd","args","stdinEof"} as one JSON line
//   FAKE_LLAMA_LINES=n            print n numbered lines ("line 1" ...), with blank and
//                                 space-only lines between them, before serving
//   FAKE_LLAMA_LINES_FD=1|2       where those lines go (default 1)
//   FAKE_LLAMA_BAD_LINE=k         line k is not UTF-8
//   FAKE_LLAMA_EXIT=code          after the lines, exit with that code instead of serving
//   FAKE_LLAMA_HEALTH=503         /health answers 503 forever
//   FAKE_LLAMA_HEALTHY_AFTER_MS=t /health answers 503 until t ms after start, then 200
//   FAKE_LLAMA_SERVE_FROM=child|session|daemon
//                                 a descendant serves while this process waits: a plain
//                                 child, a child in a session of its own, or a daemon
//                                 (double fork, own session) that this process does not
//                                 wait for; each of these processes appends its pid to
//                                 FAKE_LLAMA_PIDS=file (this one first)
// POST /v1/chat/completions answers "OK" in the OpenAI chat-completions shape.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace {

const char* env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

bool stdin_at_eof() {
    pollfd p{0, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char c;
    return ::read(0, &c, 1) == 0;
}

void append_pid(const char* file) {
    if (!file) return;
    const std::string line = std::to_string(::getpid()) + "\n";
    const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::perror("fake llama-server");
    ::close(fd);
}

// With FAKE_LLAMA_SERVE_FROM: returns only in the process that is to serve;
// this one waits until it is killed, as a wrapper script without exec does.
void hand_over_serving() {
    const char* how = env("FAKE_LLAMA_SERVE_FROM");
    if (!how) return;
    const std::string mode = how;
    const char* pids = env("FAKE_LLAMA_PIDS");
    append_pid(pids);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) std::exit(1);
    if (child == 0) {
        if (mode != "child") ::setsid();
        append_pid(pids);
        if (mode != "daemon") return;
        const pid_t grandchild = ::fork();
        if (grandchild < 0) std::_Exit(1);
        if (grandchild > 0) std::_Exit(0);
        append_pid(pids);
        return;
    }
    if (mode == "daemon") ::waitpid(child, nullptr, 0);
    for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool shape_ok = args.size() == 13 && args[0] == "-m" && args[2] == "--mmproj" && args[4] == "-ngl" &&
                          args[5] == "99" && args[6] == "-c" && args[7] == "4096" && args[8] == "--host" &&
                          args[9] == "127.0.0.1" && args[10] == "--port" && args[12] == "--no-webui";
    if (!shape_ok) {
        std::fprintf(stderr, "fake llama-server: unexpected command line\n");
        return 2;
    }
    const int port = std::atoi(args[11].c_str());

    if (const char* record = env("FAKE_LLAMA_RECORD")) {
        nlohmann::json line = {{"pid", ::getpid()},
                               {"cwd", std::filesystem::current_path().string()},
                               {"args", args},
                               {"stdinEof", stdin_at_eof()}};
        std::ofstream(record, std::ios::app) << line.dump() << "\n";
    }

    if (const char* n = env("FAKE_LLAMA_LINES")) {
        FILE* out = (env("FAKE_LLAMA_LINES_FD") && std::string(env("FAKE_LLAMA_LINES_FD")) == "2") ? stderr : stdout;
        const int count = std::atoi(n);
        const int bad = env("FAKE_LLAMA_BAD_LINE") ? std::atoi(env("FAKE_LLAMA_BAD_LINE")) : 0;
        for (int i = 1; i <= count; ++i) {
            // Odd lines end with CR LF; blank and space-only lines must not be kept.
            std::fprintf(out, "  %sline %d%s\n\n \t \n", i == bad ? "\xff" : "", i, i % 2 ? "\r" : "");
        }
        std::fflush(out);
    }
    if (const char* code = env("FAKE_LLAMA_EXIT")) return std::atoi(code);

    hand_over_serving();
    const auto start = std::chrono::steady_clock::now();
    const bool never_healthy = env("FAKE_LLAMA_HEALTH") && std::string(env("FAKE_LLAMA_HEALTH")) == "503";
    const auto healthy_after = std::chrono::milliseconds(env("FAKE_LLAMA_HEALTHY_AFTER_MS") ? std::atol(env("FAKE_LLAMA_HEALTHY_AFTER_MS")) : 0);

    httplib::Server server;
    server.Get("/health", [&](const httplib::Request&, httplib::Response& res) {
        const bool healthy = !never_healthy && std::chrono::steady_clock::now() - start >= healthy_after;
        res.status = healthy ? 200 : 503;
        res.set_content(healthy ? R"({"status":"ok"})" : R"({"error":{"code":503,"message":"Loading model"}})",
                        "application/json");
    });
    server.Post("/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) {
        nlohmann::json answer = {
            {"id", "chatcmpl-fake"},
            {"object", "chat.completion"},
            {"model", "gemma"},
            {"choices",
             {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", "OK"}}}, {"finish_reason", "stop"}}}}};
        res.set_content(answer.dump(), "application/json");
    });
    std::printf("fake llama-server listening on 127.0.0.1:%d\n", port);
    std::fflush(stdout);
    if (!server.listen("127.0.0.1", port)) {
        std::fprintf(stderr, "fake llama-server: cannot listen on port %d\n", port);
        return 1;
    }
    return 0;
}
