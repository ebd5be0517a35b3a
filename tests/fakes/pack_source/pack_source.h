#pragma once
// A pack source on 127.0.0.1 serving the files of one folder under /ai/<name>,
// with per-file misbehaviour for tests of the installer.
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
}

namespace vonu::testing {

enum class SourceMode {
    Normal,
    NotFound,     // 404
    ServerError,  // 599, a code without a standard phrase
    OneByteMore,  // the file plus one byte, with a matching length
    OneByteLess,  // the file without its last byte, with a matching length
    Stall,        // half the file, then silence until the server stops
    DropMidway,   // half the file, then the connection closes
    Redirect,     // 302 to the same file under /moved/
    RedirectLoop, // 302 to the same address, again and again
    RedirectFtp,  // 302 to the file on an ftp:// address
    NotFoundCut,  // 404 announcing a body, then the connection closes
};

class PackSource {
public:
    explicit PackSource(std::filesystem::path folder);
    ~PackSource();
    PackSource(const PackSource&) = delete;
    PackSource& operator=(const PackSource&) = delete;

    // The address the installer takes: "http://127.0.0.1:<port>/ai".
    std::string address() const;
    int port() const { return port_; }
    void set_mode(const std::string& name, SourceMode mode);
    // Requests seen, as "GET /ai/<name>".
    std::vector<std::string> requests() const;
    // The header names of each request seen, lower case, sorted, joined with ",".
    std::vector<std::string> request_headers() const;

private:
    void record(const httplib::Request& req);

    std::filesystem::path folder_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mu_;
    std::map<std::string, SourceMode> modes_;
    std::vector<std::string> requests_;
    std::vector<std::string> headers_;
    std::atomic<bool> stopping_{false};
};

}  // namespace vonu::testing
