#pragma once
// The table that the keyring module (vonu_keyring.so) hands to the
// executable's loader: the credential functions of platform/credentials.h.
// Both sides are built from this tree by the same compiler.
#include "platform/credentials.h"

namespace vonu::platform {

struct KeyringCalls {
    std::optional<GenericCredential> (*read)(std::string_view target, std::string_view prefer_user);
    std::expected<void, std::string> (*write)(std::string_view target, std::string_view blob, std::string_view user);
    std::expected<void, std::string> (*remove)(std::string_view target);
};

inline constexpr const char* kKeyringModule = "vonu_keyring.so";
inline constexpr const char* kKeyringEntry = "vonu_keyring_calls";

}  // namespace vonu::platform
