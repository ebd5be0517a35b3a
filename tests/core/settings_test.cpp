/*
 * Drives settings.json through its whole path: load_settings() parses and normalises the file,
 * apply_settings_patch() merges a change into the current record, saves it and reports it, and
 * save_settings() writes it. Damaged files must give the full defaults and stay as they are. The
 * current settings, the language and the effect callbacks are process-wide, so the fixture resets
 * them before each test and replaces the callbacks with a Recorder. File text is compared byte for
 * byte, which also pins member order and number format.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/lang.h"
#include "core/settings.h"
#include "core_support.h"
#include "tests/support/odd_files.h"

namespace fs = std::filesystem;
using namespace std::string_literals;
using namespace vonu;

namespace {
// The exact bytes of a saved default record: two-space indent, members in this order, 1.0 with its
// decimal and no line break at the end.
constexpr const char* kDefaultFile = R"({
  "theme": "dark",
  "accent": "auto",
  "lang": "vi",
  "font_scale": 1.0,
  "autostart": false,
  "start_hidden": false,
  "close_to_tray": true,
  "app": {
    "packSource": "http://192.168.1.10:18800/ai"
  }
})";

void put_file(const fs::path& p, const std::string& text) {
    // Binary mode keeps CR, LF and NUL bytes in the test texts just as they are.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

fs::path settings_file() { return test::test_data_dir() / "settings.json"; }

// {"theme": "light", "app": {"x": [[...]]}} with arrays nesting `levels` deep in all.
std::string nested_file(size_t levels) {
    // The outer object and "app" are two of the levels, so 128 levels leave 126 arrays. Fewer than
    // 2 would wrap around, as the type is unsigned.
    size_t arrays = levels - 2;
    return R"({"theme": "light", "app": {"x": )" + std::string(arrays, '[') + std::string(arrays, ']') + "}}";
}

// Counts the tray rebuilds and keeps the arguments of the other two effects in the order in which
// they were called.
struct Recorder {
    int tray = 0;
    std::vector<bool> autostart;
    std::vector<std::string> events;
};

class SettingsTest : public test::DataDirTest {
protected:
    Recorder rec;
    void SetUp() override {
        DataDirTest::SetUp();
        // The record and the language outlive a test, so both are put back to the defaults that
        // the tests start from.
        store_settings(default_settings());
        set_language("vi");
        SettingsEffects fx;
        fx.rebuild_tray_menu = [this] { ++rec.tray; };
        fx.apply_autostart = [this](bool want) { rec.autostart.push_back(want); };
        fx.emit_settings_changed = [this](const std::string& payload) { rec.events.push_back(payload); };
        set_settings_effects(std::move(fx));
    }
    // The callbacks hold a pointer to this fixture, so they have to go before it is destroyed.
    void TearDown() override { set_settings_effects({}); }

    // Only returns what was loaded; the current settings change when a test passes the result to
    // store_settings().
    Settings load_text(const std::string& text) {
        put_file(settings_file(), text);
        return load_settings();
    }
};
}  // namespace

TEST_F(SettingsTest, WrittenFormByteForByte) {
    save_settings(default_settings());
    EXPECT_EQ(test::read_text(settings_file()), kDefaultFile);

    Settings s = default_settings();
    s.theme = "system";
    s.accent = "rose";
    s.lang = "en";
    // Has to be written as 0.85, the short text of the float, and not with the extra digits it
    // gains as a double.
    s.font_scale = 0.85f;
    s.autostart = true;
    s.start_hidden = true;
    s.close_to_tray = false;
    s.app = Json::parse(R"({"packSource":"/media/usb/Gói AI","nested":{"b":[1,2],"a":null},"e":{}})");
    save_settings(s);
    EXPECT_EQ(test::read_text(settings_file()), R"({
  "theme": "system",
  "accent": "rose",
  "lang": "en",
  "font_scale": 0.85,
  "autostart": true,
  "start_hidden": true,
  "close_to_tray": false,
  "app": {
    "packSource": "/media/usb/Gói AI",
    "nested": {
      "b": [
        1,
        2
      ],
      "a": null
    },
    "e": {}
  }
})");

    const std::pair<float, const char*> scales[] = {{1.3f, "1.3"}, {1.05f, "1.05"}, {1.0f, "1.0"}, {0.9f, "0.9"}};
    for (auto [value, text] : scales) {
        Settings t = default_settings();
        t.font_scale = value;
        // Saving does not fill in packSource: an empty app is written as {}. The default is added
        // by normalising, which save_settings() does not do.
        t.app = Json::object();
        save_settings(t);
        std::string file = test::read_text(settings_file());
        EXPECT_NE(file.find(std::string("\n  \"font_scale\": ") + text + ",\n"), std::string::npos) << file;
        EXPECT_TRUE(file.ends_with("\n  \"app\": {}\n}")) << file;
    }
    // The temporary file must be gone after a successful save.
    EXPECT_FALSE(fs::exists(test::test_data_dir() / "settings.json.tmp"));
    // The compact form has the same members with no white space.
    EXPECT_EQ(settings_to_json(default_settings()),
              R"({"theme":"dark","accent":"auto","lang":"vi","font_scale":1.0,"autostart":false,)"
              R"("start_hidden":false,"close_to_tray":true,"app":{"packSource":"http://192.168.1.10:18800/ai"}})");
}

TEST_F(SettingsTest, RejectedFilesGiveAllDefaults) {
    // Where a text carries "theme": "light", a loader that dropped only the bad member would
    // return the light theme, so these cases prove that one fault rejects the whole file. 129
    // levels is the first depth past the limit; the test below accepts 128.
    const std::string cases[] = {
        nested_file(129),
        nested_file(300000),  // deep enough to overflow the stack if copied
        R"({"theme": "light", "theme": "system"})",
        R"({"theme": "light", "font_scale": "1.2"})",
        R"({"theme": "light", "app": null})",
        R"({"theme": null})",
        R"({"theme": "light", "autostart": 1})",
        R"({"theme": "light", "close_to_tray": "true"})",
        R"({"theme": "light", "lang": 5})",
        R"({"theme": "light", "font_scale": true})",
        R"({"theme": "light", "app": [1]})",
        "\xEF\xBB\xBF{\"theme\": \"light\"}",
        R"({"theme": "light"} x)",
        R"({"theme": "light"}{})",
        R"({"theme": "light",})",
        R"([{"theme": "light"}])",
        R"("light")",
        R"({"theme": "light")",
        "{\"theme\": \"l\xff\"}",
        "",
        "   ",
        R"({"app": {"a": 1, "a": 2}, "theme": "light"})",
        // A NUL byte is text after, inside or before the object, never its end.
        "{\"theme\": \"light\"}\0{\"theme\": \"dark\"} trailing"s,
        "{\"theme\": \"li\0ght\"}"s,
        "\0{\"theme\": \"light\"}"s,
    };
    for (const auto& text : cases) {
        // The text in the message is cut short, as the deepest case is about 600,000 characters
        // long.
        EXPECT_EQ(load_text(text), default_settings()) << text.substr(0, 80);
        EXPECT_EQ(test::read_text(settings_file()), text) << "the file is left as it was";
    }
    // A rejected file is passed over without a log line.
    EXPECT_TRUE(test::log_lines().empty());
}

// Something that is not a readable file in place of settings.json gives the
// defaults at once: no wait on a FIFO, no read of a device or huge file.
TEST_F(SettingsTest, OddFilesGiveTheDefaultsAndStay) {
    for (const auto& odd : test::odd_files()) {
        SCOPED_TRACE(odd.name);
        auto holder = odd.make(settings_file(), R"({"theme": "light"})");
        EXPECT_EQ(load_settings(), default_settings());
        // symlink_status() does not follow links, so a link counts as present even if its target
        // does not exist.
        EXPECT_TRUE(fs::exists(fs::symlink_status(settings_file()))) << "left where it was";
        holder.reset();
        test::remove_odd(settings_file());
    }
    EXPECT_TRUE(test::log_lines().empty());
}

TEST_F(SettingsTest, LoadReadsMembersAndNormalises) {
    fs::remove(settings_file());
    EXPECT_EQ(load_settings(), default_settings());
    // Loading a missing file gives the defaults but does not write them out.
    EXPECT_FALSE(fs::exists(settings_file()));

    // Builds an expected record from the defaults and one change, so each case below states only
    // what differs.
    auto with = [](auto change) {
        Settings s = default_settings();
        change(s);
        return s;
    };
    // Unlike the rejected files, these parse, and odd values are mended one at a time. Unknown
    // members are ignored, and a theme, accent or language not on its list goes back to the
    // default, with case counting. The scale is held within 0.85 to 1.3, so 2 gives 1.3 and -5
    // gives 0.85. 1e40 does not fit a float and gives the default 1.0, not the upper bound.
    const std::pair<std::string, Settings> cases[] = {
        {"{}", default_settings()},
        {" \t\r\n{\"theme\": \"light\"}\r\n\t ", with([](Settings& s) { s.theme = "light"; })},
        {R"({"theme": "light", "x": 1, "y": {"z": null}})", with([](Settings& s) { s.theme = "light"; })},
        {R"({"theme": "Light", "lang": "EN", "accent": ""})", default_settings()},
        {R"({"accent": "teal", "lang": "en", "autostart": true, "start_hidden": true, "close_to_tray": false})",
         with([](Settings& s) {
             s.accent = "teal";
             s.lang = "en";
             s.autostart = true;
             s.start_hidden = true;
             s.close_to_tray = false;
         })},
        {R"({"font_scale": 2})", with([](Settings& s) { s.font_scale = 1.3f; })},
        {R"({"font_scale": 0})", with([](Settings& s) { s.font_scale = 0.85f; })},
        {R"({"font_scale": -5})", with([](Settings& s) { s.font_scale = 0.85f; })},
        {R"({"font_scale": 0.5})", with([](Settings& s) { s.font_scale = 0.85f; })},
        {R"({"font_scale": 1e40})", default_settings()},
        {R"({"font_scale": -1e40})", default_settings()},
        {R"({"font_scale": 1})", default_settings()},
        {R"({"font_scale": 1.05})", with([](Settings& s) { s.font_scale = 1.05f; })},
        // Rounded once, from the text: through a double, the first would land
        // on the midpoint 1 + 2^-24 and then on 1.0; the third on the midpoint
        // above the largest float and then on infinity.
        {R"({"font_scale": 1.000000059604644776390625})",
         with([](Settings& s) { s.font_scale = std::nextafter(1.0f, 2.0f); })},
        {R"({"font_scale": 1.000000059604644775390625})", default_settings()},  // the midpoint itself: to even
        {R"({"font_scale": 3.4028235677973366e38})", with([](Settings& s) { s.font_scale = 1.3f; })},
        {R"({"font_scale": 3.4028235677973367e38})", default_settings()},
        {R"({"font_scale": -1e-50})", with([](Settings& s) { s.font_scale = 0.85f; })},
        {R"({"app": {"packSource": null}})", with([](Settings& s) { s.app = Json::parse(R"({"packSource":null})"); })},
        {R"({"app": {}})", default_settings()},
        {R"({"app": {"z": 1, "a": 2}})", with([](Settings& s) {
             // The file's own members keep their order, and the missing packSource is added after
             // them.
             s.app = Json::parse(R"({"z":1,"a":2,"packSource":"http://192.168.1.10:18800/ai"})");
         })},
    };
    for (const auto& [text, want] : cases) {
        Settings got = load_text(text);
        EXPECT_EQ(got, want) << text;
        EXPECT_EQ(settings_to_json(got), settings_to_json(want)) << text;  // app member order too
    }

    save_settings(load_text(R"({"font_scale": 1.000000059604644776390625})"));
    // 1.0000001 is the short text for the float just above 1, so a save and a load give back the
    // same value.
    EXPECT_NE(test::read_text(settings_file()).find("\n  \"font_scale\": 1.0000001,\n"), std::string::npos);

    // 128 levels in all is still a settings file.
    Settings deep = load_text(nested_file(128));
    EXPECT_EQ(deep.theme, "light");
    // The literal is the expected text with the arrays left out; each of the 126 arrays then adds
    // two brackets, 252 characters in all.
    EXPECT_EQ(compact_json(deep.app).size(), std::string(R"({"x":,"packSource":"http://192.168.1.10:18800/ai"})").size() + 2 * 126);
}

TEST_F(SettingsTest, NormaliseRules) {
    Settings s = default_settings();
    // NaN compares false with both bounds, so a plain clamp could let it through; it must become
    // the default.
    s.font_scale = std::numeric_limits<float>::quiet_NaN();
    s.app = Json::object({{"a", 1}});
    Settings n = normalize_settings(s);
    EXPECT_EQ(n.font_scale, 1.0f);
    EXPECT_EQ(compact_json(n.app), R"({"a":1,"packSource":"http://192.168.1.10:18800/ai"})");
    s.font_scale = std::numeric_limits<float>::infinity();
    // Infinity also gives the default, though clamping it would give 1.3.
    EXPECT_EQ(normalize_settings(s).font_scale, 1.0f);
    // The smallest float above the upper bound is already pulled back, while the lower bound
    // itself is kept as it is.
    s.font_scale = std::nextafter(1.3f, 2.0f);
    EXPECT_EQ(normalize_settings(s).font_scale, 1.3f);
    s.font_scale = 0.85f;
    EXPECT_EQ(normalize_settings(s).font_scale, 0.85f);
}

TEST_F(SettingsTest, UnusablePatchesChangeNothingYetSaveAndEmit) {
    // Starts from an accent that is not the default, so a patch that wrongly reset the record
    // would be noticed.
    store_settings(normalize_settings(load_text(R"({"accent": "amber"})")));
    const Settings before = current_settings();
    // The first patch has a valid theme next to a wrongly typed autostart, and neither may be
    // applied. Misspelled names are ignored, and null is not taken as a wish to reset a member.
    const char* patches[] = {R"({"theme": "light", "autostart": 1})", "null", "[]", R"("x")", "5", "true",
                             R"({"them": "light", "font_scale_": 1.2})", R"({"app": 5})", R"({"app": null})",
                             R"({"font_scale": null})"};
    size_t emitted = 0;
    for (const char* p : patches) {
        // With the file gone, its presence after the call proves that this very patch saved it.
        fs::remove(settings_file());
        Settings got = apply_settings_patch(Json::parse(p));
        EXPECT_EQ(got, before) << p;
        EXPECT_EQ(current_settings(), before) << p;
        EXPECT_EQ(test::read_text(settings_file()), settings_file_text(before)) << p;
        // Each patch emits exactly one event, even though nothing has changed.
        ASSERT_EQ(rec.events.size(), ++emitted) << p;
        EXPECT_EQ(rec.events.back(), settings_to_json(before)) << p;
        // The closing quote matters: them" occurs in the misspelled key but not in "theme".
        EXPECT_EQ(rec.events.back().find("them\""), std::string::npos);
    }
    EXPECT_EQ(rec.tray, 0);
    EXPECT_TRUE(rec.autostart.empty());
}

TEST_F(SettingsTest, PatchMergesAndNormalises) {
    Settings got = apply_settings_patch(Json::parse(R"({"theme": "light", "font_scale": 1.05, "accent": "nope"})"));
    EXPECT_EQ(got.theme, "light");
    EXPECT_EQ(got.font_scale, 1.05f);
    // "nope" is not on the list of accents, so that member falls back while the rest of the patch
    // still applies.
    EXPECT_EQ(got.accent, "auto");
    EXPECT_EQ(rec.events.back(), settings_to_json(got));
    EXPECT_EQ(test::read_text(settings_file()), settings_file_text(got));
    EXPECT_NE(test::read_text(settings_file()).find("\"font_scale\": 1.05,"), std::string::npos);

    got = apply_settings_patch(Json::parse(R"({"app": {"packSource": null}})"));
    // A packSource that is present but null counts as set, so normalising does not put the default
    // back.
    EXPECT_TRUE(got.app.at("packSource").is_null());
    EXPECT_EQ(test::read_text(settings_file()).find("\"packSource\": null") != std::string::npos, true);

    apply_settings_patch(Json::parse(R"({"app": {"a": {"b": 1}, "k": "v"}})"));
    got = apply_settings_patch(Json::parse(R"({"app": {"a": {"c": 2}}})"));
    // The merge goes one level into app: "a" is replaced as a whole and loses its b, while "k" and
    // packSource, absent from this patch, stay.
    EXPECT_EQ(compact_json(got.app), R"({"packSource":null,"a":{"c":2},"k":"v"})");

    got = apply_settings_patch(Json::parse(R"({"font_scale": 9, "close_to_tray": false})"));
    EXPECT_EQ(got.font_scale, 1.3f);
    EXPECT_FALSE(got.close_to_tray);
    EXPECT_EQ(current_settings(), got);
    // Holds because the patched record is normalised before it is saved: 9 has already become 1.3
    // in the file.
    EXPECT_EQ(load_settings(), got);  // the file reads back to the same record
    // One event for each of the five patches above.
    EXPECT_EQ(rec.events.size(), 5u);
    EXPECT_EQ(rec.tray, 0);
}

TEST_F(SettingsTest, LanguageChangeRebuildsTheTrayMenuOnlyWhenItChanges) {
    apply_settings_patch(Json::parse(R"({"lang": "en"})"));
    EXPECT_EQ(current_language(), "en");
    // The fixture starts in "vi", so this is a real change; the same patch again must leave the
    // count at 1.
    EXPECT_EQ(rec.tray, 1);
    EXPECT_EQ(translate("core.tray.quit"), "Quit");

    apply_settings_patch(Json::parse(R"({"lang": "en"})"));
    EXPECT_EQ(rec.tray, 1);

    apply_settings_patch(Json::parse(R"({"lang": "vi"})"));
    EXPECT_EQ(current_language(), "vi");
    EXPECT_EQ(rec.tray, 2);

    // "fr" normalises to "vi": no change, so the language is not touched.
    set_language("xx");
    Settings got = apply_settings_patch(Json::parse(R"({"lang": "fr"})"));
    EXPECT_EQ(got.lang, "vi");
    EXPECT_EQ(current_language(), "xx");
    EXPECT_EQ(rec.tray, 2);
    // All four patches emit, including the two that leave the language alone.
    EXPECT_EQ(rec.events.size(), 4u);
}

TEST_F(SettingsTest, AutostartAppliedOnlyOnChange) {
    apply_settings_patch(Json::parse(R"({"autostart": true})"));
    apply_settings_patch(Json::parse(R"({"autostart": true})"));
    apply_settings_patch(Json::parse(R"({"theme": "light"})"));
    apply_settings_patch(Json::parse(R"({"autostart": false})"));
    // From the default false, the first patch switches on and the last switches off. The repeated
    // true and the theme patch make no call.
    EXPECT_EQ(rec.autostart, (std::vector<bool>{true, false}));
    EXPECT_EQ(rec.events.size(), 4u);
}

TEST_F(SettingsTest, FailedSaveLogsAndKeepsTheOldFile) {
    // A first save that works, so there is an old file to compare with after the failed one.
    apply_settings_patch(Json::parse(R"({"theme": "light"})"));
    const std::string old = test::read_text(settings_file());
    // A folder where the temporary file goes: the write fails even as root.
    fs::create_directories(test::test_data_dir() / "settings.json.tmp" / "x");
    Settings got = apply_settings_patch(Json::parse(R"({"theme": "system", "lang": "en"})"));
    // New text goes to the temporary file first, so a failure there never reaches settings.json.
    EXPECT_EQ(test::read_text(settings_file()), old);
    auto lines = test::log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" [LOI] luu cai dat loi: Is a directory"), std::string::npos) << lines[0];
    // Everything else proceeds as if the save had worked.
    EXPECT_EQ(got.theme, "system");
    // The record in memory is now ahead of the file, which still holds the light theme.
    EXPECT_EQ(current_settings(), got);
    EXPECT_EQ(current_language(), "en");
    EXPECT_EQ(rec.tray, 1);
    EXPECT_EQ(rec.events.back(), settings_to_json(got));
}

TEST_F(SettingsTest, DefaultsAndLists) {
    Settings d = default_settings();
    // The defaults must already be in normal form, or loading a saved default file would change
    // them.
    EXPECT_EQ(normalize_settings(d), d);
    // Holds because SetUp() has stored the defaults, whatever an earlier test left behind.
    EXPECT_EQ(current_settings(), d);
    EXPECT_EQ(THEMES.size(), 3u);
    // "auto" is the accent that unknown names fall back to.
    EXPECT_EQ(ACCENTS.front(), "auto");
    EXPECT_EQ(ACCENTS.back(), "rose");
    EXPECT_TRUE(DEFAULT_PACK_SOURCE.starts_with("http://192.168."));
    EXPECT_TRUE(DEFAULT_PACK_SOURCE.ends_with(":18800/ai"));
}
