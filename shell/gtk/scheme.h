#pragma once
// The page's own origin, vonu://localhost/, served from the embedded files.
#include <webkit2/webkit2.h>

#include <string_view>

namespace vonu::shell {

inline constexpr std::string_view kScheme = "vonu";
inline constexpr std::string_view kOrigin = "vonu://localhost";

// Registers the scheme on the context as secure, local and CORS-enabled.
void register_page_scheme(WebKitWebContext* ctx);

// True for a URI of the page's own origin (scheme and host exact).
bool is_page_uri(std::string_view uri);

}  // namespace vonu::shell
