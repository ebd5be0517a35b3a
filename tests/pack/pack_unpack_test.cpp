// The installed server is replaced whole or not at all: a failed archive, a
// staging folder left behind and a job killed at any system call of the unpack.
#include <sys/wait.h>

#include <map>
#include <random>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "ai/pack_dir.h"
#include "ai/pack_installer.h"
#include "core/data_dir.h"
#include "pack_zip.h"
#include "tests/support/env.h"
#include "util/atomic_file.h"
#include "util/sha256.h"

namespace fs = std::filesystem;
using vonu::Json;
using vonu::testing::make_zip;
using vonu::testing::ZipEntry;

namespace {

const char* const kZip = "llama-b11671.zip";
const char* const kMmproj = "mmproj-gemma-4-E4B-it-BF16.gguf";
const char* const kModel = "gemma-4-E4B-it-Q4_0.gguf";

std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

std::string slurp(const fs::path& p) { return vonu::read_file(p).value_or("<unreadable>"); }

// Two builds of the server: what is installed, and what the archive brings.
const std::map<std::string, std::string>& old_build() {
    static const std::map<std::string, std::string> files = {
        {"llama-server", "old server " + random_bytes(150 * 1024, 3)},
        {"lib/libggml.so", "old lib " + random_bytes(40 * 1024, 4)},
        {"lib/old-only.so", "only in the old build"},
    };
    return files;
}
const std::map<std::string, std::string>& new_build() {
    static const std::map<std::string, std::string> files = {
        {"llama-server", "new server " + random_bytes(200 * 1024, 5)},
        {"lib/libggml.so", "new lib " + random_bytes(60 * 1024, 6)},
        {"lib/new-only.so", "only in the new build"},
    };
    return files;
}
std::vector<ZipEntry> entries_of(const std::map<std::string, std::string>& build) {
    std::vector<ZipEntry> entries;
    // The server first, so a failure after it would have torn the old build.
    entries.push_back({"llama-server", build.at("llama-server"), ""});
    for (const auto& [name, data] : build)
        if (name != "llama-server") entries.push_back({name, data, ""});
    return entries;
}

// Which build the pack folder holds: "old", "new", "mixed" (each file whole,
// from both builds) or "torn" (the server is neither build's).
std::string build_in(const fs::path& folder) {
    const std::string server = slurp(folder / "llama-server");
    if (server != old_build().at("llama-server") && server != new_build().at("llama-server")) return "torn";
    for (const auto* build : {&old_build(), &new_build()}) {
        bool all = true;
        for (const auto& [name, data] : *build) all = all && slurp(folder / name) == data;
        if (all) return build == &old_build() ? "old" : "new";
    }
    return "mixed";
}

bool server_listed_missing(const fs::path& folder) {
    auto missing = vonu::missing_files({folder / "llama-server", folder / kModel, folder / kMmproj});
    return std::find(missing.begin(), missing.end(), "llama-server") != missing.end();
}

bool no_staging_left(const fs::path& folder) {
    return !fs::exists(folder / vonu::kUnpackStaging) && !fs::exists(folder / vonu::kUnpackMoving);
}

class PackUnpack : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(data / "logs");
        vonu::set_data_dir(log_dir());
        fs::create_directories(vonu::data_dir() / "logs");
        set_archive(make_zip(entries_of(new_build())));
        write(src / kMmproj, random_bytes(5000, 1));
        write(src / kModel, random_bytes(7000, 2));
        install_old_build();
    }

    // The data folder of this process is set once; the installer's suite
    // removes this one when the process ends.
    static fs::path log_dir() { return fs::temp_directory_path() / ("vonu-pack-log-" + std::to_string(::getpid())); }

    static void write(const fs::path& p, const std::string& data) {
        fs::create_directories(p.parent_path());
        ASSERT_TRUE(vonu::write_file_atomic(p, data));
    }

    // The old build in place, with the pack files the next job finds complete.
    void install_old_build() {
        fs::remove_all(pack);
        for (const auto& [name, data] : old_build()) write(pack / name, data);
        for (const char* name : {kZip, kMmproj, kModel}) write(pack / name, slurp(src / name));
    }

    void set_archive(const std::string& zip) {
        write(src / kZip, zip);
        if (fs::exists(pack / kZip)) write(pack / kZip, zip);
    }

    // One job in this process; its end event's error, or "<null>".
    std::string run_here() {
        vonu::PackInstallOptions options;
        options.folder = pack;
        for (const char* name : {kZip, kMmproj, kModel}) {
            std::string d = slurp(src / name);
            options.files.push_back({name, vonu::sha256_hex(d), d.size()});
        }
        auto& flags = vonu::pack_job_flags();
        flags.busy = true;
        flags.cancel = false;
        flags.done = 0;
        Json end;
        vonu::install_pack({vonu::PackSource::Kind::Folder, src.string()}, [&](const Json& ev) { end = ev; }, options);
        return end["error"].is_string() ? end["error"].get<std::string>() : "<null>";
    }

    // One job in a process of its own, under the given strace options
    // ("" runs it untraced); the shell's status.
    int run_tool(const std::string& strace_args) const {
        std::string tool = std::string(PACK_INSTALL_TOOL) + " '" + pack.string() + "' '" + src.string() + "' '" +
                           data.string() + "' >/dev/null 2>&1";
        if (strace_args.empty()) return vonu::test::run_shell(tool).status;
        // The leak check of a sanitizer build stops the world with ptrace,
        // which a traced process cannot; the untraced runs still check.
        return vonu::test::run_shell("ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -f -qq " +
                                     strace_args + " " + tool)
            .status;
    }

    vonu::test::TempDir tmp;
    fs::path src = tmp.path() / "src";
    fs::path pack = tmp.path() / "pack";
    fs::path data = tmp.path() / "data";
};

TEST_F(PackUnpack, ArchiveFailingAfterGoodEntriesLeavesTheOldBuild) {
    std::string damaged = make_zip(entries_of(new_build()), true);
    // The last stored entry's bytes, changed: its checksum fails after the others unpacked.
    const std::string& last = new_build().at("lib/new-only.so");
    auto at = damaged.rfind(last);
    ASSERT_NE(at, std::string::npos);
    damaged[at + 3] ^= 0x20;
    auto with = [](std::vector<ZipEntry> extra) {
        auto entries = entries_of(new_build());
        entries.insert(entries.end(), extra.begin(), extra.end());
        return make_zip(entries);
    };
    struct Case {
        const char* name;
        std::string zip;
    } cases[] = {
        {"a dot-dot entry", with({{"../escaped", "x", ""}})},
        {"an entry through a symbolic link", with({{"out", "", "/tmp"}, {"out/escaped", "x", ""}})},
        {"damaged data", damaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        install_old_build();
        set_archive(c.zip);
        EXPECT_EQ(run_here(), "Giải nén gói AI lỗi.");
        EXPECT_EQ(build_in(pack), "old");
        EXPECT_FALSE(fs::exists(pack / "lib" / "new-only.so"));
        EXPECT_TRUE(no_staging_left(pack));
        EXPECT_FALSE(server_listed_missing(pack));
    }
}

TEST_F(PackUnpack, LeftoversOfAnEarlierUnpackAreDealtWithByTheNextJob) {
    struct Case {
        const char* name;
        std::string_view folder;
        bool server_missing_before;  // what the local status says before the job
    } cases[] = {
        // Killed while unpacking: the installed build is whole, the staging folder is junk.
        {"staging folder", vonu::kUnpackStaging, false},
        // Killed while moving into place: the build is a mix until the move ends.
        {"move under way", vonu::kUnpackMoving, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        install_old_build();
        const fs::path left = pack / c.folder;
        write(left / "llama-server", new_build().at("llama-server"));
        write(left / "lib" / "junk.so", "left behind");
        EXPECT_EQ(server_listed_missing(pack), c.server_missing_before);
        EXPECT_EQ(run_here(), "<null>");
        EXPECT_EQ(build_in(pack), "new");
        EXPECT_TRUE(no_staging_left(pack));
        EXPECT_FALSE(server_listed_missing(pack));
        EXPECT_EQ(fs::exists(pack / "lib" / "junk.so"), c.folder == vonu::kUnpackMoving)
            << "only a committed move brings its entries into place";
    }
}

// Kills the job at each call of each system call the unpack makes that
// changes files; the server is the old build or the new one, whole, and the
// next job ends with the new build in place.
TEST_F(PackUnpack, KilledAtAnySystemCallLeavesAWholeServer) {
    ASSERT_EQ(vonu::test::run_shell("command -v strace >/dev/null").status, 0) << "strace is needed";
    const char* const kCalls =
        "write,openat,rename,renameat,renameat2,fsync,mkdir,mkdirat,unlink,unlinkat,rmdir,fchmod,fchmodat,utimensat,"
        "ftruncate,symlink,symlinkat,link,linkat";
    // Count each call in one traced run.
    const fs::path trace = tmp.path() / "trace";
    ASSERT_EQ(run_tool(std::string("-e trace=") + kCalls + " -o " + trace.string()), 0);
    ASSERT_EQ(build_in(pack), "new");
    std::map<std::string, int> counts;
    const std::regex call(R"(^\d+\s+(\w+)\()");
    for (const auto& line : vonu::test::read_lines(trace)) {
        std::smatch m;
        if (std::regex_search(line, m, call)) ++counts[m[1]];
    }
    ASSERT_GT(counts["rename"] + counts["renameat"] + counts["renameat2"], 0);
    int points = 0, killed = 0;
    std::set<std::string> seen;
    for (const auto& [name, n] : counts) {
        for (int i = 1; i <= n; ++i) {
            SCOPED_TRACE(name + " #" + std::to_string(i));
            install_old_build();
            int status = run_tool("-o /dev/null -e inject=" + name + ":signal=KILL:when=" + std::to_string(i));
            ++points;
            // strace passes on the signal that ended the job: the shell reports 128 + 9.
            if (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGKILL) ++killed;
            const std::string build = build_in(pack);
            seen.insert(build);
            ASSERT_NE(build, "torn");
            if (build == "mixed") {
                EXPECT_TRUE(server_listed_missing(pack)) << "a mix is never ready";
            }
            ASSERT_EQ(run_tool(""), 0) << "the next job";
            ASSERT_EQ(build_in(pack), "new");
            ASSERT_TRUE(no_staging_left(pack));
        }
    }
    // Nearly every point kills the job (a few calls depend on timing).
    EXPECT_GE(killed, points * 9 / 10) << killed << " of " << points;
    EXPECT_TRUE(seen.count("old") && seen.count("new")) << "kills land before and after the move";
}

}  // namespace
