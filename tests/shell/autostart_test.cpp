// Start at login: the XDG autostart entry, directly and through a settings patch.
#include <gtest/gtest.h>


#include "harness.h"
#include "platform/autostart.h"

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

}  // namespace
}  // namespace vonu::test
