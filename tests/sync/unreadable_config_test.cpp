// A configuration file that is there but cannot be read is not one that sets
// nothing: the sync run fails with the system's text and changes no row.
#ifdef VONU_AI_EXE
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "program_support.h"
#include "tests/support/odd_files.h"

using namespace vonu;
using vonu::test::Machine;
using vonu::test::RunResult;

namespace {

namespace fs = std::filesystem;

const std::string kChoice =
    R"({"default":"openai","providers":{"openai":{"model":"gpt-mine"},"gemini":{"model":"gem-mine"}}})";
const std::string kIncoming = R"({"key":"gemini","at":99999999999999,"del":false,"data":{"model":"peer"}})"
                              "\n";

// A machine whose rows carry the user's choice, made by one export.
struct Chosen : Machine {
    Chosen() {
        store_key("openai", "sk-test-openai-0123456789");
        write_config(kChoice);
        RunResult first = export_all();
        EXPECT_EQ(first.code, 0) << first.err;
        rows = state();
        EXPECT_EQ(rows.size(), 3u);
    }
    fs::path config_file() const { return data() / "ai.json"; }

    // Both runs fail with want (a part of the error line), print nothing and
    // leave every row, the archive and the file's place as they were.
    void expect_refused(const std::string& want, const std::vector<std::string>& wrapper = {}) {
        for (const auto& args : std::vector<std::vector<std::string>>{{"--vonu-sync", "export", "providers", "--since", "0"},
                                                                      {"--vonu-sync", "apply", "providers"}}) {
            SCOPED_TRACE(args[1]);
            RunResult r = wait_program(start(args, args[1] == "apply" ? kIncoming : "", "odd", wrapper));
            EXPECT_EQ(r.code, 1) << r.out;
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find(config_file().string() + ": " + want), std::string::npos) << r.err;
            EXPECT_EQ(state(), rows);
            EXPECT_TRUE(archive().empty());
        }
    }
    std::vector<std::string> rows;
};

}  // namespace

TEST(SyncUnreadableConfig, OddThingsInPlaceOfTheFile) {
    for (const auto& odd : test::odd_files()) {
        if (odd.code == ENOENT) continue;  // a missing file has its own rule
        SCOPED_TRACE(odd.name);
        Chosen m;
        fs::remove(m.config_file());
        auto holder = odd.make(m.config_file(), kChoice);
        const std::string want = odd.code == EISDIR ? "Is a directory"
                                 : odd.code == EFBIG ? "file larger than"
                                                     : "not a regular file";
        m.expect_refused(want);
    }
}

// A read that fails with the disk's or the permissions' error, injected into
// the real program's first open of the file.
TEST(SyncUnreadableConfig, FailedReadIsNotAnEmptyConfiguration) {
    struct Case {
        const char* error;
        const char* text;
    } cases[] = {{"EIO", "Input/output error"}, {"EACCES", "Permission denied"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        Chosen m;
        // LeakSanitizer cannot run under a tracer; the sanitizer lane's other checks still do.
        const char* asan = std::getenv("ASAN_OPTIONS");
        m.extra["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":detect_leaks=0";
        m.expect_refused(c.text, {"strace", "-f", "-qq", "-o", "/dev/null", "-P", m.config_file().string(), "-e",
                                  "trace=openat", "-e", std::string("inject=openat:error=") + c.error + ":when=1"});
        // Without the fault the same runs go through and keep the choice.
        RunResult again = m.export_all();
        EXPECT_EQ(again.code, 0) << again.err;
        EXPECT_EQ(m.state(), m.rows);
        EXPECT_EQ(m.config_text(), kChoice);
    }
}
#endif
