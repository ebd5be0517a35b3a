#include "pack_source.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <sstream>

#include <httplib.h>

namespace vonu::testing {

namespace {
std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
}  // namespace

PackSource::PackSource(std::filesystem::path folder) : folder_(std::move(folder)), server_(new httplib::Server) {
    auto serve = [this](const httplib::Request& req, httplib::Response& res) {
        std::string name = req.matches[2];
        record(req);
        SourceMode mode;
        {
            std::lock_guard lock(mu_);
            mode = modes_.count(name) ? modes_[name] : SourceMode::Normal;
        }
        if (req.matches[1] == "moved") mode = SourceMode::Normal;
        if (mode == SourceMode::RedirectLoop) {
            res.set_redirect("/ai/" + name, 302);
            return;
        }
        if (mode == SourceMode::RedirectFtp) {
            res.set_redirect("ftp://127.0.0.1:1/" + name, 302);
            return;
        }
        if (mode == SourceMode::NotFoundCut) {
            res.status = 404;
            res.set_content_provider(1000, "text/plain", [](size_t, size_t, httplib::DataSink&) { return false; });
            return;
        }
        auto path = folder_ / name;
        if (!std::filesystem::is_regular_file(path) || mode == SourceMode::NotFound) {
            res.status = 404;
            res.set_content("not here", "text/plain");
            return;
        }
        if (mode == SourceMode::ServerError) {
            res.status = 599;
            return;
        }
        if (mode == SourceMode::Redirect) {
            res.set_redirect("/moved/" + name, 302);
            return;
        }
        auto body = std::make_shared<std::string>(read_all(path));
        if (mode == SourceMode::OneByteMore) body->push_back('x');
        if (mode == SourceMode::OneByteLess && !body->empty()) body->pop_back();
        if (mode == SourceMode::Stall || mode == SourceMode::DropMidway) {
            size_t half = body->size() / 2;
            res.set_content_provider(body->size(), "application/octet-stream",
                                     [this, body, half, mode](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset < half) return sink.write(body->data() + offset, half - offset);
                                         if (mode == SourceMode::DropMidway) return false;
                                         while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                         return false;
                                     });
            return;
        }
        res.set_content(*body, "application/octet-stream");
    };
    // Whole files are streamed from disk, so a multi-gigabyte pack needs no memory.
    auto stream = [this, serve](const httplib::Request& req, httplib::Response& res) {
        std::string name = req.matches[2];
        bool plain;
        {
            std::lock_guard lock(mu_);
            plain = !modes_.count(name) || modes_[name] == SourceMode::Normal || req.matches[1] == "moved";
        }
        auto path = folder_ / name;
        if (!plain || !std::filesystem::is_regular_file(path)) return serve(req, res);
        record(req);
        auto in = std::make_shared<std::ifstream>(path, std::ios::binary);
        auto buf = std::make_shared<std::vector<char>>(1 << 20);
        res.set_content_provider(std::filesystem::file_size(path), "application/octet-stream",
                                 [in, buf](size_t offset, size_t length, httplib::DataSink& sink) {
                                     in->seekg(static_cast<std::streamoff>(offset));
                                     in->read(buf->data(), static_cast<std::streamsize>(std::min(length, buf->size())));
                                     auto n = in->gcount();
                                     return n > 0 && sink.write(buf->data(), static_cast<size_t>(n));
                                 });
    };
    server_->Get(R"(/(ai|moved)/([^/]+))", stream);
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

PackSource::~PackSource() {
    stopping_ = true;
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string PackSource::address() const { return "http://127.0.0.1:" + std::to_string(port_) + "/ai"; }

void PackSource::set_mode(const std::string& name, SourceMode mode) {
    std::lock_guard lock(mu_);
    modes_[name] = mode;
}

void PackSource::record(const httplib::Request& req) {
    std::vector<std::string> names;
    for (const auto& [name, value] : req.headers) {
        // cpp-httplib adds these itself; the client did not send them.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
        std::string lower = name;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        names.push_back(lower);
    }
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const auto& n : names) joined += (joined.empty() ? "" : ",") + n;
    std::lock_guard lock(mu_);
    requests_.push_back("GET " + req.path);
    headers_.push_back(joined);
}

std::vector<std::string> PackSource::request_headers() const {
    std::lock_guard lock(mu_);
    return headers_;
}

std::vector<std::string> PackSource::requests() const {
    std::lock_guard lock(mu_);
    return requests_;
}

}  // namespace vonu::testing
