#pragma once
// Provider API keys in the user's keyring, under the target names that the
// maker's programs share. A key never goes to a file, a log or a message.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace vonu {

// "VONU AI:{id}", or "VONU AI:{id}:dev{suffix}" in development mode, the
// suffix being "-" + VONU_AI_DEV_ID when that is set (and valid UTF-8).
std::string credential_target(std::string_view id);

// The URL's origin ("http://192.168.1.20:8080"); empty when it does not parse.
std::string key_origin(std::string_view url);

struct StoredCredential {
    std::string key;   // the blob as UTF-8
    std::string user;  // user name, empty when absent
};

// The credential under target; none when absent, unreadable, empty or not
// UTF-8. Of several under one target, the one whose user is prefer_user.
std::optional<StoredCredential> read_credential(std::string_view target, std::string_view prefer_user = {});

// The stored key of a provider; for "custom" only when it was stored for the
// origin of the custom address in force now. The second form takes the
// configuration its caller already read, so the address checked is the one used.
std::optional<std::string> read_provider_key(std::string_view id);
std::optional<std::string> read_provider_key(std::string_view id, const Json& config);

// The same for a caller that holds the custom address in force
// (resolve_base_url of "custom"); other providers ignore it.
std::optional<std::string> read_provider_key_at(std::string_view id, std::string_view custom_base_url);

// Stores the trimmed key, or deletes it when the key is empty.
std::expected<void, std::string> set_provider_key(std::string_view provider, std::string_view key);

}  // namespace vonu
