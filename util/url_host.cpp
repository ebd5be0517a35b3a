// Host parsing of the URL Standard: domains (to ASCII in url_idna.cpp), IPv4
// with its legacy number forms, IPv6, and opaque hosts of non-special schemes.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "util/url_internal.h"
#include "util/utf8.h"

namespace vonu::url_detail {
namespace {

using HostResult = std::expected<std::string, std::string>;

// These characters are refused in every host that reaches this test, opaque or not. '%' is missing
// on purpose, since an opaque host may carry percent-encoded bytes.
bool is_forbidden_host(unsigned char c) {
    switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
        return true;
    default:
        return false;
    }
}

// Stricter set for domains, tested after percent-decoding, so a '%' still present is literal text
// and not an escape.
bool is_forbidden_domain(unsigned char c) {
    return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Returns at least one part, even for empty input, so callers may use back() unchecked. Adjacent
// or trailing dots give empty parts, and the parts are views into s.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// The IPv4 number parser. Values past 2^32 saturate: they fail later either way.
std::optional<uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty()) return std::nullopt;
    int radix = 10;
    // "0x10" is 16 and "010" is 8. A bare "0x" leaves no digits and counts as 0, while a lone "0"
    // stays decimal.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    uint64_t value = 0;
    for (char c : input) {
        int d = hex_value(c);
        if (d < 0 || d >= radix) return std::nullopt;
        value = value * radix + d;
        // The cap keeps value * 16 + 15 within 64 bits however long the input is, and lies above
        // the largest limit in parse_ipv4, 2^32. The loop goes on so that a later bad digit is
        // still found.
        if (value > (uint64_t{1} << 40)) value = uint64_t{1} << 40;
    }
    return value;
}

// Decides whether a domain must be an IPv4 address, looking only at the last label and skipping
// one trailing dot. With "example.1" the answer is true, so parse_host fails instead of accepting
// it as a name.
bool ends_in_a_number(std::string_view input) {
    auto parts = split_dots(input);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    // All-digit labels count even when they are no valid number: "09" is bad octal, yet it is sent
    // to parse_ipv4 and rejected there.
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
    return parse_ipv4_number(last).has_value();
}

HostResult parse_ipv4(std::string_view input) {
    auto parts = split_dots(input);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::unexpected("IPv4 address with more than four parts");
    std::vector<uint64_t> numbers;
    for (auto part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) return std::unexpected("IPv4 address with a part that is not a number");
        numbers.push_back(*n);
    }
    for (size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::unexpected("IPv4 address part out of range");
    // The last part fills all the bytes the earlier ones leave over. With three parts it must be
    // below 2^16, so "192.168.257" passes and becomes 192.168.1.1.
    if (numbers.back() >= (uint64_t{1} << (8 * (5 - numbers.size()))))
        return std::unexpected("IPv4 address out of range");
    uint64_t ipv4 = numbers.back();
    for (size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
    return fmt::format("{}.{}.{}.{}", (ipv4 >> 24) & 255, (ipv4 >> 16) & 255, (ipv4 >> 8) & 255, ipv4 & 255);
}

// Takes the text between the brackets and returns it with brackets, in shortened form. The first
// loop fills address from the left, then the pieces after "::" move to the right end.
HostResult parse_ipv6(std::string_view input) {
    std::array<uint16_t, 8> address{};
    size_t piece = 0;
    std::optional<size_t> compress;
    size_t p = 0;
    // Reads past the end give -1, so lookahead needs no bounds checks. The unsigned cast keeps a
    // 0xFF byte from looking like the end.
    auto at = [&](size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };
    const auto invalid = [] { return std::unexpected(std::string("invalid IPv6 address")); };

    if (at(p) == ':') {
        if (at(p + 1) != ':') return invalid();
        p += 2;
        // The "::" takes up one piece itself, left at zero, and compress is the index of the piece
        // after it.
        compress = ++piece;
    }
    while (at(p) != -1) {
        if (piece == 8) return invalid();
        if (at(p) == ':') {
            if (compress) return invalid();
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0, length = 0;
        while (length < 4 && at(p) != -1 && hex_value(static_cast<char>(at(p))) >= 0) {
            value = value * 16 + hex_value(static_cast<char>(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            // An embedded IPv4 address fills the last two pieces.
            if (length == 0) return invalid();
            // The digits were read as hexadecimal, so step back and read them again as decimal.
            p -= length;
            if (piece > 6) return invalid();
            int numbers_seen = 0;
            while (at(p) != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) ++p;
                    else return invalid();
                }
                if (at(p) < '0' || at(p) > '9') return invalid();
                while (at(p) >= '0' && at(p) <= '9') {
                    int number = at(p) - '0';
                    // A second digit after a leading 0 is refused, so unlike parse_ipv4 there is
                    // no octal form here.
                    if (ipv4_piece == -1) ipv4_piece = number;
                    else if (ipv4_piece == 0) return invalid();
                    else ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255) return invalid();
                    ++p;
                }
                // Two decimal parts share one piece: 192 then 168 gives 192 * 0x100 + 168 =
                // 0xc0a8. Hence piece advances after the second and fourth part.
                address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return invalid();
            break;
        } else if (at(p) == ':') {
            ++p;
            // A single ':' must be followed by something. In "1::" the second ':' follows, and the
            // next round takes it as the compression.
            if (at(p) == -1) return invalid();
        } else if (at(p) != -1) {
            // A fifth hex digit also ends up here, because the digit loop stops after four.
            return invalid();
        }
        address[piece++] = static_cast<uint16_t>(value);
    }
    if (compress) {
        // Number of pieces after "::". For "1::2", address starts 1, 0, 2 with compress 2 and
        // piece 3, so one swap moves the 2 to index 7 and zeros fill the gap.
        size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return invalid();
    }

    // Serialise: compress the first longest run of two or more zero pieces.
    size_t best_start = 8, best_len = 1;
    for (size_t i = 0; i < 8;) {
        if (address[i] != 0) { ++i; continue; }
        size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        // best_len starts at 1, so a lone zero piece is written as "0"; the strict comparison
        // keeps the first of equal runs. best_start stays 8 when nothing is compressed.
        if (j - i > best_len) { best_start = i; best_len = j - i; }
        i = j;
    }
    std::string out = "[";
    bool ignore0 = false;
    for (size_t i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (i == best_start) {
            // Past index 0 the previous piece has already written its ':', so one more completes
            // the "::".
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        out += fmt::format("{:x}", address[i]);
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

// No decoding, lower-casing or IPv4 detection happens here. Existing escapes stay as they are, and
// empty input gives an empty host.
HostResult parse_opaque_host(std::string_view input) {
    for (unsigned char c : input)
        if (is_forbidden_host(c)) return std::unexpected(fmt::format("host contains the character U+{:04X}", c));
    std::string out;
    for (unsigned char c : input) percent_encode(out, c, EncodeSet::C0Control);
    return out;
}

}  // namespace

HostResult parse_host(std::string_view input, bool opaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) return std::unexpected("unclosed IPv6 address");
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (opaque) return parse_opaque_host(input);
    // Decoding can produce bytes that are not UTF-8, so the repair must come after it and before
    // domain_to_ascii.
    std::string domain = utf8_sanitize(percent_decode(input));
    // Checked early for a clearer message: UTS #46 keeps every ASCII character
    // as it is (or lower-cases it), so these would be in the result too.
    for (unsigned char c : domain)
        if (c < 0x80 && is_forbidden_domain(c))
            return std::unexpected(fmt::format("host contains the character U+{:04X}", c));
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return ascii;
    if (ascii->empty()) return std::unexpected("empty host");
    // Needed a second time because the mapping can turn non-ASCII characters into forbidden ASCII
    // ones, such as the fullwidth solidus U+FF0F into '/'.
    for (unsigned char c : *ascii)
        if (is_forbidden_domain(c)) return std::unexpected(fmt::format("host contains the character U+{:04X}", c));
    // Tested on the mapped result, so digits that were percent-encoded or fullwidth are also
    // recognised as IPv4.
    if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

}  // namespace vonu::url_detail
