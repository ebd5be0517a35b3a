#include "util/json.h"

#include <charconv>
#include <fmt/format.h>
#include <unordered_map>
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

namespace {

// Builds the document from parser events. Members are appended to the ordered
// object's vector directly, with a hash index per open object for duplicate
// keys: going through the object's own insert searches every earlier member,
// which makes a large object quadratic to read.
class OrderedBuilder : public nlohmann::json_sax<Json> {
public:
    OrderedBuilder(DuplicateKeys duplicates, std::size_t max_depth) : duplicates_(duplicates), max_depth_(max_depth) {}

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
    bool string(string_t& v) override { return put(Json(std::move(v))); }
    bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& k) override {
        stack_.back().key = std::move(k);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        if (error_.empty()) error_ = ex.what();
        return false;
    }

    std::expected<Json, std::string> take(bool parsed) {
        if (!parsed || !error_.empty()) return std::unexpected(error_.empty() ? std::string("invalid JSON") : error_);
        return std::move(root_);
    }

private:
    using Members = Json::object_t::Container;

    struct Frame {
        Json* value;
        std::unordered_map<std::string, std::size_t> index;  // objects only
        std::string key;
    };

    // Places a value in the innermost open container (or as the root); null
    // when a duplicate key refuses the document.
    Json* place(Json&& v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Frame& f = stack_.back();
        if (f.value->is_array()) {
            auto& items = f.value->get_ref<Json::array_t&>();
            items.push_back(std::move(v));
            return &items.back();
        }
        auto& members = static_cast<Members&>(f.value->get_ref<Json::object_t&>());
        auto [it, fresh] = f.index.try_emplace(f.key, members.size());
        if (!fresh) {
            if (duplicates_ == DuplicateKeys::Reject) {
                error_ = "duplicate key `" + f.key + "`";
                return nullptr;
            }
            members[it->second].second = std::move(v);
            return &members[it->second].second;
        }
        members.emplace_back(std::move(f.key), std::move(v));
        return &members.back().second;
    }
    bool put(Json&& v) { return place(std::move(v)) != nullptr; }
    bool open(Json&& container) {
        if (stack_.size() >= max_depth_) {
            error_ = "recursion limit exceeded";
            return false;
        }
        // Containers on the stack are the last member of their parent, and
        // only the innermost one grows, so these pointers stay valid.
        Json* at = place(std::move(container));
        if (at == nullptr) return false;
        stack_.push_back({at, {}, {}});
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    DuplicateKeys duplicates_;
    std::size_t max_depth_;
    Json root_;
    std::vector<Frame> stack_;
    std::string error_;
};

}  // namespace

std::optional<std::string> json_nul_error(std::string_view text) {
    const auto at = text.find('\0');
    if (at == std::string_view::npos) return std::nullopt;
    return fmt::format("syntax error at byte {}: a NUL byte is not JSON text", at + 1);
}

std::expected<Json, std::string> parse_json(std::string_view text, const JsonReadRules& rules) {
    if (auto nul = json_nul_error(text)) return std::unexpected(std::move(*nul));
    if (rules.bom == BomRule::SkipAny) {
        text = strip_boms(text);
    } else if (text.starts_with(kBom)) {
        // nlohmann would skip it silently; here it is text before the value.
        return std::unexpected(std::string("byte-order mark before the JSON value"));
    }
    OrderedBuilder builder(rules.duplicates, rules.max_depth ? rules.max_depth : JSON_NESTING_LIMIT);
    bool parsed = false;
    try {
        parsed = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true, false);
    } catch (const Json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    return builder.take(parsed);
}

std::expected<Json, std::string> parse_json_strict(std::string_view text, BomRule bom) {
    return parse_json(text, {bom, DuplicateKeys::Reject, 0});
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

std::optional<Json> parse_json_limited(std::string_view text) {
    // A byte-order mark is not JSON; a repeated member keeps its place and its last value.
    auto parsed = parse_json(text, {BomRule::Reject, DuplicateKeys::LastWins, 0});
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

}  // namespace vonu
