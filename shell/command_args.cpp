/*
 * Turns the JSON text of one command call into typed arguments or a failure text. The constructor
 * reports nothing itself: it stores a parse or type problem, and each later read returns it under
 * the key that was asked for. A command that reads no arguments therefore still runs when its text
 * is malformed. The typed readers share one lookup, which keeps a missing key apart from a JSON
 * null.
 */
#include "shell/command_args.h"

#include <fmt/format.h>

#include "util/json.h"

namespace vonu {

std::string json_kind_text(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
        case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
        // dump() keeps the JSON spelling of a float, so 5.0 reads as `5.0` and stays distinct from
        // the integer `5`.
        case Json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
        case Json::value_t::string: return fmt::format("string {}", compact_json(v));
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

ArgReader::ArgReader(std::string_view command, std::string_view args_json, bool bytes_payload)
    : command_(command), bytes_(bytes_payload) {
    // Blank text becomes an empty object, so required keys are reported as missing rather than as
    // a parse error.
    if (bytes_ || args_json.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        args_ = Json::object();
        return;
    }
    auto parsed = parse_json(args_json, {BomRule::SkipAny, DuplicateKeys::LastWins, 0});
    if (!parsed) {
        args_ = Json::object();
        parse_error_ = parsed.error();
        return;
    }
    args_ = std::move(*parsed);
    // The text `5` parses, but leaves the error "invalid type: integer `5`, expected a map".
    // member() tests that error before it searches args_.
    if (!args_.is_object()) parse_error_ = fmt::format("invalid type: {}, expected a map", json_kind_text(args_));
}

std::string ArgReader::fail(std::string_view key, std::string_view why) const {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, why);
}

// A null pointer means the key is absent; a pointer to a JSON null means it was sent as null. The
// pointer refers into args_, so it must not outlive this reader.
std::expected<const Json*, std::string> ArgReader::member(std::string_view key) const {
    // Tested first because args_ is an empty object for a bytes payload, and the key would
    // otherwise look merely absent.
    if (bytes_) {
        return std::unexpected(fail(
            key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command_,
                             key)));
    }
    if (!parse_error_.empty()) return std::unexpected(fail(key, parse_error_));
    auto it = args_.find(key);
    if (it == args_.end()) return nullptr;
    return &*it;
}

std::expected<std::string, std::string> ArgReader::required_text(std::string_view key) const {
    auto m = member(key);
    if (!m) return std::unexpected(m.error());
    if (*m == nullptr) return std::unexpected(fail(key, fmt::format("command {} missing required key {}", command_, key)));
    // An explicit null gets past the missing-key test above and fails here as "invalid type: null,
    // expected a string".
    if (!(*m)->is_string())
        return std::unexpected(fail(key, fmt::format("invalid type: {}, expected a string", json_kind_text(**m))));
    return (*m)->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> ArgReader::optional_text(std::string_view key) const {
    auto m = member(key);
    if (!m) return std::unexpected(m.error());
    if (*m == nullptr || (*m)->is_null()) return std::optional<std::string>();
    if (!(*m)->is_string())
        return std::unexpected(fail(key, fmt::format("invalid type: {}, expected a string", json_kind_text(**m))));
    return std::optional<std::string>((*m)->get<std::string>());
}

std::expected<Json, std::string> ArgReader::required_json(std::string_view key) const {
    auto m = member(key);
    if (!m) return std::unexpected(m.error());
    if (*m == nullptr) return std::unexpected(fail(key, fmt::format("command {} missing required key {}", command_, key)));
    return **m;
}

}  // namespace vonu
