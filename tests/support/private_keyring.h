#pragma once
// A session bus and an unlocked gnome-keyring of this test process alone.
// For suites that must use the program's fixed credential targets (those
// outside development mode): on the keyring shared by every suite a parallel
// test could write or delete the same targets mid-test. Register it once per
// test program, before any keyring call (the bus connection is kept once
// made):
//   const auto* keyring = ::testing::AddGlobalTestEnvironment(new vonu::test::PrivateKeyring);
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "tests/support/env.h"

namespace vonu::test {

class PrivateKeyring : public ::testing::Environment {
public:
    void SetUp() override {
        dir_ = std::make_unique<TempDir>("vonu-keyring");
        const auto root = dir_->path();
        for (const char* sub : {"home/.config", "home/.local/share", "home/.cache", "runtime"})
            std::filesystem::create_directories(root / sub);
        std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        // The daemon forks and prints its address, then its process id.
        const ShellRun bus = run_shell("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null");
        std::istringstream lines(bus.out);
        std::string pid;
        std::getline(lines, address_);
        std::getline(lines, pid);
        ASSERT_TRUE(bus.status == 0 && !address_.empty() && !pid.empty()) << "dbus-daemon: " << bus.out;
        bus_pid_ = static_cast<pid_t>(std::stol(pid));
        // Its own files and control folder, so it neither finds the shared
        // daemon and unlocks that one instead, nor writes that one's keyring files.
        const std::string home = (root / "home").string();
        const ShellRun keyring = run_shell(
            "env -u GNOME_KEYRING_CONTROL DBUS_SESSION_BUS_ADDRESS='" + address_ + "' HOME='" + home +
            "' XDG_DATA_HOME='" + home + "/.local/share' XDG_CONFIG_HOME='" + home + "/.config' XDG_CACHE_HOME='" +
            home + "/.cache' XDG_RUNTIME_DIR='" + (root / "runtime").string() +
            "' sh -c 'printf vonu-test | gnome-keyring-daemon --unlock --components=secrets' >/dev/null 2>&1");
        ASSERT_EQ(keyring.status, 0) << "gnome-keyring-daemon did not start";
        if (const char* outer = std::getenv("DBUS_SESSION_BUS_ADDRESS")) shared_address_ = outer;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
        ::unsetenv("GNOME_KEYRING_CONTROL");
        active_ = this;
    }
    // The keyring ends with its bus.
    void TearDown() override {
        active_ = nullptr;
        if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);
        dir_.reset();
    }

    // The bus of the keyring every other suite uses; empty when there was none.
    static std::string shared_bus() { return active_ ? active_->shared_address_ : std::string(); }

private:
    static inline PrivateKeyring* active_ = nullptr;
    std::unique_ptr<TempDir> dir_;
    std::string address_, shared_address_;
    pid_t bus_pid_ = -1;
};

}  // namespace vonu::test
