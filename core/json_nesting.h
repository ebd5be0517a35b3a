#pragma once
// How deeply a parsed JSON value nests. Copying, comparing or writing a value
// recurses once per level, so outside input deeper than a fixed limit is
// refused before anything but the parser has touched it.
#include <cstddef>

#include "util/json.h"

namespace vonu {

// Levels of arrays and objects accepted in outside input.
inline constexpr std::size_t JSON_NESTING_LIMIT = 128;

// True when value holds arrays or objects more than limit levels deep (a
// scalar is level 0, [] is level 1). Walks without recursion.
bool json_nesting_exceeds(const Json& value, std::size_t limit = JSON_NESTING_LIMIT);

}  // namespace vonu
