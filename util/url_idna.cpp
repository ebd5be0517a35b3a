// Domain to ASCII for the URL parser: UTS #46 ToASCII as the URL Standard runs
// it (non-transitional, CheckBidi and CheckJoiners on; CheckHyphens,
// UseSTD3ASCIIRules and VerifyDnsLength off), done by ICU.
//
// ICU is opened with dlopen the first time a domain needs it. Under these
// options a domain of ASCII characters none of whose labels starts with "xn--"
// only needs lower-casing, and most runs (the sync mode, for one) see no other
// kind, so they never pay for loading ICU and its data.
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include <fmt/format.h>
#include <unicode/uidna.h>
#include <unicode/uvernum.h>

#include "util/url_internal.h"

namespace vonu::url_detail {
namespace {

// ICU's headers rename every entry point to carry the library's version
// ("uidna_openUTS46_72"); stringifying after expansion gives dlsym that name.
#define VONU_ICU_SYMBOL_TEXT(name) #name
#define VONU_ICU_SYMBOL(name) VONU_ICU_SYMBOL_TEXT(name)

constexpr uint32_t kOptions = UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE |
                              UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ;

// What ICU reports but the URL Standard leaves out: with CheckHyphens and
// VerifyDnsLength off, hyphen places, empty labels and lengths are no error.
// (An empty result still fails, in the host parser.)
constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                              UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                              UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

using ToAscii = decltype(&uidna_nameToASCII_UTF8);

struct Icu {
    ToAscii to_ascii = nullptr;
    const UIDNA* idna = nullptr;  // immutable once opened, so shared by every thread
    std::string error;
};

// Opened once per process and kept: ICU is not unloaded while it may be in use.
const Icu& icu() {
    static const Icu loaded = [] {
        Icu icu;
        void* lib = dlopen("libicuuc.so." U_ICU_VERSION_SHORT, RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            const char* why = dlerror();
            icu.error = fmt::format("ICU could not be loaded ({})", why ? why : "unknown error");
            return icu;
        }
        auto open = reinterpret_cast<decltype(&uidna_openUTS46)>(dlsym(lib, VONU_ICU_SYMBOL(uidna_openUTS46)));
        auto to_ascii = reinterpret_cast<ToAscii>(dlsym(lib, VONU_ICU_SYMBOL(uidna_nameToASCII_UTF8)));
        if (!open || !to_ascii) {
            icu.error = "ICU could not be loaded (its IDNA functions are missing)";
            return icu;
        }
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* idna = open(kOptions, &status);
        if (U_FAILURE(status) || !idna) {
            icu.error = fmt::format("ICU could not be loaded (IDNA set-up failed with code {})", static_cast<int>(status));
            return icu;
        }
        icu.idna = idna;
        icu.to_ascii = to_ascii;
        return icu;
    }();
    return loaded;
}

bool starts_with_xn(std::string_view label) {
    return label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' &&
           label[3] == '-';
}

// True when UTS #46 has more to do than lower-case ASCII: a non-ASCII
// character, or a label that claims to be Punycode and must be checked.
bool needs_uts46(std::string_view domain) {
    if (std::any_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return true;
    for (size_t start = 0;;) {
        size_t dot = domain.find('.', start);
        if (starts_with_xn(domain.substr(start, dot == std::string_view::npos ? dot : dot - start))) return true;
        if (dot == std::string_view::npos) return false;
        start = dot + 1;
    }
}

std::string reason(uint32_t errors) {
    if (errors & UIDNA_ERROR_BIDI) return "right-to-left text breaks the Bidi rule";
    if (errors & UIDNA_ERROR_CONTEXTJ) return "a joiner outside its allowed context";
    if (errors & UIDNA_ERROR_PUNYCODE) return "bad Punycode";
    if (errors & UIDNA_ERROR_INVALID_ACE_LABEL) return "an A-label that is not the form of a valid label";
    if (errors & UIDNA_ERROR_LEADING_COMBINING_MARK) return "a label starts with a combining mark";
    if (errors & UIDNA_ERROR_LABEL_HAS_DOT) return "a label holds a dot";
    if (errors & UIDNA_ERROR_DISALLOWED) return "a character that is not allowed";
    return fmt::format("IDNA error 0x{:x}", errors);
}

}  // namespace

std::expected<std::string, std::string> domain_to_ascii(std::string_view domain) {
    if (!needs_uts46(domain)) {
        std::string out(domain);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        return out;
    }
    const Icu& lib = icu();
    if (!lib.to_ascii) return std::unexpected(fmt::format("invalid domain name ({})", lib.error));
    if (domain.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() / 8))
        return std::unexpected("invalid domain name (too long)");

    std::string out(domain.size() * 2 + 16, '\0');
    for (int attempt = 0;; ++attempt) {
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        UErrorCode status = U_ZERO_ERROR;
        int32_t length = lib.to_ascii(lib.idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                      static_cast<int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            out.assign(static_cast<size_t>(length), '\0');
            continue;
        }
        if (U_FAILURE(status)) return std::unexpected(fmt::format("invalid domain name (ICU code {})", static_cast<int>(status)));
        if (info.errors & ~kIgnored) return std::unexpected(fmt::format("invalid domain name ({})", reason(info.errors & ~kIgnored)));
        out.resize(static_cast<size_t>(length));
        return out;
    }
}

}  // namespace vonu::url_detail
