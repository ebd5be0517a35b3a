/*
 * Copies text byte by byte, checking each multi-byte sequence against the length and ranges its
 * lead byte allows, and puts U+FFFD where the check fails. Well-formed input comes back unchanged.
 */
#include "util/utf8.h"

namespace vonu {

std::string utf8_sanitize(std::string_view in) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(in.size());
    size_t i = 0;
    while (i < in.size()) {
        unsigned char b = in[i];
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        size_t need = 0;
        unsigned char lower = 0x80, upper = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            // The narrowed bounds apply to the second byte only. They exclude overlong forms (E0,
            // F0) and values above U+10FFFF (F4).
            if (b == 0xE0) lower = 0xA0;
            if (b == 0xED) upper = 0x9F;  // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            if (b == 0xF0) lower = 0x90;
            if (b == 0xF4) upper = 0x8F;
        } else {
            out += kReplacement;
            ++i;
            continue;
        }
        // Consume the longest valid prefix; a broken sequence is one U+FFFD.
        size_t j = i + 1, seen = 0;
        while (seen < need && j < in.size()) {
            unsigned char c = in[j];
            if (c < lower || c > upper) break;
            lower = 0x80;
            upper = 0xBF;
            ++j;
            ++seen;
        }
        if (seen == need) {
            out.append(in.substr(i, j - i));
        } else {
            out += kReplacement;
        }
        // The byte that broke a sequence is not consumed: E2 82 41 gives U+FFFD, then 'A'.
        i = j;
    }
    return out;
}

}  // namespace vonu
