#include "fake_provider.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <httplib.h>

namespace vonu::fakes {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

}  // namespace

FakeAnswer FakeAnswer::json(const Json& body, int status) {
    FakeAnswer answer;
    answer.status = status;
    answer.body = body.dump();
    return answer;
}

FakeAnswer FakeAnswer::text(std::string body, int status, std::string content_type) {
    FakeAnswer answer;
    answer.status = status;
    answer.body = std::move(body);
    answer.content_type = std::move(content_type);
    return answer;
}

FakeAnswer FakeAnswer::redirect(std::string location, int status) {
    FakeAnswer answer;
    answer.status = status;
    answer.body = "";
    answer.content_type = "text/plain";
    answer.headers.emplace_back("Location", std::move(location));
    return answer;
}

FakeAnswer FakeAnswer::stall(std::chrono::milliseconds delay, const Json& body) {
    FakeAnswer answer = json(body);
    answer.delay = delay;
    return answer;
}

std::optional<std::string> FakeRequest::header(std::string_view name) const {
    const std::string wanted = lower(name);
    for (const auto& [n, v] : headers) {
        if (n == wanted) return v;
    }
    return std::nullopt;
}

Json FakeRequest::json() const {
    Json parsed = Json::parse(body, nullptr, false);
    return parsed.is_discarded() ? Json() : parsed;
}

FakeProviderServer::FakeProviderServer() : server_(std::make_unique<httplib::Server>()) {
    default_ = FakeAnswer::json(Json{{"error", "nothing scripted"}}, 500);
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        FakeRequest seen;
        seen.method = req.method;
        seen.path = req.path;
        for (const auto& [name, value] : req.headers) {
            // cpp-httplib adds these itself; they were not sent by the client.
            if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
                continue;
            seen.headers.emplace_back(lower(name), value);
        }
        seen.body = req.body;
        FakeAnswer answer;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(std::move(seen));
        }
        answer = take_answer();
        if (answer.delay.count() > 0) {
            // A stall that the destructor can cut short.
            std::unique_lock lock(mutex_);
            stop_cv_.wait_for(lock, answer.delay, [this] { return stopping_; });
        }
        res.status = answer.status;
        for (const auto& [name, value] : answer.headers) res.set_header(name.c_str(), value);
        res.set_content(answer.body, answer.content_type.c_str());
    };
    server_->Post(".*", handler);
    server_->Get(".*", handler);
    server_->Put(".*", handler);
    const int port = server_->bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("fake provider: cannot listen on 127.0.0.1");
    port_ = static_cast<std::uint16_t>(port);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only reaches a server that is already running.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeProviderServer::~FakeProviderServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_cv_.notify_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string FakeProviderServer::root() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeProviderServer::answer_always(FakeAnswer answer) {
    std::lock_guard lock(mutex_);
    default_ = std::move(answer);
}

void FakeProviderServer::answer_next(FakeAnswer answer) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(answer));
}

FakeAnswer FakeProviderServer::take_answer() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return default_;
    FakeAnswer answer = std::move(queue_.front());
    queue_.pop_front();
    return answer;
}

std::vector<FakeRequest> FakeProviderServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

FakeRequest FakeProviderServer::only_request() const {
    std::lock_guard lock(mutex_);
    if (requests_.size() != 1)
        throw std::runtime_error("fake provider: expected one request, saw " + std::to_string(requests_.size()));
    return requests_.front();
}

void FakeProviderServer::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

Json chat_answer(std::string_view content, std::string_view finish_reason) {
    return Json{{"id", "chatcmpl-fake"},
                {"object", "chat.completion"},
                {"choices", Json::array({Json{{"index", 0},
                                              {"message", Json{{"role", "assistant"}, {"content", content}}},
                                              {"finish_reason", finish_reason}}})}};
}

Json gemini_answer(std::string_view text, std::string_view finish_reason) {
    return Json{{"candidates",
                 Json::array({Json{{"content", Json{{"parts", Json::array({Json{{"text", text}}})}, {"role", "model"}}},
                                   {"finishReason", finish_reason}}})}};
}

Json messages_answer(std::string_view text, std::string_view stop_reason) {
    return Json{{"id", "msg_fake"},
                {"type", "message"},
                {"role", "assistant"},
                {"model", "claude-fake"},
                {"content", Json::array({Json{{"type", "text"}, {"text", text}}})},
                {"stop_reason", stop_reason},
                {"usage", Json{{"input_tokens", 1}, {"output_tokens", 1}}}};
}

}  // namespace vonu::fakes
