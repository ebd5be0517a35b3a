#include <gtest/gtest.h>

#include "core/startup.h"

using vonu::find_provider_arg;

namespace {
std::vector<std::string> args(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }
}

TEST(FindProviderArg, Cases) {
    const std::string id39(39, 'a'), id40(40, 'a');
    struct Case {
        std::vector<std::string> argv;
        std::optional<std::string> want;
    } cases[] = {
        {args({"/usr/bin/vonu_ai", "--provider=openai"}), "openai"},
        {args({"/usr/bin/vonu_ai", "--hidden", "--provider=Open-AI-2"}), "Open-AI-2"},
        {args({"/usr/bin/vonu_ai", "--provider="}), ""},
        {{"vonu_ai", "--provider=" + id39}, id39},
        {{"vonu_ai", "--provider=" + id40}, std::nullopt},
        {args({"vonu_ai", "--provider=open ai"}), std::nullopt},
        {args({"vonu_ai", "--provider=open_ai"}), std::nullopt},
        {args({"vonu_ai", "--provider=caf\xc3\xa9"}), std::nullopt},
        // The first match decides, even when rejected.
        {args({"vonu_ai", "--provider=bad id", "--provider=openai"}), std::nullopt},
        {args({"vonu_ai", "--provider=gemini", "--provider=openai"}), "gemini"},
        {args({"vonu_ai", "-provider=openai", "--provider"}), std::nullopt},
        // The program path is part of the walk.
        {args({"--provider=local"}), "local"},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(find_provider_arg(c.argv), c.want) << (c.argv.size() > 1 ? c.argv[1] : "");
    }
}

TEST(ArgScans, HiddenAndFromOrvaneAnywhere) {
    EXPECT_TRUE(vonu::has_hidden_arg(args({"vonu_ai", "--page=x", "--hidden"})));
    EXPECT_TRUE(vonu::has_hidden_arg(args({"vonu_ai", "--hidden", "--hidden"})));
    EXPECT_FALSE(vonu::has_hidden_arg(args({"vonu_ai", "--hidden=1", "-hidden", "--HIDDEN"})));
    EXPECT_TRUE(vonu::has_from_orvane_arg(args({"vonu_ai", "--x", "--from-orvane"})));
    EXPECT_FALSE(vonu::has_from_orvane_arg(args({"vonu_ai", "--from-orvane ", "--hidden"})));
}

TEST(ProcessStart, TakenOnce) {
    vonu::take_process_start();
    auto first = vonu::process_start();
    vonu::take_process_start();
    EXPECT_EQ(vonu::process_start(), first);
    EXPECT_LE(first, std::chrono::steady_clock::now());
    EXPECT_FALSE(vonu::MAIN_WINDOW_SHOWN.load());
}
