// A rewrite of ai.json removes the ai.<pid>.tmp files that killed rewrites
// left, and only those whose writer no longer runs.
#include <gtest/gtest.h>

#include <string>

#include "ai/ai_config.h"
#include "tests/support/env.h"
#include "tests/support/processes.h"

namespace vonu {
namespace {

namespace fs = std::filesystem;

TEST(AiConfigTempFiles, RewriteRemovesOnlyDeadWritersFiles) {
    test::TempDir dir;
    test::ScopedEnv env("APP_DATA_DIR", dir.path().string());
    test::RunningProcess live;
    const std::string dead = std::to_string(test::ended_process_id());
    struct Case {
        std::string name;
        bool removed;
    };
    const Case cases[] = {
        {"ai." + dead + ".tmp", true},
        {"ai." + std::to_string(live.pid()) + ".tmp", false},  // a writer still at work
        {"ai.0" + dead + ".tmp", false},                       // not a name this program writes
        {"ai." + dead + ".tmpx", false},
        {"xai." + dead + ".tmp", false},
        {"ai..tmp", false},
        {"ai.99999999999999999999.tmp", false},
        {"ai.json.tmp", false},
        {"settings.json.tmp" + dead, false},
    };
    for (const Case& c : cases) test::write_text(dir.path() / c.name, "{\"partial\":");
    // A folder of that form is not a temporary file.
    const fs::path folder = dir.path() / ("ai." + std::to_string(test::ended_process_id()) + ".tmp");
    fs::create_directory(folder);

    ASSERT_TRUE(save_ai_config_patch(Json::object()));
    EXPECT_EQ(test::read_text(dir.path() / "ai.json"), "{}");
    for (const Case& c : cases) EXPECT_EQ(fs::exists(dir.path() / c.name), !c.removed) << c.name;
    EXPECT_TRUE(fs::is_directory(folder));
}

}  // namespace
}  // namespace vonu
