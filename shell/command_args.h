#pragma once
// Reading a command's named arguments, with the failure texts the page sees.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace vonu {

class ArgReader {
public:
    // args_json: the argument object as JSON text ("" counts as {}).
    ArgReader(std::string_view command, std::string_view args_json, bool bytes_payload);

    // A JSON string; missing or null fails.
    std::expected<std::string, std::string> required_text(std::string_view key) const;
    // A JSON string; missing and null are absent; another type fails.
    std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const;
    // Any JSON value (null included); missing fails.
    std::expected<Json, std::string> required_json(std::string_view key) const;

private:
    std::string fail(std::string_view key, std::string_view why) const;
    // The member, none when absent; the error when the payload cannot hold it.
    std::expected<const Json*, std::string> member(std::string_view key) const;

    std::string command_;
    bool bytes_ = false;
    Json args_;
    std::string parse_error_;
};

// How the JSON reader describes a value of the wrong type ("integer `5`").
std::string json_kind_text(const Json& value);

}  // namespace vonu
