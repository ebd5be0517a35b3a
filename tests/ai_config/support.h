/*
 * Gives tests resources that are undone by destructors, so cleanup also runs when an assertion
 * returns early. A server's handlers are registered through http() before start(), and url() is
 * useful only after it, because the port is 0 until the bind.
 */
#pragma once
// Shared pieces of the AI configuration tests: temporary folders, scoped
// environment variables and a real HTTP server on 127.0.0.1.
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace vonu::test {

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vonu-aicfg-XXXXXX").string();
        // mkdtemp replaces the X characters inside tmpl itself, so it needs a writable buffer.
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload reports a failed removal through ec, so the destructor does not
        // throw a filesystem_error.
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        // The old value is copied because the setenv or unsetenv below may invalidate the pointer.
        // An unset variable leaves old_ empty, and the destructor then unsets it again.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    // A file that cannot be opened reads as an empty string, just like an empty file.
    ss << in.rdbuf();
    return ss.str();
}

inline void write_text(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// An httplib server on a free port of 127.0.0.1, listening on its own thread.
class LocalServer {
public:
    LocalServer() = default;
    ~LocalServer() { stop(); }
    httplib::Server& http() { return server_; }
    void start() {
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    void stop() {
        // The thread is joinable only between start() and the first stop(), so an explicit stop()
        // followed by the destructor is fine.
        if (thread_.joinable()) {
            server_.stop();
            thread_.join();
        }
    }
    int port() const { return port_; }
    std::string url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace vonu::test
