#pragma once
// The AI component's one entry for sending a prompt, and the provider test
// built on it.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ai/requests.h"

namespace vonu {

struct AskRequest {
    std::string system;                   // may be empty
    std::string prompt;                   // sent unchanged
    std::optional<std::string> provider;  // absent or empty: the configured default
    std::optional<std::string> model;     // absent, empty or white space: the model in use
    std::optional<AskImage> image;
    std::uint32_t max_tokens = 0;  // 0: the default limit
    bool json = false;
};

// Picks the provider, model, key and address, starts the local server for
// "local", sends the request and logs a failed one to the AI log.
std::expected<std::string, std::string> ask(const AskRequest& request);

// The body of the page command "ai_test": asks the provider for one word on a
// thread named "vonu-ai" and reports how long the answer took.
std::expected<std::string, std::string> run_provider_test(std::string_view provider);

}  // namespace vonu

namespace vonu::ask_detail {

// Runs work on a new thread named "vonu-ai" and waits for it. An exception
// escaping work becomes "Lỗi bên trong khi gọi AI."; a thread that cannot be
// started gives the system's error text.
std::expected<std::string, std::string> run_on_ai_thread(
    const std::function<std::expected<std::string, std::string>()>& work);

}  // namespace vonu::ask_detail
