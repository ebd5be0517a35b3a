#include "util/json.h"

#include <charconv>
#include <cmath>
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

// A member's step in a number's place: "/" and the name with "~", "/" and "["
// escaped, so that no name reads as a step of its own or as an element's
// "[i]" (an element and a member named "0" are different places).
std::string member_step(std::string_view name) {
    std::string out = "/";
    out.reserve(name.size() + 1);
    for (char c : name) {
        if (c == '~')
            out += "~0";
        else if (c == '/')
            out += "~1";
        else if (c == '[')
            out += "~2";
        else
            out += c;
    }
    return out;
}

std::string element_step(std::size_t index) { return "[" + std::to_string(index) + "]"; }

// Builds the document from parser events. Members are appended to the ordered
// object's vector directly, with a hash index per open object for duplicate
// keys: going through the object's own insert searches every earlier member,
// which makes a large object quadratic to read.
class OrderedBuilder : public nlohmann::json_sax<Json> {
public:
    OrderedBuilder(DuplicateKeys duplicates, std::size_t max_depth, NumberTexts* numbers, std::string_view text)
        : duplicates_(duplicates), max_depth_(max_depth), numbers_(numbers), text_(text) {}

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override { return number(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return number(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return number(Json(v)); }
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
        std::string pointer;  // its place, kept only when number texts are collected
    };

    // The place of the value about to be put.
    std::string child_pointer() const {
        if (stack_.empty()) return {};
        const Frame& f = stack_.back();
        if (f.value->is_array()) return f.pointer + element_step(f.value->size());
        return f.pointer + member_step(f.key);
    }

    // The parser hands over no text for integers, so the numbers are found in
    // the input itself: outside strings only a number starts with '-' or a
    // digit, and the parser reports them in the order they stand.
    std::string_view next_number_text() {
        const std::size_t n = text_.size();
        while (scan_ < n) {
            const char c = text_[scan_];
            if (c == '"') {
                for (++scan_; scan_ < n && text_[scan_] != '"'; ++scan_)
                    if (text_[scan_] == '\\') ++scan_;
                ++scan_;
            } else if (c == '-' || (c >= '0' && c <= '9')) {
                const std::size_t start = scan_;
                while (scan_ < n && std::string_view("+-.eE0123456789").find(text_[scan_]) != std::string_view::npos)
                    ++scan_;
                return text_.substr(start, scan_ - start);
            } else {
                ++scan_;
            }
        }
        return {};
    }

    bool number(Json&& v) {
        if (numbers_ != nullptr) (*numbers_)[child_pointer()] = {v, std::string(next_number_text())};
        return put(std::move(v));
    }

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
        std::string pointer = numbers_ != nullptr ? child_pointer() : std::string();
        Json* at = place(std::move(container));
        if (at == nullptr) return false;
        stack_.push_back({at, {}, {}, std::move(pointer)});
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    DuplicateKeys duplicates_;
    std::size_t max_depth_;
    NumberTexts* numbers_;
    std::string_view text_;
    std::size_t scan_ = 0;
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
    if (rules.numbers != nullptr) rules.numbers->clear();
    OrderedBuilder builder(rules.duplicates, rules.max_depth ? rules.max_depth : JSON_NESTING_LIMIT, rules.numbers,
                           text);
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

namespace {
std::string scalar_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The layout of nlohmann's dump with an indent of two, which pretty_json gives.
void write_pretty(std::string& out, const Json& value, std::string& pointer, const NumberTexts& numbers,
                  std::size_t indent) {
    const std::size_t size = pointer.size();
    if (value.is_object() || value.is_array()) {
        const bool object = value.is_object();
        if (value.empty()) {
            out += object ? "{}" : "[]";
            return;
        }
        out += object ? "{\n" : "[\n";
        std::size_t i = 0;
        for (auto it = value.begin(); it != value.end(); ++it, ++i) {
            if (i) out += ",\n";
            out.append(indent + 2, ' ');
            if (object) {
                out += scalar_text(Json(it.key()));
                out += ": ";
                pointer += member_step(it.key());
            } else {
                pointer += element_step(i);
            }
            write_pretty(out, *it, pointer, numbers, indent + 2);
            pointer.resize(size);
        }
        out += '\n';
        out.append(indent, ' ');
        out += object ? '}' : ']';
        return;
    }
    if (value.is_number()) {
        if (auto it = numbers.find(pointer); it != numbers.end() && it->second.value == value) {
            out += it->second.text;
            return;
        }
    }
    out += scalar_text(value);
}
}  // namespace

std::string pretty_json(const Json& value, const NumberTexts& numbers) {
    std::string out, pointer;
    write_pretty(out, value, pointer, numbers, 0);
    return out;
}

float nearest_float(std::string_view text) {
    float f = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), f);
    if (ec != std::errc::result_out_of_range) return f;
    // Out of the float's range one way or the other; a double tells which,
    // unless it is out of its own range too.
    const bool negative = text.starts_with('-');
    bool tiny;
    double d = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), d).ec == std::errc()) {
        tiny = std::fabs(d) < 1;
    } else if (const auto e = text.find_first_of("eE"); e != std::string_view::npos) {
        tiny = text.substr(e + 1).starts_with('-');
    } else {
        tiny = text.substr(negative ? 1 : 0).starts_with('0');  // "0.000…1", not "1000…0"
    }
    const float magnitude = tiny ? 0.0f : INFINITY;
    return negative ? -magnitude : magnitude;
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
