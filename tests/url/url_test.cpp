/*
 * Checks parse_url against fixed expectations: tables of inputs with their parsed parts, inputs
 * that must be refused, random strings whose href must parse back to itself, and domains as UTS
 * #46 maps them. These tests call the parser in the test process. The last two depend on whether
 * ICU gets loaded, which is a state of a whole process, so they start a separate probe program
 * through run_probe and compare the lines it prints.
 */
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/uvernum.h>

#include "tests/support/env.h"
#include "util/url.h"

using vonu::parse_url;

namespace {

struct Parts {
    const char* input;
    const char* scheme;
    const char* host;  // nullptr: no host
    int port;          // -1: none
    const char* path;
    const char* href;
    const char* origin;
    const char* host_port;
};

// A port equal to the scheme's default is dropped, as 443 is for https, while custom keeps 80
// because it has no default. Port 0 is a real port and stays. In 0x7f.1 the first number is 127
// and the last one fills the remaining three bytes, which gives 127.0.0.1. The origin "null" is
// that literal text, and a blob URL takes its origin from the URL in its path.
const Parts kParts[] = {
    {"https://api.openai.com/v1", "https", "api.openai.com", -1, "/v1", "https://api.openai.com/v1",
     "https://api.openai.com", "api.openai.com"},
    {"https://api.example.com/v1/chat/completions", "https", "api.example.com", -1, "/v1/chat/completions",
     "https://api.example.com/v1/chat/completions", "https://api.example.com", "api.example.com"},
    {"http://localhost:8080/v1", "http", "localhost", 8080, "/v1", "http://localhost:8080/v1",
     "http://localhost:8080", "localhost:8080"},
    {"HTTPS://Example.TEST:443/v1//", "https", "example.test", -1, "/v1//", "https://example.test/v1//",
     "https://example.test", "example.test"},
    {"https://a.b:443/x", "https", "a.b", -1, "/x", "https://a.b/x", "https://a.b", "a.b"},
    {"http://192.168.1.20:8080/v1", "http", "192.168.1.20", 8080, "/v1", "http://192.168.1.20:8080/v1",
     "http://192.168.1.20:8080", "192.168.1.20:8080"},
    {"http://[FE80::1]:80", "http", "[fe80::1]", -1, "/", "http://[fe80::1]/", "http://[fe80::1]", "[fe80::1]"},
    {"https://example.test", "https", "example.test", -1, "/", "https://example.test/", "https://example.test",
     "example.test"},
    {"http://0x7f.1:0/", "http", "127.0.0.1", 0, "/", "http://127.0.0.1:0/", "http://127.0.0.1:0", "127.0.0.1:0"},
    {"ftp://example.test:21/a", "ftp", "example.test", -1, "/a", "ftp://example.test/a", "ftp://example.test",
     "example.test"},
    {"custom://h:80/p", "custom", "h", 80, "/p", "custom://h:80/p", "null", "h:80"},
    {"mailto:x@example.test", "mailto", nullptr, -1, "x@example.test", "mailto:x@example.test", "null", ""},
    {"file:///etc/hosts", "file", "", -1, "/etc/hosts", "file:///etc/hosts", "null", ""},
    {"blob:https://a.b:8443/id", "blob", nullptr, -1, "https://a.b:8443/id", "blob:https://a.b:8443/id",
     "https://a.b:8443", ""},
};

}  // namespace

TEST(Url, ComponentsOfTypicalUrls) {
    for (const auto& c : kParts) {
        SCOPED_TRACE(c.input);
        auto u = parse_url(c.input);
        ASSERT_TRUE(u.has_value()) << u.error();
        EXPECT_EQ(u->scheme, c.scheme);
        // A null pointer cannot be turned into a std::string, so the case without a host is
        // checked on its own.
        if (c.host) {
            EXPECT_EQ(u->host, std::optional<std::string>(c.host));
        } else {
            EXPECT_FALSE(u->host.has_value());
        }
        EXPECT_EQ(u->port, c.port < 0 ? std::nullopt : std::optional<uint16_t>(c.port));
        EXPECT_EQ(u->path, c.path);
        EXPECT_EQ(u->href(), c.href);
        EXPECT_EQ(u->origin(), c.origin);
        EXPECT_EQ(u->host_port(), c.host_port);
    }
}

TEST(Url, CredentialsQueryAndFragmentPresence) {
    struct Case {
        const char* input;
        const char* username;
        const char* password;
        std::optional<std::string> query, fragment;
    };
    const Case cases[] = {
        {"https://e.test/v1", "", "", std::nullopt, std::nullopt},
        {"https://e.test/v1?", "", "", "", std::nullopt},
        {"https://e.test/v1#", "", "", std::nullopt, ""},
        {"https://e.test/v1?#", "", "", "", ""},
        {"https://e.test/v1?a=b c#d e", "", "", "a=b%20c", "d%20e"},
        {"https://user@e.test/", "user", "", std::nullopt, std::nullopt},
        {"https://:pw@e.test/", "", "pw", std::nullopt, std::nullopt},
        {"https://@e.test/", "", "", std::nullopt, std::nullopt},
        {"https://a@b:c@e.test/", "a%40b", "c", std::nullopt, std::nullopt},
        {"mailto:x?", "", "", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto u = parse_url(c.input);
        ASSERT_TRUE(u.has_value()) << u.error();
        EXPECT_EQ(u->username, c.username);
        EXPECT_EQ(u->password, c.password);
        EXPECT_EQ(u->query, c.query);
        EXPECT_EQ(u->fragment, c.fragment);
    }
}

TEST(Url, RejectsWhatIsNotAnAbsoluteUrl) {
    // Among these are relative references, a scheme that starts with a digit, a missing host, port
    // 65536 (one above the largest), an IPv4 address with five numbers or with a number over 255,
    // and an IPv6 address with two "::".
    const char* inputs[] = {"",  "   ", "example.test/v1", "/v1", "//e.test/", "?", "#", "1http://x",
                            "http://", "http://user@/", "http://e.test:65536", "http://e.test:8a",
                            "http://1.2.3.4.5", "http://256.1.1.1", "http://[::1", "http://[1::2::3]",
                            "http://a b/", "http://xn--a/", "custom://a b/"};
    for (const char* input : inputs) {
        auto u = parse_url(input);
        // The message reads u->href(), which is valid here because gtest evaluates it only when
        // the check fails, and then u holds a value.
        EXPECT_FALSE(u.has_value()) << input << " parsed as " << u->href();
        if (!u) {
            EXPECT_FALSE(u.error().empty()) << input;
        }
    }
}

// A ".." that empties the path of a non-special URL leaves one empty segment,
// as the path state asks (Node 20 leaves the path empty here).
TEST(Url, DotDotInNonSpecialPathKeepsAnEmptySegment) {
    // %2e%2E counts as "..", and a query or fragment is not part of the path, so the path is "/"
    // in all of these. The http row shows the same result for a special scheme.
    const std::pair<const char*, const char*> cases[] = {
        {"custom:/..", "custom:/"},
        {"custom:/%2e%2E", "custom:/"},
        {"custom:/../..?x", "custom:/?x"},
        {"custom://h/..#f", "custom://h/#f"},
        {"custom:/a/..", "custom:/"},
        {"http://h/..", "http://h/"},
    };
    for (auto [input, href] : cases) {
        auto u = parse_url(input);
        ASSERT_TRUE(u.has_value()) << input;
        EXPECT_EQ(u->href(), href) << input;
        EXPECT_EQ(u->path, "/") << input;
    }
}

TEST(Url, DefaultPorts) {
    EXPECT_EQ(vonu::default_port("http"), 80);
    EXPECT_EQ(vonu::default_port("ws"), 80);
    EXPECT_EQ(vonu::default_port("https"), 443);
    EXPECT_EQ(vonu::default_port("wss"), 443);
    EXPECT_EQ(vonu::default_port("ftp"), 21);
    EXPECT_EQ(vonu::default_port("file"), std::nullopt);
    EXPECT_EQ(vonu::default_port("custom"), std::nullopt);
}

// Random bytes never crash the parser (the sanitizer lane checks memory too),
// and a parsed URL's serialisation parses again to itself.
TEST(Url, RandomInputNeverCrashesAndHrefIsStable) {
    // The fixed seed and plain remainders, instead of library distributions, give the same strings
    // on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    const std::string prefixes[] = {"", "http://", "https://a", "file:", "custom://", "x:", "http://[", "ws://1."};
    // The alphabet is drawn from byte by byte, so the two bytes of ü can be separated and, with
    // the stray bytes at the end, produce malformed UTF-8.
    const std::string alphabet = "/\\.:@?#[]%0123456789abfxX-_ \t\nü\xC3\xFF\x80";
    int parsed = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string s = prefixes[rng() % std::size(prefixes)];
        for (int n = rng() % 24; n > 0; --n) {
            s += (rng() % 3 == 0) ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
        }
        auto u = parse_url(s);
        if (!u) continue;
        ++parsed;
        // The href is compared with the href of its own second parse, not with the input, which
        // may be normalised on the first.
        auto again = parse_url(u->href());
        ASSERT_TRUE(again.has_value()) << testing::PrintToString(s) << ": href " << u->href() << " of a parsed URL fails: " << again.error();
        EXPECT_EQ(again->href(), u->href());
    }
    EXPECT_GT(parsed, 1000);  // the loop reaches the deeper states, not only the scheme
}

// Domains by UTS #46 as the URL Standard runs it. The last group is where
// Node 20 answers otherwise (so the Node corpus leaves them out): UTS #46 holds
// every label of a domain with right-to-left text to all six conditions of the
// Bidi rule, and an A-label whose Punycode gives ASCII text is an error.
TEST(Url, DomainsByUts46) {
    // Some literals are split, as in "\xBC" "aaa", because a hex escape takes in all hex digits
    // that follow and would swallow the letter. In an encoded label the ASCII characters come
    // first, then a hyphen, then the coded rest: ab--ü becomes xn-- + ab-- + - + 3ra.
    const std::pair<const char*, const char*> cases[] = {  // input, host (nullptr: no URL)
        // Symbols and emoji, valid in UTS #46 though IDNA2008 leaves them out.
        {"https://xn--ls8h.la/", "xn--ls8h.la"},
        {"http://\xF0\x9F\x92\xA9.la/", "xn--ls8h.la"},
        {"https://\xE2\x82\xAC.com/", "xn--lzg.com"},
        {"https://\xE2\x98\x83.net/", "xn--n3h.net"},
        {"http://XN--N3H.NET/", "xn--n3h.net"},
        {"http://\xC2\xA9.com/", "xn--gba.com"},
        // Hyphen places, empty labels and lengths are not checked.
        {"http://-\xE2\x98\x83.com/", "xn----1xp.com"},
        {"http://ab--\xC3\xBC.de/", "xn--ab---3ra.de"},
        {"http://\xC3\xBC..b/", "xn--tda..b"},
        {"http://\xC3\xBC" "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.de/",
         "xn--aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa-dkh.de"},
        // Joiners only where their context allows them; the Bidi rule.
        {"http://a\xE2\x80\x8C" "b.com/", nullptr},
        {"http://\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8C\xE0\xA4\xB7.com/", "xn--11b2ezcs70k.com"},
        {"http://\xD7\x90" "a.com/", nullptr},
        {"http://a.\xD7\x90\xD7\x91" "1/", "a.xn--1-zhcd"},
        // Where Node 20 answers otherwise.
        {"http://1.\xD7\x90\xD7\x91/", nullptr},
        {"http://-a.\xD7\x90\xD7\x91/", nullptr},
        {"http://a-.\xD7\x90\xD7\x91/", nullptr},
        {"http://xn--mgb.1x/", nullptr},
        {"http://1\xD7\x90.com/", nullptr},
        {"http://a\xD7\xB3.com/", nullptr},  // U+05F3 is right-to-left
        {"http://xn--tda-/", nullptr},
        {"http://a.xn--ss-/", nullptr},
        {"http://xn--xn--/", nullptr},
    };
    for (auto [input, host] : cases) {
        auto u = parse_url(input);
        if (!host) {
            EXPECT_FALSE(u.has_value()) << input << " parsed as " << u->href();
            if (!u) {
                // The prefix alone would also match a failed load of ICU, but then the cases that
                // expect an encoded host would fail.
                EXPECT_TRUE(u.error().starts_with("invalid domain name")) << input << ": " << u.error();
            }
            continue;
        }
        ASSERT_TRUE(u.has_value()) << input << ": " << u.error();
        EXPECT_EQ(u->host, std::optional<std::string>(host)) << input;
    }
}

namespace {

// Runs the probe in a new process, so ICU loaded by earlier tests does not count. library_path has
// to be in the environment before the start, when the dynamic loader reads it. The result has one
// line for each URL and then the ICU line. URLs go into single quotes and must not contain one.
std::vector<std::string> run_probe(const std::vector<std::string>& urls, const std::string& library_path = "") {
    std::string cmd = library_path.empty() ? "" : "LD_LIBRARY_PATH='" + library_path + "' ";
    cmd += URL_HOST_PROBE;
    for (const auto& url : urls) cmd += " '" + url + "'";
    auto run = vonu::test::run_shell(cmd);
    EXPECT_EQ(run.status, 0) << cmd;
    std::vector<std::string> lines;
    // "a\nb\n" gives "a" and "b" with no empty entry at the end, since start then equals the size.
    // A last line without a newline is kept too.
    for (size_t start = 0; start < run.out.size();) {
        size_t end = run.out.find('\n', start);
        if (end == std::string::npos) end = run.out.size();
        lines.push_back(run.out.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace

// ICU is loaded only for a domain that needs more than ASCII lower-casing.
TEST(Url, IcuIsLoadedOnlyForDomainsThatNeedIt) {
    // ASCII domains, IP addresses and the percent-encoded host of a non-special scheme must all
    // work without ICU. The probe looks only after its last URL, so one "not loaded" covers them
    // all.
    EXPECT_EQ(run_probe({"https://API.Example.TEST/v1", "http://127.0.0.1:8080/", "http://[::1]/", "http://ab--c.-x-/",
                         "custom://h\xC3\xBC/"}),
              (std::vector<std::string>{"ok https://api.example.test/v1", "ok http://127.0.0.1:8080/",
                                        "ok http://[::1]/", "ok http://ab--c.-x-/", "ok custom://h%C3%BC/",
                                        "icu not loaded"}));
    // XN--N3H is plain ASCII but still needs ICU, because an encoded label has to be decoded and
    // checked.
    EXPECT_EQ(run_probe({"https://a.example/", "http://XN--N3H.net/"}),
              (std::vector<std::string>{"ok https://a.example/", "ok http://xn--n3h.net/", "icu loaded"}));
    EXPECT_EQ(run_probe({"https://\xE2\x98\x83.net/"}),
              (std::vector<std::string>{"ok https://xn--n3h.net/", "icu loaded"}));
}

// Without a usable ICU a domain that needs it is no URL, and the rest still parse.
TEST(Url, DomainFailsCleanlyWhenIcuCannotBeLoaded) {
    // Two ways to fail: an empty file that is no library at all, and a real library without ICU's
    // functions. Both carry the name the parser looks for, and LD_LIBRARY_PATH is searched before
    // the system's default folders.
    vonu::test::TempDir not_elf("vonu-url"), wrong_library("vonu-url");
    const std::string name = "libicuuc.so." U_ICU_VERSION_SHORT;
    vonu::test::write_text(not_elf.path() / name, "");
    std::filesystem::copy_file(NOT_ICU_LIBRARY, wrong_library.path() / name);
    for (const auto* dir : {&not_elf, &wrong_library}) {
        SCOPED_TRACE(dir->path().string());
        auto lines = run_probe({"https://\xE2\x98\x83.net/", "http://xn--n3h.net/", "https://api.example.test/"},
                               dir->path().string());
        // Three URLs and the ICU line make four; the check is fatal because the lines are indexed
        // below.
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_TRUE(lines[0].starts_with("error invalid domain name (ICU could not be loaded")) << lines[0];
        EXPECT_TRUE(lines[1].starts_with("error invalid domain name (ICU could not be loaded")) << lines[1];
        EXPECT_EQ(lines[2], "ok https://api.example.test/");
    }
}
