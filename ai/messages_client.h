#pragma once
// Our own small client of the Anthropic Messages API, over the same libcurl
// transport as the other providers.
#include <expected>
#include <string>

#include "ai/requests.h"
#include "util/json.h"

namespace vonu {

// POSTs the Messages request and returns the parsed message, or the message
// text for the failure: status errors as status_message, time-outs, failed
// connections, and every other failure as an unreadable answer.
std::expected<Json, std::string> send_messages_request(const ProviderRequest& request);

// "{} trả lời không đúng định dạng.": a body that is no message of this API.
std::string unreadable_messages_answer(const ProviderRequest& request);

}  // namespace vonu
