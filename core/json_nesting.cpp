/*
 * Measures nesting with a heap list of pending values, stopping at the first array or object past
 * the limit.
 */
#include "core/json_nesting.h"

#include <utility>
#include <vector>

namespace vonu {

bool json_nesting_exceeds(const Json& value, std::size_t limit) {
    std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 1}};
    while (!pending.empty()) {
        auto [v, level] = pending.back();
        pending.pop_back();
        if (!v->is_structured()) continue;
        // With limit 1, [[1]] stops at its inner array, which is level 2.
        if (level > limit) return true;
        for (const Json& child : *v) pending.emplace_back(&child, level + 1);
    }
    return false;
}

}  // namespace vonu
