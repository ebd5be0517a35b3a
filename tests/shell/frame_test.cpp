// The frameless window: resizable from its edges down to the minimum size,
// and the installed program finds its module and starts.
#include <gtest/gtest.h>

#include "harness.h"

namespace vonu::test {
namespace {

namespace fs = std::filesystem;

TEST(Frame, EdgesResizeTheWindowButNotBelowTheMinimum) {
    Session s;
    Proc p = s.spawn({test_program()}, "app");
    std::optional<WinInfo> w;
    ASSERT_TRUE(wait_until([&] { return (w = s.main_window()) && w->mapped; }, 30s)) << p.stderr_text();
    ASSERT_TRUE(wait_until([&] { return !page_record(s).is_null(); }, 30s));
    auto drag = [&](int from_x, int from_y, int to_x, int to_y) {
        s.run({"xdotool", "mousemove", "--sync", std::to_string(from_x), std::to_string(from_y), "sleep", "0.2", "mousedown", "1",
               "sleep", "0.2", "mousemove", std::to_string((from_x + to_x) / 2), std::to_string((from_y + to_y) / 2), "sleep",
               "0.2", "mousemove", std::to_string(to_x), std::to_string(to_y), "sleep", "0.3", "mouseup", "1"});
    };
    // Bottom-right corner, 2 pixels in, dragged far up and left: stops at 720 x 480.
    drag(w->x + w->width - 2, w->y + w->height - 2, w->x + 100, w->y + 100);
    EXPECT_TRUE(wait_until([&] { return (w = s.main_window()) && w->width == 720 && w->height == 480; }, 10s))
        << w->width << "x" << w->height;
    // The right edge alone widens it by about the distance dragged.
    drag(w->x + w->width - 2, w->y + w->height / 2, w->x + w->width + 200, w->y + w->height / 2);
    EXPECT_TRUE(wait_until([&] { return (w = s.main_window()) && std::abs(w->width - 920) <= 4 && w->height == 480; }, 10s))
        << w->width << "x" << w->height;
    // A press on the page's title bar starts a move of the window.
    const int x0 = w->x, y0 = w->y;
    drag(x0 + 300, y0 + 16, x0 + 300 + 150, y0 + 16 + 90);
    EXPECT_TRUE(wait_until([&] { return (w = s.main_window()) && std::abs(w->x - (x0 + 150)) <= 4 && std::abs(w->y - (y0 + 90)) <= 4; }, 10s))
        << w->x << "," << w->y << " from " << x0 << "," << y0;
    p.kill_now();
}

TEST(ShellInstall, InstalledProgramFindsItsModuleAndDesktopEntry) {
    Session s;
    fs::path prefix = s.dir() / "prefix";
    auto [rc, out] = s.run({"cmake", "--install", VONU_BINARY_DIR, "--prefix", prefix.string()}, 120s);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_TRUE(fs::exists(prefix / "lib/vonu_ai/vonu_shell.so"));
    EXPECT_TRUE(fs::exists(prefix / "share/icons/hicolor/256x256/apps/vn.vonu.ai.png"));
    std::string desktop = read_text(prefix / "share/applications/vn.vonu.ai.desktop");
    EXPECT_NE(desktop.find("\nIcon=vn.vonu.ai\n"), std::string::npos) << desktop;
    EXPECT_NE(desktop.find("\nExec="), std::string::npos) << desktop;
    Proc p = s.spawn({(prefix / "bin/vonu_ai").string()}, "installed");
    std::optional<WinInfo> w;
    EXPECT_TRUE(wait_until([&] { return (w = s.main_window()) && w->mapped; }, 30s)) << p.stderr_text();
    EXPECT_TRUE(p.running());
    p.kill_now();
}

}  // namespace
}  // namespace vonu::test
