#pragma once
// One fully resolved request to a provider, sent in that provider's shape
// (Gemini generateContent, the Messages API, chat completions), and the rules
// that turn its answer into the answer text or one user message.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ai/http.h"
#include "util/json.h"

namespace vonu {

// A picture sent with the prompt: its media type and its raw bytes.
struct AskImage {
    std::string media_type;
    std::string bytes;
};

struct ProviderRequest {
    std::string id;        // provider identifier
    std::string name;      // display name, put into every message
    std::string model;     // already validated
    std::string base_url;  // without trailing slash; for "local" the server root plus "/v1"
    std::string system;    // may be empty
    std::string prompt;
    std::optional<std::string> key;  // absent for "local" and when none is stored
    std::optional<AskImage> image;
    std::uint32_t max_tokens = 0;  // already clamped to 1..64000
    bool json = false;             // the answer must be one JSON value

    HttpCaller caller() const;
};

// Exactly one call to the provider; the answer text, or the message for the
// user with any key masked out of it.
std::expected<std::string, std::string> send_provider_request(const ProviderRequest& request);

// The system text trimmed; in JSON mode with the JSON instruction appended.
std::string build_system_text(const ProviderRequest& request);

// One HTTP call as built for a provider (URL, extra headers, JSON body).
struct ProviderCall {
    std::string url;
    HttpHeaders headers;
    Json body;
};

// The request of each shape, exactly as sent.
ProviderCall build_gemini_call(const ProviderRequest& request);
ProviderCall build_chat_call(const ProviderRequest& request);
ProviderCall build_messages_call(const ProviderRequest& request);

// The answer text of a parsed answer of each shape, or the refusal, cut-off
// or error message (not yet masked, trimmed or checked for JSON).
std::expected<std::string, std::string> read_gemini_answer(const ProviderRequest& request, const Json& answer);
std::expected<std::string, std::string> read_chat_answer(const ProviderRequest& request, const Json& answer);
std::expected<std::string, std::string> read_messages_answer(const ProviderRequest& request, const Json& answer);

// The common end: masks a failure, trims the answer, refuses an empty one and
// in JSON mode keeps only the JSON value.
std::expected<std::string, std::string> finish_answer(const ProviderRequest& request,
                                                      std::expected<std::string, std::string> outcome);

}  // namespace vonu
