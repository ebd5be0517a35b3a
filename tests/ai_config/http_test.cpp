#include "ai/http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <zlib.h>

#include <condition_variable>
#include <mutex>

#include "ai/provider_table.h"
#include "tests/support/local_server.h"

namespace vonu {
namespace {

using test::LocalServer;
using test::ScopedEnv;

const HttpCaller kCaller{"openai", "OpenAI", "gpt-x", std::nullopt};

// Restores the product limits whatever a test did.
struct Limits {
    explicit Limits(std::chrono::milliseconds total, std::chrono::milliseconds connect = std::chrono::seconds(2)) {
        testing::override_http_time_limits(HttpTimeLimits{connect, total});
    }
    ~Limits() { testing::override_http_time_limits(std::nullopt); }
};

// Lets a stalled handler go when the test ends, so the server stops at once.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void wait(std::chrono::milliseconds most) {
        std::unique_lock lock(m);
        cv.wait_for(lock, most, [&] { return open; });
    }
    void release() {
        std::lock_guard lock(m);
        open = true;
        cv.notify_all();
    }
};

std::string gzip(const std::string& data) {
    z_stream zs{};
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(compressBound(data.size()) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

TEST(HttpPostJson, SendsJsonWithHeadersAndParsesTheAnswer) {
    LocalServer server;
    std::string content_type, auth, body, accept_encoding, method;
    server.http().Post("/v1/chat/completions", [&](const httplib::Request& req, httplib::Response& res) {
        method = req.method;
        content_type = req.get_header_value("Content-Type");
        auth = req.get_header_value("Authorization");
        accept_encoding = req.get_header_value("Accept-Encoding");
        body = req.body;
        res.set_content(R"({"ok":true,"b":[1,2]})", "application/json");
    });
    server.start();
    Json payload = Json::parse(R"({"z":1,"a":"Việt"})");
    auto got = http_post_json(kCaller, server.url("/v1/chat/completions"),
                              {{"Authorization", "Bearer sk-test"}, {"x-extra", ""}}, payload);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, Json::parse(R"({"ok":true,"b":[1,2]})"));
    EXPECT_EQ(method, "POST");
    EXPECT_EQ(content_type, "application/json");
    EXPECT_EQ(auth, "Bearer sk-test");
    EXPECT_EQ(body, R"({"z":1,"a":"Việt"})");  // member order kept
    EXPECT_NE(accept_encoding.find("gzip"), std::string::npos);
}

TEST(HttpPostJson, ReadsGzipAnswers) {
    LocalServer server;
    const std::string text = R"({"text":")" + std::string(100000, 'x') + R"("})";
    server.http().Post("/", [&](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Encoding", "gzip");
        res.set_content(gzip(text), "application/octet-stream");
    });
    server.start();
    auto got = http_post_json(kCaller, server.url(), {}, Json::object());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ((*got)["text"].get<std::string>().size(), 100000u);
}

TEST(HttpPostJson, StatusAnswersBecomeMessages) {
    struct Case {
        int status;
        std::string body;
        std::string expected;
    } cases[] = {
        {301, "", "Địa chỉ của OpenAI chuyển sang chỗ khác nên đã dừng, không gửi khoá theo. (301)"},
        {400, R"({"error":{"message":"API_KEY_INVALID"}})", "Khoá OpenAI sai hoặc đã bị thu hồi. (400)"},
        {400, R"({"error":{"code":"invalid_api_key"}})", "Khoá OpenAI sai hoặc đã bị thu hồi. (400)"},
        {400, R"({"error":{"message":"bad  field\n x"}})", "OpenAI từ chối yêu cầu. (400) bad field x"},
        {400, "", "OpenAI từ chối yêu cầu. (400)"},
        {401, R"({"error":{"message":"nope"}})",
         "Khoá OpenAI sai, đã bị thu hồi hoặc không có quyền dùng model này. (401)"},
        {403, "", "Khoá OpenAI sai, đã bị thu hồi hoặc không có quyền dùng model này. (403)"},
        {402, "", "Tài khoản OpenAI hết tiền. (402)"},
        {404, R"([{"error":{"message":"  model\n\n  gone  "}}])",
         "OpenAI không có model \"gpt-x\" hoặc địa chỉ sai. (404) model gone"},
        {404, "not json", "OpenAI không có model \"gpt-x\" hoặc địa chỉ sai. (404)"},
        {408, "", "OpenAI trả lời quá lâu. Thử lại sau. (408)"},
        {504, "", "OpenAI trả lời quá lâu. Thử lại sau. (504)"},
        {413, "", "Nội dung gửi OpenAI quá lớn. (413)"},
        {429, R"({"error":"slow down"})",
         "OpenAI báo hết hạn mức hoặc gọi quá nhanh. Đợi một lát hoặc kiểm tra gói đang dùng. (429)"},
        {500, "", "OpenAI đang lỗi hoặc quá tải. Thử lại sau. (500)"},
        {503, "", "OpenAI đang lỗi hoặc quá tải. Thử lại sau. (503)"},
        {418, R"({"error":"teapot"})", "OpenAI từ chối yêu cầu. (418) teapot"},
        {422, R"({"error":{"message":7}})", "OpenAI từ chối yêu cầu. (422)"},
    };
    LocalServer server;
    server.http().Post(R"(/s/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
        int status = std::stoi(req.matches[1]);
        for (const auto& c : cases)
            if (c.status == status && req.get_header_value("X-Case") == c.expected)
                res.set_content(c.body, "application/json");
        res.status = status;
    });
    server.start();
    for (const auto& c : cases) {
        auto got = http_post_json(kCaller, server.url("/s/" + std::to_string(c.status)), {{"X-Case", c.expected}},
                                  Json::object());
        ASSERT_FALSE(got) << c.status;
        EXPECT_EQ(got.error(), c.expected) << c.status;
    }
}

TEST(HttpPostJson, RedirectIsNeverFollowed) {
    LocalServer target;
    std::atomic<int> target_requests{0};
    target.http().Post(".*", [&](const httplib::Request&, httplib::Response& res) {
        ++target_requests;
        res.set_content("{}", "application/json");
    });
    target.start();
    LocalServer origin;
    for (int status : {301, 302, 307, 308}) {
        origin.http().Post("/r" + std::to_string(status), [&, status](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_header("Location", target.url("/stolen"));
        });
    }
    origin.start();
    const HttpCaller caller{"custom", "Máy chủ riêng", "m", "sk-secret-key-123456"};
    for (int status : {301, 302, 307, 308}) {
        auto got = http_post_json(caller, origin.url("/r" + std::to_string(status)),
                                  {{"Authorization", "Bearer sk-secret-key-123456"}}, Json::object());
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), "Địa chỉ của Máy chủ riêng chuyển sang chỗ khác nên đã dừng, không gửi khoá theo. (" +
                                   std::to_string(status) + ")");
    }
    EXPECT_EQ(target_requests.load(), 0);
}

TEST(HttpPostJson, BodyIsReadUpToSixteenMebibytes) {
    constexpr size_t kLimit = 16 * 1024 * 1024;
    LocalServer server;
    // A JSON string of exactly the limit parses; one byte more is cut and does not.
    server.http().Post(R"(/len/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
        size_t n = std::stoul(req.matches[1]);
        std::string text(n, 'a');
        text.front() = '"';
        text.back() = '"';
        res.set_content(text, "application/json");
    });
    server.start();
    auto exact = http_post_json(kCaller, server.url("/len/" + std::to_string(kLimit)), {}, Json::object());
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_EQ(exact->get<std::string>().size(), kLimit - 2);
    auto over = http_post_json(kCaller, server.url("/len/" + std::to_string(kLimit + 1)), {}, Json::object());
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "OpenAI trả lời không đúng định dạng (địa chỉ có thể sai).");
}

TEST(HttpPostJson, TransportFailures) {
    Gate gate;
    LocalServer server;
    server.http().Post("/stall", [&](const httplib::Request&, httplib::Response& res) {
        gate.wait(std::chrono::seconds(10));
        res.set_content("{}", "application/json");
    });
    server.http().Post("/stall-body", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/json", [&](size_t offset, httplib::DataSink& sink) {
            if (offset == 0) {
                sink.write("{\"a\":", 5);
                return true;
            }
            gate.wait(std::chrono::seconds(10));
            sink.done();
            return true;
        });
    });
    server.http().Post("/html", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html>hi</html>", "text/html");
    });
    server.http().Post("/bom", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content("\xEF\xBB\xBF{}", "application/json");
    });
    server.http().Post("/deep", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(500000, '[') + std::string(500000, ']'), "application/json");
    });
    server.start();
    {
        Limits limits(std::chrono::milliseconds(400));
        auto stalled = http_post_json(kCaller, server.url("/stall"), {}, Json::object());
        ASSERT_FALSE(stalled);
        EXPECT_EQ(stalled.error(), "OpenAI trả lời quá lâu.");
        auto cut = http_post_json(kCaller, server.url("/stall-body"), {}, Json::object());
        ASSERT_FALSE(cut);
        EXPECT_EQ(cut.error(), "Đứt kết nối khi đọc trả lời của OpenAI.");
    }
    gate.release();

    auto html = http_post_json(kCaller, server.url("/html"), {}, Json::object());
    ASSERT_FALSE(html);
    EXPECT_EQ(html.error(), "OpenAI trả lời không đúng định dạng (địa chỉ có thể sai).");
    auto bom = http_post_json(kCaller, server.url("/bom"), {}, Json::object());
    ASSERT_FALSE(bom);
    EXPECT_EQ(bom.error(), "OpenAI trả lời không đúng định dạng (địa chỉ có thể sai).");
    auto deep = http_post_json(kCaller, server.url("/deep"), {}, Json::object());
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), "OpenAI trả lời không đúng định dạng (địa chỉ có thể sai).");

    const int dead_port = server.port();
    server.stop();
    auto refused = http_post_json(kCaller, "http://127.0.0.1:" + std::to_string(dead_port) + "/", {}, Json::object());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Không nối được tới OpenAI. Kiểm tra mạng hoặc địa chỉ.");
    auto not_url = http_post_json(kCaller, "no such scheme", {}, Json::object());
    ASSERT_FALSE(not_url);
    EXPECT_EQ(not_url.error(), "Không nối được tới OpenAI. Kiểm tra mạng hoặc địa chỉ.");

    for (const char* bad : {"Bearer a\r\nX-Injected: 1", "Bearer \x01", "a\nb"}) {
        auto got = http_post_json(kCaller, "http://127.0.0.1:1/", {{"Authorization", bad}}, Json::object());
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), "Khoá OpenAI có ký tự lạ, nhập lại khoá.");
    }
}

// A listener whose accept queue is full drops further connection attempts, so
// the time limit runs out before the connection stands.
TEST(HttpPostJson, TimeOutBeforeTheConnectionIsAConnectionFailure) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    ASSERT_EQ(::listen(listener, 0), 0);
    int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);  // never accepted
    {
        Limits limits(std::chrono::milliseconds(400), std::chrono::milliseconds(300));
        auto got = http_post_json(kCaller, "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/", {},
                                  Json::object());
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), "Không nối được tới OpenAI. Kiểm tra mạng hoặc địa chỉ.");
    }
    ::close(filler);
    ::close(listener);
}

// A bare proxy on 127.0.0.1 that answers every request with {} and keeps the
// request line, so a test can tell a proxied request from a direct one.
class RecordingProxy {
public:
    RecordingProxy() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        ::listen(fd_, 8);
        thread_ = std::thread([this] { serve(); });
    }
    ~RecordingProxy() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    int port() const { return port_; }
    std::vector<std::string> lines() {
        std::lock_guard lock(m_);
        return lines_;
    }

private:
    void serve() {
        for (;;) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::string req;
            char buf[4096];
            while (req.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                req.append(buf, static_cast<size_t>(n));
            }
            {
                std::lock_guard lock(m_);
                lines_.push_back(req.substr(0, req.find("\r\n")));
            }
            const char* answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                                 "Connection: close\r\n\r\n{}";
            ::send(c, answer, std::strlen(answer), MSG_NOSIGNAL);
            ::close(c);
        }
    }
    int fd_;
    int port_;
    std::thread thread_;
    std::mutex m_;
    std::vector<std::string> lines_;
};

TEST(HttpPostJson, ProxyFromEnvironmentExceptForLocalHosts) {
    RecordingProxy proxy;
    LocalServer direct;
    std::atomic<int> direct_requests{0};
    direct.http().Post("/", [&](const httplib::Request&, httplib::Response& res) {
        ++direct_requests;
        res.set_content("{}", "application/json");
    });
    direct.start();
    const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
    ScopedEnv p1("http_proxy", proxy_url), p2("HTTP_PROXY", std::nullopt), p3("no_proxy", std::nullopt),
        p4("NO_PROXY", std::nullopt), p5("ALL_PROXY", std::nullopt), p6("all_proxy", std::nullopt);

    // A remote name goes through the proxy (which answers for it; nothing leaves this machine).
    auto remote = http_post_json(kCaller, "http://api.example.test/v1/chat/completions", {}, Json::object());
    ASSERT_TRUE(remote) << remote.error();
    auto lines = proxy.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "POST http://api.example.test/v1/chat/completions HTTP/1.1");

    // The local server is reached directly.
    auto local = http_post_json(kCaller, direct.url(), {}, Json::object());
    ASSERT_TRUE(local) << local.error();
    EXPECT_EQ(direct_requests.load(), 1);
    EXPECT_EQ(proxy.lines().size(), 1u);
}

TEST(StatusMessage, DetailRules) {
    const HttpCaller caller{"gemini", "Gemini", "g-1", "k3yABCDEFGH"};
    // 250 characters (multi-byte ones) are cut to 200 plus the ellipsis.
    std::string long_msg;
    for (int i = 0; i < 250; ++i) long_msg += "ệ";
    std::string cut;
    for (int i = 0; i < 200; ++i) cut += "ệ";
    EXPECT_EQ(status_message(caller, 404, Json{{"error", {{"message", long_msg}}}}.dump()),
              "Gemini không có model \"g-1\" hoặc địa chỉ sai. (404) " + cut + "…");
    std::string exact(200, 'z');
    EXPECT_EQ(status_message(caller, 418, Json{{"error", exact}}.dump()), "Gemini từ chối yêu cầu. (418) " + exact);
    // The key, a word sharing six characters with it, and vendor-looking keys are masked.
    EXPECT_EQ(status_message(caller, 400, R"({"error":{"message":"key k3yABCDEFGH or xxCDEFGHyy sk-proj-1 AIzaQ ok"}})"),
              "Gemini từ chối yêu cầu. (400) key ••• or ••• ••• ••• ok");
    // The key markers are searched in the raw body, case-sensitively.
    EXPECT_EQ(status_message(caller, 400, "API_KEY_INVALID"), "Khoá Gemini sai hoặc đã bị thu hồi. (400)");
    EXPECT_EQ(status_message(caller, 400, "api_key_invalid"), "Gemini từ chối yêu cầu. (400)");
    EXPECT_EQ(status_message(caller, 399, ""),
              "Địa chỉ của Gemini chuyển sang chỗ khác nên đã dừng, không gửi khoá theo. (399)");
    EXPECT_EQ(status_message(caller, 599, ""), "Gemini đang lỗi hoặc quá tải. Thử lại sau. (599)");
    EXPECT_EQ(status_message(caller, 404, R"({"error":{"message":" \n\t "}})"),
              "Gemini không có model \"g-1\" hoặc địa chỉ sai. (404)");
    EXPECT_EQ(status_message(caller, 400, "[]"), "Gemini từ chối yêu cầu. (400)");
    // Nested too deep to be read safely: no detail.
    const std::string deep = "[{\"error\":\"x\",\"y\":" + std::string(300000, '[') + std::string(300000, ']') + "}]";
    EXPECT_EQ(status_message(caller, 418, deep), "Gemini từ chối yêu cầu. (418)");
    EXPECT_EQ(status_message(caller, 418, "\xEF\xBB\xBF{\"error\":\"x\"}"), "Gemini từ chối yêu cầu. (418)");
}

TEST(MaskKeyInText, Words) {
    struct Case {
        std::string text;
        std::optional<std::string> key;
        std::string expected;
    } cases[] = {
        {"plain words stay", std::nullopt, "plain words stay"},
        {"use sk-abc now", std::nullopt, "use ••• now"},
        {"x:sk-ant-api03-zz,", std::nullopt, "•••"},
        {"(AIzaSyD...)", std::nullopt, "•••"},
        {"aiza and SK- stay", std::nullopt, "aiza and SK- stay"},
        {"key=SECRETVALUE9 end", "SECRETVALUE9", "••• end"},
        {"part RETVAL here", "SECRETVALUE9", "part ••• here"},  // six consecutive characters of the key
        {"part RETVA here", "SECRETVALUE9", "part RETVA here"},  // five are not enough
        {"two  spaces ", "zzzzzzzz", "two  spaces "},
        {"", "abcdefgh", ""},
        {"short key abc", "abc", "short key •••"},
        {"everything stays", "", "everything stays"},  // an empty key masks nothing
        {"tab\tsk-x y", std::nullopt, "••• y"},
    };
    for (const auto& c : cases) {
        std::optional<std::string_view> key;
        if (c.key) key = *c.key;
        EXPECT_EQ(mask_key_in_text(c.text, key), c.expected) << c.text;
    }
}

TEST(LocalHost, Hosts) {
    struct Case {
        const char* url;
        bool local;
    } cases[] = {
        {"http://localhost:1/", true},         {"https://LOCALHOST/", true},
        {"http://127.0.0.1/", true},           {"http://127.255.1.1/", true},
        {"http://10.0.0.1/", true},            {"http://172.16.0.1/", true},
        {"http://172.31.255.255/", true},      {"http://172.32.0.1/", false},
        {"http://192.168.1.5:9999/", true},    {"http://192.169.0.1/", false},
        {"http://169.254.0.7/", true},         {"http://8.8.8.8/", false},
        {"http://[::1]:80/", true},            {"http://[fe80::1]/", true},
        {"http://[febf::1]/", true},           {"http://[fec0::1]/", false},
        {"http://[fc00::1]/", true},           {"http://[fdff::1]/", true},
        {"http://[2001:db8::1]/", false},      {"http://[::ffff:127.0.0.1]/", false},
        {"http://example.test/", false},       {"http://localhost.example.test/", false},
        {"http://0x7f.1/", true},              {"not a url", false},
        {"mailto:x@localhost", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_local_host(c.url), c.local) << c.url;
    EXPECT_TRUE(is_local_host_name("[fe80::1]"));
    EXPECT_FALSE(is_local_host_name(""));
}

TEST(StripChatCompletions, Suffix) {
    EXPECT_EQ(strip_chat_completions_suffix("/chat/completions"), "");
    EXPECT_EQ(strip_chat_completions_suffix("https://x.test/v1/chat/completions"), "https://x.test/v1");
    EXPECT_EQ(strip_chat_completions_suffix("/chat/completion"), std::nullopt);  // 16 characters
    EXPECT_EQ(strip_chat_completions_suffix("https://x.test/v1/chat/completions/"), std::nullopt);
    EXPECT_EQ(strip_chat_completions_suffix(""), std::nullopt);
}

}  // namespace
}  // namespace vonu
