#pragma once
// Runs the real program under its own Xvfb screen and private session bus
// (with an unlocked throwaway keyring) and observes it from outside.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/env.h"

namespace vonu::test {

using namespace std::chrono_literals;

struct Proc {
    pid_t pid = -1;
    std::filesystem::path out, err;
    std::optional<int> status;  // exit code once ended (128+signal for a signal)

    bool running();
    // Waits up to timeout; the exit code, or none while it still runs.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    void kill_now();
    std::string stdout_text() const;
    std::string stderr_text() const;
};

struct WinInfo {
    unsigned long id = 0;
    bool mapped = false;  // mapped and on the screen
    bool viewable = false;  // mapped, wherever it is
    int x = 0, y = 0, width = 0, height = 0;
};

class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path data_dir() const { return dir_ / "data"; }
    std::filesystem::path config_home() const { return dir_ / "home/.config"; }
    std::vector<std::string> env() const;
    // Points this process's own GTK at the session's display and bus, for
    // tests that make a web view in-process.
    void enter() const;

    // extra_env entries ("NAME=value") replace the session's own.
    Proc spawn(const std::vector<std::string>& argv, const std::string& name, const std::vector<std::string>& extra_env = {});
    // Runs to the end (up to timeout) and returns (exit code, stdout).
    std::pair<int, std::string> run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout = 20s);

    // The program's main window ("VONU AI", the largest), if it exists.
    std::optional<WinInfo> main_window();
    std::string xprop(unsigned long id, const std::string& atom);
    // Starts openbox on the session's screen and waits until it manages it.
    void start_window_manager();

private:
    std::filesystem::path dir_;
    std::string display_, bus_;
    Proc xvfb_, dbus_;
    int spawned_ = 0;
    std::vector<pid_t> children_;  // ended with the session if still running
};

// Polls pred every 50 ms until it is true or timeout passes.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

// The program built with the test page, and the one with the real page.
std::string test_program();
std::string real_program();

// The page's record (settings.json app.test), or null.
nlohmann::ordered_json page_record(const Session& s);

// The program's app.log in the session's data folder.
std::string log_text(const Session& s);
bool log_has(const Session& s, const std::string& needle);

}  // namespace vonu::test
