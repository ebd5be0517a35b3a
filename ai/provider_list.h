#pragma once
// The one view of the provider setup that leaves the AI component.
#include <string>
#include <string_view>

#include "util/json.h"

namespace vonu {

// {"default", "providers": six entries, "local": {"ready", "missing", "dir"}},
// built afresh from ai.json, the keyring and the pack folder. Never a key.
Json provider_list();

// The same document without asking the keyring: "hasKey" and "keyHint" are
// null, and so is "ready" where it rests on a key (every provider but
// "custom" and "local"). For callers that seldom need a key.
Json provider_list_without_keys();

// The same built from a configuration the caller has read.
Json provider_list_without_keys(const Json& config);

// Fills "hasKey", "keyHint" and a key-based "ready" of one entry of that
// document from the keyring, the "custom" key matched against the entry's
// "baseUrl". Only an entry whose "hasKey" is null is read; others stay as they are.
void read_entry_key(Json& entry);

// "••••" plus the last four characters for an ASCII key of 12 bytes or more,
// "••••" alone otherwise.
std::string key_hint(std::string_view key);

}  // namespace vonu
