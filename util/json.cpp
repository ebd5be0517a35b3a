#include "util/json.h"

#include <charconv>
#include <set>
#include <utility>
#include <vector>

namespace vonu {

namespace {
constexpr std::string_view kBom = "\xEF\xBB\xBF";
}

std::string_view strip_boms(std::string_view text) {
    while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
    return text;
}

std::expected<Json, std::string> parse_json_strict(std::string_view text, BomRule bom) {
    if (bom == BomRule::SkipAny) {
        text = strip_boms(text);
    } else if (text.starts_with(kBom)) {
        // nlohmann would skip it silently; here it is text before the value.
        return std::unexpected(std::string("byte-order mark before the JSON value"));
    }
    std::vector<std::set<std::string>> keys;
    std::string duplicate;
    auto cb = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start: keys.emplace_back(); break;
            case Json::parse_event_t::object_end:
                if (!keys.empty()) keys.pop_back();
                break;
            case Json::parse_event_t::key:
                if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second && duplicate.empty())
                    duplicate = parsed.get<std::string>();
                break;
            default: break;
        }
        return true;
    };
    try {
        Json value = Json::parse(text.begin(), text.end(), cb, true, false);
        if (!duplicate.empty()) return std::unexpected("duplicate key `" + duplicate + "`");
        return value;
    } catch (const Json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

std::optional<std::size_t> json_text_too_deep(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false, escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return i;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return std::nullopt;
}

bool json_nesting_exceeds(const Json& value, std::size_t limit) {
    std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 1}};
    while (!pending.empty()) {
        auto [v, level] = pending.back();
        pending.pop_back();
        if (!v->is_structured()) continue;
        if (level > limit) return true;
        for (const Json& child : *v) pending.emplace_back(&child, level + 1);
    }
    return false;
}

std::string float_text(float value) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    std::string s(buf, res.ptr);
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

Json float_json(float value) {
    // Going through the shortest float text gives the double whose shortest
    // form is that text, so the JSON writer prints "0.85", not 0.8500000238.
    std::string s = float_text(value);
    double d = 0;
    std::from_chars(s.data(), s.data() + s.size(), d);
    return Json(d);
}

std::string pretty_json(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string compact_json(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace vonu
