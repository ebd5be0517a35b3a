/*
 * Tests how pack_start judges its source, when it takes the busy flag and how the job it starts
 * reports its end. The job runs apart from the reply, so tests wait for its end event by pumping
 * the host and only then read the flags. Those flags are shared by the whole process, and tests
 * that set them by hand clear them again before they finish.
 */
#include <filesystem>
#include <mutex>

#include "ai/pack_dir.h"
#include "ai/pack_installer.h"
#include "test_host.h"
#include "tests/support/local_server.h"

namespace fs = std::filesystem;
using namespace vonu;
using vonu::test::CommandTest;

namespace {
constexpr const char* kBadSource = "Nguồn phải là địa chỉ http://… hoặc một thư mục có thật.";

// A pack source on 127.0.0.1 that records request paths and answers 404.
struct Recorder404 {
    // Guards paths, which the server's threads fill while the test thread may read it.
    std::mutex lock;
    std::vector<std::string> paths;
    test::LocalServer server;  // last, so it stops before what its handler uses goes
    Recorder404() {
        server.http().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lk(lock);
            paths.push_back(req.path);
            res.status = 404;
        });
        server.start();
    }
    std::vector<std::string> seen() {
        std::lock_guard lk(lock);
        return paths;
    }
};

// Building the JSON from a value escapes control characters, including the NUL byte that one bad
// source contains.
std::string source_args(const std::string& s) { return compact_json(Json::object({{"source", s}})); }

// An ai-pack event whose payload has an ok member marks the end of a job, whether it succeeded or
// failed.
bool has_end_event(test::TestHost& h) {
    for (const auto& e : h.events())
        if (e.name == "ai-pack" && e.payload.find("\"ok\"") != std::string::npos) return true;
    return false;
}
}  // namespace

TEST_F(CommandTest, PackStartRefusesBadSourcesBeforeTheBusyFlag) {
    fs::path file = test::app_data_dir() / "plain-file";
    { std::ofstream(file.string()) << "x"; }
    fs::create_directories(test::app_data_dir() / "rel");
    // The last entry is an existing folder followed by a NUL byte and an x. The explicit length 2
    // keeps both characters; code that stopped at the NUL would see only the valid folder.
    const std::string bad[] = {"http:/127.0.0.1/ai", "http:",  "HTTP://127.0.0.1/ai", "ftp://x/ai", "rel", "./rel",
                               file.string(),        "",       "   ",                 "/no/such/folder", "//", "https:/x",
                               test::app_data_dir().string() + std::string("\0x", 2)};
    PackJobFlags& flags = pack_job_flags();
    // Running the list with the flag set as well shows the order: a bad source gets its own text
    // even during a job, and the flag keeps its value either way.
    for (bool busy : {false, true}) {
        flags.busy = busy;
        for (const auto& s : bad) EXPECT_EQ(call("pack_start", source_args(s)), CommandResult(std::unexpected(std::string(kBadSource)))) << s;
        EXPECT_EQ(flags.busy.load(), busy);
    }
    // A good source while a job runs: busy, and the flag stays set.
    EXPECT_EQ(call("pack_start", source_args("http://127.0.0.1:1/ai")).error(), "Đang tải rồi.");
    EXPECT_EQ(call("pack_start", source_args(test::app_data_dir().string())).error(), "Đang tải rồi.");
    EXPECT_TRUE(flags.busy.load());
    flags.busy = false;
    EXPECT_TRUE(host_.events().empty());
}

TEST_F(CommandTest, PackStartTrimsTheWebSourceAndRunsTheJob) {
    Recorder404 source;
    PackJobFlags& flags = pack_job_flags();
    // Both start with values a fresh job must not have, so the checks below can tell that they
    // were reset.
    flags.cancel = true;
    flags.done = 5;
    // Unicode white space (no-break and ideographic spaces) is trimmed too.
    std::string addr = " \t\u00a0http://127.0.0.1:" + std::to_string(source.server.port()) + "/ai// \u3000\n";
    EXPECT_EQ(call("pack_start", source_args(addr)).value(), "null");
    ASSERT_TRUE(host_.pump_until([&] { return has_end_event(host_); }));
    EXPECT_FALSE(flags.busy.load()) << "the job clears busy at its end";
    EXPECT_FALSE(flags.cancel.load()) << "pack_start cleared the cancel flag";
    EXPECT_EQ(flags.done.load(), 0u);
    auto paths = source.seen();
    ASSERT_FALSE(paths.empty());
    // The trailing slashes are dropped before one is added, so the address ending in /ai// asks
    // for /ai/ plus the file name, not for /ai///.
    EXPECT_EQ(paths[0], "/ai/" + pack_files()[0].name);
    for (const auto& e : host_.events()) EXPECT_EQ(e.name, "ai-pack");
    EXPECT_NE(host_.events().back().payload.find("\"ok\":false"), std::string::npos) << host_.events().back().payload;
}

TEST_F(CommandTest, PackStartAcceptsAnExistingFolderAndCancelSetsTheFlag) {
    fs::path folder = test::app_data_dir() / "usb";
    fs::create_directories(folder);
    // The folder is accepted with extra slashes at its end. The null answer means only that the
    // job was started; its result comes with the end event.
    EXPECT_EQ(call("pack_start", source_args(folder.string() + "//")).value(), "null");
    ASSERT_TRUE(host_.pump_until([&] { return has_end_event(host_); }));
    EXPECT_FALSE(pack_job_flags().busy.load());

    EXPECT_EQ(call("pack_cancel").value(), "null");
    // No job runs here, yet pack_cancel still sets the flag.
    EXPECT_TRUE(pack_job_flags().cancel.load());
    EXPECT_EQ(call("pack_cancel", R"({"x": 1})").value(), "null");
    pack_job_flags().cancel = false;
}
