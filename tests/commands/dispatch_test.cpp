/*
 * Pins down what happens before a command does its work: name lookup, argument decoding and the
 * check for a calling window. Most tests send a call through the fixture and compare the full
 * failure text, which the page receives as it is. The last two go below the dispatcher and use
 * json_answer and ArgReader directly. A refused call must leave no trace, so the recorded events
 * or window operations are checked to be empty too.
 */
#include "shell/command_args.h"
#include "shell/commands.h"
#include "test_host.h"

using namespace vonu;
using vonu::test::CommandTest;

namespace {
// Builds the text for an absent argument. The key appears twice and the command twice, so a mix-up
// of the two in the real message shows.
std::string missing(const std::string& cmd, const std::string& key) {
    return "invalid args `" + key + "` for command `" + cmd + "`: command " + cmd + " missing required key " + key;
}
}  // namespace

TEST_F(CommandTest, NearMissNamesAreNotFound) {
    // Names match exactly: other case, a blank or line break at either end, a missing letter or an
    // added one all miss.
    const char* names[] = {"Settings_get", "settings_get ", "settings_ge", "SETTINGS_GET", " core_info", "",
                           "ai_tes", "ai_start_providers", "pack_Start", "i18n_get\n", "plugin:window|minimize"};
    for (const char* n : names) {
        bool replied = false;
        CommandCall c;
        c.name = n;
        c.reply = [&](CommandResult) { replied = true; };
        // A false return means that the reply callback was not called and will not be. The call()
        // below goes through invoke_command, which turns the same miss into a failure reply.
        EXPECT_FALSE(dispatch_command(c)) << n;
        EXPECT_FALSE(replied) << n;
        EXPECT_EQ(call(n), CommandResult(std::unexpected("Command " + std::string(n) + " not found")));
    }
}

// With several arguments missing, the first one read is reported: ai_key_set with {} names
// provider, not key. Empty argument text counts as an empty object, and key names are
// case-sensitive, so Source does not stand in for source.
TEST_F(CommandTest, ArgumentFailureTexts) {
    struct Case {
        const char* name;
        const char* args;
        std::string want;
    } cases[] = {
        {"settings_set", "{}", missing("settings_set", "patch")},
        {"settings_set", "", missing("settings_set", "patch")},
        {"ai_key_set", R"({"provider": "openai"})", missing("ai_key_set", "key")},
        {"ai_key_set", "{}", missing("ai_key_set", "provider")},
        {"ai_key_set", R"({"key": "k"})", missing("ai_key_set", "provider")},
        {"ai_test", R"({"provider": null})",
         "invalid args `provider` for command `ai_test`: invalid type: null, expected a string"},
        {"i18n_get", R"({"lang": 5})", "invalid args `lang` for command `i18n_get`: invalid type: integer `5`, expected a string"},
        {"i18n_get", R"({"lang": ["en"]})", "invalid args `lang` for command `i18n_get`: invalid type: sequence, expected a string"},
        {"ai_key_set", R"({"provider": "openai", "key": false})",
         "invalid args `key` for command `ai_key_set`: invalid type: boolean `false`, expected a string"},
        {"pack_start", R"({"source": 1.5})", "invalid args `source` for command `pack_start`: invalid type: floating point `1.5`, expected a string"},
        {"pack_start", R"({"Source": "/tmp"})", missing("pack_start", "source")},
        {"win_action", R"({"act": "min"})", missing("win_action", "action")},
        {"ai_config_set", R"({"patches": {}})", missing("ai_config_set", "patch")},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.name, c.args), CommandResult(std::unexpected(c.want))) << c.name << " " << c.args;
    // No settings-changed or pack event may come from a call whose arguments were refused.
    EXPECT_TRUE(host_.events().empty());
}

TEST_F(CommandTest, BytesPayloadAndCallingWindow) {
    CommandResult got;
    CommandCall c;
    c.name = "settings_set";
    // A bytes payload has no named members, so the text says that instead of calling the key
    // missing.
    c.args_are_bytes = true;
    c.reply = [&](CommandResult r) { got = std::move(r); };
    ASSERT_TRUE(dispatch_command(std::move(c)));
    EXPECT_EQ(got.error(), "invalid args `patch` for command `settings_set`: command settings_set expected a value "
                           "for key patch but the IPC call used a bytes payload");

    // The window check comes before the action is read.
    EXPECT_EQ(call("win_action", "{}", std::nullopt).error(), "current webview is not a WebviewWindow");
    EXPECT_EQ(call("win_action", R"({"action": "min"})", std::nullopt).error(), "current webview is not a WebviewWindow");
    EXPECT_TRUE(host_.ops.empty());
}

TEST_F(CommandTest, WindowActions) {
    // Eight calls give only five operations for main: Min, maximize and the empty text are
    // unknown, and they answer null without touching a window. The repeated max must reach the
    // host both times, as it is a toggle. The extra member is ignored.
    for (const char* a : {"min", "max", "max", "close", "hide", "Min", "maximize", ""}) {
        EXPECT_EQ(call("win_action", std::string(R"({"action": ")") + a + R"(", "extra": 1})", "main").value(), "null");
    }
    // The operation goes to the window that made the call, here about instead of main.
    EXPECT_EQ(call("win_action", R"({"action": "hide"})", "about").value(), "null");
    EXPECT_EQ(host_.ops, (std::vector<std::string>{"min main", "max main", "max main", "close main", "hide main",
                                                   "hide about"}));
    EXPECT_EQ(call("quit_app").value(), "null");
    EXPECT_EQ(host_.ops.back(), "quit 0");
}

TEST(CommandAnswer, UnwritableValueIsAFailure) {
    EXPECT_EQ(commands::json_answer(Json("ok")).value(), "\"ok\"");
    // The byte 0xff never occurs in valid UTF-8, so this value cannot be written as JSON. The
    // problem must come back as a failure and not as an exception.
    auto bad = commands::json_answer(Json::object({{"a", "\xff"}}));
    ASSERT_FALSE(bad.has_value());
    EXPECT_NE(bad.error().find("invalid UTF-8"), std::string::npos) << bad.error();
}

TEST(ArgReader, NonObjectArgumentsFailOnRead) {
    // The constructor accepts text that is not an object; the failure appears when an argument is
    // asked for.
    ArgReader r("settings_set", "[1]", false);
    EXPECT_EQ(r.required_json("patch").error(),
              "invalid args `patch` for command `settings_set`: invalid type: sequence, expected a map");
    // The argument object and 127 arrays inside it are read; one level more
    // fails on read, and very deep nesting does not crash.
    auto nested = [](size_t arrays) {
        return R"({"patch": )" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
    };
    // 127 arrays plus the outer object make 128 levels, the deepest that is read. Written back,
    // the value is 127 opening and 127 closing brackets, 254 characters.
    EXPECT_EQ(ArgReader("settings_set", nested(127), false).required_json("patch").value().dump().size(), 2u * 127);
    for (size_t arrays : {128u, 400000u}) {
        EXPECT_EQ(ArgReader("settings_set", nested(arrays), false).required_json("patch").error(),
                  "invalid args `patch` for command `settings_set`: recursion limit exceeded")
            << arrays;
    }
    ArgReader ok("settings_set", R"({"patch": null, "x": 1})", false);
    // A member that is present with null satisfies required_json, whereas an absent optional one
    // gives nullopt and no failure.
    EXPECT_TRUE(ok.required_json("patch").value().is_null());
    EXPECT_EQ(ok.optional_text("lang").value(), std::nullopt);
}
