#pragma once
// Ordered JSON helpers: member order is part of every document we write.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

namespace vonu {

using Json = nlohmann::ordered_json;

enum class BomRule {
    Reject,   // a byte-order mark is text before the value: the document is refused
    SkipAny,  // any number of leading UTF-8 byte-order marks are dropped first
};

enum class DuplicateKeys {
    Reject,    // a key given twice in any object refuses the document
    LastWins,  // the member keeps its first place and takes the last value
};

// The text of every number of a parsed document as it stood in the input,
// keyed by the number's place: "" for the root, "/name" for a member, "[i]"
// for an element ("/a[0]/b"), with "~", "/" and "[" in names written "~0",
// "~1" and "~2". The document itself holds only the value, and
// the writer's form of it can differ ("1E2" is written 100.0, "-0" is 0, a
// 30-digit integer loses digits).
struct NumberText {
    Json value;  // the number as read
    std::string text;
};
using NumberTexts = std::unordered_map<std::string, NumberText>;

struct JsonReadRules {
    BomRule bom = BomRule::Reject;
    DuplicateKeys duplicates = DuplicateKeys::Reject;
    std::size_t max_depth = 0;           // 0: JSON_NESTING_LIMIT
    NumberTexts* numbers = nullptr;      // filled with the number texts when given
};

// One JSON value with nothing but JSON white space around it (the whole
// byte range: a NUL byte is refused, not an end), read in time
// linear in its size (each member is placed without searching the earlier
// ones). Errors: the parser's text, "duplicate key `{}`", or "recursion limit
// exceeded" past the depth limit.
std::expected<Json, std::string> parse_json(std::string_view text, const JsonReadRules& rules = {});

// The reader's error for a JSON text that holds a NUL byte, none otherwise.
// The JSON grammar allows NUL nowhere (a string must escape it), and the
// parser would take one for the end of the input and drop what follows.
std::optional<std::string> json_nul_error(std::string_view text);

// parse_json with duplicate keys refused and the default depth limit.
std::expected<Json, std::string> parse_json_strict(std::string_view text, BomRule bom = BomRule::Reject);

// Levels of arrays and objects accepted in outside input. Copying, comparing
// and writing a value recurse once per level, so deeper input is refused
// before anything but the parser touches it.
inline constexpr std::size_t JSON_NESTING_LIMIT = 128;

// The offset of the first bracket that opens more than limit arrays and
// objects in a JSON text (brackets inside strings do not count); none when the
// text stays within the limit. A malformed text may be judged either way,
// since the parser refuses it anyway.
std::optional<std::size_t> json_text_too_deep(std::string_view text, std::size_t limit = JSON_NESTING_LIMIT);

// True when a parsed value holds arrays or objects more than limit levels
// deep (a scalar is level 0, [] is level 1). Walks without recursion.
bool json_nesting_exceeds(const Json& value, std::size_t limit = JSON_NESTING_LIMIT);

// One JSON value with only white space around it; none for a syntax error, a
// leading byte-order mark, or arrays and objects nested deeper than 128
// levels: copying, comparing or printing such a value recurses once per level
// and would overflow the stack. For every JSON text that comes from outside.
std::optional<Json> parse_json_limited(std::string_view text);

// Drops every leading UTF-8 byte-order mark.
std::string_view strip_boms(std::string_view text);

// The shortest decimal that reads back as the same 32-bit float, with ".0"
// for whole numbers ("1.0", "0.85", "1.3").
std::string float_text(float value);

// A JSON number that serialises as float_text(value).
Json float_json(float value);

// Pretty text: two-space indent, ": " separators, "{}" for an empty object,
// non-ASCII kept as UTF-8, no final line break.
std::string pretty_json(const Json& value);

// pretty_json, except that a number still equal to the one read at its place
// is written in the text it was read in, so a document read and written back
// keeps other programs' numbers byte for byte.
std::string pretty_json(const Json& value, const NumberTexts& numbers);

// The nearest 32-bit float of a JSON number given by its text, rounded once
// (through a double it can round twice: 1.000000059604644776390625 would
// become 1.0, not 1.0000001). Beyond the float's range it is infinite, below
// its smallest step zero, each with the number's sign.
float nearest_float(std::string_view number_text);

// Compact text (no spaces), non-ASCII kept as UTF-8.
std::string compact_json(const Json& value);

}  // namespace vonu
