// Start at login: the XDG autostart entry, directly and through a settings patch.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "harness.h"
#include "platform/autostart.h"
#include "tests/support/odd_files.h"

namespace vonu::test {
namespace {

namespace fs = std::filesystem;

TEST(Autostart, ExecLineQuotesWhatTheFormatReserves) {
    struct Case {
        std::string program;
        std::vector<std::string> args;
        std::string exec;
    } cases[] = {
        {"/usr/bin/vonu_ai", {"--hidden"}, "/usr/bin/vonu_ai --hidden"},
        {"/opt/VONU AI/vonu_ai", {"--hidden"}, "\"/opt/VONU AI/vonu_ai\" --hidden"},
        {"/opt/a$b/x\"y`z\\w", {}, "\"/opt/a\\$b/x\\\"y\\`z\\\\w\""},
        {"/opt/100%/vonu_ai", {}, "\"/opt/100%%/vonu_ai\""},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::desktop_exec_line(c.program, c.args), c.exec) << c.program;
}

TEST(Autostart, EnableWritesTheEntryDisableRemovesIt) {
    TempDir tmp("vonu-autostart");
    const fs::path& dir = tmp.path();
    ScopedEnv env("XDG_CONFIG_HOME", dir.string());

    platform::AutostartEntry e{"vn.vonu.ai", "VONU AI", "/opt/VONU AI/vonu_ai", {"--hidden"}};
    EXPECT_EQ(platform::autostart_is_enabled(e), false);
    ASSERT_TRUE(platform::autostart_enable(e).has_value());
    fs::path entry = dir / "autostart/vn.vonu.ai.desktop";
    std::string text = read_text(entry);
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=\"/opt/VONU AI/vonu_ai\" --hidden\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nName=VONU AI\n"), std::string::npos);
    EXPECT_EQ(platform::autostart_is_enabled(e), true);
    ASSERT_TRUE(platform::autostart_disable(e).has_value());
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(platform::autostart_is_enabled(e), false);
    // Removing what is not there is fine.
    EXPECT_TRUE(platform::autostart_disable(e).has_value());
}

TEST(Autostart, AnOddThingInPlaceOfTheEntryIsNeverReadIn) {
    TempDir tmp("vonu-autostart-odd");
    ScopedEnv env("XDG_CONFIG_HOME", tmp.path().string());
    platform::AutostartEntry e{"vn.vonu.ai", "VONU AI", "/opt/vonu/vonu_ai", {"--hidden"}};
    const fs::path entry = tmp.path() / "autostart/vn.vonu.ai.desktop";
    const std::string enabled_text = "[Desktop Entry]\nType=Application\nExec=/opt/vonu/vonu_ai --hidden\n";
    for (const auto& odd : odd_files()) {
        SCOPED_TRACE(odd.name);
        fs::create_directories(entry.parent_path());
        auto held = odd.make(entry, enabled_text);
        auto r = platform::autostart_is_enabled(e);
        if (odd.code == EFBIG) {
            // Too big to be an entry of ours: an error, not 2 GiB read in.
            ASSERT_FALSE(r.has_value());
            EXPECT_NE(r.error().find("larger than"), std::string::npos) << r.error();
        } else {
            EXPECT_EQ(r, false);
        }
        held.reset();
        remove_odd(entry);
    }
}

TEST(Autostart, SettingsPatchRegistersTheProgramWithHidden) {
    Session s;
    Proc p = s.spawn({test_program(), "--hidden", "--page=autostart"}, "app");
    fs::path entry = s.config_home() / "autostart/vn.vonu.ai.desktop";
    ASSERT_TRUE(wait_until([&] { return fs::exists(entry); }, 30s)) << p.stderr_text();
    std::string text = read_text(entry);
    EXPECT_NE(text.find("\nExec=" + fs::canonical(test_program()).string() + " --hidden\n"), std::string::npos) << text;
    p.kill_now();
}

TEST(Module, TakesTheProgramLibrariesFromTheExecutable) {
    // The module defines none of the process-wide state itself.
    auto [rc, out] = run_shell(std::string("nm -C --defined-only ") + VONU_SHELL_MODULE + " 2>&1");
    ASSERT_EQ(rc, 0) << out;
    ASSERT_NE(out.find("vonu_shell_run"), std::string::npos);
    for (const char* sym : {"vonu::current_settings()", "vonu::data_dir()", "vonu::dispatch_command(", "vonu::write_log_line(",
                            "vonu::MAIN_WINDOW_SHOWN"})
        EXPECT_EQ(out.find(sym), std::string::npos) << sym;
}

// The program's own dynamic symbols (namespace vonu, vonu_* entries) that an
// object defines with a strong binding: functions and data, not the weak
// copies of inline and template code that the loader merges anyway.
std::set<std::string> strong_definitions(const std::string& object) {
    auto [rc, out] = run_shell("nm -D --defined-only '" + object + "' 2>&1");
    EXPECT_EQ(rc, 0) << out;
    std::set<std::string> names;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (fields >> address >> type >> name && type.size() == 1 && std::string_view("TDBR").find(type[0]) != std::string_view::npos &&
            name.find("vonu") != std::string::npos)
            names.insert(name);
    }
    return names;
}

TEST(Module, EveryProgramDefinitionLivesInOneObject) {
    // The executable, the windowed mode's library and the module are loaded
    // together; a function or variable defined in two of them would be two
    // copies of its state.
    const std::vector<std::pair<std::string, std::set<std::string>>> objects = {
        {"vonu_ai", strong_definitions(VONU_AI_EXE)},
        {"libvonu_windowed.so", strong_definitions(VONU_WINDOWED_LIB)},
        {"vonu_shell.so", strong_definitions(VONU_SHELL_MODULE)},
    };
    auto defines = [&](size_t i, std::string_view mangled_part) {
        for (const auto& name : objects[i].second)
            if (name.find(mangled_part) != std::string::npos) return true;
        return false;
    };
    // The listings are real: each holds what it is there for.
    EXPECT_TRUE(defines(0, "open_sync_store")) << "executable";
    EXPECT_TRUE(defines(0, "current_settings")) << "executable";
    EXPECT_TRUE(defines(1, "dispatch_command")) << "windowed library";
    EXPECT_TRUE(defines(1, "http_post_json")) << "windowed library";
    EXPECT_TRUE(defines(2, "vonu_shell_run")) << "module";
    for (size_t i = 0; i < objects.size(); ++i)
        for (size_t j = i + 1; j < objects.size(); ++j)
            for (const auto& name : objects[i].second)
                EXPECT_FALSE(objects[j].second.contains(name))
                    << name << " is defined in " << objects[i].first << " and " << objects[j].first;
    // The keyring module's own credential code stays hidden: exported, it would
    // be interposed by the executable's loader functions of the same names.
    EXPECT_EQ(strong_definitions(VONU_KEYRING_MODULE), std::set<std::string>{"vonu_keyring_calls"});
}

}  // namespace
}  // namespace vonu::test
