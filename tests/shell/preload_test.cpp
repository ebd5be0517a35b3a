// WebKit's own processes load the library that the windowed mode links first,
// while the programs that it starts itself get the environment it was given.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <map>

#include "harness.h"
#include "shell/gtk/module.h"
#include "tests/support/processes.h"

namespace vonu::test {
namespace {

namespace fs = std::filesystem;

// The children of parent, by the name the kernel shows (15 characters at most).
std::map<std::string, pid_t> children_of(pid_t parent) {
    std::map<std::string, pid_t> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const pid_t pid = std::atoi(entry.path().filename().c_str());
        if (pid <= 0 || parent_of(pid) != parent) continue;
        std::string name = read_text(entry.path() / "comm");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        out[name] = pid;
    }
    return out;
}

std::string preload_of(pid_t pid) {
    const std::string env = read_text("/proc/" + std::to_string(pid) + "/environ");
    for (std::size_t at = 0; at < env.size();) {
        const std::size_t end = env.find('\0', at);
        const std::string kv = env.substr(at, end - at);
        if (kv.starts_with("LD_PRELOAD=")) return kv.substr(11);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return "unset";
}

TEST(Preload, WebKitsProcessesLoadTheVoiceFirstAndOurOwnChildrenDoNot) {
    if (dlopen(shell::kLinkFirstLibrary, RTLD_LAZY | RTLD_LOCAL) == nullptr)
        GTEST_SKIP() << "this WebKitGTK links no flite voice";
    Session s;
    // A stand-in xdg-open, which the program starts for open_data_dir.
    const fs::path bin = s.dir() / "bin";
    const fs::path seen = s.dir() / "xdg-open.preload";
    write_text(bin / "xdg-open", "#!/bin/sh\nprintf %s \"${LD_PRELOAD-unset}\" > '" + seen.string() + ".part'\nmv '" +
                                     seen.string() + ".part' '" + seen.string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    // The user's own preload: WebKit's processes keep it first, ours get it alone.
    Proc p = s.spawn({test_program(), "--page=opendir"}, "app",
                     {"PATH=" + bin.string() + ":" + std::getenv("PATH"), "LD_PRELOAD=libc.so.6"});
    ASSERT_TRUE(wait_until([&] { return fs::exists(seen); }, 30s)) << p.stderr_text();
    EXPECT_EQ(read_text(seen), "libc.so.6");

    std::map<std::string, pid_t> children;
    ASSERT_TRUE(wait_until(
        [&] {
            children = children_of(p.pid);
            return children.contains("WebKitWebProces") && children.contains("WebKitNetworkPr");
        },
        10s))
        << children.size();
    for (const char* name : {"WebKitWebProces", "WebKitNetworkPr"}) {
        const std::string preload = preload_of(children[name]);
        EXPECT_TRUE(preload.starts_with("libc.so.6 /") && preload.ends_with(std::string("/") + shell::kLinkFirstLibrary))
            << name << ": " << preload;
    }
    p.kill_now();
}

}  // namespace
}  // namespace vonu::test
