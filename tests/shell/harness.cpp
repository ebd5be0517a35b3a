/*
 * Gives each test a desktop of its own and runs programs inside it. Session's constructor makes a
 * temporary directory, then starts a virtual X server, a message bus and a keyring, in that order
 * because the keyring is reached over the bus. Programs started through spawn() get an environment
 * pointing at these and write their output to files in the directory; run() is spawn() plus a
 * bounded wait. Tests then observe a program from outside by polling its output, log, settings
 * file and windows. The destructor ends the programs first, then the bus and the display, and
 * removes the directory.
 */
#include "harness.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vonu::test {

namespace fs = std::filesystem;

// The predicate is tried before the clock is looked at, so it runs at least once even with a zero
// timeout. The timeout decides whether another round starts; it does not interrupt a predicate
// that blocks.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (pred()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(50ms);
    }
}

std::string test_program() { return std::string(VONU_TEST_APP_DIR) + "/vonu_ai"; }
std::string real_program() { return std::string(VONU_BINARY_DIR) + "/app/vonu_ai"; }

// The exit status can be collected from the system once, so it is kept in status and later calls
// return early. Death by a signal is stored as 128 plus its number, so SIGKILL gives 137. A
// failing waitpid, as for a child already collected through another Proc, gives -1 and counts as
// not running.
bool Proc::running() {
    if (status) return false;
    int st = 0;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == 0) return true;
    if (r == pid) status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    else status = -1;
    return false;
}

// An empty result means the process was still running at the timeout; it is left running.
std::optional<int> Proc::wait(std::chrono::milliseconds timeout) {
    wait_until([&] { return !running(); }, timeout);
    return status;
}

void Proc::kill_now() {
    // A pid of zero or below would make kill address a whole group of processes. The wait after
    // the signal collects the child so that no zombie remains.
    if (pid > 0 && running()) {
        ::kill(pid, SIGKILL);
        wait(5s);
    }
}

std::string Proc::stdout_text() const { return read_text(out); }
std::string Proc::stderr_text() const { return read_text(err); }

namespace {

// Spawns argv with env; stdout/stderr to files; fd 3 = pass_fd when >= 0.
pid_t spawn_raw(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& out,
                const fs::path& err, int pass_fd) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (pass_fd >= 0) posix_spawn_file_actions_adddup2(&fa, pass_fd, 3);
    // These arrays point into the caller's strings, which outlive the spawn call, and both must
    // end with a null pointer.
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, a[0], &fa, nullptr, a.data(), e.data());
    posix_spawn_file_actions_destroy(&fa);
    // posix_spawnp returns the error number itself, so rc is used here and not errno.
    if (rc != 0) throw std::runtime_error("spawn " + argv[0] + ": " + std::strerror(rc));
    return pid;
}

// Starts a helper that writes one line to fd 3 (Xvfb -displayfd, dbus --print-address).
std::pair<Proc, std::string> spawn_announcing(const std::vector<std::string>& argv, const fs::path& dir, const std::string& name) {
    int p[2];
    if (pipe(p) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> env;
    for (char** v = environ; *v; ++v) env.emplace_back(*v);
    Proc proc;
    proc.out = dir / (name + ".out");
    proc.err = dir / (name + ".err");
    proc.pid = spawn_raw(argv, env, proc.out, proc.err, p[1]);
    // The parent must drop its copy of the write end: otherwise a helper that dies without writing
    // would never cause an end of file, and the read loop would block forever.
    close(p[1]);
    std::string line;
    char c;
    while (read(p[0], &c, 1) == 1 && c != '\n') line += c;
    close(p[0]);
    if (line.empty()) throw std::runtime_error(name + " did not start: " + read_text(proc.err));
    return {proc, line};
}

// The names include the equals sign, so "DISPLAY=" does not also match a longer name that merely
// starts with DISPLAY.
bool skip_var(const std::string& kv) {
    static const char* names[] = {"DISPLAY=", "WAYLAND_DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=", "HOME=", "XDG_CONFIG_HOME=",
                                  "XDG_DATA_HOME=", "XDG_CACHE_HOME=", "XDG_RUNTIME_DIR=", "APP_DATA_DIR=", "APPDATA=",
                                  "LOCALAPPDATA=", "VONU_AI_DIR=", "GNOME_KEYRING_CONTROL=", "VONU_AI_DEV_ID="};
    for (const char* n : names)
        if (kv.rfind(n, 0) == 0) return true;
    return false;
}

}  // namespace

Session::Session() {
    char tmpl[] = "/tmp/vonu-shell-test.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
    fs::create_directories(dir_ / "home/.config");
    fs::create_directories(dir_ / "home/.local/share");
    fs::create_directories(dir_ / "home/.cache");
    fs::create_directories(dir_ / "runtime");
    // The XDG rules require the runtime directory to be accessible to its owner alone.
    fs::permissions(dir_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    // With -displayfd the server picks a free display number and writes it to fd 3, so sessions
    // can run side by side: an answer of "7" becomes ":7". The screen size must agree with the
    // limits used in main_window().
    auto [x, disp] = spawn_announcing({"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1040x24", "-nolisten", "tcp", "-noreset"},
                                      dir_, "xvfb");
    xvfb_ = x;
    display_ = ":" + disp;
    // A bus that activates nothing: the desktop's portal and accessibility
    // services stay out of the tests; the keyring below is started by hand.
    std::ofstream(dir_ / "bus.conf") << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    // --nofork keeps the daemon in the spawned process, so the pid held in dbus_ is the one to
    // kill.
    auto [d, addr] = spawn_announcing({"dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(), "--nofork", "--print-address=3"},
                                      dir_, "dbus");
    dbus_ = d;
    bus_ = addr;
    // An unlocked keyring on this bus, so the key calls never open a prompt.
    run({"sh", "-c", "printf vonu-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null"}, 20s);
}

Session::~Session() {
    // A test that stopped early leaves its program running: end it first.
    for (pid_t pid : children_) {
        // Rebuilt from the bare pid; if the test already collected this child, running() reports
        // false and no signal is sent.
        Proc p;
        p.pid = pid;
        p.kill_now();
    }
    dbus_.kill_now();
    xvfb_.kill_now();
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (std::getenv("VONU_KEEP_TEST_DIR") == nullptr) fs::remove_all(dir_, ec);
}

// Changes the test process itself, for tests that use GTK in-process, so it has to come before GTK
// opens its display.
void Session::enter() const {
    setenv("DISPLAY", display_.c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_.c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
}

// Inherited values that could lead to the developer's own desktop or data are dropped first. Some
// are set again below; others, such as WAYLAND_DISPLAY, stay unset.
std::vector<std::string> Session::env() const {
    std::vector<std::string> env;
    for (char** v = environ; *v; ++v)
        if (!skip_var(*v)) env.emplace_back(*v);
    env.push_back("DISPLAY=" + display_);
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_);
    env.push_back("HOME=" + (dir_ / "home").string());
    env.push_back("XDG_CONFIG_HOME=" + config_home().string());
    env.push_back("XDG_DATA_HOME=" + (dir_ / "home/.local/share").string());
    env.push_back("XDG_CACHE_HOME=" + (dir_ / "home/.cache").string());
    env.push_back("XDG_RUNTIME_DIR=" + (dir_ / "runtime").string());
    env.push_back("APP_DATA_DIR=" + data_dir().string());
    env.push_back("GDK_BACKEND=x11");
    env.push_back("NO_AT_BRIDGE=1");
    env.push_back("GTK_USE_PORTAL=0");
    return env;
}

Proc Session::spawn(const std::vector<std::string>& argv, const std::string& name, const std::vector<std::string>& extra_env) {
    Proc p;
    // The counter keeps output files apart when a name is reused: "app-1", then "app-2".
    std::string tag = name + "-" + std::to_string(++spawned_);
    p.out = dir_ / (tag + ".out");
    p.err = dir_ / (tag + ".err");
    std::vector<std::string> e;
    // A variable given in extra_env takes the place of the session's own, compared by the name up
    // to the equals sign, so the program does not see two entries for it.
    for (const auto& kv : env()) {
        bool replaced = false;
        for (const auto& x : extra_env)
            if (kv.substr(0, kv.find('=') + 1) == x.substr(0, x.find('=') + 1)) replaced = true;
        if (!replaced) e.push_back(kv);
    }
    e.insert(e.end(), extra_env.begin(), extra_env.end());
    p.pid = spawn_raw(argv, e, p.out, p.err, -1);
    children_.push_back(p.pid);
    return p;
}

// Returns the exit code and standard output. On a timeout the program is killed and the code is
// -1, with whatever it had written so far.
std::pair<int, std::string> Session::run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    Proc p = spawn(argv, "run");
    auto st = p.wait(timeout);
    if (!st) {
        p.kill_now();
        return {-1, p.stdout_text()};
    }
    return {*st, p.stdout_text()};
}

std::optional<WinInfo> Session::main_window() {
    auto [rc, ids] = run({"xdotool", "search", "--name", "^VONU AI$"}, 10s);
    std::optional<WinInfo> best;
    std::istringstream in(ids);
    unsigned long id;
    while (in >> id) {
        auto [rc2, info] = run({"xwininfo", "-id", std::to_string(id)}, 10s);
        // A window may disappear between the search and this query; it is then skipped.
        if (rc2 != 0) continue;
        WinInfo w;
        w.id = id;
        std::smatch m;
        // A label that is not found counts as 0, so a window without readable sizes falls to the
        // 200-pixel filter below. The minus sign is accepted because a window placed off the
        // screen has negative coordinates.
        auto num = [&](const char* label) {
            std::regex re(std::string(label) + R"(:\s+(-?\d+))");
            return std::regex_search(info, m, re) ? std::stoi(m[1]) : 0;
        };
        w.x = num("Absolute upper-left X");
        w.y = num("Absolute upper-left Y");
        w.width = num("Width");
        w.height = num("Height");
        w.viewable = info.find("Map State: IsViewable") != std::string::npos;
        // On the screen: mapped and not placed off it (the program maps its
        // window off the screen while the page paints its first frame).
        w.mapped = w.viewable && w.x + w.width > 0 && w.y + w.height > 0 &&
                   w.x < 1920 && w.y < 1040;
        // GDK's leader and tray windows carry the application name too.
        if (w.width < 200 || w.height < 200) continue;
        // Among the remaining windows the one with the largest area wins.
        if (!best || w.width * w.height > best->width * best->height) best = w;
    }
    return best;
}

std::string Session::xprop(unsigned long id, const std::string& atom) {
    return run({"xprop", "-id", std::to_string(id), atom}, 10s).second;
}

void Session::start_window_manager() {
    spawn({"openbox", "--sm-disable"}, "openbox");
    // A manager announces itself on the root window once it has taken the screen.
    if (!wait_until([&] { return run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, 10s).second.find("window id") != std::string::npos; }, 20s))
        throw std::runtime_error("openbox did not start");
}

std::string log_text(const Session& s) { return read_text(s.data_dir() / "logs/app.log"); }

bool log_has(const Session& s, const std::string& needle) { return log_text(s).find(needle) != std::string::npos; }

// Gives null while the file is unparsable or lacks app.test, without throwing, so callers can poll
// it while the program is still starting.
nlohmann::ordered_json page_record(const Session& s) {
    auto text = read_text(s.data_dir() / "settings.json");
    auto j = nlohmann::ordered_json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("app") || !j["app"].contains("test")) return nullptr;
    return j["app"]["test"];
}

}  // namespace vonu::test
