#pragma once
// An in-process Host for driving the dispatcher: the test's main thread is
// the window thread (queued functions run in pump()), and every event and
// window operation is recorded.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/data_dir.h"
#include "shell/dispatch.h"
#include "shell/host.h"
#include "tests/support/env.h"

namespace vonu::test {

struct Event {
    std::string name;
    std::string payload;
};

class TestHost : public Host {
public:
    std::thread::id window_thread = std::this_thread::get_id();
    std::vector<std::string> args{"/usr/bin/vonu_ai"};
    std::vector<std::string> ops;  // window operations, "min main", "quit 0", ...
    int fit_checks = 0;
    int tray_rebuilds = 0;
    std::vector<bool> autostart;

    void emit(std::string_view event, std::string_view payload) override {
        std::lock_guard lk(lock_);
        events_.push_back({std::string(event), std::string(payload)});
        cv_.notify_all();
    }
    void run_on_window_thread(std::function<void()> f) override {
        std::lock_guard lk(lock_);
        queue_.push_back(std::move(f));
        cv_.notify_all();
    }
    std::vector<std::string> launch_args() override { return args; }
    void minimize_window(const std::string& w) override { ops.push_back("min " + w); }
    void toggle_maximize_window(const std::string& w) override { ops.push_back("max " + w); }
    void request_close_window(const std::string& w) override { ops.push_back("close " + w); }
    void hide_window(const std::string& w) override { ops.push_back("hide " + w); }
    void quit(int code) override { ops.push_back("quit " + std::to_string(code)); }
    void show_main_window() override { ops.push_back("show main"); }
    void start_fit_check() override { ++fit_checks; }
    void rebuild_tray_menu() override { ++tray_rebuilds; }
    void apply_autostart(bool want) override { autostart.push_back(want); }

    std::vector<Event> events() {
        std::lock_guard lk(lock_);
        return events_;
    }

    // Runs queued window-thread functions until done() holds; false when it
    // does not within the guard time (a hang, not a speed check).
    bool pump_until(const std::function<bool()>& done, std::chrono::seconds guard = std::chrono::seconds(120)) {
        auto deadline = std::chrono::steady_clock::now() + guard;
        for (;;) {
            std::deque<std::function<void()>> batch;
            {
                std::lock_guard lk(lock_);
                batch.swap(queue_);
            }
            for (auto& f : batch) f();
            if (!batch.empty()) continue;
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            // Short waits: some conditions (a file appearing) come without a notification.
            std::unique_lock lk(lock_);
            if (queue_.empty()) cv_.wait_for(lk, std::chrono::milliseconds(20));
        }
    }

private:
    std::mutex lock_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::vector<Event> events_;
};

// One APP_DATA_DIR per test process, also set as DataDir (write-once), and
// keyring targets of that process alone: suites run side by side on one keyring.
inline const std::filesystem::path& app_data_dir() {
    static const std::filesystem::path dir = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vonu-cmd-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) std::abort();
        setenv("APP_DATA_DIR", tmpl.c_str(), 1);
        setenv("VONU_AI_DEV_ID", ("cmd-" + std::to_string(getpid())).c_str(), 1);
        std::filesystem::create_directories(std::filesystem::path(tmpl) / "logs");
        set_data_dir(tmpl);
        return std::filesystem::path(tmpl);
    }();
    return dir;
}

// Writes an executable shell script `name` into folder and puts folder first
// on PATH until the guard ends, also when an assertion ends the test early.
class ScriptOnPath {
public:
    ScriptOnPath(const std::filesystem::path& folder, const std::string& name, const std::string& body) {
        write_text(folder / name, "#!/bin/sh\n" + body);
        std::filesystem::permissions(folder / name, std::filesystem::perms::owner_all);
        const char* path = std::getenv("PATH");
        path_.set("PATH", folder.string() + ":" + (path ? path : ""));
    }

private:
    ScopedEnv path_;
};

class CommandTest : public ::testing::Test {
protected:
    TestHost host_;

    void SetUp() override {
        app_data_dir();
        set_host(&host_);
    }
    void TearDown() override {
        // Let worker replies still queued land before the host goes away.
        host_.pump_until([] { return true; }, std::chrono::seconds(0));
        set_host(nullptr);
    }

    // Calls a command and waits for its one reply.
    CommandResult call(const std::string& name, const std::string& args = "{}",
                       std::optional<std::string> window = std::string("main")) {
        auto got = std::make_shared<std::optional<CommandResult>>();
        auto count = std::make_shared<int>(0);
        CommandCall c;
        c.name = name;
        c.args_json = args;
        c.window = std::move(window);
        c.reply = [got, count, this](CommandResult r) {
            EXPECT_EQ(std::this_thread::get_id(), host_.window_thread) << "reply off the window thread";
            ++*count;
            *got = std::move(r);
        };
        invoke_command(std::move(c));
        EXPECT_TRUE(host_.pump_until([&] { return got->has_value(); })) << name << " never replied";
        EXPECT_EQ(*count, 1);
        return got->value_or(std::unexpected(std::string("<no reply>")));
    }
};

}  // namespace vonu::test
