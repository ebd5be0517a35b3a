/*
 * Runs install_pack on a small three-file pack in a temporary folder and checks the events it
 * sends, the texts of its failures and what stays on disk. The fixture keeps the bytes of the
 * source files in memory and derives the expected digests and sizes from them, so a test can
 * replace the archive and still have a list that matches. One helper runs a job to its end and
 * returns its events, and the others read the outcome from the last of these. The job flags are
 * shared by the whole process: the fixture claims them before each test, and most loops claim them
 * again for each run, so that the check for a cleared busy flag means something.
 */
#include "ai/pack_installer.h"

#include <archive.h>
#include <archive_entry.h>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/data_dir.h"
#include "pack_source.h"
#include "pack_zip.h"
#include "tests/support/env.h"
#include "util/atomic_file.h"
#include "util/sha256.h"

namespace fs = std::filesystem;
using vonu::Json;
using vonu::PackSource;
using vonu::testing::SourceMode;

namespace {

// The jobs take the files in the order archive, kMmproj, kModel. Tests rely on it: a failure at
// kMmproj leaves a complete archive behind, and one at kModel leaves two complete files.
const char* const kZip = "llama-b11671.zip";
const char* const kMmproj = "mmproj-gemma-4-E4B-it-BF16.gguf";
const char* const kModel = "gemma-4-E4B-it-Q4_0.gguf";
// Expected whenever no usable connection comes about: refused or unanswered connects, malformed
// addresses, a redirect loop and a redirect to another scheme all end in this one text.
const char* const kNoSource = "Không nối được máy nguồn. Kiểm tra máy đó có bật và cùng mạng không.";

using vonu::testing::make_zip;
using vonu::testing::ZipEntry;

// The fixed seed gives the same bytes in each run, so sizes and digests are repeatable.
std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

// A failed assertion returns from this helper only; the calling test goes on with the failure
// recorded.
void write(const fs::path& p, const std::string& data) { ASSERT_TRUE(vonu::write_file_atomic(p, data)); }

// A missing or unreadable file gives a marker text, so a comparison with the expected content
// fails and shows why instead of ending the test program.
std::string slurp(const fs::path& p) { return vonu::read_file(p).value_or("<unreadable>"); }

// The data folder of this process: it can be set only once, so it outlives
// each test and goes when the process ends.
fs::path log_dir() { return fs::temp_directory_path() / ("vonu-pack-log-" + std::to_string(::getpid())); }

// The log folder is shared by the tests of this process, so it is removed after the last one and
// not in the fixture's TearDown.
class RemoveLogDir : public ::testing::Environment {
public:
    void TearDown() override { fs::remove_all(log_dir()); }
};
// The initializer registers the environment before main runs the tests. GoogleTest takes ownership
// of the object, so nothing here may delete it.
const auto* const remove_log_dir = ::testing::AddGlobalTestEnvironment(new RemoveLogDir);

class PackInstall : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep test programs running side by side out of each
        // other's folders.
        root = fs::temp_directory_path() / ("vonu-pack-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder left by an earlier process with the same id would otherwise count as an
        // installed pack.
        fs::remove_all(root);
        fs::create_directories(root / "src");
        vonu::set_data_dir(log_dir());
        fs::create_directories(vonu::data_dir() / "logs");
        // Needs root/src to exist already. The list it builds still has empty entries for the
        // other two files; the refresh_list call further down replaces it once their contents are
        // set.
        set_zip(make_zip({{"llama-server", "#!/bin/sh\necho server\n", ""}, {"lib/libggml.so", "elf", ""}}));
        contents[kMmproj] = random_bytes(300 * 1024, 1);
        // The job works in chunks of 1 MiB, so this size makes three full chunks and a last one of
        // 17 bytes. That leaves room to cancel or fail in the middle of the file.
        contents[kModel] = random_bytes(3 * 1024 * 1024 + 17, 2);
        for (auto& [name, data] : contents) write(root / "src" / name, data);
        options.folder = root / "pack";
        // Short enough that the stalled transfer among the failure cases ends after about a
        // second.
        options.stall_limit = std::chrono::milliseconds(1000);
        // With no minimum interval the first chunk of a file is reported at once; the cancel tests
        // set their flag from that event.
        options.progress_interval = std::chrono::milliseconds(0);
        refresh_list();
        auto& flags = vonu::pack_job_flags();
        flags.busy = true;  // claimed by pack_start before the job runs
        flags.cancel = false;
        flags.done = 0;
    }
    void TearDown() override { fs::remove_all(root); }

    // Changes the bytes, the source file and the expected digest together. An archive with bad
    // content therefore passes verification and fails only when it is unpacked.
    void set_zip(const std::string& zip) {
        contents[kZip] = zip;
        write(root / "src" / kZip, zip);
        refresh_list();
    }
    void refresh_list() {
        options.files.clear();
        // The order is spelled out because iterating over contents would give the names sorted,
        // with the model first.
        for (const char* name : {kZip, kMmproj, kModel})
            options.files.push_back({name, vonu::sha256_hex(contents[name]), contents[name].size()});
    }

    // Runs one job; returns its events.
    std::vector<Json> run(const PackSource& source, std::function<void(const Json&)> also = {}) {
        // The callback refers to this local vector, which is complete once install_pack returns.
        // Each event is stored before the extra callback sees it.
        std::vector<Json> events;
        vonu::install_pack(
            source,
            [&](const Json& ev) {
                events.push_back(ev);
                if (also) also(ev);
            },
            options);
        return events;
    }
    PackSource folder_source() { return {PackSource::Kind::Folder, (root / "src").string()}; }

    static const Json& end_of(const std::vector<Json>& events) { return events.back(); }
    // Expects a list whose last event is the end event. A JSON null becomes "<null>", so comparing
    // with that text is how the tests check for success.
    static std::string error_of(const std::vector<Json>& events) {
        const Json& e = events.back();
        return e["error"].is_string() ? e["error"].get<std::string>() : "<null>";
    }
    // Looks at the top level of the pack folder only. The iterator throws when the folder does not
    // exist, so callers also depend on the job having created it, even when no connection was
    // made.
    bool no_partial_files() const {
        for (const auto& e : fs::directory_iterator(options.folder))
            if (e.path().extension() == ".tai") return false;
        return true;
    }

    fs::path root;
    // Expected bytes by file name, the reference for both the source folder and the installed
    // files.
    std::map<std::string, std::string> contents;
    vonu::PackInstallOptions options;
};

void expect_single_end_last(const std::vector<Json>& events) {
    ASSERT_FALSE(events.empty());
    int ends = 0;
    // Each end event adds one, so a second end event is caught even when the last event is a
    // correct one.
    for (const auto& e : events) ends += e.contains("end");
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(events.back().contains("end"));
    EXPECT_FALSE(vonu::pack_job_flags().busy.load()) << "busy is cleared before the end event";
}

TEST_F(PackInstall, FolderSourceCopiesVerifiesAndUnpacks) {
    auto events = run(folder_source());
    expect_single_end_last(events);
    // Compares the text, so the order of the keys counts as well: end, ok, error.
    EXPECT_EQ(vonu::compact_json(end_of(events)), R"({"end":true,"ok":true,"error":null})");
    // A successful job closes with its last progress event, then the unzip step, then the end
    // event; the indexes counted from the back rely on this.
    EXPECT_EQ(vonu::compact_json(events[events.size() - 2]), R"({"step":"unzip"})");
    const Json& progress = events.front();
    ASSERT_TRUE(progress.contains("file"));
    std::vector<std::string> keys;
    for (auto it = progress.begin(); it != progress.end(); ++it) keys.push_back(it.key());
    // This is the order of insertion. A JSON type that sorted its keys would give done, file,
    // speed, total.
    EXPECT_EQ(keys, (std::vector<std::string>{"file", "done", "total", "speed"}));
    std::uint64_t total = 0;
    for (const auto& f : options.files) total += f.size;
    // The total covers all three files from the first event on, not just the file being copied.
    EXPECT_EQ(progress["total"], total);
    EXPECT_EQ(events[events.size() - 3]["done"], total) << "the last progress event covers every byte";
    for (const auto& [name, data] : contents) EXPECT_EQ(slurp(options.folder / name), data) << name;
    EXPECT_EQ(slurp(options.folder / "llama-server"), "#!/bin/sh\necho server\n");
    EXPECT_TRUE(fs::status(options.folder / "llama-server").permissions() != fs::perms::none);
    EXPECT_TRUE(access((options.folder / "llama-server").c_str(), X_OK) == 0) << "the server stays executable";
    EXPECT_TRUE(fs::exists(options.folder / kZip)) << "the archive is kept";
    EXPECT_TRUE(no_partial_files());
    // The log gathers lines from all tests of the process, so the test searches for its line
    // instead of comparing the whole file.
    EXPECT_NE(slurp(vonu::data_dir() / "logs" / "app.log").find("[INFO] goi AI: xong\n"), std::string::npos);
}

// A link on the way to the pack folder is the user's own layout and must work, unlike a link that
// comes out of the archive, which a later test expects to be refused.
TEST_F(PackInstall, PackFolderReachedThroughASymbolicLink) {
    fs::create_directories(root / "real");
    fs::create_directory_symlink(root / "real", root / "link");
    options.folder = root / "link" / "pack";
    EXPECT_EQ(error_of(run(folder_source())), "<null>");
    EXPECT_EQ(slurp(root / "real" / "pack" / "llama-server"), "#!/bin/sh\necho server\n");
    EXPECT_EQ(slurp(root / "real" / "pack" / "lib" / "libggml.so"), "elf");
}

TEST_F(PackInstall, CompletePackIsOnlyUnpackedAgain) {
    vonu::testing::PackSource server(root / "src");
    PackSource addr{PackSource::Kind::Address, server.address()};
    ASSERT_EQ(error_of(run(addr)), "<null>");
    size_t requests = server.requests().size();
    EXPECT_EQ(requests, 3u);
    // Its return at the end proves that the archive was unpacked again.
    fs::remove(options.folder / "llama-server");
    // Starting from zero shows that skipped files still count as done: 307200 bytes for kMmproj,
    // 3145745 for the model, plus the archive.
    vonu::pack_job_flags().done = 0;
    auto events = run(addr);
    ASSERT_EQ(events.size(), 2u) << "no progress for skipped files";
    EXPECT_EQ(vonu::compact_json(events[0]), R"({"step":"unzip"})");
    EXPECT_EQ(vonu::compact_json(events[1]), R"({"end":true,"ok":true,"error":null})");
    EXPECT_EQ(server.requests().size(), requests) << "nothing fetched again";
    EXPECT_TRUE(fs::exists(options.folder / "llama-server"));
    EXPECT_EQ(vonu::pack_job_flags().done.load(), 300 * 1024 + contents[kModel].size() + contents[kZip].size());
}

TEST_F(PackInstall, ChangedByteIsFetchedAgain) {
    fs::create_directories(options.folder);
    std::string damaged = contents[kMmproj];
    // Flips one bit and keeps the length, so comparing sizes would not notice; only the digest
    // tells the file from a good one.
    damaged[1000] ^= 1;
    write(options.folder / kMmproj, damaged);
    auto events = run(folder_source());
    EXPECT_EQ(error_of(events), "<null>");
    bool fetched = false;
    // Events without a file name give an empty string here and do not match.
    for (const auto& e : events) fetched |= e.value("file", "") == kMmproj;
    EXPECT_TRUE(fetched);
    EXPECT_EQ(slurp(options.folder / kMmproj), contents[kMmproj]);
}

// Each case spoils one file and leaves the others served normally. A body that is too long is
// reported as a wrong size at the source, one that is too short as a damaged download.
TEST_F(PackInstall, AddressSourceFailures) {
    struct Case {
        const char* name;
        const char* file;
        SourceMode mode;
        std::string want;
        bool prefix;  // the text continues with the transport's own words
    } cases[] = {
        {"404 on the second file", kMmproj, SourceMode::NotFound,
         std::string("Máy nguồn không có file ") + kMmproj + " (404 Not Found).", false},
        {"status without phrase", kZip, SourceMode::ServerError,
         std::string("Máy nguồn không có file ") + kZip + " (599 <unknown status code>).", false},
        {"one byte more", kModel, SourceMode::OneByteMore, std::string("File ") + kModel + " ở nguồn không đúng cỡ.",
         false},
        {"one byte less", kModel, SourceMode::OneByteLess,
         std::string("File ") + kModel + " tải về bị hỏng, bấm tải lại.", false},
        {"connection dropped", kModel, SourceMode::DropMidway,
         std::string("Đứt giữa chừng khi tải ") + kModel + ": ", true},
        {"stalled transfer", kMmproj, SourceMode::Stall, std::string("Đứt giữa chừng khi tải ") + kMmproj + ": ",
         true},
        {"404 whose body is cut", kMmproj, SourceMode::NotFoundCut,
         std::string("Máy nguồn không có file ") + kMmproj + " (404 Not Found).", false},
        {"more than five redirects", kZip, SourceMode::RedirectLoop, kNoSource, false},
        {"redirect to ftp", kMmproj, SourceMode::RedirectFtp, kNoSource, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(options.folder);
        vonu::pack_job_flags().busy = true;
        // A new server for each case, so the mode set for one file does not carry over to the next
        // case.
        vonu::testing::PackSource server(root / "src");
        server.set_mode(c.file, c.mode);
        auto events = run({PackSource::Kind::Address, server.address()});
        expect_single_end_last(events);
        EXPECT_FALSE(end_of(events)["ok"].get<bool>());
        std::string err = error_of(events);
        // The transport's own words are not fixed here, only that some text follows the colon.
        if (c.prefix)
            EXPECT_TRUE(err.starts_with(c.want) && err.size() > c.want.size()) << err;
        else
            EXPECT_EQ(err, c.want);
        EXPECT_TRUE(no_partial_files());
        EXPECT_FALSE(fs::exists(options.folder / c.file));
        // Walks the list in job order up to the spoiled file. For kZip, the first entry, there is
        // nothing to compare.
        for (const auto& f : options.files) {
            if (f.name == c.file) break;
            EXPECT_EQ(slurp(options.folder / f.name), contents[f.name]) << "earlier files stay complete";
        }
        EXPECT_NE(slurp(vonu::data_dir() / "logs" / "app.log").find("[LOI] goi AI: " + err + "\n"), std::string::npos);
    }
}

TEST_F(PackInstall, RedirectIsFollowedWithAPlainGet) {
    vonu::testing::PackSource server(root / "src");
    server.set_mode(kModel, SourceMode::Redirect);
    auto events = run({PackSource::Kind::Address, server.address()});
    EXPECT_EQ(error_of(events), "<null>");
    EXPECT_EQ(slurp(options.folder / kModel), contents[kModel]);
    // The model is the last file in the list, so the request that follows its redirect is the last
    // one of the job.
    EXPECT_EQ(server.requests().back(), std::string("GET /moved/") + kModel);
    // Three files and one redirect make four requests, each carrying the host header alone.
    EXPECT_EQ(server.request_headers(), std::vector<std::string>(4, "host")) << "no header of the job's own";
}

// A listener on 127.0.0.1 whose accept queue is full: the system drops every
// further connection attempt unanswered, as a machine that is off would.
class SilentListener {
public:
    SilentListener() {
        // Port 0 lets the system choose a free port at bind; getsockname then writes the chosen
        // one back into addr, which the fillers connect to.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len);
        ::listen(listener_, 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        for (int& fd : fillers_) {
            // Non-blocking, because a connect that finds the queue full would otherwise hold up
            // the constructor itself.
            fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len);
        }
        ::usleep(100 * 1000);  // let the fillers' handshakes settle in the queue
    }
    ~SilentListener() {
        // The fillers stay open for the life of the object, since they are what keeps the queue
        // full.
        for (int fd : fillers_) ::close(fd);
        ::close(listener_);
    }
    int port() const { return port_; }

private:
    // Opened by the member initializer, so the socket exists before the constructor body binds it.
    int listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int fillers_[3] = {};
    int port_ = 0;
};

TEST_F(PackInstall, SourceThatIsNotThere) {
    int closed_port;
    {
        // The server gives up its port at the end of this block, so a later connection to that
        // port is refused.
        vonu::testing::PackSource gone(root / "src");
        closed_port = gone.port();
    }
    SilentListener silent;
    // Bounds the unanswered attempt, which gets no error from the other side to end it.
    options.connect_limit = std::chrono::milliseconds(500);
    for (int port : {closed_port, silent.port()}) {
        SCOPED_TRACE(port == closed_port ? "refused" : "unanswered");
        fs::remove_all(options.folder);
        vonu::pack_job_flags().busy = true;
        auto events = run({PackSource::Kind::Address, "http://127.0.0.1:" + std::to_string(port) + "/ai"});
        expect_single_end_last(events);
        EXPECT_EQ(error_of(events), kNoSource);
        EXPECT_TRUE(no_partial_files());
    }
}

TEST_F(PackInstall, MalformedAddressIsNoConnection) {
    vonu::testing::PackSource server(root / "src");
    const std::string good = server.address();
    // The explicit length 3 keeps the zero byte in the string. Code that cut the address at that
    // byte would be left with the good address and reach the server, which the empty request list
    // at the end rules out. Port 99999 is above the highest port, 65535.
    for (const std::string& address : {good + std::string("\0/x", 3), good + "/a b", std::string("http://"),
                                       std::string("http://127.0.0.1:99999/ai")}) {
        SCOPED_TRACE(address);
        auto events = run({PackSource::Kind::Address, address});
        expect_single_end_last(events);
        EXPECT_EQ(error_of(events), kNoSource);
        // Claims the flag for the next address; SetUp did so for the first.
        vonu::pack_job_flags().busy = true;
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(PackInstall, CancelDuringAFileRemovesThePartialFile) {
    vonu::testing::PackSource server(root / "src");
    auto& flags = vonu::pack_job_flags();
    for (const PackSource& source : {folder_source(), PackSource{PackSource::Kind::Address, server.address()}}) {
        SCOPED_TRACE(source.value);
        fs::remove_all(options.folder);
        flags.busy = true;
        flags.cancel = false;
        flags.done = 0;
        auto events = run(source, [&](const Json& ev) {
            // The first progress event of the model comes after its first chunk, so one chunk of 1
            // MiB is already counted when the flag is set.
            if (ev.value("file", "") == kModel) flags.cancel = true;
        });
        expect_single_end_last(events);
        EXPECT_EQ(error_of(events), "Đã dừng.");
        EXPECT_EQ(flags.done.load(), contents[kZip].size() + contents[kMmproj].size() + (1 << 20))
            << "the job stops after the chunk under way";
        EXPECT_TRUE(no_partial_files());
        EXPECT_FALSE(fs::exists(options.folder / kModel));
        EXPECT_EQ(slurp(options.folder / kMmproj), contents[kMmproj]);
        // The next start clears the flag and finishes the job.
        flags.busy = true;
        flags.cancel = false;
        flags.done = 0;
        // The archive and kMmproj are complete from the cancelled run, and the model starts afresh
        // because its partial file is gone.
        EXPECT_EQ(error_of(run(source)), "<null>");
    }
}

// The chunk before a stall is written while the source is silent: its
// progress and the cancel check do not wait for the next chunk to arrive.
TEST_F(PackInstall, CancelDuringAStalledDownload) {
    vonu::testing::PackSource server(root / "src");
    server.set_mode(kModel, SourceMode::Stall);  // 1.5 MiB, then silence
    // Far above the 5 seconds allowed below, so a job that noticed the cancel only at the stall
    // limit would fail the test.
    options.stall_limit = std::chrono::milliseconds(10000);
    auto& flags = vonu::pack_job_flags();
    const auto start = std::chrono::steady_clock::now();
    auto events = run({PackSource::Kind::Address, server.address()}, [&](const Json& ev) {
        if (ev.value("file", "") == kModel) flags.cancel = true;
    });
    expect_single_end_last(events);
    EXPECT_EQ(error_of(events), "Đã dừng.");
    // Of the 1.5 MiB delivered only the full first chunk counts; the half chunk behind it is not
    // written.
    EXPECT_EQ(flags.done.load(), contents[kZip].size() + contents[kMmproj].size() + (1 << 20));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "not at the stall limit";
    EXPECT_TRUE(no_partial_files());
}

TEST_F(PackInstall, FolderSourceLackingTheSecondFile) {
    enum class Put { Nothing, Folder, Fifo };
    struct Case {
        const char* name;
        Put in_its_place;
        std::string reason;
    } cases[] = {
        {"missing", Put::Nothing, "No such file or directory"},
        {"a folder of that name", Put::Folder, "Is a directory"},
        // No writer ever comes: a reader that waited for one would hang the job.
        {"a FIFO of that name", Put::Fifo, "Invalid argument"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(options.folder);
        // Clears what the previous case put there, be it a file, a folder or a FIFO.
        fs::remove_all(root / "src" / kMmproj);
        if (c.in_its_place == Put::Folder) fs::create_directories(root / "src" / kMmproj);
        if (c.in_its_place == Put::Fifo) {
            ASSERT_EQ(::mkfifo((root / "src" / kMmproj).c_str(), 0600), 0);
        }
        vonu::pack_job_flags().busy = true;
        auto events = run(folder_source());
        expect_single_end_last(events);
        // The reasons are the system's texts for ENOENT, EISDIR and EINVAL.
        EXPECT_EQ(error_of(events), std::string("Không đọc được ") + kMmproj + " trong thư mục nguồn: " + c.reason);
        EXPECT_EQ(slurp(options.folder / kZip), contents[kZip]);
        EXPECT_TRUE(no_partial_files());
    }
}

TEST_F(PackInstall, LocalFailures) {
    // The pack folder under a regular file cannot be created.
    write(root / "blocker", "x");
    auto saved = options.folder;
    // Only the start of the message is checked, up to the colon before the system's reason.
    options.folder = root / "blocker" / "pack";
    auto events = run(folder_source());
    EXPECT_TRUE(error_of(events).starts_with("Không tạo được thư mục " + options.folder.string() + ": ")) << error_of(events);
    options.folder = saved;
    // A folder in the partial file's place.
    fs::create_directories(options.folder / (std::string(kZip) + ".tai"));
    vonu::pack_job_flags().busy = true;
    // The archive is the first file of the list, so the job meets the folder in its way at once.
    events = run(folder_source());
    EXPECT_EQ(error_of(events),
              "Không ghi được vào " + (options.folder / (std::string(kZip) + ".tai")).string() + ": Is a directory");
}

// A write that fails midway (the file-size limit of the job's process stands
// in for a full disk) ends the job with the write text, whichever chunks the
// source had delivered ahead of it.
TEST_F(PackInstall, WriteFailingMidwayEndsTheJob) {
    vonu::testing::PackSource server(root / "src");
    // An empty address adds no fifth word to the command line, so the tool falls back to the
    // source folder.
    for (const std::string& address : {std::string(), server.address()}) {
        SCOPED_TRACE(address.empty() ? "folder" : "address");
        fs::remove_all(options.folder);
        // 2 MiB: the first two files fit, the model's third chunk does not.
        const std::string cmd = "trap '' XFSZ; ulimit -f 2048; exec " + std::string(PACK_INSTALL_TOOL) + " '" +
                                options.folder.string() + "' '" + (root / "src").string() + "' '" +
                                (root / "data").string() + "' " + address;
        // The limit needs a process of its own, as it would otherwise bind the test program too.
        // Ignoring XFSZ survives the exec and turns the fatal signal into a failed write with
        // EFBIG. It has to be bash, which counts 2048 blocks of 1024 bytes; other shells may count
        // in blocks of 512. The paths stand in single quotes inside double quotes, so they must
        // contain neither.
        auto r = vonu::test::run_shell("bash -c \"" + cmd + "\"");
        EXPECT_EQ(r.out, R"({"end":true,"ok":false,"error":"Không ghi được (ổ đĩa đầy?): File too large"})"
                         "\n");
        EXPECT_TRUE(no_partial_files());
        EXPECT_FALSE(fs::exists(options.folder / kModel));
        EXPECT_EQ(slurp(options.folder / kMmproj), contents[kMmproj]);
    }
}

TEST_F(PackInstall, BrokenArchiveKeepsTheFilesForTheNextRun) {
    // Starts with the zip signature, but no valid entry follows. The list holds the digest of this
    // very text, so the download itself succeeds.
    set_zip("PK\x03\x04 this is not a zip archive at all");
    vonu::testing::PackSource server(root / "src");
    PackSource addr{PackSource::Kind::Address, server.address()};
    auto events = run(addr);
    EXPECT_EQ(error_of(events), "Giải nén gói AI lỗi.");
    for (const auto& [name, data] : contents) EXPECT_EQ(slurp(options.folder / name), data);
    size_t requests = server.requests().size();
    vonu::pack_job_flags().busy = true;
    events = run(addr);
    EXPECT_EQ(error_of(events), "Giải nén gói AI lỗi.");
    // The kept files still match their digests, so a retry costs no new transfer.
    EXPECT_EQ(server.requests().size(), requests) << "the second run only unpacks";
}

TEST_F(PackInstall, ArchiveEntriesCannotLeaveThePackFolder) {
    struct Case {
        const char* name;
        std::vector<ZipEntry> entries;
        // Must not exist after the job. For the last two cases it lies inside the pack folder,
        // under a name the installer uses for its own work, so the refused job must not leave that
        // folder behind either.
        fs::path outside;
    } cases[] = {
        {"dot-dot", {{"../escaped-dotdot", "x", ""}}, root / "escaped-dotdot"},
        {"nested dot-dot", {{"lib/../../escaped-nested", "x", ""}}, root / "escaped-nested"},
        {"absolute", {{(root / "escaped-abs").string(), "x", ""}}, root / "escaped-abs"},
        {"through a symlink", {{"out", "", root.string()}, {"out/escaped-link", "x", ""}}, root / "escaped-link"},
        {"onto the folder of a move under way", {{".unpack-moving/llama-server", "x", ""}},
         root / "pack" / ".unpack-moving"},
        {"onto the staging folder", {{"./.unpack-new/x", "x", ""}}, root / "pack" / ".unpack-new"},
    };
    // One bad entry fails the whole archive. Taken from the pack folder, lib/../../escaped-nested
    // goes down one level and up two, and would end beside the pack; out/escaped-link would reach
    // the same place through the link unpacked just before it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(options.folder);
        set_zip(make_zip(c.entries));
        vonu::pack_job_flags().busy = true;
        auto events = run(folder_source());
        EXPECT_EQ(error_of(events), "Giải nén gói AI lỗi.");
        EXPECT_FALSE(fs::exists(c.outside));
    }
}

TEST_F(PackInstall, ArchiveModesAreMaskedAndLoseSpecialBits) {
    // A downloaded archive must not leave a set-user-ID or world-writable file.
    set_zip(make_zip({{"llama-server", "#!/bin/sh\necho server\n", "", 07777}}));
    // The mask belongs to the whole process and may differ between machines, so it is fixed for
    // the run and put back before the assertion that can leave the test early.
    const mode_t old = ::umask(022);
    auto events = run(folder_source());
    ::umask(old);
    ASSERT_EQ(error_of(events), "<null>");
    struct stat st{};
    ASSERT_EQ(::stat((options.folder / "llama-server").c_str(), &st), 0);
    // From 07777 the three special bits go first, leaving 0777; the mask 022 then takes write
    // permission from group and others, which gives 0755.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST(PackReason, StatusWithStandardPhrase) {
    EXPECT_EQ(vonu::status_with_reason(404), "404 Not Found");
    EXPECT_EQ(vonu::status_with_reason(500), "500 Internal Server Error");
    EXPECT_EQ(vonu::status_with_reason(418), "418 I'm a teapot");
    // A code without a standard phrase gets a placeholder, the same text the 599 answer shows
    // among the address failures.
    EXPECT_EQ(vonu::status_with_reason(299), "299 <unknown status code>");
}

}  // namespace
