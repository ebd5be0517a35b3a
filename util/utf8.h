#pragma once
#include <string>
#include <string_view>

namespace vonu {

// Replaces every ill-formed UTF-8 sequence with U+FFFD, as a UTF-8 decoder does.
std::string utf8_sanitize(std::string_view input);

}  // namespace vonu
