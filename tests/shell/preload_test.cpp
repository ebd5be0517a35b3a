// WebKit's own processes load the library that the windowed mode links first,
// while the programs that it starts itself get the environment it was given.
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include "harness.h"

namespace vonu::test {
namespace {

namespace fs = std::filesystem;

// The children of parent, by the name the kernel shows (15 characters at most).
std::map<std::string, pid_t> children_of(pid_t parent) {
    std::map<std::string, pid_t> out;
    DIR* proc = ::opendir("/proc");
    for (dirent* e; proc && (e = ::readdir(proc)) != nullptr;) {
        const pid_t pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        const std::string stat = read_text(fs::path("/proc") / e->d_name / "stat");
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent) out[stat.substr(open + 1, close - open - 1)] = pid;
    }
    if (proc) ::closedir(proc);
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
    if (dlopen("libflite_cmu_time_awb.so.1", RTLD_LAZY | RTLD_LOCAL) == nullptr)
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
        EXPECT_TRUE(preload.starts_with("libc.so.6 /") && preload.ends_with("/libflite_cmu_time_awb.so.1")) << name << ": " << preload;
    }
    p.kill_now();
}

}  // namespace
}  // namespace vonu::test
