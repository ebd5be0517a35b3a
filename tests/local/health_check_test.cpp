/*
 * Checks health_check against a small loopback server that answers a single connection with the
 * bytes of the case. The server works on its own thread, while the test first calls health_check
 * and then compares the request that arrived. A wrong status line, an early close, silence and a
 * port without a listener all have to count as unhealthy.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/core.h>

#include <thread>

#include "ai/sidecar.h"
#include "local_env.h"

using namespace std::chrono_literals;
using vonu::sidecar_detail::health_check;

namespace {

// Accepts one connection, keeps what it receives, answers with fixed bytes
// (none at all when `silent`) and closes.
class OneShotServer {
public:
    OneShotServer(std::string answer, bool silent) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed port lets the kernel pick a free one, which getsockname reads back below.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 1);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Starts only after listen, so a client can connect as soon as the constructor returns.
        // The thread keeps `this`, so the object must stay where it is.
        thread_ = std::thread([this, answer = std::move(answer), silent] {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            char buf[1024];
            // A request may arrive in pieces, so reading goes on to the blank line that ends its
            // headers.
            while (received_.find("\r\n\r\n") == std::string::npos) {
                pollfd p{c, POLLIN, 0};
                if (::poll(&p, 1, 5000) <= 0) break;
                ssize_t n = ::read(c, buf, sizeof buf);
                if (n <= 0) break;
                received_.append(buf, n);
            }
            if (!silent) {
                (void)::write(c, answer.data(), answer.size());
            } else {
                // Hold the connection until the client gives up.
                pollfd p{c, POLLIN, 0};
                ::poll(&p, 1, 5000);
            }
            ::close(c);
        });
    }
    // The shutdown wakes a thread still waiting in accept, which would otherwise block the join.
    // The descriptor is closed only after the thread has stopped using it.
    ~OneShotServer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }
    std::string received() {
        // Waits for the thread to finish before its text is read, so call this only after a client
        // has connected.
        thread_.join();
        // The destructor joins again, and joining a thread that is not joinable throws; an empty
        // one takes its place.
        thread_ = std::thread([] {});
        return received_;
    }

private:
    int fd_;
    std::uint16_t port_ = 0;
    std::string received_;
    std::thread thread_;
};

struct HealthCase {
    const char* what;
    std::string answer;
    bool silent;
    bool healthy;
};

// "HTTP/1.1 200" is exactly twelve bytes and passes, while "HTTP/1.1 20" has eleven and fails. The
// 0xFF case has a good status but a bad 16th byte, so the check looks further than the status.
TEST(HealthCheck, OneExchangeJudgedOnItsFirstBytes) {
    const HealthCase cases[] = {
        {"HTTP/1.1 200", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false, true},
        {"HTTP/1.0 200", "HTTP/1.0 200 OK\r\n\r\n", false, true},
        {"exactly twelve bytes", "HTTP/1.1 200", false, true},
        {"503 while loading", "HTTP/1.1 503 Service Unavailable\r\n\r\n", false, false},
        {"204 is not 200", "HTTP/1.1 204 No Content\r\n\r\n", false, false},
        {"too short", "HTTP/1.1 20", false, false},
        {"HTTP/2 status line", "HTTP/2 200\r\n\r\n", false, false},
        {"lower case", "http/1.1 200 OK\r\n\r\n", false, false},
        {"not UTF-8 within the first bytes", "HTTP/1.1 200 OK\xff\r\n\r\n", false, false},
        {"closed without an answer", "", false, false},
        {"no answer in time", "", true, false},
    };
    for (const auto& c : cases) {
        OneShotServer server(c.answer, c.silent);
        // 300 ms is well below the server's 5000 ms poll, so in the silent case the client gives
        // up first.
        EXPECT_EQ(health_check(server.port(), 300ms), c.healthy) << c.what;
        EXPECT_EQ(server.received(),
                  fmt::format("GET /health HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", server.port()))
            << c.what;
    }
}

TEST(HealthCheck, NothingListening) { EXPECT_FALSE(health_check(vonu::test::free_port(), 300ms)); }

}  // namespace
