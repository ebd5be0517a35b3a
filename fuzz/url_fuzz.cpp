// Arbitrary bytes as a URL: no crash and no sanitizer report, and a URL that
// parses serialises to text that parses again to itself, so a stored base URL
// reads back as it was written. Non-ASCII and "xn--" hosts reach ICU.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "util/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    auto url = vonu::parse_url(input);
    if (!url) return 0;
    const std::string href = url->href();
    const std::string origin = url->origin();
    auto again = vonu::parse_url(href);
    if (!again || again->href() != href || again->origin() != origin) {
        std::fprintf(stderr, "href %s does not parse back to itself: %s\n", href.c_str(),
                     again ? again->href().c_str() : again.error().c_str());
        std::abort();
    }
    return 0;
}
