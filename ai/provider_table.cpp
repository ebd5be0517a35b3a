/*
 * Looks up providers, reads their settings from the parsed configuration and decides which model
 * and base URL apply. Text is first trimmed by trim_white_space, which walks it with
 * next_utf8_char. The check functions then return either a cleaned value or a message in
 * Vietnamese. The resolve functions return plain strings instead, turning an absent or unusable
 * setting into the provider's default or an empty string. No state is kept between calls.
 */
#include "ai/provider_table.h"

#include <arpa/inet.h>

#include <cstring>

#include "util/url.h"

namespace vonu {

namespace {
constexpr std::string_view kNoProvider = "Không có nhà cung cấp AI này.";
constexpr std::string_view kBadModel = "Tên model có ký tự lạ.";
constexpr std::string_view kBadUrl = "Địa chỉ không đúng. Ví dụ: https://ten-mien/v1";
constexpr std::string_view kUrlExtras = "Địa chỉ không được chứa tài khoản, dấu ? hoặc #.";
constexpr std::string_view kHttpRemote =
    "Địa chỉ http chỉ dùng được cho máy này hoặc mạng LAN (gõ số IP). Ra Internet phải là https.";
constexpr std::string_view kNeedHttps = "Địa chỉ phải bắt đầu bằng https://";

bool ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
}  // namespace

// Decodes the character at i and moves i past it. On failure i stays where it was, so a caller
// that wants to continue must step over the bad byte itself. The end of the text also gives
// nullopt; callers compare i with the size to tell the two apart.
std::optional<char32_t> next_utf8_char(std::string_view text, size_t& i) {
    if (i >= text.size()) return std::nullopt;
    auto b = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char c = b(i);
    if (c < 0x80) {
        ++i;
        return c;
    }
    size_t len;
    char32_t cp;
    // The lead bytes 0xC0 and 0xC1 are left out because they could only start overlong forms of
    // ASCII, and those above 0xF4 because they lie beyond U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return std::nullopt;
    }
    if (i + len > text.size()) return std::nullopt;
    for (size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return std::nullopt;
        // Each continuation byte adds six bits: E2 80 A2 goes from 0x2 to 0x80 to 0x2022.
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // The byte patterns alone still admit overlong forms and surrogates: E0 80 80 decodes to 0 and
    // ED A0 80 to 0xD800, and both are refused here.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return std::nullopt;
    i += len;
    return cp;
}

bool is_valid_utf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size())
        if (!next_utf8_char(text, i)) return false;
    return true;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The result is a view into the argument, so the caller's text must outlive it. Text that is all
// white space gives an empty view.
std::string_view trim_white_space(std::string_view text) {
    // Forward: drop white characters from the front.
    size_t start = 0;
    while (start < text.size()) {
        size_t i = start;
        auto c = next_utf8_char(text, i);
        if (!c || !is_white_space(*c)) break;
        start = i;
    }
    // Backward: find the end of the last character that is not white space.
    size_t end = start, i = start;
    // This scan also runs forward, noting where each non-white character ends. For "a b " end
    // becomes 1, then 3, and the last space leaves it at 3.
    while (i < text.size()) {
        size_t before = i;
        auto c = next_utf8_char(text, i);
        if (!c) {
            i = before + 1;  // a malformed byte is content
            end = i;
            continue;
        }
        if (!is_white_space(*c)) end = i;
    }
    return text.substr(start, end - start);
}

std::expected<ProviderInfo, std::string> find_provider(std::string_view id) {
    for (const auto& p : PROVIDERS)
        if (p.id == id) return p;
    return std::unexpected(std::string(kNoProvider));
}

// A stored default that names no entry of PROVIDERS counts as no default.
std::optional<ProviderId> default_provider(const Json& config) {
    if (!config.is_object()) return std::nullopt;
    auto it = config.find("default");
    if (it == config.end() || !it->is_string()) return std::nullopt;
    auto p = find_provider(it->get_ref<const std::string&>());
    if (!p) return std::nullopt;
    return p->id;
}

// The type is tested at each level before going deeper, since the configuration may have any
// shape. A blank string counts as absent, which lets callers fall back to their defaults.
std::optional<std::string> config_provider_field(const Json& config, std::string_view id, std::string_view field) {
    if (!config.is_object()) return std::nullopt;
    auto providers = config.find("providers");
    if (providers == config.end() || !providers->is_object()) return std::nullopt;
    auto entry = providers->find(std::string(id));
    if (entry == providers->end() || !entry->is_object()) return std::nullopt;
    auto value = entry->find(std::string(field));
    if (value == entry->end() || !value->is_string()) return std::nullopt;
    auto trimmed = trim_white_space(value->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::expected<std::string, std::string> check_model(std::string_view provider, std::string_view model) {
    std::string_view text = trim_white_space(model);
    const bool gemini = provider == "gemini";
    if (gemini)
        while (text.starts_with("models/")) text.remove_prefix(7);
    if (text.size() > 200) return std::unexpected(std::string(kBadModel));
    for (char c : text) {
        bool ok = ascii_alnum(c) || c == '.' || c == '_' || c == '-';
        if (!ok && !gemini) ok = c == '/' || c == ':' || c == '@' || c == '+' || c == ' ';
        if (!ok) return std::unexpected(std::string(kBadModel));
    }
    return std::string(text);
}

std::expected<std::string, std::string> check_base_url(std::string_view url) {
    std::string_view text = trim_white_space(url);
    // An empty address is valid and means that none is set.
    if (text.empty()) return std::string();
    auto parsed = parse_url(text);
    if (!parsed) return std::unexpected(std::string(kBadUrl));
    // The result is put together from origin and path alone, so these parts would otherwise vanish
    // without a word to the user.
    if (!parsed->username.empty() || !parsed->password.empty() || parsed->query || parsed->fragment)
        return std::unexpected(std::string(kUrlExtras));
    if (parsed->scheme == "http") {
        if (!is_local_host_name(parsed->host.value_or(""))) return std::unexpected(std::string(kHttpRemote));
    } else if (parsed->scheme != "https") {
        return std::unexpected(std::string(kNeedHttps));
    }
    // Without user, query or fragment the serialisation is the origin and the path; the
    // suffix is looked for in the path alone, so "https://chat/completions" keeps its host.
    std::string path = std::move(parsed->path);
    while (path.ends_with('/')) path.pop_back();
    // The slashes trimmed before let "/v1/chat/completions/" match and become "/v1"; the trim
    // after it turns the "/v1/" left by "/v1//chat/completions" into "/v1".
    if (auto stripped = strip_chat_completions_suffix(path)) path = std::move(*stripped);
    while (path.ends_with('/')) path.pop_back();
    return parsed->origin() + path;
}

std::string resolve_model(const Json& config, const ProviderInfo& provider) {
    // A model stored for "local" is ignored.
    if (provider.id == "local") return std::string(provider.default_model);
    if (auto m = config_provider_field(config, provider.id, "model")) return *m;
    return std::string(provider.default_model);
}

std::string resolve_base_url(const Json& config, const ProviderInfo& provider) {
    if (provider.id != "custom") return std::string(provider.base_url);
    auto stored = config_provider_field(config, "custom", "baseUrl");
    if (!stored) return std::string();
    // The stored address is checked again on each read, because the configuration may hold one
    // that does not pass. The message is dropped and the provider then looks as if it had no
    // address.
    auto checked = check_base_url(*stored);
    return checked ? *checked : std::string();
}

bool is_local_host_name(std::string_view host) {
    auto bracket = [](char c) { return c == '[' || c == ']'; };
    while (!host.empty() && bracket(host.front())) host.remove_prefix(1);
    while (!host.empty() && bracket(host.back())) host.remove_suffix(1);
    if (host == "localhost") return true;
    // inet_pton needs a terminated string, which a string_view does not promise.
    std::string h(host);
    in_addr v4{};
    if (inet_pton(AF_INET, h.c_str(), &v4) == 1) {
        uint32_t a = ntohl(v4.s_addr);
        auto in = [a](uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
        return in(0x0A000000, 8) || in(0x7F000000, 8) || in(0xAC100000, 12) || in(0xC0A80000, 16) ||
               in(0xA9FE0000, 16);
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
        const unsigned char* b = v6.s6_addr;
        static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        if (std::memcmp(b, loopback, 16) == 0) return true;
        if ((b[0] & 0xFE) == 0xFC) return true;                  // fc00::/7
        if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;  // fe80::/10
        return false;
    }
    // Names are not resolved: a host name other than "localhost" counts as remote even if it
    // points into the LAN.
    return false;
}

bool is_local_host(std::string_view url) {
    auto parsed = parse_url(url);
    if (!parsed) return false;
    return is_local_host_name(parsed->host.value_or(""));
}

// Text that is exactly the suffix gives an empty string, not nullopt, so a caller can tell a full
// strip from no match.
std::optional<std::string> strip_chat_completions_suffix(std::string_view text) {
    constexpr std::string_view suffix = "/chat/completions";
    if (!text.ends_with(suffix)) return std::nullopt;
    return std::string(text.substr(0, text.size() - suffix.size()));
}

}  // namespace vonu
