#pragma once
// The built-in texts of the two language tables (UTF-8 JSON, two-space indented).
#include <string_view>

namespace vonu {

extern const std::string_view LANG_VI_TEXT;
extern const std::string_view LANG_EN_TEXT;

}  // namespace vonu
