// The window is never seen empty: from the moment it appears on the screen its
// pixels there are the page's, with and without a window manager; the page
// gets animation frames before the window is shown.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "harness.h"

namespace vonu::test {
namespace {

using Json = nlohmann::ordered_json;

TEST(FirstFrame, TheWindowAppearsWithThePageAlreadyPainted) {
    for (bool wm : {false, true}) {
        SCOPED_TRACE(wm ? "under openbox" : "without a window manager");
        Session s;
        if (wm) s.start_window_manager();
        // Polls the screen from before the start until the picture has settled.
        Proc watch = s.spawn({FIRST_FRAME, "40000", "300"}, "watch");
        ASSERT_TRUE(wait_until([&] { return watch.stdout_text().starts_with("ready\n"); }, 10s)) << watch.stderr_text();
        Proc p = s.spawn({real_program()}, "app");
        auto code = watch.wait(60s);
        const std::string seen = watch.stdout_text();
        ASSERT_EQ(code, std::optional<int>(0)) << seen << p.stderr_text();
        EXPECT_NE(seen.find("\nshown "), std::string::npos) << seen;
        EXPECT_EQ(seen.find("\nempty "), std::string::npos) << "the window was seen empty:\n" << seen;
        // Shown as an ordinary window: at its place, and one the manager manages.
        auto w = s.main_window();
        ASSERT_TRUE(w && w->mapped);
        EXPECT_EQ(w->x, 269);
        EXPECT_EQ(w->y, 104);
        if (wm) {
            auto clients = s.run({"xprop", "-root", "_NET_CLIENT_LIST"}).second;
            EXPECT_NE(clients.find(fmt::format("0x{:x}", w->id)), std::string::npos) << clients;
        }
        p.kill_now();
    }
}

// A page that never says it is ready is shown by the delayed show: painted
// already once it has asked for its texts, and drawn after the show when it
// never asked for anything.
TEST(FirstFrame, TheDelayedShowShowsThePageOfAStartThatNeverEnded) {
    struct Case {
        const char* page;
        bool painted_before;
    } cases[] = {
        {"--page=frame,noready", true},
        {"--page=noready", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        Session s;
        Proc watch = s.spawn({FIRST_FRAME, "40000", "300"}, "watch");
        ASSERT_TRUE(wait_until([&] { return watch.stdout_text().starts_with("ready\n"); }, 10s)) << watch.stderr_text();
        Proc p = s.spawn({test_program(), c.page}, "app");
        auto code = watch.wait(60s);
        const std::string seen = watch.stdout_text();
        ASSERT_EQ(code, std::optional<int>(0)) << "the page was never drawn on the screen:\n" << seen << p.stderr_text();
        EXPECT_FALSE(log_has(s, "giao dien: ui_ready"));
        if (c.painted_before) {
            EXPECT_EQ(seen.find("\nempty "), std::string::npos) << "the window was seen empty:\n" << seen;
        }
        p.kill_now();
    }
}

TEST(FirstFrame, ThePageGetsAnimationFramesBeforeTheWindowShowsUnlessStartedHidden) {
    struct Case {
        std::vector<std::string> args;
        bool frames;
    } cases[] = {
        {{"--page=frame,noready"}, true},
        {{"--page=frame,noready", "--hidden"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        Session s;
        std::vector<std::string> argv{test_program()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Proc p = s.spawn(argv, "app");
        Json r;
        ASSERT_TRUE(wait_until([&] { return (r = page_record(s)).is_object() && r.contains("frameBeforeShow"); }, 30s))
            << p.stderr_text();
        EXPECT_EQ(r["frameBeforeShow"], c.frames);
        // Nothing of this is on the screen: the page never asks to be shown,
        // and the delayed show is seconds away.
        auto w = s.main_window();
        ASSERT_TRUE(w.has_value());
        EXPECT_FALSE(w->mapped);
        EXPECT_EQ(w->viewable, c.frames) << "painting needs the window mapped, off the screen";
        p.kill_now();
    }
}

}  // namespace
}  // namespace vonu::test
