// WebKit's own processes load the library that the windowed mode links first,
// while the programs that it starts itself get the environment it was given;
// the web process opens the GL driver's LLVM with LLVM's own libraries first.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include "harness.h"
#include "shell/gtk/module.h"
#include "shell/gtk/web_process.h"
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

// From a folder of LD_DEBUG=scopes files (one per process): for the process
// whose executable's name is `exe`, the first library of the search scope that
// LLVM was loaded with; "" when that process never loaded LLVM, "?" when no
// file is that process's.
std::string llvm_scope_head(const fs::path& dir, const std::string& exe) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string text = read_text(entry.path());
        if (text.find("/" + exe + " ") == std::string::npos) continue;
        std::istringstream lines(text);
        std::string line;
        bool at_llvm = false;
        while (std::getline(lines, line)) {
            const std::size_t object = line.find("object=");
            if (object != std::string::npos) {
                const std::string name = line.substr(object + 7, line.find(' ', object) - object - 7);
                at_llvm = name.substr(name.rfind('/') + 1).starts_with(shell::kDeepBoundLibraryPrefix);
                continue;
            }
            const std::size_t scope = line.find("scope 0: ");
            if (at_llvm && scope != std::string::npos) {
                std::istringstream words(line.substr(scope + 9));
                std::string first;
                words >> first;
                return first;
            }
        }
        return "";
    }
    return "?";
}

TEST(Preload, TheWebProcessOpensTheDriversLlvmWithItsOwnLibrariesFirst) {
    struct Case {
        const char* name;
        std::vector<std::string> env;
        bool own_first;  // LLVM's scope starts with LLVM, not with the executable
    } cases[] = {
        {"nothing preloaded", {}, true},
        // What the user preloads must stay in front of every library.
        {"the user preloads a library", {"LD_PRELOAD=libc.so.6"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        const fs::path ld = s.dir() / "ld";
        fs::create_directories(ld);
        std::vector<std::string> env = c.env;
        env.push_back("LD_DEBUG=scopes");
        env.push_back("LD_DEBUG_OUTPUT=" + (ld / "scopes").string());
        Proc p = s.spawn({test_program()}, "app", env);
        // The window shows after the page's first paint, long after the GL driver's start.
        ASSERT_TRUE(wait_until([&] { return s.main_window() && s.main_window()->mapped; }, 30s)) << p.stderr_text();
        const std::string web = llvm_scope_head(ld, "WebKitWebProcess");
        ASSERT_NE(web, "?");
        if (web.empty()) GTEST_SKIP() << "this GL driver loads no LLVM";
        const std::string llvm_name = web.substr(web.rfind('/') + 1);
        if (c.own_first)
            EXPECT_TRUE(llvm_name.starts_with(shell::kDeepBoundLibraryPrefix)) << web;
        else
            EXPECT_TRUE(web.ends_with("/WebKitWebProcess")) << web;
        // The network process draws nothing and never gets LLVM.
        EXPECT_EQ(llvm_scope_head(ld, "WebKitNetworkProcess"), "");
        p.kill_now();
    }
}

}  // namespace
}  // namespace vonu::test
