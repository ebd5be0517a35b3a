#include "ai/http.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "ai/provider_table.h"
#include "util/url.h"

namespace vonu {

namespace {

constexpr size_t kMaxBody = 16 * 1024 * 1024;
constexpr std::string_view kMask = "•••";

std::mutex g_limits_mutex;
std::optional<HttpTimeLimits> g_limits_override;

HttpTimeLimits time_limits(std::string_view id) {
    std::lock_guard lock(g_limits_mutex);
    if (g_limits_override) return *g_limits_override;
    return {std::chrono::seconds(12), std::chrono::seconds(id == "local" ? 600 : 180)};
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// RFC 9110 field-value characters: visible ASCII, space, tab and obs-text.
bool valid_header_value(std::string_view v) {
    for (unsigned char c : v)
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    return true;
}

bool valid_header_name(std::string_view n) {
    if (n.empty()) return false;
    for (unsigned char c : n) {
        if (c <= 0x20 || c >= 0x7F || std::strchr("\"(),/:;<=>?@[\\]{}", c)) return false;
    }
    return true;
}

struct Body {
    std::string text;
    bool truncated = false;
};

size_t on_body(char* data, size_t size, size_t nmemb, void* user) {
    auto* body = static_cast<Body*>(user);
    size_t n = size * nmemb;
    size_t room = kMaxBody - body->text.size();
    if (n > room) {
        body->text.append(data, room);
        body->truncated = true;
        return 0;  // stop reading: the rest is never taken in
    }
    body->text.append(data, n);
    return n;
}

int on_connected(void* user, char*, char*, int, int) {
    *static_cast<bool*>(user) = true;
    return CURL_PREREQFUNC_OK;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Splits at runs of Unicode white space.
std::string collapse_white_space(std::string_view text) {
    std::string out;
    size_t i = 0;
    bool pending_space = false;
    while (i < text.size()) {
        size_t start = i;
        auto c = next_utf8_char(text, i);
        if (!c) i = start + 1;
        if (c && is_white_space(*c)) {
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) out += ' ';
        pending_space = false;
        out.append(text.substr(start, i - start));
    }
    return out;
}

// The first max characters, with "…" when something was cut.
std::string cut_chars(const std::string& text, size_t max) {
    size_t i = 0, count = 0;
    while (i < text.size() && count < max) {
        size_t before = i;
        if (!next_utf8_char(text, i)) i = before + 1;
        ++count;
    }
    if (i >= text.size()) return text;
    return text.substr(0, i) + "…";
}

std::string error_detail(std::string_view body, std::optional<std::string_view> key) {
    auto value = parse_json_limited(body);
    if (!value) return {};
    Json parsed = std::move(*value);
    if (parsed.is_array()) {
        if (parsed.empty()) return {};
        parsed = parsed.front();
    }
    if (!parsed.is_object()) return {};
    auto err = parsed.find("error");
    if (err == parsed.end()) return {};
    std::string detail;
    if (err->is_object()) {
        auto msg = err->find("message");
        if (msg != err->end() && msg->is_string()) detail = msg->get<std::string>();
    } else if (err->is_string()) {
        detail = err->get<std::string>();
    }
    if (detail.empty()) return {};
    return cut_chars(collapse_white_space(mask_key_in_text(detail, key)), 200);
}

std::string with_detail(std::string message, const std::string& detail) {
    if (detail.empty()) return message;
    return message + " " + detail;
}

// The character boundaries of a UTF-8 word (a malformed byte counts as one).
std::vector<size_t> char_starts(std::string_view word) {
    std::vector<size_t> starts;
    size_t i = 0;
    while (i < word.size()) {
        starts.push_back(i);
        size_t before = i;
        if (!next_utf8_char(word, i)) i = before + 1;
    }
    starts.push_back(word.size());
    return starts;
}

bool looks_like_key(std::string_view word, std::optional<std::string_view> key) {
    // OpenAI-style secret keys ("sk-", "sk-proj-", "sk-ant-", "sk-or-" …) and Google API keys.
    if (word.find("sk-") != std::string_view::npos || word.find("AIza") != std::string_view::npos) return true;
    if (!key || key->empty()) return false;
    if (word.find(*key) != std::string_view::npos) return true;
    auto starts = char_starts(word);
    for (size_t k = 0; k + 6 < starts.size(); ++k) {
        std::string_view run = word.substr(starts[k], starts[k + 6] - starts[k]);
        if (key->find(run) != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace

namespace testing {
void override_http_time_limits(std::optional<HttpTimeLimits> limits) {
    std::lock_guard lock(g_limits_mutex);
    g_limits_override = limits;
}
}  // namespace testing

std::string mask_key_in_text(std::string_view text, std::optional<std::string_view> key) {
    std::string out;
    size_t pos = 0;
    for (;;) {
        size_t space = text.find(' ', pos);
        std::string_view word = text.substr(pos, space == std::string_view::npos ? std::string_view::npos : space - pos);
        if (looks_like_key(word, key))
            out += kMask;
        else
            out += word;
        if (space == std::string_view::npos) break;
        out += ' ';
        pos = space + 1;
    }
    return out;
}

std::string status_message(const HttpCaller& caller, long status, std::string_view body) {
    const std::string detail = error_detail(body, caller.key);
    auto name = caller.name;
    if (status >= 300 && status <= 399)
        return fmt::format("Địa chỉ của {} chuyển sang chỗ khác nên đã dừng, không gửi khoá theo. ({})", name,
                           status);
    if (status == 400 && (body.find("API_KEY_INVALID") != std::string_view::npos ||
                          body.find("invalid_api_key") != std::string_view::npos))
        return fmt::format("Khoá {} sai hoặc đã bị thu hồi. ({})", name, status);
    switch (status) {
        case 401:
        case 403:
            return fmt::format("Khoá {} sai, đã bị thu hồi hoặc không có quyền dùng model này. ({})", name, status);
        case 402: return fmt::format("Tài khoản {} hết tiền. ({})", name, status);
        case 404:
            return with_detail(fmt::format("{} không có model \"{}\" hoặc địa chỉ sai. ({})", name, caller.model, status),
                               detail);
        case 408:
        case 504: return fmt::format("{} trả lời quá lâu. Thử lại sau. ({})", name, status);
        case 413: return fmt::format("Nội dung gửi {} quá lớn. ({})", name, status);
        case 429:
            return fmt::format(
                "{} báo hết hạn mức hoặc gọi quá nhanh. Đợi một lát hoặc kiểm tra gói đang dùng. ({})", name, status);
        default: break;
    }
    if (status >= 500 && status <= 599) return fmt::format("{} đang lỗi hoặc quá tải. Thử lại sau. ({})", name, status);
    return with_detail(fmt::format("{} từ chối yêu cầu. ({})", name, status), detail);
}

std::expected<Json, std::string> http_post_json(const HttpCaller& caller, std::string_view url,
                                                const HttpHeaders& headers, const Json& body) {
    global_init();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return std::unexpected(std::string("Không tạo được kết nối mạng."));
    CURL* h = curl.get();

    std::unique_ptr<curl_slist, SlistDeleter> header_list;
    auto add_header = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(header_list.get(), line.c_str());
        if (!next) return false;
        header_list.release();  // next extends the same list
        header_list.reset(next);
        return true;
    };
    // No "Expect: 100-continue" pause before large bodies.
    if (!add_header("Content-Type: application/json") || !add_header("Expect:"))
        return std::unexpected(std::string("Không tạo được kết nối mạng."));
    for (const auto& [name, value] : headers) {
        if (!valid_header_name(name) || !valid_header_value(value))
            return std::unexpected(fmt::format("Khoá {} có ký tự lạ, nhập lại khoá.", caller.name));
        // "Name;" is curl's way of sending a header with an empty value.
        if (!add_header(value.empty() ? name + ";" : name + ": " + value))
            return std::unexpected(std::string("Không tạo được kết nối mạng."));
    }

    const std::string url_text(url);
    const std::string payload = compact_json(body);
    const HttpTimeLimits limits = time_limits(caller.id);
    Body answer;
    bool connected = false;

    curl_easy_setopt(h, CURLOPT_URL, url_text.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
    // A redirect is answered as a status message, never followed: the key
    // headers must not reach whatever the Location names.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, on_connected);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &connected);
    // Proxies come from the environment (http_proxy, https_proxy, no_proxy);
    // hosts on this machine or the LAN are always reached directly.
    if (is_local_host(url)) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");

    CURLcode rc = curl_easy_perform(h);

    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && answer.truncated)) {
        if (status != 0)  // the answer had begun: the body was cut off
            return std::unexpected(fmt::format("Đứt kết nối khi đọc trả lời của {}.", caller.name));
        // A time-out after the connection (and TLS) stood is a slow server;
        // one before it is a connection failure.
        if (rc == CURLE_OPERATION_TIMEDOUT && connected)
            return std::unexpected(fmt::format("{} trả lời quá lâu.", caller.name));
        return std::unexpected(fmt::format("Không nối được tới {}. Kiểm tra mạng hoặc địa chỉ.", caller.name));
    }
    if (status < 200 || status > 299) return std::unexpected(status_message(caller, status, answer.text));

    auto parsed = parse_json_limited(answer.text);
    if (!parsed)
        return std::unexpected(fmt::format("{} trả lời không đúng định dạng (địa chỉ có thể sai).", caller.name));
    return std::move(*parsed);
}

}  // namespace vonu
