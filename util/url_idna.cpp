// Domain to ASCII for the URL parser: UTS #46 ToASCII, non-transitional,
// with CheckHyphens and VerifyDnsLength off, on top of libidn2.
//
// libidn2 follows IDNA2008 more strictly than UTS #46 asks in two ways that
// matter here, both worked around below:
//  - it applies the IDNA2008 hyphen rules (no leading or trailing "-", no
//    "--" in the third and fourth place);
//  - its Punycode decoder refuses A-labels with ASCII punctuation ("_", "'",
//    ...) that its own encoder produces, which would make a serialised URL
//    fail to parse again.
// It stays stricter for symbols outside IDNA2008 (such as U+20AC or emoji),
// which it rejects.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <idn2.h>

#include "util/url_internal.h"

namespace vonu::url_detail {
namespace {

bool starts_with_xn(std::string_view label) {
    return label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' &&
           label[3] == '-';
}

std::expected<std::string, int> idn2_label(const std::string& label) {
    char* ascii = nullptr;
    int rc = idn2_to_ascii_8z(label.c_str(), &ascii, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT | IDN2_NO_ALABEL_ROUNDTRIP);
    if (rc != IDN2_OK) return std::unexpected(rc);
    std::string out(ascii);
    idn2_free(ascii);
    return out;
}

// Right-to-left blocks: Hebrew to Arabic Extended, the Hebrew and Arabic
// presentation forms (not the Latin and Armenian ligatures before them, nor
// the variation selectors and small forms between them), and the
// right-to-left astral blocks. The label is well-formed UTF-8.
bool has_rtl(std::string_view label) {
    for (size_t i = 0; i < label.size();) {
        unsigned char b = label[i];
        size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        uint32_t cp = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
        for (size_t k = 1; k < len && i + k < label.size(); ++k) cp = cp << 6 | (label[i + k] & 0x3F);
        i += len;
        if ((cp >= 0x0590 && cp <= 0x08FF) || (cp >= 0xFB1D && cp <= 0xFDFF) || (cp >= 0xFE70 && cp <= 0xFEFC) ||
            (cp >= 0x10800 && cp <= 0x10FFF) || (cp >= 0x1E800 && cp <= 0x1EFFF))
            return true;
    }
    return false;
}

// Punycode copies the ASCII characters of a label in order and encodes the
// others independently of their values, so a label that fails only on the
// hyphen rules is encoded with a digit standing in for each "-" and the
// hyphens are put back into the ASCII part. A digit has no canonical
// composition, so NFC treats it as it treats "-"; labels with right-to-left
// text keep libidn2's verdict, since there the Bidi rule tells the two apart.
std::optional<std::string> label_with_hyphens(std::string_view label) {
    if (has_rtl(label)) return std::nullopt;
    size_t hyphens = std::count(label.begin(), label.end(), '-');
    for (char digit = '0'; digit <= '9'; ++digit) {
        if (label.find(digit) != std::string_view::npos) continue;
        std::string stand_in(label);
        std::replace(stand_in.begin(), stand_in.end(), '-', digit);
        auto encoded = idn2_label(stand_in);
        if (!encoded) return std::nullopt;
        // The ASCII part: all of an ASCII result, else what precedes the last "-".
        size_t basic_begin = 0, basic_end = encoded->size();
        if (starts_with_xn(*encoded)) {
            basic_begin = 4;
            basic_end = encoded->rfind('-');
            if (basic_end < 4) return std::nullopt;
        }
        auto first = encoded->begin() + basic_begin, last = encoded->begin() + basic_end;
        // The mapping may have produced the same digit elsewhere: then try another.
        if (static_cast<size_t>(std::count(first, last, digit)) != hyphens) continue;
        std::replace(first, last, digit, '-');
        // An ASCII result that only now reads "xn--" would have needed decoding.
        if (basic_begin == 0 && starts_with_xn(*encoded)) return std::nullopt;
        return std::move(*encoded);
    }
    return std::nullopt;
}

// A label with non-ASCII text: map, validate and encode it.
std::expected<std::string, std::string> encode_label(std::string_view label) {
    auto encoded = idn2_label(std::string(label));
    if (!encoded && (encoded.error() == IDN2_HYPHEN_STARTEND || encoded.error() == IDN2_2HYPHEN)) {
        if (auto fixed = label_with_hyphens(label)) return std::move(*fixed);
    }
    if (!encoded) return std::unexpected(fmt::format("invalid domain name ({})", idn2_strerror(encoded.error())));
    return std::move(*encoded);
}

void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// RFC 3492 decoding of the part after "xn--", as UTF-8.
std::optional<std::string> punycode_decode(std::string_view in) {
    constexpr uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
    constexpr uint32_t kMax = 0x7FFFFFFF;
    auto adapt = [](uint32_t delta, uint32_t points, bool first) {
        delta = first ? delta / damp : delta / 2;
        delta += delta / points;
        uint32_t k = 0;
        while (delta > ((base - tmin) * tmax) / 2) {
            delta /= base - tmin;
            k += base;
        }
        return k + (base - tmin + 1) * delta / (delta + skew);
    };
    std::vector<uint32_t> out;
    size_t delimiter = in.rfind('-');
    size_t pos = 0;
    if (delimiter != std::string_view::npos) {
        for (size_t j = 0; j < delimiter; ++j) out.push_back(static_cast<unsigned char>(in[j]));
        pos = delimiter + 1;
    }
    uint32_t n = 128, i = 0, bias = 72;
    while (pos < in.size()) {
        uint32_t old_i = i, w = 1;
        for (uint32_t k = base;; k += base) {
            if (pos >= in.size()) return std::nullopt;
            char c = in[pos++];
            uint32_t digit;
            if (c >= 'a' && c <= 'z') digit = c - 'a';
            else if (c >= 'A' && c <= 'Z') digit = c - 'A';
            else if (c >= '0' && c <= '9') digit = c - '0' + 26;
            else return std::nullopt;
            if (digit > (kMax - i) / w) return std::nullopt;
            i += digit * w;
            uint32_t t = k <= bias ? tmin : k >= bias + tmax ? tmax : k - bias;
            if (digit < t) break;
            if (w > kMax / (base - t)) return std::nullopt;
            w *= base - t;
        }
        uint32_t points = static_cast<uint32_t>(out.size()) + 1;
        bias = adapt(i - old_i, points, old_i == 0);
        if (i / points > kMax - n) return std::nullopt;
        n += i / points;
        i %= points;
        if (n < 0x80 || n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
        out.insert(out.begin() + i, n);
        ++i;
    }
    std::string utf8;
    for (uint32_t cp : out) append_utf8(utf8, cp);
    return utf8;
}

// An A-label is valid when its decoded form is a valid label that encodes
// back to it.
std::expected<std::string, std::string> check_a_label(std::string_view label) {
    std::string lower;
    for (char c : label) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    auto decoded = punycode_decode(std::string_view(lower).substr(4));
    if (!decoded) return std::unexpected("invalid domain name (bad Punycode)");
    bool ascii = std::all_of(decoded->begin(), decoded->end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii || decoded->empty()) return std::unexpected("invalid domain name (Punycode of ASCII text)");
    auto again = encode_label(*decoded);
    if (!again) return again;
    if (*again != lower) return std::unexpected("invalid domain name (A-label of an invalid label)");
    return lower;
}

}  // namespace

std::expected<std::string, std::string> domain_to_ascii(std::string_view domain) {
    // The full stops that UTS #46 maps to ".".
    std::string dotted;
    dotted.reserve(domain.size());
    for (size_t i = 0; i < domain.size(); ++i) {
        std::string_view rest = domain.substr(i);
        if (rest.starts_with("\xE3\x80\x82") || rest.starts_with("\xEF\xBC\x8E") || rest.starts_with("\xEF\xBD\xA1")) {
            dotted += '.';
            i += 2;
        } else {
            dotted += domain[i];
        }
    }
    // Label by label: ASCII labels other than A-labels only need lower-casing,
    // which also keeps libidn2's hyphen rules off labels such as "ab--c".
    std::string out;
    size_t start = 0;
    for (;;) {
        size_t dot = dotted.find('.', start);
        std::string_view label = std::string_view(dotted).substr(start, dot == std::string::npos ? dot : dot - start);
        bool ascii = std::all_of(label.begin(), label.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (ascii && !starts_with_xn(label)) {
            for (char c : label) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        } else {
            auto encoded = ascii ? check_a_label(label) : encode_label(label);
            // Mapping can turn a label into one that reads "xn--" (a soft
            // hyphen dropped, full-width letters), which must then decode.
            if (encoded && !ascii && starts_with_xn(*encoded)) encoded = check_a_label(*encoded);
            if (!encoded) return encoded;
            out += *encoded;
        }
        if (dot == std::string::npos) break;
        out += '.';
        start = dot + 1;
    }
    return out;
}

}  // namespace vonu::url_detail
