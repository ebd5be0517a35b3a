// The "<name>.tmp<pid>" siblings that killed writes left are removed by the
// next write of that file, and only those whose writer no longer runs.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/env.h"
#include "tests/support/processes.h"
#include "util/atomic_file.h"

namespace {

namespace fs = std::filesystem;

TEST(StaleTempFiles, NextWriteRemovesOnlyDeadWritersFiles) {
    vonu::test::TempDir dir;
    vonu::test::RunningProcess live;
    const std::string dead = std::to_string(vonu::test::ended_process_id());
    struct Case {
        std::string name;
        bool removed;
    };
    const Case cases[] = {
        {"a.desktop.tmp" + dead, true},
        {"a.desktop.tmp" + std::to_string(live.pid()), false},
        {"a.desktop.tmp" + dead + "x", false},
        {"b.desktop.tmp" + dead, false},  // another file's
        {"a.desktop.tmp", false},
    };
    for (const Case& c : cases) vonu::test::write_text(dir.path() / c.name, "part");
    ASSERT_TRUE(vonu::write_file_atomic(dir.path() / "a.desktop", "whole"));
    EXPECT_EQ(vonu::read_file(dir.path() / "a.desktop").value(), "whole");
    for (const Case& c : cases) EXPECT_EQ(fs::exists(dir.path() / c.name), !c.removed) << c.name;
}

}  // namespace
