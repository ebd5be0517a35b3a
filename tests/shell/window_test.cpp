// The window's life seen from outside: hidden at start, shown by ui_ready or
// after 4 s, its size on a 1920 x 1040 screen, hide-to-tray and exit codes.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include <sys/stat.h>

#include "harness.h"

namespace vonu::test {
namespace {

using Json = nlohmann::ordered_json;

// Waits until the page wrote its record (it has run its start-up).
Json wait_record(Session& s, const std::function<bool(const Json&)>& pred = [](const Json&) { return true; }) {
    // After a timeout this is the last record read: null, or one that pred refused. The wait's own
    // result is dropped, so callers must check what they get.
    Json r;
    wait_until(
        [&] {
            r = page_record(s);
            // The null test comes first, so pred never gets a null record.
            return !r.is_null() && pred(r);
        },
        30s);
    return r;
}

TEST(Window, HiddenAtStartThenShownAfterFourSecondsWithoutUiReady) {
    Session s;
    Proc p = s.spawn({test_program(), "--page=noready"}, "app");
    std::optional<WinInfo> w;
    ASSERT_TRUE(wait_until([&] { return (w = s.main_window()).has_value(); }, 30s)) << p.stderr_text();
    // The window can be found before it is shown, which lets the test tell "hidden" from "not made
    // yet".
    EXPECT_FALSE(w->mapped);
    // No system frame; the minimum size of the configuration.
    EXPECT_TRUE(wait_until([&] { return s.xprop(w->id, "_MOTIF_WM_HINTS").find("= 0x2, 0x0, 0x0") != std::string::npos; }, 10s))
        << s.xprop(w->id, "_MOTIF_WM_HINTS");
    // The delayed show starts at the end of setup: 2.5 s later it has not fired.
    ASSERT_TRUE(wait_until([&] { return log_has(s, "setup: xong"); }, 30s));
    // The show is due 4 s after setup, so this look comes about 1.5 s before it, room enough for
    // the log line being noticed late.
    std::this_thread::sleep_for(2500ms);
    ASSERT_TRUE((w = s.main_window()).has_value());
    EXPECT_FALSE(w->mapped) << "shown before the delayed show although the page never called ui_ready";
    ASSERT_TRUE(wait_until([&] { return (w = s.main_window()) && w->mapped; }, 15s));
    // 0.72 x 1920 by 0.80 x 1040, centred on the work area.
    EXPECT_EQ(w->width, 1382);
    // 0.72 x 1920 = 1382.4 gives the width 1382, and 0.80 x 1040 = 832. Centring leaves (1920 -
    // 1382) / 2 = 269 on the left and (1040 - 832) / 2 = 104 above.
    EXPECT_EQ(w->height, 832);
    EXPECT_EQ(w->x, 269);
    EXPECT_EQ(w->y, 104);
    EXPECT_NE(s.xprop(w->id, "WM_NORMAL_HINTS").find("minimum size: 720 by 480"), std::string::npos)
        << s.xprop(w->id, "WM_NORMAL_HINTS");
    // Shows that the delay brought the window up, not the page.
    EXPECT_FALSE(log_has(s, "giao dien: ui_ready"));
    p.kill_now();
}

TEST(Window, UiReadyShowsTheWindowAndStartUpIsLogged) {
    Session s;
    Proc p = s.spawn({test_program()}, "app");
    std::optional<WinInfo> w;
    ASSERT_TRUE(wait_until([&] { return (w = s.main_window()) && w->mapped; }, 30s)) << p.stderr_text();
    // Sought with its ending in brackets, which says that the call showed the window; the test of
    // hidden starts looks only for the part before it.
    EXPECT_TRUE(wait_until([&] { return log_has(s, "giao dien: ui_ready (hien cua so)"); }, 10s));
    // Read once, after the ui_ready line was seen, so the start-up lines checked below must be in
    // the log by then.
    std::string log = log_text(s);
    EXPECT_NE(log.find("[INFO] khoi dong VONU AI 0.1.1"), std::string::npos) << log;
    // The time since the start differs from run to run, so only its form, such as [+35ms], is
    // matched.
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(\[DO\] \[\+\d+ms\] nen xong \(CSDL da mo\))"))) << log;
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(\[DO\] \[\+\d+ms\] setup: xong)"))) << log;
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(\[DO\] \[\+\d+ms\] giao dien: goi lenh dau tien \(core_info\))"))) << log;
    // The defaults had close_to_tray true; every start stores it as false.
    auto settings = Json::parse(read_text(s.data_dir() / "settings.json"));
    EXPECT_EQ(settings["close_to_tray"], false);
    // The page saw the data folder the module set: one copy of the state.
    Json r = wait_record(s);
    EXPECT_EQ(r["dataDir"], s.data_dir().string());
    p.kill_now();
}

TEST(Window, WorkerCommandsReachTheKeyringThroughTheBridge) {
    Session s;
    Proc p = s.spawn({test_program(), "--hidden", "--page=key"}, "app");
    Json r = wait_record(s);
    // The wait may have ended without a record, and the checks below index into it.
    ASSERT_FALSE(r.is_null()) << p.stderr_text();
    ASSERT_EQ(r["key"][0], "resolved") << r["key"].dump();
    bool found = false;
    for (const auto& prov : r["key"][1]["providers"])
        if (prov["id"] == "openai") {
            found = true;
            EXPECT_EQ(prov["hasKey"], true);
        }
    // Without this, a list that lacks the provider would pass, since the loop would check nothing.
    EXPECT_TRUE(found);
    // Searches the text of the whole record, so the key is found in whatever field or depth it
    // might turn up.
    EXPECT_EQ(r.dump().find("sk-test-abcdef123456"), std::string::npos) << "the key came back to the page";
    p.kill_now();
}

// Tries the two ways to ask for a hidden start, the argument and the setting. In both the page
// calls ui_ready and the delayed show's time passes, and neither may show the window.
TEST(Window, StartedHiddenStaysHidden) {
    struct Case {
        std::vector<std::string> args;
        std::string settings;  // settings.json before the start, "" = none
    } cases[] = {
        {{"--page=x", "--hidden"}, ""},
        {{}, R"({"start_hidden": true})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        Session s;
        if (!c.settings.empty()) {
            std::filesystem::create_directories(s.data_dir());
            // Written before the program starts. The unnamed stream closes at the end of the
            // statement, so the text is in the file by then.
            std::ofstream(s.data_dir() / "settings.json") << c.settings;
        }
        std::vector<std::string> argv{test_program()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Proc p = s.spawn(argv, "app");
        ASSERT_TRUE(wait_until([&] { return log_has(s, "giao dien: ui_ready"); }, 30s)) << p.stderr_text();
        ASSERT_TRUE(wait_until([&] { return log_has(s, "setup: xong"); }, 30s));
        // Counted from the end of setup, this is 1 s more than the 4 s delay.
        std::this_thread::sleep_for(5s);  // past the delayed show
        auto w = s.main_window();
        // A window must still exist: one that is gone would also not be on the screen.
        ASSERT_TRUE(w.has_value());
        EXPECT_FALSE(w->mapped);
        EXPECT_TRUE(p.running());
        p.kill_now();
    }
}

TEST(Window, SetupKeepsASettingsFileThatNeedsNoChange) {
    Session s;
    std::filesystem::create_directories(s.data_dir());
    // close_to_tray already has the value that each start stores. The odd spacing makes a rewrite
    // visible: saving the same values in another layout would change the text.
    const std::string text = "{ \"close_to_tray\" : false, \"theme\": \"light\" }\n";
    std::ofstream(s.data_dir() / "settings.json") << text;
    Proc p = s.spawn({test_program(), "--page=passive"}, "app");
    ASSERT_TRUE(wait_until([&] { return log_has(s, "giao dien: goi lenh dau tien"); }, 30s)) << p.stderr_text();
    // Gives a late save time to happen before the file is compared.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(read_text(s.data_dir() / "settings.json"), text);
    p.kill_now();
}

// A FIFO where settings.json should be, with no writer: setup must neither
// wait for one nor fail; it starts with the defaults, and its first save puts
// a settings file in the FIFO's place.
TEST(Window, SetupIsNotHeldByAFifoInPlaceOfTheSettingsFile) {
    // Opening a FIFO to read normally blocks until a writer comes, and here none does. A setup
    // that waited would never log its last line, and the wait for it would time out.
    Session s;
    std::filesystem::create_directories(s.data_dir());
    const auto file = s.data_dir() / "settings.json";
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    Proc p = s.spawn({test_program(), "--page=passive"}, "app");
    ASSERT_TRUE(wait_until([&] { return log_has(s, "setup: xong"); }, 30s)) << p.stderr_text();
    // Must come before the read below, which could itself hang on a FIFO. symlink_status looks at
    // the entry itself and does not follow a link.
    ASSERT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
    auto settings = Json::parse(read_text(file));
    EXPECT_EQ(settings["theme"], "dark");
    EXPECT_EQ(settings["close_to_tray"], false);
    EXPECT_TRUE(p.running());
    p.kill_now();
}

TEST(Window, ADataFolderThatCannotBeMadeStopsTheStart) {
    Session s;
    // A plain file stands where a parent folder would have to be, so making the folder below it
    // fails whatever the user's rights are.
    std::ofstream(s.dir() / "a-file") << "x";
    // Replaces the session's own value for this one start.
    Proc p = s.spawn({test_program()}, "app", {"APP_DATA_DIR=" + (s.dir() / "a-file/data").string()});
    auto code = p.wait(30s);
    ASSERT_TRUE(code.has_value());
    EXPECT_NE(*code, 0);
    // A crash or abort passes as well as an exit code of the program's own: Proc reports a signal
    // as 128 plus its number, 134 for SIGABRT.
    EXPECT_NE(*code, 1);
    EXPECT_NE(p.stderr_text().find("khong chay duoc app: "), std::string::npos) << p.stderr_text();
}

// Starts the program again and again beside the hidden first one and follows the events that the
// first one's page gets. An empty value is passed on, one with a space is not, and the longest
// that passes has 39 characters.
TEST(Window, SecondStartHandsItsArgumentsToTheFirst) {
    Session s;
    Proc p = s.spawn({test_program(), "--hidden"}, "app");
    ASSERT_TRUE(wait_until([&] { return !page_record(s).is_null(); }, 30s)) << p.stderr_text();
    struct Case {
        std::string arg;
        std::optional<std::string> event;
    } cases[] = {
        {"--provider=openai", "openai"},
        {"--provider=", ""},
        {"--provider=a b", std::nullopt},
        {"--provider=" + std::string(39, 'x'), std::string(39, 'x')},
        {"--provider=" + std::string(40, 'x'), std::nullopt},
    };
    // Grows over the cases, because the page keeps the events of all starts in one list. A refused
    // value adds nothing to it.
    Json expected = Json::array();
    for (const auto& c : cases) {
        auto [rc, out] = s.run({test_program(), c.arg}, 30s);
        // A refused value is no failure of the second start: it ends with 0 too.
        EXPECT_EQ(rc, 0) << c.arg;
        if (c.event) expected.push_back(Json::array({"ai-open", *c.event}));
        // Waits for the number of events, then the contents are compared. After a refused value
        // the number fits already, so an event sent for "a b" would show up in the next case's
        // comparison.
        Json r = wait_record(s, [&](const Json& r) { return r["events"].size() == expected.size(); });
        EXPECT_EQ(r["events"], expected) << c.arg;
    }
    // The second start brought the hidden window forward.
    auto w = s.main_window();
    ASSERT_TRUE(w.has_value());
    // The first start was hidden, so only the later ones can have shown the window.
    EXPECT_TRUE(w->mapped);
    EXPECT_TRUE(p.running());
    p.kill_now();
}

// Closes the window from outside and checks whether the program ends or only hides. The last two
// cases differ in --from-orvane alone, which makes the close end the program even with the page
// that otherwise leaves it in the tray.
TEST(Window, CloseHidesToTrayOnlyWhenAskedAndNotFromOrvane) {
    struct Case {
        std::vector<std::string> args;
        bool ends;
    } cases[] = {
        {{}, true},
        {{"--page=ctt"}, false},
        {{"--page=ctt", "--from-orvane"}, true},
    };
    for (const auto& c : cases) {
        // back() must not be called on an empty list, hence the name for the case without
        // arguments.
        SCOPED_TRACE(c.args.empty() ? "plain" : c.args.back());
        Session s;
        std::vector<std::string> argv{test_program()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Proc p = s.spawn(argv, "app");
        std::optional<WinInfo> w;
        ASSERT_TRUE(wait_until([&] { return (w = s.main_window()) && w->mapped; }, 30s)) << p.stderr_text();
        // Only the waiting matters here: a window on the screen does not yet mean that the page
        // has finished its start-up, and the close should come after that.
        wait_record(s);
        s.run({X_CLOSE, std::to_string(w->id)});
        if (c.ends) {
            // Compared as an optional, so a program still running after 20 s, which gives none,
            // fails too.
            EXPECT_EQ(p.wait(20s), std::optional<int>(0)) << p.stderr_text();
        } else {
            // The window must still exist and be off the screen; one that was destroyed does not
            // count as hidden.
            ASSERT_TRUE(wait_until([&] { return (w = s.main_window()) && !w->mapped; }, 10s));
            EXPECT_TRUE(p.running());
            // A second start brings it back.
            EXPECT_EQ(s.run({test_program()}).first, 0);
            // Found anew by each poll, so the check does not depend on the window keeping its id.
            EXPECT_TRUE(wait_until([&] { return (w = s.main_window()) && w->mapped; }, 10s));
            p.kill_now();
        }
    }
}

}  // namespace
}  // namespace vonu::test
