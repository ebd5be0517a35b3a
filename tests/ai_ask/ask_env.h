#pragma once
// Helpers of the ask suites, beside the shared ones (temporary folders,
// environment changes undone at the end of a test).
#include <filesystem>
#include <string>

#include "tests/support/env.h"

namespace vonu::ask_test {

// Every regular file below folder whose bytes contain needle.
inline std::string files_containing(const std::filesystem::path& folder, const std::string& needle) {
    std::string found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file() && test::read_text(it->path()).find(needle) != std::string::npos) {
            found += it->path().string() + "\n";
        }
    }
    return found;
}

}  // namespace vonu::ask_test
