#pragma once
// The one view of the provider setup that leaves the AI component.
#include <string>
#include <string_view>

#include "util/json.h"

namespace vonu {

// {"default", "providers": six entries, "local": {"ready", "missing", "dir"}},
// built afresh from ai.json, the keyring and the pack folder. Never a key.
Json provider_list();

// "••••" plus the last four characters for an ASCII key of 12 bytes or more,
// "••••" alone otherwise.
std::string key_hint(std::string_view key);

}  // namespace vonu
