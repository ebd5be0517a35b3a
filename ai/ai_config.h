#pragma once
// ai.json, the provider settings shared with the maker's other programs, and
// the AI log of development mode.
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace vonu {

// APP_DATA_DIR when set and not empty: development mode.
std::optional<std::filesystem::path> dev_data_dir();

// The shared AI folder: dev_data_dir, else the roaming folder joined with
// "VONU" (the relative "VONU" when there is no roaming folder).
std::filesystem::path ai_home_dir();

// ai_home_dir() / "ai.json".
std::filesystem::path ai_config_path();

// Leading byte-order marks dropped, then one JSON value; none unless it is an object.
// With numbers given, it also gets the text of every number (for a rewrite).
std::optional<Json> parse_json_text(std::string_view text, NumberTexts* numbers = nullptr);

// A file read whole as UTF-8 text through parse_json_text; none when it
// cannot be read, is not UTF-8 or holds no JSON object.
std::optional<Json> read_json_object_file(const std::filesystem::path& path);

// The configuration read afresh: an empty object when the file is missing or
// damaged, but an error ("<path>: <system text>") when a file is there and
// cannot be read, for a caller that must not take that for no settings.
std::expected<Json, std::string> read_ai_config();

// The configuration read afresh; an empty object when missing, damaged or unreadable.
Json load_ai_config();

// Copies the file to its "ai.json.hong" sibling; a failed copy is ignored.
void keep_broken_config(const std::filesystem::path& path);

// One line in APP_DATA_DIR/vonu-ai.log; nothing outside development mode.
void write_ai_log(std::string_view message);

// Held for the whole read-change-write of ai.json within this process.
extern std::mutex AI_CONFIG_LOCK;

// One validated change of a patch.
struct ConfigChange {
    std::string provider;  // the table's identifier
    std::string field;     // "model" or "baseUrl"
    std::string value;
};

struct ValidatedPatch {
    std::vector<ConfigChange> changes;                    // in patch order
    std::optional<std::optional<std::string>> new_default;  // outer: patch had "default"; inner none: null
};

// Checks a whole ConfigPatch; the first failure is the user text.
std::expected<ValidatedPatch, std::string> validate_config_patch(const Json& patch);

// Read, edit, write under AI_CONFIG_LOCK: a damaged file is kept as
// ai.json.hong, the new text goes to "ai.<pid>.tmp" and is renamed over
// ai.json. Errors are "Không ghi được cài đặt AI: {}".
std::expected<void, std::string> rewrite_ai_config(const std::function<void(Json&)>& edit);

// Validates the patch whole, then rewrites ai.json with it.
std::expected<void, std::string> save_ai_config_patch(const Json& patch);

}  // namespace vonu
