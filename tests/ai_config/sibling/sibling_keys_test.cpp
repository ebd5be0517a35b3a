// The one-time key move, outside development mode, with the real keyring: a
// keyring of this process alone, since the move's targets have no per-test
// suffix and suites running beside this one share the other keyring.
#include "ai/sibling_keys.h"

#include <gtest/gtest.h>

#include "ai/ai_config.h"
#include "ai/keys.h"
#include "platform/credentials.h"
#include "tests/support/env.h"
#include "tests/support/private_keyring.h"

namespace vonu {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::ScopedEnv;
using test::TempDir;
using test::write_text;

// The variable exists only so that the call runs during static initialisation, which registers the
// keyring before the first test starts. Googletest owns the object and deletes it, so nothing here
// may.
const auto* const keyring = ::testing::AddGlobalTestEnvironment(new test::PrivateKeyring);

// The old names the move reads from. Their middle parts differ, so neither can be derived from the
// other.
constexpr const char* kOldAnthropic = "VONU Orvane:ai:anthropic";
constexpr const char* kOldOpenai = "VONU Orvane:tellavo:openai";

// Runs the move against a roaming folder of its own, while the keyring is shared by all tests of
// this process.
class SiblingKeys : public ::testing::Test {
protected:
    // Declared first because the members below use its path in their initialisers; it is also
    // destroyed last.
    TempDir dir;
    // With this unset, credential_target gives the plain names, without a ":dev" ending, that the
    // tests spell out.
    ScopedEnv no_dev{"APP_DATA_DIR", std::nullopt};
    ScopedEnv roaming{"APPDATA", (dir.path() / "roaming").string()};
    fs::path roam() const { return dir.path() / "roaming"; }
    fs::path config() const { return roam() / "VONU" / "ai.json"; }

    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    // Runs before and after each test, since the target names are fixed and a leftover key would
    // be taken for one already shared. A test that stores under another target must add it to this
    // list.
    static void clear() {
        for (const char* t : {"VONU AI:anthropic", "VONU AI:openai", "VONU AI:gemini", kOldAnthropic, kOldOpenai})
            (void)platform::delete_generic_credential(t);
    }
    static std::optional<std::string> blob(const char* target) {
        auto c = platform::read_generic_credential(target);
        if (!c) return std::nullopt;
        return c->blob;
    }
    // Takes the folder above "data". Tests that need a byte-order mark or broken text write the
    // file themselves, since dump() gives only well-formed JSON.
    void folivex(const fs::path& folder, const Json& settings) {
        write_text(folder / "data" / "settings.json", settings.dump());
    }
};

TEST_F(SiblingKeys, NothingInDevelopmentMode) {
    // Overrides the fixture's unset variable until the body ends. The folder is not created here,
    // so its absence afterwards shows that the move wrote nothing into it.
    ScopedEnv dev("APP_DATA_DIR", (dir.path() / "dev").string());
    ASSERT_TRUE(platform::write_generic_credential(kOldAnthropic, "old-anthropic-key", "x"));
    migrate_sibling_keys();
    EXPECT_EQ(blob("VONU AI:anthropic"), std::nullopt);
    EXPECT_FALSE(fs::exists(dir.path() / "dev"));
    EXPECT_FALSE(fs::exists(config()));
}

TEST_F(SiblingKeys, NoOldKeysMeansNoRewrite) {
    migrate_sibling_keys();
    EXPECT_FALSE(fs::exists(config()));
    write_text(config(), R"({"compact":true})");
    migrate_sibling_keys();
    // The text is compact, while a saved config is indented, so even a rewrite with equal content
    // would show.
    EXPECT_EQ(read_text(config()), R"({"compact":true})");
}

// The shared key wins over the old one, which is not copied, yet the provider is still marked as
// done.
TEST_F(SiblingKeys, SharedKeyAlreadyThereIsMarkedAndKept) {
    ASSERT_TRUE(platform::write_generic_credential("VONU AI:openai", "shared-openai-key", "VONU AI"));
    ASSERT_TRUE(platform::write_generic_credential(kOldOpenai, "old-openai-key", "x"));
    write_text(config(), R"({"default":"openai"})");
    migrate_sibling_keys();
    EXPECT_EQ(read_text(config()), "{\n  \"default\": \"openai\",\n  \"migrated\": {\n    \"openai\": true\n  }\n}");
    EXPECT_EQ(blob("VONU AI:openai"), "shared-openai-key");
}

TEST_F(SiblingKeys, OldCredentialsAreCopiedAndKept) {
    ASSERT_TRUE(platform::write_generic_credential(kOldAnthropic, "  old-anthropic-key  ", "orvane"));
    ASSERT_TRUE(platform::write_generic_credential(kOldOpenai, "old openai key", "orvane"));  // refused
    migrate_sibling_keys();
    auto copied = platform::read_generic_credential("VONU AI:anthropic");
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->blob, "old-anthropic-key");
    EXPECT_EQ(copied->user, "VONU AI");
    EXPECT_EQ(blob(kOldAnthropic), "  old-anthropic-key  ");  // only read
    EXPECT_EQ(blob("VONU AI:openai"), std::nullopt);
    // The refused openai key leaves no mark, which is what lets the second run below try it again.
    EXPECT_EQ(load_ai_config(), Json::parse(R"({"migrated":{"anthropic":true}})"));

    // A marked provider is never looked at again, even after its key is gone.
    ASSERT_TRUE(set_provider_key("anthropic", ""));
    ASSERT_TRUE(platform::write_generic_credential(kOldOpenai, "fixed-openai-key", "orvane"));
    migrate_sibling_keys();
    EXPECT_EQ(blob("VONU AI:anthropic"), std::nullopt);
    EXPECT_EQ(blob("VONU AI:openai"), "fixed-openai-key");  // tried again, now valid
    EXPECT_EQ(load_ai_config(), Json::parse(R"({"migrated":{"anthropic":true,"openai":true}})"));
}

// A source without a usable key does not end the search: the spaces and the number 42 are passed
// over, and the key of "Folivex" wins over that of "folivex-desktop".
TEST_F(SiblingKeys, GeminiKeyFromFolivexSettings) {
    // Orvane names the Folivex data folder; its key comes first but holds only spaces.
    const fs::path named = dir.path() / "named-folivex";
    // The nested pairs build app.modules_cfg.fovix.dataDir, the setting that names the folder.
    write_text(roam() / "vn.vonu.orvane" / "settings.json",
               Json{{"app", {{"modules_cfg", {{"fovix", {{"dataDir", named.string()}}}}}}}}.dump());
    folivex(named, {{"gemini_api_key", "   "}});
    folivex(roam() / "VONU Folivex", {{"gemini_api_key", 42}});
    // The file starts with a UTF-8 byte-order mark, which must not stop the parse, and the key is
    // trimmed before it is stored.
    write_text(roam() / "Folivex" / "data" / "settings.json", "\xEF\xBB\xBF{\"gemini_api_key\":\" AIzaFolivex1 \"}");
    folivex(roam() / "folivex-desktop", {{"gemini_api_key", "AIzaDesktop"}});
    migrate_sibling_keys();
    EXPECT_EQ(blob("VONU AI:gemini"), "AIzaFolivex1");
    EXPECT_EQ(load_ai_config(), Json::parse(R"({"migrated":{"gemini":true}})"));
}

// Both keys are usable here, so the order of the sources alone decides.
TEST_F(SiblingKeys, OrvaneNamedFolderComesFirst) {
    const fs::path named = dir.path() / "named";
    write_text(roam() / "vn.vonu.orvane" / "settings.json",
               Json{{"app", {{"modules_cfg", {{"fovix", {{"dataDir", named.string()}}}}}}}}.dump());
    folivex(named, {{"gemini_api_key", "AIzaNamed"}});
    folivex(roam() / "VONU Folivex", {{"gemini_api_key", "AIzaSecond"}});
    migrate_sibling_keys();
    EXPECT_EQ(blob("VONU AI:gemini"), "AIzaNamed");
}

TEST_F(SiblingKeys, BrokenSourcesAreSkipped) {
    write_text(roam() / "vn.vonu.orvane" / "settings.json", R"({"app":{"modules_cfg":{"fovix":{"dataDir":""}}}})");
    write_text(roam() / "VONU Folivex" / "data" / "settings.json", "not json");
    // An ordinary literal, not a raw one, so that \xff becomes a single byte that is not valid
    // UTF-8.
    write_text(roam() / "Folivex" / "data" / "settings.json", "{\"gemini_api_key\":\"\xff\"}");
    folivex(roam() / "folivex-desktop", {{"other", "x"}});
    migrate_sibling_keys();
    EXPECT_EQ(blob("VONU AI:gemini"), std::nullopt);
    EXPECT_FALSE(fs::exists(config()));
}

// An array cannot hold a mark by provider name, so it is left as it stands, not replaced by an
// object.
TEST_F(SiblingKeys, NonObjectMigratedIsNeverChanged) {
    ASSERT_TRUE(platform::write_generic_credential("VONU AI:openai", "shared-openai-key", "VONU AI"));
    const std::string text = R"({"migrated":[1]})";
    write_text(config(), text);
    migrate_sibling_keys();
    // Rewritten in the pretty form but with "migrated" as it was.
    EXPECT_EQ(load_ai_config(), Json::parse(text));
}

TEST_F(SiblingKeys, DamagedConfigIsKeptBeforeMarking) {
    ASSERT_TRUE(platform::write_generic_credential(kOldAnthropic, "old-anthropic-key", "x"));
    write_text(config(), "[damaged]");
    migrate_sibling_keys();
    // The damaged text is kept in a second file, since the new config holds the mark and nothing
    // of the old content.
    EXPECT_EQ(read_text(roam() / "VONU" / "ai.json.hong"), "[damaged]");
    EXPECT_EQ(load_ai_config(), Json::parse(R"({"migrated":{"anthropic":true}})"));
}

// What the move reads and stores stays in this process's keyring: the
// shared one, where parallel suites delete and write keys, never has it.
TEST_F(SiblingKeys, KeysStayInTheKeyringOfThisProcess) {
    const std::string shared = test::PrivateKeyring::shared_bus();
    if (shared.empty()) GTEST_SKIP() << "no shared session bus (run under scripts/with-keyring)";
    ASSERT_TRUE(platform::write_generic_credential(kOldAnthropic, "old-anthropic-key", "x"));
    migrate_sibling_keys();
    // Stops the test if the move did nothing, because finding no key in the shared keyring would
    // then prove nothing.
    ASSERT_EQ(blob("VONU AI:anthropic"), "old-anthropic-key");
    for (const char* target : {"VONU AI:anthropic", kOldAnthropic}) {
        const auto own = test::run_shell(std::string("secret-tool lookup target '") + target + "' 2>&1");
        EXPECT_FALSE(own.out.empty()) << target;  // the same look-up finds it here
        // The assignment in front applies to this one command, so only this search goes to the
        // shared bus.
        const auto other = test::run_shell("DBUS_SESSION_BUS_ADDRESS='" + shared + "' secret-tool search --all target '" +
                                           target + "' 2>&1");
        EXPECT_EQ(other.out.find("old-anthropic-key"), std::string::npos) << target << "\n" << other.out;
        // secret-tool prints a label for each item it finds, so this also catches an item that
        // holds some other key.
        EXPECT_EQ(other.out.find("label = "), std::string::npos) << target << "\n" << other.out;
    }
}

}  // namespace
}  // namespace vonu
