#pragma once
// A scripted AI provider on 127.0.0.1 for tests: a real HTTP server (an
// ephemeral port, its own threads) that answers every request with the next
// scripted answer and records what it was sent, so a test can assert the
// exact request and drive each answer rule of the three provider shapes.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "util/json.h"

namespace httplib {
class Server;
}

namespace vonu::fakes {

// One answer as the server sends it.
struct FakeAnswer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;  // e.g. {"Location", …}
    std::chrono::milliseconds delay{0};                        // stall before answering

    static FakeAnswer json(const Json& body, int status = 200);
    static FakeAnswer text(std::string body, int status = 200, std::string content_type = "text/plain");
    static FakeAnswer redirect(std::string location, int status = 302);
    static FakeAnswer stall(std::chrono::milliseconds delay, const Json& body);
};

// One request as the server received it.
struct FakeRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, sorted by name
    std::string body;

    // The value of a header (name in any case), none when absent.
    std::optional<std::string> header(std::string_view name) const;
    // The body parsed as ordered JSON (member order as sent); null when it is not JSON.
    Json json() const;
};

class FakeProviderServer {
public:
    // Listens on 127.0.0.1 at a port the system assigns; every request gets
    // the default answer ({"error": "nothing scripted"} with status 500) until
    // the test scripts one.
    FakeProviderServer();
    ~FakeProviderServer();
    FakeProviderServer(const FakeProviderServer&) = delete;
    FakeProviderServer& operator=(const FakeProviderServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:{port}".
    std::string root() const;

    // The answer for every request that finds the queue empty.
    void answer_always(FakeAnswer answer);
    // Answers used once each, in order, before the default answer.
    void answer_next(FakeAnswer answer);

    std::vector<FakeRequest> requests() const;
    // The one request received; fails the calling test when there is not exactly one.
    FakeRequest only_request() const;
    void clear_requests();

private:
    FakeAnswer take_answer();

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::uint16_t port_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable stop_cv_;
    bool stopping_ = false;
    std::deque<FakeAnswer> queue_;
    FakeAnswer default_;
    std::vector<FakeRequest> requests_;
};

// Success answers of the three shapes.
Json chat_answer(std::string_view content, std::string_view finish_reason = "stop");
Json gemini_answer(std::string_view text, std::string_view finish_reason = "STOP");
Json messages_answer(std::string_view text, std::string_view stop_reason = "end_turn");

}  // namespace vonu::fakes
