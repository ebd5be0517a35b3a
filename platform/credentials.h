#pragma once
// Generic credentials (target, secret blob, user name) in the user's keyring
// through the Secret Service. Secrets never go to a file or a log.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vonu::platform {

struct GenericCredential {
    std::string blob;  // the secret bytes as stored
    std::string user;  // empty when absent
};

// The credential stored under target; none when absent or on any error.
std::optional<GenericCredential> read_generic_credential(std::string_view target);

// Replaces whatever is stored under target. The error is the keyring's text.
std::expected<void, std::string> write_generic_credential(std::string_view target, std::string_view blob,
                                                          std::string_view user);

// Removes every credential under target; absence is not an error.
std::expected<void, std::string> delete_generic_credential(std::string_view target);

}  // namespace vonu::platform
