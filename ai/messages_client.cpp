#include "ai/messages_client.h"

#include <fmt/format.h>

#include <algorithm>

#include "ai/http.h"
#include "util/base64.h"

// Choices made for the Anthropic Messages API (all documented request members):
// - a model whose name lacks "haiku-4" gets "thinking": {"type": "adaptive"}
//   (the adaptive thinking setting; the Haiku 4 models do not take it);
// - a model whose name lacks "haiku" gets the "server-side-fallback-2026-07-01"
//   beta and "stop_sequences": [] (an empty list is valid; an empty
//   "fallbacks" list is not, the API wants one to three entries there);
// - the marker block is the "fallback" content block: after a server-side
//   fallback only the text that follows the last one is the answer
//   (read_messages_answer).

namespace vonu {

namespace {

constexpr std::string_view API_VERSION = "2023-06-01";
constexpr std::string_view FALLBACK_BETA = "server-side-fallback-2026-07-01";

std::string media_type(std::string_view given) {
    if (given == "image/png" || given == "image/gif" || given == "image/webp") return std::string(given);
    return "image/jpeg";
}

// What an HTTP header value may hold (visible ASCII, space and tab).
bool valid_header_value(std::string_view text) {
    for (unsigned char c : text) {
        if ((c < 0x20 && c != '\t') || c >= 0x7f) return false;
    }
    return true;
}

std::string unusable_key(const ProviderRequest& r) {
    return fmt::format("Khoá {} không dùng được, nhập lại khoá.", r.name);
}

}  // namespace

std::string unreadable_messages_answer(const ProviderRequest& request) {
    return fmt::format("{} trả lời không đúng định dạng.", request.name);
}

ProviderCall build_messages_call(const ProviderRequest& request) {
    Json content;
    if (request.image) {
        content = Json::array({Json{{"type", "image"},
                                    {"source", Json{{"type", "base64"},
                                                    {"media_type", media_type(request.image->media_type)},
                                                    {"data", base64_encode(request.image->bytes)}}}},
                               Json{{"type", "text"}, {"text", request.prompt}}});
    } else {
        content = request.prompt;
    }
    const bool haiku = request.model.find("haiku") != std::string::npos;
    const bool haiku4 = request.model.find("haiku-4") != std::string::npos;

    Json body = Json::object();
    body["model"] = request.model;
    body["max_tokens"] = std::max<std::uint32_t>(request.max_tokens, 16000);
    body["messages"] = Json::array({Json{{"role", "user"}, {"content", std::move(content)}}});
    if (const std::string system = build_system_text(request); !system.empty()) body["system"] = system;
    if (!haiku4) body["thinking"] = Json{{"type", "adaptive"}};
    if (!haiku) body["stop_sequences"] = Json::array();

    HttpHeaders headers{{"x-api-key", request.key.value_or("")}, {"anthropic-version", std::string(API_VERSION)}};
    if (!haiku) headers.emplace_back("anthropic-beta", std::string(FALLBACK_BETA));
    return ProviderCall{fmt::format("{}/v1/messages", request.base_url), std::move(headers), std::move(body)};
}

std::expected<Json, std::string> send_messages_request(const ProviderRequest& request) {
    // Building the client fails on a key that cannot travel in a header.
    if (request.key && !valid_header_value(*request.key)) return std::unexpected(unusable_key(request));
    const ProviderCall call = build_messages_call(request);
    auto answer = http_post_json(request.caller(), call.url, call.headers, call.body);
    if (answer) return answer;

    // The transport's own wording for failures that this client reports as
    // its own kinds: a body that is no message, and a client it cannot build.
    const std::string& error = answer.error();
    if (error == fmt::format("{} trả lời không đúng định dạng (địa chỉ có thể sai).", request.name) ||
        error == fmt::format("Đứt kết nối khi đọc trả lời của {}.", request.name)) {
        return std::unexpected(unreadable_messages_answer(request));
    }
    if (error == "Không tạo được kết nối mạng." || error == fmt::format("Khoá {} có ký tự lạ, nhập lại khoá.", request.name)) {
        return std::unexpected(unusable_key(request));
    }
    return answer;
}

}  // namespace vonu
