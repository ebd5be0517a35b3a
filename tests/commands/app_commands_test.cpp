/*
 * Checks the commands for start-up, settings, language and the data folder, mostly by comparing
 * whole reply strings, so member order and spacing count as well. Launch arguments are fed in
 * through host_.args, and side effects are read back from the recording host, the log file and the
 * disk. The language and the settings are process-wide, so tests that change them set a known
 * state first and put it back at the end.
 */
#include <filesystem>
#include <unistd.h>

#include "core/lang.h"
#include "core/settings.h"
#include "test_host.h"

namespace fs = std::filesystem;
using namespace vonu;
using vonu::test::CommandTest;

namespace {
std::vector<std::string> log_lines() { return test::read_lines(test::app_data_dir() / "logs" / "app.log"); }
}  // namespace

TEST_F(CommandTest, CoreInfoAnswer) {
    const std::string prefix = R"({"name":"VONU AI","version":"0.1.1","identifier":"vn.vonu.ai","dataDir":")" +
                               test::app_data_dir().string() +
                               R"(","accents":["auto","amber","indigo","teal","sapphire","radiant","arcane","dire","rose"],)"
                               R"("themes":["dark","light","system"],"startPage":)";
    // The first argument starting with exactly --page= decides, and an empty value is a value, not
    // null. Neither --page without the equals sign nor -page=x counts. The last case shows that
    // the search includes the very first argument, where the program path usually stands.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"/usr/bin/vonu_ai", "--hidden", "--page=settings"}, "\"settings\"}"},
        {{"/usr/bin/vonu_ai", "--page="}, "\"\"}"},
        {{"/usr/bin/vonu_ai", "--page=about", "--page=settings"}, "\"about\"}"},
        {{"/usr/bin/vonu_ai", "--page", "-page=x"}, "null}"},
        {{"--page=home"}, "\"home\"}"},
    };
    for (const auto& [args, tail] : cases) {
        host_.args = args;
        EXPECT_EQ(call("core_info").value(), prefix + tail);
    }
    auto lines = log_lines();
    // The bound matches the five calls above and also ensures that lines.back() has a line to
    // return.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_TRUE(lines.back().find(" [DO] [+") != std::string::npos &&
                lines.back().ends_with("ms] giao dien: goi lenh dau tien (core_info)"))
        << lines.back();
}

TEST(CoreInfoBeforeSetup, DataDirIsDot) {
    // The data folder can be set only once per process, and other tests here set it. The
    // threadsafe style runs the test binary again for the child instead of just forking, so the
    // child does not inherit a folder that is already set.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            test::TestHost h;
            set_host(&h);
            std::string out;
            CommandCall c;
            c.name = "core_info";
            c.reply = [&](CommandResult r) { out = r.value_or(""); };
            dispatch_command(std::move(c));
            std::exit(out.find(R"("dataDir":".")") != std::string::npos ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(CommandTest, UiReadyAndStartProvider) {
    EXPECT_EQ(call("ui_ready").value(), "null");
    EXPECT_EQ(call("ui_ready").value(), "null");
    // The second ui_ready starts a fit check again; the call is not limited to once per run.
    EXPECT_EQ(host_.fit_checks, 2);
    EXPECT_TRUE(log_lines().back().ends_with("ms] giao dien: ui_ready (hien cua so)"));

    // Again the first match decides. In the third case the id with a space is refused, and the
    // valid openai after it is not used as a substitute, so the answer is null.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"/usr/bin/vonu_ai", "--provider=openai"}, "\"openai\""},
        {{"/usr/bin/vonu_ai", "--provider="}, "\"\""},
        {{"/usr/bin/vonu_ai", "--provider=bad id", "--provider=openai"}, "null"},
        {{"/usr/bin/vonu_ai"}, "null"},
    };
    for (const auto& [args, want] : cases) {
        host_.args = args;
        EXPECT_EQ(call("ai_start_provider").value(), want);
    }
}

TEST_F(CommandTest, SettingsGetAndSet) {
    store_settings(default_settings());
    set_language("vi");
    const std::string defaults = settings_to_json(default_settings());
    EXPECT_EQ(call("settings_get").value(), defaults);

    // patch null goes to the patch operation: saved, emitted, unchanged.
    fs::remove(test::app_data_dir() / "settings.json");
    EXPECT_EQ(call("settings_set", R"({"patch": null})").value(), defaults);
    EXPECT_TRUE(fs::exists(test::app_data_dir() / "settings.json"));
    ASSERT_EQ(host_.events().size(), 1u);
    EXPECT_EQ(host_.events()[0].name, "settings-changed");
    EXPECT_EQ(host_.events()[0].payload, defaults);

    auto got = call("settings_set", R"({"patch": {"lang": "en", "autostart": true, "font_scale": 1.05}})");
    ASSERT_TRUE(got.has_value());
    // The three changed values are matched in one piece, which also fixes their order in the
    // reply.
    EXPECT_NE(got->find(R"("lang":"en","font_scale":1.05,"autostart":true)"), std::string::npos) << *got;
    EXPECT_EQ(host_.events().back().payload, *got);
    EXPECT_EQ(call("settings_get").value(), *got);
    // The host has counted both settings_set calls by now. One rebuild and a single autostart
    // entry mean that the null patch, which changed nothing, caused neither.
    EXPECT_EQ(host_.tray_rebuilds, 1);
    EXPECT_EQ(host_.autostart, std::vector<bool>{true});
    EXPECT_EQ(current_language(), "en");
    store_settings(default_settings());
    set_language("vi");
}

TEST_F(CommandTest, I18nGetLanguageChoice) {
    set_language("vi");
    const std::string vi_dict = compact_json(language_table("vi"));
    const std::string en_dict = compact_json(language_table("en"));
    const std::string langs = R"(,"languages":[{"code":"vi","name":"Tiếng Việt"},{"code":"en","name":"English"}]})";
    // The fallback dictionary is Vietnamese in both expected replies, whichever language is asked
    // for.
    const std::string as_vi = R"({"lang":"vi","dict":)" + vi_dict + R"(,"fallback":)" + vi_dict + langs;
    const std::string as_en = R"({"lang":"en","dict":)" + en_dict + R"(,"fallback":)" + vi_dict + langs;
    // A missing, null, unknown or empty code selects the current language, and so does EN, because
    // codes are matched with their case.
    for (const char* args : {"{}", R"({"lang": null})", R"({"lang": "EN"})", R"({"lang": "fr"})", R"({"lang": ""})"})
        EXPECT_EQ(call("i18n_get", args).value(), as_vi) << args;
    EXPECT_EQ(call("i18n_get", R"({"lang": "en"})").value(), as_en);
    EXPECT_TRUE(as_vi.starts_with(R"({"lang":"vi","dict":{"_meta":{"name":"Tiếng Việt"},"core.tray.open":"Mở",)"));

    set_language("en");  // the current language answers when none valid is asked
    EXPECT_EQ(call("i18n_get", R"({"lang": "EN"})").value(), as_en);
    EXPECT_EQ(call("i18n_get", R"({"lang": "vi"})").value(), as_vi);
    EXPECT_EQ(current_language(), "en");  // not changed by the command
    set_language("vi");
}

TEST_F(CommandTest, OpenDataDirStartsXdgOpenWithoutWaiting) {
    // A stand-in xdg-open first on PATH records its argument and waits for a go file.
    fs::path out = test::app_data_dir() / "xdg-open.args";
    fs::path go = test::app_data_dir() / "xdg-open.go";
    fs::path finished = test::app_data_dir() / "xdg-open.done";
    {
        // The script writes the argument count and the first argument to a .part file and renames
        // it, so the test never reads a half-written file. It then polls up to 600 times for the
        // go file. The inner block takes the folder off PATH again while the started script keeps
        // running.
        test::ScriptOnPath xdg(test::app_data_dir() / "bin", "xdg-open",
                               "printf '%s|%s' \"$#\" \"$1\" > '" + out.string() + ".part'\nmv '" + out.string() +
                                   ".part' '" + out.string() + "'\nn=0\nwhile [ ! -e '" + go.string() +
                                   "' ] && [ $n -lt 600 ]; do sleep 0.1; n=$((n+1)); done\ntouch '" +
                                   finished.string() + "'\n");
        // The reply comes while the program still runs.
        EXPECT_EQ(call("open_data_dir").value(), "null");
    }
    EXPECT_TRUE(host_.pump_until([&] { return fs::exists(out); }));
    // Checked before the go file exists, so it shows that the command answered without waiting for
    // the program to end.
    EXPECT_FALSE(fs::exists(finished));
    // The text before the bar is the argument count: exactly one argument, the data folder.
    EXPECT_EQ(test::read_text(out), "1|" + test::app_data_dir().string());
    { std::ofstream(go.string()) << "go"; }
    // Waiting for the script's last step keeps it from running on into later tests.
    EXPECT_TRUE(host_.pump_until([&] { return fs::exists(finished); }));

    // With no xdg-open at all the command still answers null.
    test::ScopedEnv no_tools("PATH", (test::app_data_dir() / "empty").string());
    EXPECT_EQ(call("open_data_dir").value(), "null");
}
