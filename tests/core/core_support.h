#pragma once
// One data folder per test process (DataDir is write-once), emptied per test.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/data_dir.h"
#include "tests/support/env.h"

namespace vonu::test {

inline const std::filesystem::path& test_data_dir() {
    static const std::filesystem::path dir = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vonu-core-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) std::abort();
        std::filesystem::path d(tmpl);
        set_data_dir(d);
        return d;
    }();
    return dir;
}

inline std::filesystem::path log_file() { return test_data_dir() / "logs" / "app.log"; }

inline std::vector<std::string> log_lines() { return read_lines(log_file()); }

// Empties the data folder and recreates logs/.
class DataDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto& dir = test_data_dir();
        for (const auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove_all(e.path());
        std::filesystem::create_directories(dir / "logs");
    }
};

}  // namespace vonu::test
