// The basic URL parser of the URL Standard for absolute input, with its
// serialiser and origin. The state machine works on UTF-8 bytes: the input
// is made well-formed first, and every byte of a non-ASCII character is in
// every percent-encode set, so byte-wise encoding equals code-point-wise.
#include "util/url.h"

#include <vector>

#include <fmt/format.h>

#include "util/url_internal.h"
#include "util/utf8.h"

namespace vonu {
namespace url_detail {

namespace {
bool in_set(unsigned char b, EncodeSet set) {
    if (b <= 0x1F || b > 0x7E) return true;
    switch (set) {
    case EncodeSet::C0Control:
        return false;
    case EncodeSet::Fragment:
        return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    case EncodeSet::Query:
        return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
    case EncodeSet::SpecialQuery:
        return in_set(b, EncodeSet::Query) || b == '\'';
    case EncodeSet::Path:
        return in_set(b, EncodeSet::Query) || b == '?' || b == '`' || b == '{' || b == '}';
    case EncodeSet::Userinfo:
        return in_set(b, EncodeSet::Path) || std::string_view("/:;=@[\\]^|").find(static_cast<char>(b)) != std::string_view::npos;
    }
    return true;
}
}  // namespace

void percent_encode(std::string& out, unsigned char b, EncodeSet set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (in_set(b, set)) {
        out += '%';
        out += kHex[b >> 4];
        out += kHex[b & 15];
    } else {
        out += static_cast<char>(b);
    }
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '%' && i + 2 < input.size() && hex_value(input[i + 1]) >= 0 &&
            hex_value(input[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
            i += 2;
        } else {
            out += input[i];
        }
    }
    return out;
}

}  // namespace url_detail

namespace {

using url_detail::EncodeSet;
using url_detail::percent_encode;

constexpr int kEof = -1;

bool is_special_scheme(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }

bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
    return is_windows_drive_letter(s) && s[1] == ':';
}
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}
bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
    return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

enum class State {
    SchemeStart, Scheme, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, PathOrAuthority,
    Authority, Host, Port, File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment,
};

// Trims C0 control-or-space at both ends and drops every tab and newline.
std::string preprocess(std::string_view input) {
    size_t b = 0, e = input.size();
    while (b < e && static_cast<unsigned char>(input[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(input[e - 1]) <= 0x20) --e;
    std::string out;
    out.reserve(e - b);
    for (size_t i = b; i < e; ++i)
        if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') out += input[i];
    return utf8_sanitize(out);
}

class Parser {
public:
    explicit Parser(std::string input) : in_(std::move(input)) {}

    std::expected<Url, std::string> run();

private:
    int at(size_t i) const { return i < in_.size() ? static_cast<unsigned char>(in_[i]) : kEof; }
    bool remaining_starts_with(char ch) const { return at(p_ + 1) == static_cast<unsigned char>(ch); }
    bool special() const { return is_special_scheme(url_.scheme); }
    void shorten_path();
    std::expected<void, std::string> step(int c);

    std::string in_;
    size_t p_ = 0;
    State state_ = State::SchemeStart;
    std::string buffer_;
    bool at_sign_seen_ = false, inside_brackets_ = false, password_token_seen_ = false;
    Url url_;
    std::vector<std::string> path_;
};

void Parser::shorten_path() {
    if (url_.scheme == "file" && path_.size() == 1 && is_normalized_windows_drive_letter(path_[0])) return;
    if (!path_.empty()) path_.pop_back();
}

std::expected<Url, std::string> Parser::run() {
    // A step that moves p_ back makes the next step read that character again.
    for (;;) {
        auto r = step(at(p_));
        if (!r) return std::unexpected(r.error());
        if (p_ == in_.size()) break;
        ++p_;
    }
    if (!url_.opaque_path) {
        url_.path.clear();
        for (auto& segment : path_) url_.path += "/" + segment;
    }
    return std::move(url_);
}

std::expected<void, std::string> Parser::step(int c) {
    const auto fail = [](std::string text) { return std::unexpected(std::move(text)); };
    switch (state_) {
    case State::SchemeStart:
        if (is_alpha(c)) {
            buffer_ += lower(c);
            state_ = State::Scheme;
            return {};
        }
        return fail("not an absolute URL (no scheme)");

    case State::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
            buffer_ += lower(c);
            return {};
        }
        if (c == ':') {
            url_.scheme = std::move(buffer_);
            buffer_.clear();
            if (url_.scheme == "file") {
                state_ = State::File;
            } else if (special()) {
                state_ = State::SpecialAuthoritySlashes;
            } else if (remaining_starts_with('/')) {
                state_ = State::PathOrAuthority;
                ++p_;
            } else {
                url_.opaque_path = true;
                state_ = State::OpaquePath;
            }
            return {};
        }
        return fail("not an absolute URL (no scheme)");

    case State::SpecialAuthoritySlashes:
        state_ = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_starts_with('/')) ++p_;
        else --p_;
        return {};

    case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
            state_ = State::Authority;
            --p_;
        }
        return {};

    case State::PathOrAuthority:
        if (c == '/') {
            state_ = State::Authority;
        } else {
            state_ = State::Path;
            --p_;
        }
        return {};

    case State::Authority:
        if (c == '@') {
            if (at_sign_seen_) buffer_.insert(0, "%40");
            at_sign_seen_ = true;
            for (unsigned char b : buffer_) {
                if (b == ':' && !password_token_seen_) {
                    password_token_seen_ = true;
                    continue;
                }
                percent_encode(password_token_seen_ ? url_.password : url_.username, b, EncodeSet::Userinfo);
            }
            buffer_.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
            if (at_sign_seen_ && buffer_.empty()) return fail("credentials without a host");
            p_ -= buffer_.size() + 1;
            buffer_.clear();
            state_ = State::Host;
        } else {
            buffer_ += static_cast<char>(c);
        }
        return {};

    case State::Host:
        if (c == ':' && !inside_brackets_) {
            if (buffer_.empty()) return fail("missing host");
            auto host = url_detail::parse_host(buffer_, !special());
            if (!host) return fail(host.error());
            url_.host = std::move(*host);
            buffer_.clear();
            state_ = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
            --p_;
            if (special() && buffer_.empty()) return fail("missing host");
            auto host = url_detail::parse_host(buffer_, !special());
            if (!host) return fail(host.error());
            url_.host = std::move(*host);
            buffer_.clear();
            state_ = State::PathStart;
        } else {
            if (c == '[') inside_brackets_ = true;
            if (c == ']') inside_brackets_ = false;
            buffer_ += static_cast<char>(c);
        }
        return {};

    case State::Port:
        if (is_digit(c)) {
            buffer_ += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
            if (!buffer_.empty()) {
                uint32_t port = 0;
                for (char d : buffer_) {
                    port = port * 10 + (d - '0');
                    if (port > 65535) return fail("port out of range");
                }
                if (default_port(url_.scheme) == port) url_.port.reset();
                else url_.port = static_cast<uint16_t>(port);
                buffer_.clear();
            }
            state_ = State::PathStart;
            --p_;
        } else {
            return fail("invalid port");
        }
        return {};

    case State::File:
        url_.scheme = "file";
        url_.host = "";
        if (c == '/' || c == '\\') {
            state_ = State::FileSlash;
        } else {
            state_ = State::Path;
            --p_;
        }
        return {};

    case State::FileSlash:
        if (c == '/' || c == '\\') {
            state_ = State::FileHost;
        } else {
            state_ = State::Path;
            --p_;
        }
        return {};

    case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
            --p_;
            if (is_windows_drive_letter(buffer_)) {
                state_ = State::Path;  // the drive letter stays in the buffer, as the first segment
            } else if (buffer_.empty()) {
                url_.host = "";
                state_ = State::PathStart;
            } else {
                auto host = url_detail::parse_host(buffer_, false);
                if (!host) return fail(host.error());
                url_.host = *host == "localhost" ? std::string() : std::move(*host);
                buffer_.clear();
                state_ = State::PathStart;
            }
        } else {
            buffer_ += static_cast<char>(c);
        }
        return {};

    case State::PathStart:
        if (special()) {
            state_ = State::Path;
            if (c != '/' && c != '\\') --p_;
        } else if (c == '?') {
            url_.query = "";
            state_ = State::Query;
        } else if (c == '#') {
            url_.fragment = "";
            state_ = State::Fragment;
        } else if (c != kEof) {
            state_ = State::Path;
            if (c != '/') --p_;
        }
        return {};

    case State::Path:
        if (c == kEof || c == '/' || (special() && c == '\\') || c == '?' || c == '#') {
            bool slash = c == '/' || (special() && c == '\\');
            if (is_double_dot(buffer_)) {
                shorten_path();
                if (!slash) path_.emplace_back();
            } else if (is_single_dot(buffer_)) {
                if (!slash) path_.emplace_back();
            } else {
                if (url_.scheme == "file" && path_.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
                path_.push_back(std::move(buffer_));
            }
            buffer_.clear();
            if (c == '?') {
                url_.query = "";
                state_ = State::Query;
            } else if (c == '#') {
                url_.fragment = "";
                state_ = State::Fragment;
            }
        } else {
            percent_encode(buffer_, static_cast<unsigned char>(c), EncodeSet::Path);
        }
        return {};

    case State::OpaquePath:
        if (c == '?') {
            url_.query = "";
            state_ = State::Query;
        } else if (c == '#') {
            url_.fragment = "";
            state_ = State::Fragment;
        } else if (c != kEof) {
            percent_encode(url_.path, static_cast<unsigned char>(c), EncodeSet::C0Control);
        }
        return {};

    case State::Query:
        if (c == '#' || c == kEof) {
            auto set = special() ? EncodeSet::SpecialQuery : EncodeSet::Query;
            for (unsigned char b : buffer_) percent_encode(*url_.query, b, set);
            buffer_.clear();
            if (c == '#') {
                url_.fragment = "";
                state_ = State::Fragment;
            }
        } else {
            buffer_ += static_cast<char>(c);
        }
        return {};

    case State::Fragment:
        if (c != kEof) percent_encode(*url_.fragment, static_cast<unsigned char>(c), EncodeSet::Fragment);
        return {};
    }
    return {};
}

}  // namespace

std::optional<uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool Url::special() const { return is_special_scheme(scheme); }

std::string Url::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += '@';
        }
        out += host_port();
    } else if (!opaque_path && path.starts_with("//")) {
        out += "/.";  // keeps an empty first segment from reading as a host
    }
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::string Url::host_port() const {
    if (!host) return {};
    return port ? fmt::format("{}:{}", *host, *port) : *host;
}

std::string Url::origin() const {
    if (scheme == "blob") {
        auto inner = parse_url(path);
        if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
        return "null";
    }
    if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp")
        return scheme + "://" + host_port();
    return "null";
}

std::expected<Url, std::string> parse_url(std::string_view input) {
    return Parser(preprocess(input)).run();
}

}  // namespace vonu
