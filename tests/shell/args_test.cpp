// The command line belongs to the program: arguments that GTK or GLib would
// take as their own options change nothing, and a second start still hands
// its whole list to the first.
#include <gtest/gtest.h>

#include <memory>

#include "harness.h"

namespace vonu::test {
namespace {

using Json = nlohmann::ordered_json;

// The unique_ptr keeps each Session at one address while the vector grows. The process is declared
// after its session, so it is destroyed first.
struct Started {
    std::vector<std::string> args;
    std::unique_ptr<Session> session;
    Proc proc;
};

// One session per case, all started before any is checked, so the table
// costs about one start-up.
std::vector<Started> start_all(const std::vector<std::vector<std::string>>& table) {
    std::vector<Started> out;
    for (const auto& args : table) {
        Started st{args, std::make_unique<Session>(), {}};
        std::vector<std::string> argv{test_program()};
        argv.insert(argv.end(), args.begin(), args.end());
        st.proc = st.session->spawn(argv, "app");
        out.push_back(std::move(st));
    }
    return out;
}

// Brackets make empty arguments visible: {"-x", "", "-"} becomes "[-x][][-]".
std::string joined(const std::vector<std::string>& args) {
    std::string s;
    for (const auto& a : args) s += "[" + a + "]";
    return s;
}

// The program ran its own start-up: setup, settings, database, page.
void expect_normal_start(Started& st) {
    // A failed ASSERT leaves only this helper, so the calling test goes on to its next row.
    Session& s = *st.session;
    ASSERT_TRUE(wait_until([&] { return log_has(s, "setup: xong"); }, 30s)) << st.proc.stderr_text();
    ASSERT_TRUE(wait_until([&] { return !page_record(s).is_null(); }, 30s)) << st.proc.stderr_text();
    EXPECT_TRUE(std::filesystem::exists(s.data_dir() / "settings.json"));
    EXPECT_TRUE(std::filesystem::exists(s.data_dir() / "app.db"));
    EXPECT_TRUE(st.proc.running());
    // Help text printed by a toolkit that took --help would show up here.
    EXPECT_EQ(st.proc.stdout_text(), "");
    EXPECT_EQ(st.proc.stderr_text().find("GApplication"), std::string::npos) << st.proc.stderr_text();
}

// The rows put --hidden before, between and after toolkit options, and even behind "--". It has to
// work in each position.
TEST(CommandLine, ToolkitOptionsWithHiddenStayHidden) {
    auto started = start_all({
        {"--hidden", "--gapplication-service"},
        {"--gapplication-app-id=x", "--hidden"},
        {"--display=:12345", "--hidden"},
        {"--hidden", "--display", ":12345", "--gtk-module=x"},
        {"--g-fatal-warnings", "--help-all", "--hidden"},
        {"--class=x", "--name=x", "--sync", "-h", "--", "--hidden"},
    });
    for (auto& st : started) {
        SCOPED_TRACE(joined(st.args));
        expect_normal_start(st);
    }
    // That a window stays hidden cannot be polled for, so the test waits once for all rows and
    // then looks.
    std::this_thread::sleep_for(5s);  // past the delayed show
    for (auto& st : started) {
        SCOPED_TRACE(joined(st.args));
        auto w = st.session->main_window();
        // The window must exist and be unmapped; a missing window would not prove that --hidden
        // was obeyed.
        ASSERT_TRUE(w.has_value());
        EXPECT_FALSE(w->mapped);
        EXPECT_TRUE(st.proc.running());
        st.proc.kill_now();
    }
}

// The same kinds of option without --hidden: here the window has to appear. The last row adds an
// empty argument and a lone dash.
TEST(CommandLine, ToolkitOptionsAloneAreIgnored) {
    auto started = start_all({
        {"--gapplication-service"},
        {"--display=:12345", "--page=key"},
        {"--gtk-module=x", "--g-fatal-warnings"},
        {"--help"},
        {"-h", "--help-all", "--gapplication-replace"},
        {"--class=x", "--name=x", "--sync", "-x", "", "-"},
    });
    for (auto& st : started) {
        SCOPED_TRACE(joined(st.args));
        expect_normal_start(st);
        // ui_ready shows the window.
        EXPECT_TRUE(wait_until([&] { auto w = st.session->main_window(); return w && w->mapped; }, 30s));
    }
    // "--page=" still reaches the page among the toolkit's options.
    Json r = page_record(*started[1].session);
    // Index 1 is the row holding "--page=key", so reordering the table breaks this check.
    EXPECT_EQ(r["key"][0], std::string("resolved")) << r.dump();
    for (auto& st : started) st.proc.kill_now();
}

// The first start is hidden and stays up. Each later start must exit with 0 after passing its list
// on, and the first then reports one "ai-open" event for it.
TEST(CommandLine, SecondStartWithToolkitOptionsReachesTheFirst) {
    Session s;
    Proc p = s.spawn({test_program(), "--hidden", "--gtk-module=x"}, "app");
    ASSERT_TRUE(wait_until([&] { return !page_record(s).is_null(); }, 30s)) << p.stderr_text();
    const std::vector<std::string> cases[] = {
        {"--gapplication-service", "--provider=openai"},
        {"--provider=gemini", "--display=:12345", "--help"},
        {"-h", "--gapplication-app-id=other.app", "--provider=anthropic", "--provider=openai"},
        {"--", "--provider=", "--hidden"},
    };
    // One id per case, in order. With two --provider options the first wins, so case three expects
    // "anthropic"; an empty provider behind "--" still arrives as "".
    const char* ids[] = {"openai", "gemini", "anthropic", ""};
    Json expected = Json::array();
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(joined(cases[i]));
        std::vector<std::string> argv{test_program()};
        argv.insert(argv.end(), cases[i].begin(), cases[i].end());
        auto [rc, out] = s.run(argv, 30s);
        EXPECT_EQ(rc, 0);
        // The list grows with each case: after two it is
        // [["ai-open","openai"],["ai-open","gemini"]]. Comparing the whole list catches lost,
        // repeated and reordered events.
        expected.push_back(Json::array({"ai-open", ids[i]}));
        Json r;
        // The wait's result is not checked here, since the comparison below fails with the actual
        // events in its message.
        wait_until([&] { return (r = page_record(s))["events"].size() == expected.size(); }, 15s);
        EXPECT_EQ(r["events"], expected);
    }
    EXPECT_TRUE(p.running());
    auto w = s.main_window();
    ASSERT_TRUE(w.has_value());
    // The first start was given --hidden, so a mapped window shows that a later start brought it
    // up. The --hidden in the last case does not hide it again.
    EXPECT_TRUE(w->mapped);
    p.kill_now();
}

}  // namespace
}  // namespace vonu::test
