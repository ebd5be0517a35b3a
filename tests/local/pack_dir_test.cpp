/*
 * Checks how environment variables decide the pack folder, the sidecar's port and the paths of its
 * files, and how local_status reports them. The tests change variables or files and then call the
 * functions again, relying on each call to look afresh. Nothing here starts a server, so the
 * status is checked only in its not running form.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "ai/pack_dir.h"
#include "local_env.h"

namespace fs = std::filesystem;
using vonu::test::ScopedEnv;
using vonu::test::TempDir;

namespace {

struct PackDirCase {
    const char* what;
    // An empty string means set but empty, which differs from nullptr here, though the cases
    // expect the two empty ones to be passed over.
    const char* app_data_dir;   // nullptr: unset
    const char* vonu_ai_dir;
    const char* localappdata;
    const char* xdg_data_home;
    const char* home;
    const char* expected;
};

// APP_DATA_DIR gets "/ai" appended, VONU_AI_DIR is used as it stands, trailing slash included, and
// the later bases get "VONU/ai". HOME is set in nearly every row to show that it yields to the
// others.
TEST(PackDir, FirstApplicableRuleWins) {
    const PackDirCase cases[] = {
        {"development folder beats VONU_AI_DIR", "/dev/app", "/other", "/local", nullptr, "/h", "/dev/app/ai"},
        {"VONU_AI_DIR unchanged", nullptr, "/packs/here/", "/local", nullptr, "/h", "/packs/here/"},
        {"empty VONU_AI_DIR ignored", nullptr, "", "/local", nullptr, "/h", "/local/VONU/ai"},
        {"empty APP_DATA_DIR ignored", "", "/packs", "/local", nullptr, "/h", "/packs"},
        {"XDG data home", nullptr, nullptr, nullptr, "/xdg", "/h", "/xdg/VONU/ai"},
        {"home fallback", nullptr, nullptr, nullptr, nullptr, "/h", "/h/.local/share/VONU/ai"},
        {"nothing known: relative", nullptr, nullptr, nullptr, nullptr, nullptr, "VONU/ai"},
    };
    for (const auto& c : cases) {
        ScopedEnv env;
        // Sets or unsets every variable of the row, so a value from the calling environment cannot
        // decide a case.
        auto put = [&env](const char* name, const char* value) {
            if (value) env.set(name, value);
            else env.unset(name);
        };
        put("APP_DATA_DIR", c.app_data_dir);
        put("VONU_AI_DIR", c.vonu_ai_dir);
        put("LOCALAPPDATA", c.localappdata);
        put("XDG_DATA_HOME", c.xdg_data_home);
        put("HOME", c.home);
        EXPECT_EQ(vonu::pack_dir().string(), c.expected) << c.what;
    }
}

// The whole text must be decimal digits after at most one plus, and the value at most 65535;
// otherwise 8089 applies. So "70000" and "8090 " fall back, "0" is kept, and "08091" gives 8091
// because a leading zero does not mean octal.
TEST(PackDir, PortFromEnvironment) {
    const std::pair<const char*, int> cases[] = {
        {nullptr, 8089}, {"abc", 8089}, {"70000", 8089}, {"-1", 8089},  {"+8090", 8090}, {"8090", 8090},
        {"", 8089},      {" 8090", 8089}, {"8090 ", 8089}, {"++1", 8089}, {"0", 0},         {"65535", 65535},
        {"+", 8089},     {"0x10", 8089}, {"08091", 8091},
    };
    for (const auto& [value, expected] : cases) {
        ScopedEnv env;
        if (value) env.set("LLAMA_PORT", value);
        else env.unset("LLAMA_PORT");
        EXPECT_EQ(vonu::sidecar_port(), expected) << (value ? value : "(unset)");
    }
}

TEST(PackDir, FileListAndTotal) {
    const auto files = vonu::pack_files();
    // Must stop the test on a mismatch, as the lines below index three entries.
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].name, "llama-b11671.zip");
    EXPECT_EQ(files[1].name, "mmproj-gemma-4-E4B-it-BF16.gguf");
    EXPECT_EQ(files[2].name, "gemma-4-E4B-it-Q4_0.gguf");
    EXPECT_EQ(files[0].size, 669'228'589u);
    EXPECT_EQ(files[1].size, 991'552'256u);
    EXPECT_EQ(files[2].size, 4'590'807'392u);
    // 669228589 + 991552256 + 4590807392 = 6251588237, which does not fit in 32 bits.
    EXPECT_EQ(vonu::pack_total(files), 6'251'588'237u);
    for (const auto& f : files) {
        // A configured digest is 64 hexadecimal characters; unconfigured is empty.
        EXPECT_TRUE(f.sha256.empty() || f.sha256.size() == 64) << f.name;
    }
}

// Points the pack folder at an empty temporary one and clears every override, so a test starts
// from the default paths with no file present.
class SidecarFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to go, since it would take precedence over VONU_AI_DIR.
        env.unset("APP_DATA_DIR");
        env.set("VONU_AI_DIR", dir.path().string());
        env.unset("LLAMA_SERVER_PATH");
        env.unset("GEMMA_MODEL_PATH");
        env.unset("GEMMA_MMPROJ_PATH");
        env.unset("LLAMA_PORT");
    }
    ScopedEnv env;
    TempDir dir;
};

TEST_F(SidecarFiles, DefaultsInsidePackFolder) {
    const auto paths = vonu::sidecar_paths();
    EXPECT_EQ(paths.server, dir.path() / "llama-server");
    EXPECT_EQ(paths.model, dir.path() / "gemma-4-E4B-it-Q4_0.gguf");
    EXPECT_EQ(paths.mmproj, dir.path() / "mmproj-gemma-4-E4B-it-BF16.gguf");
    // The list holds fixed labels, not file names, in the order server, model, mmproj.
    EXPECT_EQ(vonu::missing_files(paths), (std::vector<std::string>{"llama-server", "model", "mmproj"}));
}

TEST_F(SidecarFiles, MissingRules) {
    // A directory under the model's name still counts as missing.
    fs::create_directory(dir.path() / "gemma-4-E4B-it-Q4_0.gguf");
    // An empty file is enough to count as present; the size is not looked at.
    vonu::test::write_text(dir.path() / "llama-server", "");
    // A symbolic link counts by what it points to.
    vonu::test::write_text(dir.path() / "real.gguf", "x");
    fs::create_symlink(dir.path() / "real.gguf", dir.path() / "mmproj-gemma-4-E4B-it-BF16.gguf");
    EXPECT_EQ(vonu::missing_files(vonu::sidecar_paths()), (std::vector<std::string>{"model"}));

    fs::remove(dir.path() / "real.gguf");  // now a dangling link
    // The link itself still exists, but its target is gone, so mmproj joins the directory that
    // poses as the model.
    EXPECT_EQ(vonu::missing_files(vonu::sidecar_paths()), (std::vector<std::string>{"model", "mmproj"}));
}

TEST_F(SidecarFiles, OverridesOutsidePackFolder) {
    TempDir other;
    vonu::test::write_text(other.path() / "model.gguf", "m");
    env.set("GEMMA_MODEL_PATH", (other.path() / "model.gguf").string());
    env.set("GEMMA_MMPROJ_PATH", "");  // empty: the default applies
    // An override naming no existing file is kept in the paths and reported as missing, without
    // falling back to the default.
    env.set("LLAMA_SERVER_PATH", (other.path() / "nope").string());
    const auto paths = vonu::sidecar_paths();
    EXPECT_EQ(paths.model, other.path() / "model.gguf");
    EXPECT_EQ(paths.mmproj, dir.path() / "mmproj-gemma-4-E4B-it-BF16.gguf");
    EXPECT_EQ(paths.server, other.path() / "nope");
    // Only the model exists, through its override; mmproj is looked for in the empty pack folder.
    EXPECT_EQ(vonu::missing_files(paths), (std::vector<std::string>{"llama-server", "mmproj"}));

    const auto status = vonu::local_status();
    EXPECT_EQ(status["modelPath"], (other.path() / "model.gguf").string());
    EXPECT_EQ(status["missing"], vonu::Json::array({"llama-server", "mmproj"}));
}

TEST_F(SidecarFiles, LocalStatusWithoutServer) {
    // The plus sign is dropped, so the status shows the number 8123.
    env.set("LLAMA_PORT", "+8123");
    const auto status = vonu::local_status();
    std::vector<std::string> keys;
    for (const auto& [k, v] : status.items()) keys.push_back(k);
    // The order of the keys is part of the comparison.
    EXPECT_EQ(keys, (std::vector<std::string>{"ready", "missing", "dir", "running", "pid", "port", "serverPath",
                                              "modelPath", "mmprojPath"}));
    EXPECT_EQ(status["ready"], false);
    EXPECT_EQ(status["missing"], vonu::Json::array({"llama-server", "model", "mmproj"}));
    EXPECT_EQ(status["dir"], dir.path().string());
    EXPECT_EQ(status["running"], false);
    // The key stays present with a null value when no server runs.
    EXPECT_TRUE(status["pid"].is_null());
    EXPECT_EQ(status["port"], 8123);
    EXPECT_EQ(status["serverPath"], (dir.path() / "llama-server").string());

    for (const char* name : {"llama-server", "gemma-4-E4B-it-Q4_0.gguf", "mmproj-gemma-4-E4B-it-BF16.gguf"})
        vonu::test::write_text(dir.path() / name, "");
    const auto full = vonu::local_status();
    // Being ready depends on the files alone: it turns true although no server was started.
    EXPECT_EQ(full["ready"], true);
    // Nothing missing is an empty list, not null.
    EXPECT_EQ(full["missing"], vonu::Json::array());
}

TEST_F(SidecarFiles, PathsThatAreNotUtf8AreShownAsText) {
    // A folder name is bytes; the status answer must still be UTF-8 text.
    const fs::path odd = dir.path() / "th\xFFu\xE1\xBB";
    fs::create_directory(odd);
    env.set("VONU_AI_DIR", odd.string());
    // 0xC3 needs a continuation byte, but a dot follows: only 0xC3 is replaced and the dot
    // survives.
    env.set("GEMMA_MODEL_PATH", "/models/\xC3.gguf");
    const auto status = vonu::local_status();
    const std::string shown = dir.path().string() + "/th\uFFFDu\uFFFD";
    EXPECT_EQ(status["dir"], shown);
    EXPECT_EQ(status["serverPath"], shown + "/llama-server");
    EXPECT_EQ(status["modelPath"], "/models/\uFFFD.gguf");
    // The strict handler throws on any invalid UTF-8, so this covers every string in the answer,
    // including those not compared above.
    EXPECT_NO_THROW((void)status.dump(-1, ' ', false, vonu::Json::error_handler_t::strict));
}

}  // namespace
