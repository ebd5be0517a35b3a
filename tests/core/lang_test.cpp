/*
 * Checks the two built-in language tables and the process-wide current language that translate()
 * reads. The tables are compared with each other for keys and order and against sample texts,
 * since a key missing from one of them would leave a text untranslated. Only the exact code "en"
 * selects English; any other falls back to Vietnamese, both when a table is fetched and when a key
 * is translated.
 */
#include <gtest/gtest.h>

#include "core/lang.h"

using namespace vonu;

TEST(LanguageTables, SameKeysSameOrderMetaFirst) {
    Json vi = language_table("vi"), en = language_table("en");
    // Must hold for both tables before the loop below, which tests only the Vietnamese iterator
    // for its end and moves the English one along with it.
    ASSERT_EQ(vi.size(), 94u);  // _meta and 93 texts
    ASSERT_EQ(en.size(), 94u);
    auto vi_it = vi.begin(), en_it = en.begin();
    EXPECT_EQ(vi_it.key(), "_meta");
    EXPECT_EQ(vi_it.value(), Json::parse(R"({"name":"Tiếng Việt"})"));
    EXPECT_EQ(en_it.value(), Json::parse(R"({"name":"English"})"));
    // Steps past _meta first, because its value is an object and would fail the string check.
    for (++vi_it, ++en_it; vi_it != vi.end(); ++vi_it, ++en_it) {
        EXPECT_EQ(vi_it.key(), en_it.key());
        EXPECT_TRUE(vi_it->is_string() && en_it->is_string()) << vi_it.key();
    }
    // Order spot checks: first, group boundaries, last.
    std::vector<std::string> keys;
    // _meta has index 0, so the 93 texts sit at 1 to 93 and keys[93] is the last.
    for (auto it = vi.begin(); it != vi.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys[1], "core.tray.open");
    EXPECT_EQ(keys[39], "core.accent.rose");
    EXPECT_EQ(keys[40], "app.brand_sub");
    EXPECT_EQ(keys[41], "ai.nav");
    EXPECT_EQ(keys[93], "ai.dl_prog");
}

TEST(LanguageTables, TextsExactly) {
    const std::tuple<const char*, const char*, const char*> rows[] = {
        {"core.tray.open", "Mở", "Open"},
        {"core.tray.settings", "Cài đặt", "Settings"},
        {"core.tray.quit", "Thoát", "Quit"},
        {"core.set.theme.system", "Theo hệ thống", "Follow the system"},
        {"core.set.autostart", "Chạy khi đăng nhập", "Start at login"},
        {"ai.key_sub", "Khoá nằm trong kho khoá của hệ thống trên máy này.",
         "The key is kept in the system keyring on this computer."},
        {"core.set.start_hidden.sub", "Mở app thì không hiện cửa sổ, bấm icon ở khay để mở",
         "Don't show the window on launch; click the tray icon to open"},
        {"core.set.close_to_tray.sub", "App vẫn chạy nền. Tắt hẳn: chuột phải icon khay → Thoát",
         "The app keeps running. To quit: right-click the tray icon → Quit"},
        {"core.accent.auto", "Màu của app", "App colour"},
        {"ai.hero", "Khai báo một lần ở đây. Folivex, Tellavo, Orvane và các app VONU khác đều dùng chung.",
         "Set it up once here. Folivex, Tellavo, Orvane and other VONU apps all share it."},
        {"ai.key_has", "Đã lưu ({h}), dán khoá mới để thay", "Saved ({h}), paste a new key to replace it"},
        {"ai.testing", "Đang thử…", "Testing…"},
        {"ai.get", "Tải gói AI (6,3 GB)", "Download the AI pack (6.3 GB)"},
        {"ai.dl_prog", "{a} / {b} · {s} MB/s · còn khoảng {m} phút", "{a} / {b} · {s} MB/s · about {m} min left"},
    };
    Json vi = language_table("vi"), en = language_table("en");
    for (auto [key, v, e] : rows) {
        // at() throws on a missing key, so a renamed text ends the test here.
        EXPECT_EQ(vi.at(key), v) << key;
        EXPECT_EQ(en.at(key), e) << key;
    }
}

TEST(LanguageTables, NoTextNamesWindows) {
    // This build keeps keys in the desktop keyring and starts through an XDG entry at login.
    for (const char* code : {"vi", "en"}) {
        const Json table = language_table(code);
        // Starts after _meta, whose object value would make get<std::string>() throw.
        for (auto it = std::next(table.begin()); it != table.end(); ++it)
            EXPECT_EQ(it->get<std::string>().find("Windows"), std::string::npos) << code << " " << it.key();
    }
}

TEST(LanguageTables, OnlyExactlyEnIsEnglish) {
    const Json vi = language_table("vi");
    // Case, a region suffix and a trailing blank all count: nothing is trimmed or folded before
    // the comparison.
    for (const char* code : {"EN", "fr", "en-US", "", "vi", "en "}) EXPECT_EQ(language_table(code), vi) << code;
    EXPECT_NE(language_table("en"), vi);
    // The argument is a whole object here and not a code, and it too gives the Vietnamese table
    // with _meta still in front.
    EXPECT_EQ(language_table_map(vi), vi);
    EXPECT_EQ(language_table_map(vi).begin().key(), "_meta");
}

TEST(CurrentLanguage, ViWhileEmptyAndTranslateFallsBack) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process: before setup the language is "vi".
    EXPECT_EXIT(std::exit(current_language() == "vi" ? 0 : 1), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(translate("core.tray.quit"), "Thoát");
    set_language("en");
    EXPECT_EQ(current_language(), "en");
    EXPECT_EQ(translate("core.tray.quit"), "Quit");
    // An unknown key comes back as its own text, so a missing translation shows up as the key.
    EXPECT_EQ(translate("no.such.key"), "no.such.key");
    // This key does exist, but its value is not a string, so it is handled like an unknown one.
    EXPECT_EQ(translate("_meta"), "_meta");
    set_language("fr");  // unchecked: translation falls back to Vietnamese
    // The code is stored as given, so current_language() can name a language that has no table.
    EXPECT_EQ(current_language(), "fr");
    EXPECT_EQ(translate("core.tray.open"), "Mở");
    // Empty counts as "vi", which also leaves the default in place for whatever runs next in this
    // process.
    set_language("");
    EXPECT_EQ(current_language(), "vi");
    EXPECT_TRUE(is_language_code("en"));
    EXPECT_FALSE(is_language_code("EN"));
}
