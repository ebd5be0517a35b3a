/*
 * Checks how the data folder is chosen and fixed, and how write_log_line() and log_timing() fill
 * logs/app.log in it. Most state is process-wide: the folder can be set once, so the test of its
 * unset state runs in a child process, while the log tests share one folder that DataDirTest
 * empties before each of them. The log tests write through the real functions and then read the
 * file back, covering its format, rotation, a missing folder, a FIFO in its place and concurrent
 * writers.
 */
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>
#include <ctime>
#include <regex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/data_dir.h"
#include "core/log.h"
#include "core/startup.h"
#include "core_support.h"

namespace fs = std::filesystem;
using namespace vonu;
using vonu::test::DataDirTest;

namespace {
std::string utc_plus_7(std::time_t t) {
    // Shifting the time and then formatting it as UTC keeps the expected text free of the TZ
    // setting and the zone database: 0 becomes "1970-01-01 07:00:00".
    t += 7 * 3600;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

}  // namespace

TEST(ResolveDataDir, AppDataDirThenRoamingFolder) {
    test::ScopedEnv env;
    env.set("APP_DATA_DIR", "/tmp/some where");
    EXPECT_EQ(resolve_data_dir().value(), fs::path("/tmp/some where"));

    // Empty APP_DATA_DIR falls through to the roaming folder.
    env.set("APP_DATA_DIR", "");
    // With APPDATA gone as well, XDG_CONFIG_HOME is next in line. Each later step removes the
    // variable that has just won, to reach the one behind it.
    env.unset("APPDATA");
    env.set("XDG_CONFIG_HOME", "/home/u/.cfg");
    EXPECT_EQ(resolve_data_dir().value(), fs::path("/home/u/.cfg/vn.vonu.ai"));

    env.unset("XDG_CONFIG_HOME");
    env.set("HOME", "/home/u");
    EXPECT_EQ(resolve_data_dir().value(), fs::path("/home/u/.config/vn.vonu.ai"));

    env.unset("HOME");
    auto none = resolve_data_dir();
    // An error comes only once APP_DATA_DIR is empty and the other three variables are unset.
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), "khong co APPDATA");
}

TEST(DataDir, DotBeforeSetThenWriteOnce) {
    // A fresh process, so DataDir is surely unset at first.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The checks are folded into the exit code, since a failed expectation inside the child would
    // not count as a failure in the parent.
    EXPECT_EXIT(
        {
            bool ok = data_dir() == fs::path(".") && data_path("settings.json") == fs::path("./settings.json");
            set_data_dir("/tmp/first");
            set_data_dir("/tmp/second");
            ok = ok && data_dir() == fs::path("/tmp/first") && data_path("app.db") == fs::path("/tmp/first/app.db");
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(DataDirTest, LineFormatLocalTimeAndMessageUnchanged) {
    auto env = std::make_unique<test::ScopedEnv>("TZ", "Asia/Ho_Chi_Minh");  // UTC+7 all year
    tzset();
    // The clock may tick over between this reading and the write, so the stamp may match either
    // before or after.
    std::time_t before = std::time(nullptr);
    write_log_line("INFO", "khoi dong VONU AI 0.1.1");
    // Braces, quotes and a line break must come out as they went in, so the message may not be
    // used as a format string. It spans two lines, which is why the whole text is read below.
    write_log_line("LOI", "two\nlines \\ \"quoted\" {}");
    std::time_t after = std::time(nullptr);

    std::string text = test::read_text(test::log_file());
    std::smatch m;
    std::regex first(R"(^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) \[INFO\] khoi dong VONU AI 0\.1\.1\n)");
    ASSERT_TRUE(std::regex_search(text, m, first)) << text;
    std::string stamp = m[1];
    EXPECT_TRUE(stamp == utc_plus_7(before) || stamp == utc_plus_7(after)) << stamp;
    EXPECT_TRUE(text.ends_with(" [LOI] two\nlines \\ \"quoted\" {}\n")) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos);
    env.reset();
    // The C library keeps the zone it last read, so it has to read TZ again for the tests that
    // follow.
    tzset();
}

TEST_F(DataDirTest, RotationAtExactlyTheLimitWaitsOneLine) {
    fs::path log = test::log_file();
    fs::path old = log;
    old += ".1";
    // The size is tested before each write, and only a strictly larger file is rotated. At the
    // limit "a" is still appended, which takes the file over it, so "b" finds it too large and
    // starts a new one.
    test::write_text(log, std::string(LOG_ROTATE_BYTES, 'x'));
    write_log_line("INFO", "a");  // exactly at the limit: appended
    EXPECT_FALSE(fs::exists(old));
    EXPECT_GT(fs::file_size(log), LOG_ROTATE_BYTES);
    write_log_line("INFO", "b");  // now larger: rotated first
    ASSERT_TRUE(fs::exists(old));
    EXPECT_TRUE(test::read_text(old).ends_with(" [INFO] a\n"));
    auto lines = test::log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(" [INFO] b"));
}

TEST_F(DataDirTest, RotationReplacesOlderBackup) {
    fs::path log = test::log_file();
    fs::path old = log;
    old += ".1";
    test::write_text(log, std::string(LOG_ROTATE_BYTES + 1, 'n'));
    test::write_text(old, std::string(10, 'o'));
    write_log_line("DO", "fresh");
    // Had the old backup been appended to, it would hold LOG_ROTATE_BYTES + 11 bytes.
    EXPECT_EQ(fs::file_size(old), LOG_ROTATE_BYTES + 1);
    EXPECT_EQ(test::read_text(old), std::string(LOG_ROTATE_BYTES + 1, 'n'));
    auto lines = test::log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(" [DO] fresh"));
}

TEST_F(DataDirTest, MissingLogsFolderDropsLinesSilently) {
    fs::remove_all(test::test_data_dir() / "logs");
    write_log_line("INFO", "lost");
    EXPECT_FALSE(fs::exists(test::test_data_dir() / "logs"));  // the folder is not created
    fs::create_directories(test::test_data_dir() / "logs");
    write_log_line("INFO", "kept");
    // One line only: "lost" is not held back and written once the folder exists again.
    auto lines = test::log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(" [INFO] kept"));
}

TEST_F(DataDirTest, AFifoInPlaceOfTheLogNeverHoldsTheProgram) {
    const fs::path log = test::test_data_dir() / "logs" / "app.log";
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    for (bool stalled_reader : {false, true}) {
        SCOPED_TRACE(stalled_reader ? "a reader that never reads" : "no reader");
        // With O_NONBLOCK the open returns at once; a plain open for reading would wait for a
        // writer to appear.
        const int reader = stalled_reader ? ::open(log.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        std::atomic<bool> done{false};
        // Far more than a pipe holds.
        std::thread writer([&] {
            // 64 messages of 4096 bytes make 262,144 bytes, against the 65,536 a Linux pipe holds
            // by default.
            for (int i = 0; i < 64; ++i) write_log_line("INFO", std::string(4096, 'x'));
            done = true;
        });
        // Polling up to a deadline, and not joining straight away, turns a held writer into a
        // failed check and not a hung test run.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Must be read before the draining below, which frees a held writer and lets it set done
        // after all.
        const bool returned = done;
        // A writer held by the FIFO is let go by a reader that drains it.
        const int drain = ::open(log.c_str(), O_RDONLY | O_NONBLOCK);
        char buf[65536];
        // read() gives 0 when no writer has the FIFO open and -1 when it is merely empty; both
        // mean try again until the writer is through.
        while (!done)
            if (::read(drain, buf, sizeof buf) <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        writer.join();
        ::close(drain);
        if (reader >= 0) ::close(reader);
        EXPECT_TRUE(returned) << "the log's FIFO held the writer";
    }
}

TEST_F(DataDirTest, TimingLineCountsFromProcessStart) {
    // Fixes the start time before process_start() is read, so that both bounds and the logged
    // value count from the same moment.
    take_process_start();
    auto lower = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                       process_start())
                     .count();
    log_timing("setup: xong");
    auto upper = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                       process_start())
                     .count();
    auto lines = test::log_lines();
    ASSERT_EQ(lines.size(), 1u);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(lines[0], m, std::regex(R"( \[DO\] \[\+(\d+)ms\] setup: xong$)"))) << lines[0];
    // All three values are cut down to whole milliseconds in order of time, so the bounds hold
    // even when they are equal.
    long ms = std::stol(m[1]);
    EXPECT_GE(ms, lower);
    EXPECT_LE(ms, upper);
}

TEST_F(DataDirTest, ConcurrentWritersNeverInterleave) {
    constexpr int kThreads = 8, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) write_log_line("INFO", fmt::format("t{} line {} {}", t, i, std::string(50, 'z')));
        });
    }
    for (auto& th : threads) th.join();
    auto lines = test::log_lines();
    // The count catches lost lines and the pattern below catches mixed ones. log_lines() reads
    // app.log alone, so this relies on all 1600 lines fitting without a rotation.
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    std::regex shape(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[INFO\] t\d line \d+ z{50}$)");
    for (const auto& l : lines) ASSERT_TRUE(std::regex_match(l, shape)) << l;
}
