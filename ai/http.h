#pragma once
// One JSON POST to a provider, the user-facing status messages and the key
// masking applied to every text that may echo a key.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"

namespace vonu {

// What the transport needs to know about the call it serves: the provider's
// identifier ("local" gets the longer time limit), its display name and model
// for the messages, and the key to mask out of them. A ProviderRequest
// converts to it with {r.id, r.name, r.model, r.key}.
struct HttpCaller {
    std::string_view id;
    std::string_view name;
    std::string_view model;
    std::optional<std::string_view> key;
};

// Request headers in sending order, for example {"Authorization", "Bearer …"}
// or {"x-goog-api-key", key}. Content-Type is always added by the transport.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// POSTs body to url and returns the answer parsed as JSON, or the Vietnamese
// message for the failure. Redirects are never followed, so a key never
// reaches another server; a 3xx answer is a status message.
std::expected<Json, std::string> http_post_json(const HttpCaller& caller, std::string_view url,
                                                const HttpHeaders& headers, const Json& body);

// The message for an answer with a status outside 200..299.
std::string status_message(const HttpCaller& caller, long status, std::string_view body);

// Every space-separated word that looks like a key becomes "•••".
std::string mask_key_in_text(std::string_view text, std::optional<std::string_view> key);

// Time limits of http_post_json. The product uses 12 s to connect and 180 s
// (600 s for "local") in total; tests shorten them to exercise stalls.
struct HttpTimeLimits {
    std::chrono::milliseconds connect;
    std::chrono::milliseconds total;
};
namespace testing {
// Replaces the limits for every later call in this process; none restores them.
void override_http_time_limits(std::optional<HttpTimeLimits> limits);
}  // namespace testing

}  // namespace vonu
