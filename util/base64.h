#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vonu {

// RFC 4648 standard alphabet with "=" padding.
std::string base64_encode(std::string_view bytes);
// Strict decoding of padded standard Base64; none for any other text.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace vonu
