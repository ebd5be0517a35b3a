#include "sync/canonical.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "util/sha256.h"

namespace vonu {

namespace {

void put_string(std::string& out, std::string_view s) {
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case 0x08: out += "\\b"; break;
            case 0x09: out += "\\t"; break;
            case 0x0A: out += "\\n"; break;
            case 0x0C: out += "\\f"; break;
            case 0x0D: out += "\\r"; break;
            default:
                if (c < 0x20) {
                    out += fmt::format("\\u{:04x}", c);
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

void put_value(std::string& out, const Json& v) {
    switch (v.type()) {
        case Json::value_t::object: {
            // Sorted with their values: a lookup by name would be linear per member.
            std::vector<std::pair<const std::string*, const Json*>> members;
            members.reserve(v.size());
            for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(&it.key(), &it.value());
            // std::string compares as unsigned bytes (char_traits<char>::compare uses memcmp).
            std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
            out += '{';
            bool first = true;
            for (const auto& [name, value] : members) {
                if (!first) out += ',';
                first = false;
                put_string(out, *name);
                out += ':';
                put_value(out, *value);
            }
            out += '}';
            break;
        }
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const Json& e : v) {
                if (!first) out += ',';
                first = false;
                put_value(out, e);
            }
            out += ']';
            break;
        }
        case Json::value_t::string: put_string(out, v.get_ref<const std::string&>()); break;
        case Json::value_t::number_integer: out += fmt::format("{}", v.get<int64_t>()); break;
        case Json::value_t::number_unsigned: out += fmt::format("{}", v.get<uint64_t>()); break;
        case Json::value_t::number_float:
            // The JSON writer's shortest round-trip form, the same on every machine.
            out += v.dump();
            break;
        case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
        default: out += "null"; break;  // null, discarded, binary
    }
}

}  // namespace

std::string canonical_json(const Json& value) {
    std::string out;
    put_value(out, value);
    return out;
}

SyncDigest canonical_digest(const Json& value) {
    Sha256 h;
    h.update(canonical_json(value));
    return h.digest();
}

bool record_wins(int64_t incoming_at, const Json& incoming_data, int64_t stored_at, const Json& stored_data) {
    if (incoming_at != stored_at) return incoming_at > stored_at;
    return digest_greater(canonical_digest(incoming_data), canonical_digest(stored_data));
}

std::string record_line(const SyncRecord& record) {
    Json line = Json::object();
    line["key"] = record.key;
    line["at"] = record.at;
    line["del"] = record.del;
    line["data"] = record.data;
    return compact_json(line);
}

std::string end_line(std::string_view mark) {
    Json line = Json::object();
    line["end"] = true;
    line["mark"] = std::string(mark);
    return compact_json(line);
}

std::string summary_line(const SyncCounters& c) {
    Json line = Json::object();
    line["added"] = c.added;
    line["updated"] = c.updated;
    line["deleted"] = c.deleted;
    line["skipped"] = c.skipped;
    return compact_json(line);
}

std::expected<Json, std::string> parse_sync_json(std::string_view text) {
    // Nesting is measured on the raw text first: nlohmann copies, dumps and
    // our canonical writer recurse per level.
    if (auto nul = json_nul_error(text)) return std::unexpected(std::move(*nul));
    if (auto at = json_text_too_deep(text, kMaxSyncDepth))
        return std::unexpected(fmt::format("nesting deeper than {} levels at column {}", kMaxSyncDepth, *at + 1));
    try {
        // Read into sorted maps first: the ordered object checks each new member
        // against every earlier one, quadratic in a line of many members. Values
        // are compared and stored as canonical text, so their member order is
        // not needed.
        return Json(nlohmann::json::parse(text.begin(), text.end()));
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace vonu
