#pragma once
// Things that are not a readable configuration file, put where one should
// be: each holds, or leads to, a valid document that a reader which does not
// refuse it would take in (or would block or fill memory on).
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/env.h"

namespace vonu::test {

struct OddFile {
    std::string name;
    int code;  // the error number the reader gives for it
    // Puts the thing at path; what it returns must live while it is read.
    std::function<std::shared_ptr<void>(const std::filesystem::path& path, const std::string& document)> make;
};

inline constexpr std::size_t kConfigBound = std::size_t{16} << 20;

inline std::vector<OddFile> odd_files() {
    namespace fs = std::filesystem;
    return {
        {"FIFO with a writer", EINVAL,
         [](const fs::path& p, const std::string& doc) { return std::make_shared<FifoWithText>(p, doc); }},
        {"symlink to /dev/zero", EINVAL,
         [](const fs::path& p, const std::string&) {
             fs::create_symlink("/dev/zero", p);
             return std::shared_ptr<void>();
         }},
        {"folder", EISDIR,
         [](const fs::path& p, const std::string&) {
             fs::create_directory(p);
             return std::shared_ptr<void>();
         }},
        {"2 GiB sparse file", EFBIG,
         [](const fs::path& p, const std::string& doc) {
             write_text(p, doc);
             fs::resize_file(p, std::uintmax_t{2} << 30);
             return std::shared_ptr<void>();
         }},
        {"one byte past the bound", EFBIG,
         [](const fs::path& p, const std::string& doc) {
             write_text(p, doc + std::string(kConfigBound + 1 - doc.size(), ' '));
             return std::shared_ptr<void>();
         }},
        {"dangling symlink", ENOENT,
         [](const fs::path& p, const std::string&) {
             fs::create_symlink(p.parent_path() / "gone" / "nothing.json", p);
             return std::shared_ptr<void>();
         }},
    };
}

// Removes whatever odd thing is at path (a folder with all it holds).
inline void remove_odd(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::remove_all(p, ec);
}

}  // namespace vonu::test
