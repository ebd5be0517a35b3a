/*
 * Checks small helpers: SHA-256, base64, the atomic file write and the choice of the settings
 * folder. The hash and base64 tests compare with fixed vectors, while the file tests work in a
 * real folder made by the AtomicFile fixture. That folder is named after the process id alone, so
 * tests in one process reuse the name and rely on TearDown to clear it.
 */
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/folders.h"
#include "tests/support/env.h"
#include "util/atomic_file.h"
#include "util/base64.h"
#include "util/sha256.h"

namespace fs = std::filesystem;

TEST(Sha256, KnownVectors) {
    EXPECT_EQ(vonu::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(vonu::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    vonu::Sha256 h;  // incremental gives the same as one shot
    h.update("a");
    h.update("bc");
    EXPECT_EQ(h.hex_digest(), vonu::sha256_hex("abc"));
}

TEST(Base64, Rfc4648Vectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (auto [plain, enc] : cases) {
        EXPECT_EQ(vonu::base64_encode(plain), enc);
        // The fallback text keeps a refused decode apart from a valid empty result, which the
        // first row expects.
        EXPECT_EQ(vonu::base64_decode(enc).value_or("<none>"), plain);
    }
    std::string bin("\x00\xff\xfe\x80", 4);
    EXPECT_EQ(vonu::base64_decode(vonu::base64_encode(bin)), bin);
    // These fail in two ways: Zg= and Zm9v! have lengths that are not a multiple of four, while
    // the others have a = where a letter is needed.
    for (const char* bad : {"Zg=", "Z===", "Zg=a", "Zm9v!", "=Zg="}) EXPECT_FALSE(vonu::base64_decode(bad)) << bad;
}

class AtomicFile : public ::testing::Test {
protected:
    void SetUp() override { dir = fs::temp_directory_path() / ("vonu-af-" + std::to_string(::getpid())); fs::create_directories(dir); }
    // Owner rights come first, because remove_all cannot delete entries from a folder it may not
    // write to.
    void TearDown() override { fs::permissions(dir, fs::perms::owner_all); fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(AtomicFile, ReplacesWholeAndLeavesNoTemp) {
    auto f = dir / "a.json";
    ASSERT_TRUE(vonu::write_file_atomic(f, "old"));
    ASSERT_TRUE(vonu::write_file_atomic(f, "new text"));
    EXPECT_EQ(vonu::read_file(f).value(), "new text");
    // Counts the folder's entries: a.json alone gives 1, a leftover temporary file would make it
    // 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);
}

TEST_F(AtomicFile, FailureKeepsOldFile) {
    // A folder in the temporary file's place makes the write fail even as root.
    auto f = dir / "a.json";
    ASSERT_TRUE(vonu::write_file_atomic(f, "old"));
    fs::create_directory(dir / "a.json.tmp");
    // Opening a directory for writing fails, so the function returns before its rename and a.json
    // is not touched.
    auto r = vonu::write_file_atomic(f, "new", dir / "a.json.tmp");
    EXPECT_FALSE(r.has_value());
    EXPECT_EQ(vonu::read_file(f).value(), "old");
}

TEST_F(AtomicFile, FailureOnMissingFolderSaysWhy) {
    auto r = vonu::write_file_atomic(dir / "no" / "a.json", "x");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "No such file or directory");
}

TEST(Folders, EnvironmentOrder) {
    // APPDATA wins, then XDG_CONFIG_HOME, then .config under HOME. An empty APPDATA and a relative
    // XDG_CONFIG_HOME are passed over as if unset.
    struct Case { const char* appdata; const char* xdg; const char* home; std::optional<std::string> want; } cases[] = {
        {"/r", "/x", "/h", "/r"},
        {"", "/x", "/h", "/x"},
        {nullptr, nullptr, "/h", "/h/.config"},
        {nullptr, "rel", "/h", "/h/.config"},
        {nullptr, nullptr, nullptr, std::nullopt},
    };
    vonu::test::ScopedEnv env;
    // A null pointer removes the variable, which keeps unset and empty as separate cases.
    auto set = [&](const char* n, const char* v) { v ? env.set(n, v) : env.unset(n); };
    for (const auto& c : cases) {
        set("APPDATA", c.appdata);
        set("XDG_CONFIG_HOME", c.xdg);
        set("HOME", c.home);
        auto got = vonu::platform::roaming_app_data();
        EXPECT_EQ(got ? std::optional<std::string>(got->string()) : std::nullopt, c.want);
    }
}
