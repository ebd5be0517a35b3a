/*
 * Drives vonu::probe_gpu and vonu::pack_status with a fake nvidia-smi, whose output, error text,
 * exit code and hang are chosen through FAKE_NVIDIA_SMI_ variables. The fixture puts the fake's
 * folder first on PATH, and each test then sets its variables before it probes. A tool that is
 * missing, hangs or prints nothing usable shows up as an empty name and 0 of memory, not as an
 * error.
 */
#include <gtest/gtest.h>

#include <limits>

#include "ai/gpu.h"
#include "ai/pack_dir.h"
#include "local_env.h"

using vonu::test::ScopedEnv;
using vonu::test::TempDir;

namespace {

struct ProbeCase {
    const char* what;
    std::string out;
    std::string name;
    // 0 also stands for a number that could not be read, even when the name was.
    std::uint64_t vram;
};

class GpuProbe : public ::testing::Test {
protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        // The old PATH stays behind the fake's folder, so the first match is the fake while other
        // programs are still found.
        env.set("PATH", std::string(FAKE_NVIDIA_SMI_DIR) + ":" + (path ? path : "/usr/bin:/bin"));
        env.unset("FAKE_NVIDIA_SMI_ERR");
        env.unset("FAKE_NVIDIA_SMI_EXIT");
        env.unset("FAKE_NVIDIA_SMI_HANG");
    }
    ScopedEnv env;
};

// The name ends at the first comma of the first line, and the whole rest must be one number, with
// an optional plus. "Card, 12, 3" leaves "12, 3", which is no number, so the name stays and the
// memory is 0. The too large case is 2^64, one above what std::uint64_t holds.
TEST_F(GpuProbe, FirstLineOfTheToolsOutput) {
    const ProbeCase cases[] = {
        {"one card", "NVIDIA GeForce RTX 3060, 12288\n", "NVIDIA GeForce RTX 3060", 12288},
        {"two cards: the first counts", "NVIDIA A100, 40960\nNVIDIA T4, 15360\n", "NVIDIA A100", 40960},
        {"memory not available", "NVIDIA T4, [N/A]\n", "NVIDIA T4", 0},
        {"Windows line ends", "NVIDIA A10, 24576\r\nNVIDIA A10, 1\r\n", "NVIDIA A10", 24576},
        {"spaces and a plus sign", "  NVIDIA L4 ,  +23034  \n", "NVIDIA L4", 23034},
        {"no line end at all", "NVIDIA L4, 23034", "NVIDIA L4", 23034},
        {"no comma", "No devices were found\n", "", 0},
        {"empty output", "", "", 0},
        {"empty first line", "\nNVIDIA T4, 15360\n", "", 0},
        {"second comma stays in the number", "Card, 12, 3\n", "Card", 0},
        {"negative", "Card, -5\n", "Card", 0},
        {"largest number", "Card, 18446744073709551615\n", "Card", std::numeric_limits<std::uint64_t>::max()},
        {"too large", "Card, 18446744073709551616\n", "Card", 0},
        {"invalid UTF-8 replaced", "Card \xff\xfe, 100\n", "Card \xEF\xBF\xBD\xEF\xBF\xBD", 100},
        {"a cut-off sequence is one replacement", "Card \xE2\x82, 100\n", "Card \xEF\xBF\xBD", 100},
        {"an overlong start is two", "Card\xE0\x80, 1\n", "Card\xEF\xBF\xBD\xEF\xBF\xBD", 1},
        {"Unicode white space trimmed", "\u00A0NVIDIA T4\u3000, \u2003+15360\u00A0\n", "NVIDIA T4", 15360},
    };
    for (const auto& c : cases) {
        env.set("FAKE_NVIDIA_SMI_OUT", c.out);
        const auto gpu = vonu::probe_gpu();
        EXPECT_EQ(gpu.name, c.name) << c.what;
        EXPECT_EQ(gpu.vram_mb, c.vram) << c.what;
    }
}

TEST_F(GpuProbe, StandardErrorAndExitCodeAreIgnored) {
    env.set("FAKE_NVIDIA_SMI_OUT", "NVIDIA T4, 15360\n");
    // Shaped like a card line on purpose: if the two streams were mixed, this text could be taken
    // for the answer.
    env.set("FAKE_NVIDIA_SMI_ERR", "Failed to initialize NVML, 99\n");
    env.set("FAKE_NVIDIA_SMI_EXIT", "6");
    const auto gpu = vonu::probe_gpu();
    EXPECT_EQ(gpu.name, "NVIDIA T4");
    EXPECT_EQ(gpu.vram_mb, 15360u);
}

TEST_F(GpuProbe, HungToolCountsAsNoCardAndIsKilled) {
    TempDir dir;
    const auto pid_file = dir.path() / "pid";
    // A good answer is set as well, so the empty result below comes from the time limit and not
    // from lacking output.
    env.set("FAKE_NVIDIA_SMI_OUT", "NVIDIA T4, 15360\n");
    env.set("FAKE_NVIDIA_SMI_HANG", pid_file.string());
    const auto gpu = vonu::probe_gpu(std::chrono::milliseconds(500));
    EXPECT_EQ(gpu.name, "");
    EXPECT_EQ(gpu.vram_mb, 0u);
    // Stops here when the file is absent, since std::stoi would throw on empty text.
    ASSERT_TRUE(std::filesystem::exists(pid_file));
    const pid_t pid = std::stoi(vonu::test::read_text(pid_file));
    EXPECT_TRUE(vonu::test::eventually([&] { return vonu::test::process_gone(pid); }));
}

TEST_F(GpuProbe, NoToolOnPath) {
    TempDir empty;
    // Replaces PATH entirely, so an nvidia-smi installed on the machine is not found either.
    env.set("PATH", empty.path().string());
    const auto gpu = vonu::probe_gpu();
    EXPECT_EQ(gpu.name, "");
    EXPECT_EQ(gpu.vram_mb, 0u);
}

TEST_F(GpuProbe, PackStatusBody) {
    TempDir pack;
    // APP_DATA_DIR would win over VONU_AI_DIR.
    env.unset("APP_DATA_DIR");
    env.set("VONU_AI_DIR", pack.path().string());
    env.set("FAKE_NVIDIA_SMI_OUT", "NVIDIA GeForce RTX 3060, 12288\n");
    for (bool busy : {false, true}) {
        const auto status = vonu::pack_status(busy);
        std::vector<std::string> keys;
        for (const auto& [k, v] : status.items()) keys.push_back(k);
        // Compares the order of the keys too, not just their presence.
        EXPECT_EQ(keys, (std::vector<std::string>{"local", "dir", "busy", "gpu", "vramMb", "total"}));
        EXPECT_EQ(status["local"], vonu::local_status());
        EXPECT_EQ(status["dir"], pack.path().string());
        EXPECT_EQ(status["busy"], busy);
        EXPECT_EQ(status["gpu"], "NVIDIA GeForce RTX 3060");
        EXPECT_EQ(status["vramMb"], 12288);
        // Sum of the default pack sizes: 669228589 + 991552256 + 4590807392.
        EXPECT_EQ(status["total"], 6251588237ull);
    }
    // A list passed in replaces the default one: 5 + 7 = 12.
    const auto custom = vonu::pack_status(false, {{"a", "", 5}, {"b", "", 7}});
    EXPECT_EQ(custom["total"], 12);

    // The byte 0xFF never occurs in UTF-8, so the folder is shown with U+FFFD in its place.
    env.set("VONU_AI_DIR", pack.path().string() + "/\xFF");
    EXPECT_EQ(vonu::pack_status(false)["dir"], pack.path().string() + "/\uFFFD");

    TempDir empty;
    env.set("PATH", empty.path().string());
    const auto none = vonu::pack_status(false);
    EXPECT_EQ(none["gpu"], "");
    EXPECT_EQ(none["vramMb"], 0);
    EXPECT_EQ(none["local"]["ready"], false);
}

}  // namespace
