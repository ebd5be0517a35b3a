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
// Of several items under one target (a write cut short leaves the former
// custom server's key beside the new one), the one of prefer_user.
std::optional<GenericCredential> read_generic_credential(std::string_view target, std::string_view prefer_user = {});

// Replaces whatever is stored under target: the new item is stored first,
// then the target's other items are removed, so the target never holds
// neither the old nor the new credential. The error is the keyring's text.
std::expected<void, std::string> write_generic_credential(std::string_view target, std::string_view blob,
                                                          std::string_view user);

// Removes every credential under target; absence is not an error.
std::expected<void, std::string> delete_generic_credential(std::string_view target);

}  // namespace vonu::platform
