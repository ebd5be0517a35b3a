// The tray icon as a desktop's StatusNotifierWatcher sees it over D-Bus.
#include <gtest/gtest.h>

#include <regex>

#include "harness.h"

namespace vonu::test {
namespace {

// The id is the one that the menu gave in the reply it was read from, and click sends it back.
// After the menu is rebuilt, read it again before clicking.
struct MenuItem {
    int id;
    std::string label;
};

// Labelled items of the exported menu, in order (separators left out).
std::vector<MenuItem> read_menu(Session& s, const std::string& service) {
    // "--" ends gdbus's options, so that "-1" is taken as an argument. The arguments ask for the
    // tree from the root (0), to full depth (-1), with every property (an empty list).
    auto [rc, out] = s.run({"gdbus", "call", "--session", "--dest", service, "--object-path", "/MenuBar", "--method",
                            "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"});
    std::vector<MenuItem> items;
    // An empty list lets a caller that polls try again.
    if (rc != 0) return items;
    // gdbus prints each child as a variant. From <(2, {'label': <'Cài đặt'>}, ...)> this takes 2
    // and the text between the braces, where the second pattern finds Cài đặt. The root is not
    // wrapped in <...>, so it is not matched.
    std::regex item(R"(<\((\d+), \{([^}]*)\})");
    std::regex label(R"('label': <'([^']*)'>)");
    for (std::sregex_iterator it(out.begin(), out.end(), item), end; it != end; ++it) {
        // A named copy, because m points into the searched text; it must live until the label is
        // copied out of m.
        std::string props = (*it)[2];
        std::smatch m;
        if (std::regex_search(props, m, label)) items.push_back({std::stoi((*it)[1]), m[1]});
    }
    return items;
}

std::vector<std::string> labels(const std::vector<MenuItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.label);
    return out;
}

// Sends the event as a desktop would: id, kind, an empty string wrapped as a variant, and a time
// of 0. The result is gdbus's exit code, which tells that the call was answered and not that the
// item's work is done, so callers poll for the effect.
int click(Session& s, const std::string& service, int id) {
    return s.run({"gdbus", "call", "--session", "--dest", service, "--object-path", "/MenuBar", "--method",
                  "com.canonical.dbusmenu.Event", std::to_string(id), "clicked", "<''>", "0"})
        .first;
}

// Follows one program through its whole tray life, and each step relies on the state that the one
// before left: hidden, shown by Activate, menu in Vietnamese, menu in English, ended.
TEST(Tray, RegistersActivatesShowsMenuFollowsLanguageAndQuits) {
    Session s;
    Proc watcher = s.spawn({FAKE_SNI_WATCHER}, "watcher");
    // The watcher must be ready before the program starts, so that this test covers registration
    // at start; a later watcher has its own test.
    ASSERT_TRUE(wait_until([&] { return watcher.stdout_text().find("ready") != std::string::npos; }, 10s));
    // Started hidden, so only the tray can show the window.
    Proc p = s.spawn({test_program(), "--hidden"}, "app");
    std::smatch m;
    std::string out;
    std::regex reg(R"(REGISTER (\S+) (\S+))");
    // m refers to the text in out, which therefore lives outside the lambda. The name is copied
    // from m right after.
    ASSERT_TRUE(wait_until([&] { return std::regex_search(out = watcher.stdout_text(), m, reg); }, 30s)) << p.stderr_text();
    const std::string service = m[2];
    EXPECT_EQ(service.rfind("org.kde.StatusNotifierItem-", 0), 0u) << service;

    // Returns only what gdbus printed. A failed call prints no value there, so the searches below
    // fail on it.
    auto prop = [&](const std::string& name) {
        return s.run({"gdbus", "call", "--session", "--dest", service, "--object-path", "/StatusNotifierItem", "--method",
                      "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", name})
            .second;
    };
    EXPECT_NE(prop("ItemIsMenu").find("false"), std::string::npos);
    EXPECT_NE(prop("Menu").find("/MenuBar"), std::string::npos);
    EXPECT_NE(prop("ToolTip").find("VONU AI"), std::string::npos);

    ASSERT_TRUE(wait_until([&] { return !page_record(s).is_null(); }, 30s));
    auto w = s.main_window();
    ASSERT_TRUE(w.has_value());
    // The window exists but is not shown, so that its appearing below is the work of Activate.
    EXPECT_FALSE(w->mapped);
    // Left click = Activate: the window is shown.
    EXPECT_EQ(s.run({"gdbus", "call", "--session", "--dest", service, "--object-path", "/StatusNotifierItem", "--method",
                     "org.kde.StatusNotifierItem.Activate", "0", "0"})
                  .first,
              0);
    // The assignment is tested first, so mapped is read only when a window was found.
    EXPECT_TRUE(wait_until([&] { return (w = s.main_window()) && w->mapped; }, 10s));

    auto items = read_menu(s, service);
    EXPECT_EQ(labels(items), (std::vector<std::string>{"Mở", "Cài đặt", "Thoát"}));
    // Fatal, because the items are used by index from here on.
    ASSERT_EQ(items.size(), 3u);

    // "Settings": the page receives "nav" and (the test page's reaction)
    // switches the language; the menu is rebuilt in English.
    EXPECT_EQ(click(s, service, items[1].id), 0);
    EXPECT_TRUE(wait_until(
        [&] {
            auto r = page_record(s);
            // The whole list is compared, so Activate must not have sent the page an event of its
            // own.
            return !r.is_null() && r["events"] == nlohmann::ordered_json::parse(R"([["nav","settings"]])");
        },
        10s));
    // Each poll stores the menu it read in items. When the labels match, items holds the ids of
    // the rebuilt menu, which the click on "Quit" needs.
    EXPECT_TRUE(wait_until([&] { return labels(items = read_menu(s, service)) == std::vector<std::string>{"Open", "Settings", "Quit"}; },
                           10s))
        << ::testing::PrintToString(labels(items));

    // "Quit" ends the program with 0 whatever close_to_tray says.
    ASSERT_EQ(items.size(), 3u);
    // The exit code of the call is not checked: the program may end before it has answered.
    click(s, service, items[2].id);
    EXPECT_EQ(p.wait(20s), std::optional<int>(0)) << p.stderr_text();
    watcher.kill_now();
}

}  // namespace
}  // namespace vonu::test

namespace vonu::test {
namespace {

TEST(Tray, RegistersWithAWatcherThatAppearsLater) {
    Session s;
    // No watcher at start: the notification-area icon stands in meanwhile.
    Proc p = s.spawn({test_program(), "--hidden"}, "app");
    ASSERT_TRUE(wait_until([&] { return !page_record(s).is_null(); }, 30s)) << p.stderr_text();
    Proc watcher = s.spawn({FAKE_SNI_WATCHER}, "watcher");
    // The program was already up without a watcher, so a registration here shows that it goes on
    // looking for one after its start.
    EXPECT_TRUE(wait_until([&] { return watcher.stdout_text().find("REGISTER ") != std::string::npos; }, 20s))
        << watcher.stdout_text();
    EXPECT_TRUE(p.running());
    p.kill_now();
    watcher.kill_now();
}

}  // namespace
}  // namespace vonu::test

namespace vonu::test {
namespace {

TEST(Tray, TheRealProgramShowsItsIcon) {
    Session s;
    Proc watcher = s.spawn({FAKE_SNI_WATCHER}, "watcher");
    ASSERT_TRUE(wait_until([&] { return watcher.stdout_text().find("ready") != std::string::npos; }, 10s));
    Proc p = s.spawn({real_program(), "--hidden"}, "app");
    std::smatch m;
    std::string out;
    std::regex reg(R"(REGISTER (\S+) (\S+))");
    ASSERT_TRUE(wait_until([&] { return std::regex_search(out = watcher.stdout_text(), m, reg); }, 30s)) << p.stderr_text();
    const std::string service = m[2];
    // The reply lists each picture as width, height and bytes.
    auto [rc, pixmap] = s.run({"gdbus", "call", "--session", "--dest", service, "--object-path", "/StatusNotifierItem", "--method",
                               "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "IconPixmap"});
    EXPECT_EQ(rc, 0);
    // Four sizes of the embedded icon, 32 x 32 among them.
    EXPECT_NE(pixmap.find("(32, 32, ["), std::string::npos) << pixmap.substr(0, 200);
    p.kill_now();
    watcher.kill_now();
}

}  // namespace
}  // namespace vonu::test
