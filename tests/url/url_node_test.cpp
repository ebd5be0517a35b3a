// Differential tests: our parser against Node's URL, run at test time on the
// corpus and on generated strings, so the expected answers are never frozen.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/env.h"
#include "util/url.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

bool node_available() { return std::system("command -v node >/dev/null 2>&1") == 0; }

// Runs tests/url/node_urls.js on a corpus file; a JSON array, one entry per input.
json node_answers(const fs::path& corpus) {
    std::string cmd = std::string("node '") + VONU_SOURCE_DIR + "/tests/url/node_urls.js' '" + corpus.string() + "'";
    const auto run = vonu::test::run_shell(cmd);
    if (run.status != 0) return json();
    return json::parse(run.out, nullptr, false);
}

// A corpus file in folder holding each input as a JSON string.
fs::path write_corpus(const fs::path& folder, const std::vector<std::string>& inputs) {
    std::string text;
    for (const auto& s : inputs) text += json(s).dump() + "\n";
    const fs::path corpus = folder / "corpus.txt";
    vonu::test::write_text(corpus, text);
    return corpus;
}

// The corpus rules of node_urls.js: '"' starts a JSON string, "## " a comment.
std::vector<std::string> read_corpus(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> inputs;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line.starts_with("## ")) continue;
        inputs.push_back(line[0] == '"' ? json::parse(line).get<std::string>() : line);
    }
    return inputs;
}

// Every difference between Node's answer and ours, as readable lines.
std::string differences(const json& node, const std::string& input) {
    auto ours = vonu::parse_url(input);
    bool node_ok = node.at("ok").get<bool>();
    if (node_ok != ours.has_value()) {
        return node_ok ? "Node parses it as " + node.at("href").get<std::string>() + ", ours fails: " + ours.error()
                       : "Node fails, ours parses it as " + ours->href();
    }
    if (!node_ok) return {};
    const vonu::Url& u = *ours;
    std::string out;
    auto check = [&](const char* field, const json& expected, const json& actual) {
        if (expected != actual) out += std::string(field) + ": Node " + expected.dump() + ", ours " + actual.dump() + "; ";
    };
    check("href", node["href"], u.href());
    check("protocol", node["protocol"], u.scheme + ":");
    check("username", node["username"], u.username);
    check("password", node["password"], u.password);
    check("host", node["host"], u.host_port());
    check("port", node["port"], u.port ? std::to_string(*u.port) : std::string());
    check("pathname", node["pathname"], u.path);
    check("origin", node["origin"], u.origin());
    check("query present", node["hasQuery"], u.query.has_value());
    check("fragment present", node["hasFragment"], u.fragment.has_value());
    return out;
}

void compare_with_node(const fs::path& corpus, const std::vector<std::string>& inputs) {
    json answers = node_answers(corpus);
    ASSERT_TRUE(answers.is_array()) << "node_urls.js gave no JSON array for " << corpus;
    ASSERT_EQ(answers.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        ASSERT_EQ(answers[i].at("input").get<std::string>(), inputs[i]) << "corpus read differently at entry " << i;
        std::string diff = differences(answers[i], inputs[i]);
        EXPECT_TRUE(diff.empty()) << json(inputs[i]).dump() << ": " << diff;
    }
}

}  // namespace

TEST(UrlAgainstNode, Corpus) {
    if (!node_available()) GTEST_SKIP() << "node is not on PATH; the URL corpus is compared against Node's URL";
    fs::path corpus = fs::path(VONU_SOURCE_DIR) / "tests/url/corpus.txt";
    auto inputs = read_corpus(corpus);
    ASSERT_GE(inputs.size(), 300u);
    compare_with_node(corpus, inputs);
}

// Strings glued from pieces that steer the parser into every state. The
// pieces leave out right-to-left text and "xn--": Node 20 holds fewer labels
// of a right-to-left domain to the Bidi rule than UTS #46 does, and accepts
// A-labels of ASCII text (url_test.cpp checks those hosts).
TEST(UrlAgainstNode, GeneratedStrings) {
    if (!node_available()) GTEST_SKIP() << "node is not on PATH; generated URLs are compared against Node's URL";
    static const std::vector<std::string> schemes = {"http:", "https:", "ws:", "wss:", "ftp:", "file:", "custom:",
                                                     "mailto:", "blob:", "HTTP:", "sc:", "a+b:", ""};
    static const std::vector<std::string> pieces = {
        "/", "//", "\\", ".", "..", "%2e", "%2E", "@", ":", "?", "#", "[", "]", "::", "1", "0", "0x", "7f", "255",
        "256", ".0", "\xC3\xBC", "\xC3\x9F", "-", "a", "B", "Z", "%41", "%", "%zz", "%C3%BC", " ", "\t", "\n",
        std::string(1, '\0'), "\x01", "|", "^", "`", "{", "\"", "'", "<", "localhost", "example", "com", "8080",
        "65536", "C:", "C|", "ffff", "1.2.3.4", "\xCF\x83", "\xE3\x80\x82", "\xE2\x80\x8C", "\xC2\xAD", "\xC3\xA9",
        "+", "&", "=", ";", "_", "~", "$", "\xEF\xBC\xA1", "\xE2\x93\x90", "\x7F", "\xE2\x98\x83",
        "\xF0\x9F\x92\xA9", "\xE2\x82\xAC", "\xC2\xA9", "\xE2\x80\x8D", "\xE0\xA5\x8D", "\xEF\xB8\x8F",
        "\xCC\x81"};
    std::mt19937 rng(20261231);
    std::vector<std::string> inputs;
    for (int i = 0; i < 4000; ++i) {
        std::string s = schemes[rng() % schemes.size()];
        for (int n = rng() % 13; n > 0; --n) s += pieces[rng() % pieces.size()];
        inputs.push_back(s);
    }
    vonu::test::TempDir dir("vonu-url");
    compare_with_node(write_corpus(dir.path(), inputs), inputs);
}
