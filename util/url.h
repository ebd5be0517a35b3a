#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vonu {

// An absolute URL as the WHATWG URL Standard parses it. Every member holds
// its serialised, percent-encoded form.
struct Url {
    std::string scheme;                // lower case, without ':'
    std::string username, password;    // empty when absent
    std::optional<std::string> host;   // domain in ASCII, IPv4 dotted, "[v6]", opaque host; none without a host
    std::optional<uint16_t> port;      // none when absent or the scheme's default
    std::string path;                  // "/a/b"; the opaque path itself when opaque_path
    bool opaque_path = false;          // "mailto:x", "javascript:..." and the like
    std::optional<std::string> query;     // without '?', present even when empty
    std::optional<std::string> fragment;  // without '#', present even when empty

    bool special() const;           // http, https, ws, wss, ftp, file
    std::string href() const;       // the URL serialiser
    std::string origin() const;     // "scheme://host[:port]" for http(s), ws(s), ftp; "null" otherwise
    std::string host_port() const;  // host plus ":port" when a port is set; empty without a host
};

// The scheme's default port, none for schemes without one.
std::optional<uint16_t> default_port(std::string_view scheme);

// Parses an absolute URL (no base URL: relative input fails). The error text
// says why the input is not a URL.
std::expected<Url, std::string> parse_url(std::string_view input);

}  // namespace vonu
