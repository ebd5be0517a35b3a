#pragma once
// A real HTTP server on 127.0.0.1: handlers are added to http() before start().
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/env.h"

namespace vonu::test {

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
