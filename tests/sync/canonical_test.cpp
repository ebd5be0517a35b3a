/*
 * Checks the sync record format from the bottom up. JSON is reduced to one canonical text, that
 * text is hashed, and the digest settles which of two records wins when their stamps are equal.
 * The rest fixes the exact bytes of the output lines and what the line parser accepts. Expected
 * values are mostly literal texts, so a change of format shows up here as a failure.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "sync/canonical.h"
#include "util/sha256.h"

using namespace vonu;

namespace {

Json parse(const std::string& text) { return Json::parse(text); }

std::string hex(const SyncDigest& d) { return to_hex(d.data(), d.size()); }

}  // namespace

TEST(CanonicalJson, TextsByValue) {
    struct Case {
        std::string input;  // JSON text
        std::string canonical;
    };
    // Names sort by byte value: B (0x42) precedes a (0x61), and a precedes its extension ab. The
    // largest unsigned 64-bit number must keep every digit, which a detour through a double would
    // lose.
    const Case cases[] = {
        {"null", "null"},
        {"true", "true"},
        {"false", "false"},
        {"{}", "{}"},
        {"[]", "[]"},
        {"-42", "-42"},
        {"18446744073709551615", "18446744073709551615"},
        {"[{\"b\":1,\"a\":2}]", "[{\"a\":2,\"b\":1}]"},
        {"{\"ab\":1,\"a\":2,\"B\":3}", "{\"B\":3,\"a\":2,\"ab\":1}"},
        {"{\"model\": \"b\", \"baseUrl\": \"a\"}", "{\"baseUrl\":\"a\",\"model\":\"b\"}"},
        {"{\"z\":{\"y\":[1,{\"d\":null,\"c\":true}],\"x\":\"\"}}", "{\"z\":{\"x\":\"\",\"y\":[1,{\"c\":true,\"d\":null}]}}"},
        // Tab as \t, a non-ASCII letter and the solidus as themselves.
        {"\"a\\tb\\u00e9/\"", "\"a\\tb\xC3\xA9/\""},
        {"\"q\\\"b\\\\\"", "\"q\\\"b\\\\\""},
        {"\"\\b\\f\\n\\r\\u0001\\u001f\\u007f\"", "\"\\b\\f\\n\\r\\u0001\\u001f\x7F\""},
        // Sorting is by bytes: a UTF-8 lead byte sorts after every ASCII name.
        {"{\"\\u00e9\":1,\"z\":2}", "{\"z\":2,\"\xC3\xA9\":1}"},
    };
    for (const Case& c : cases) EXPECT_EQ(canonical_json(parse(c.input)), c.canonical) << c.input;
}

TEST(CanonicalJson, MemberOrderDoesNotMatter) {
    Json a = Json::object(), b = Json::object();
    a["model"] = "m";
    a["baseUrl"] = "u";
    b["baseUrl"] = "u";
    b["model"] = "m";
    EXPECT_EQ(canonical_json(a), canonical_json(b));
    EXPECT_EQ(canonical_digest(a), canonical_digest(b));
}

TEST(CanonicalDigest, IsSha256OfCanonicalText) {
    // A literal digest of the four bytes null, so this check does not lean on the project's own
    // sha256_hex.
    EXPECT_EQ(hex(canonical_digest(Json(nullptr))), "74234e98afe7498fb5daf1f36ac2d78acc339464f950703b8c019892f982b90b");
    Json v = parse("{\"model\":\"x\",\"a\":[1]}");
    EXPECT_EQ(hex(canonical_digest(v)), sha256_hex("{\"a\":[1],\"model\":\"x\"}"));
}

TEST(CanonicalDigest, OrderAndWinner) {
    SyncDigest lo{}, hi{};
    // Only the last of the 32 bytes differs, so the comparison has to reach the end.
    hi[31] = 1;
    EXPECT_TRUE(digest_greater(hi, lo));
    EXPECT_FALSE(digest_greater(lo, hi));
    EXPECT_FALSE(digest_greater(lo, lo));
    SyncDigest top{};
    top[0] = 0x80;  // unsigned: 0x80 beats 0x7f
    SyncDigest below{};
    below[0] = 0x7f;
    // The first differing byte decides; a larger second byte cannot make up for it.
    below[1] = 0xff;
    EXPECT_TRUE(digest_greater(top, below));

    Json a = parse("{\"model\":\"a\"}"), b = parse("{\"model\":\"b\"}");
    EXPECT_TRUE(record_wins(6, a, 5, b));
    EXPECT_FALSE(record_wins(4, a, 5, b));
    EXPECT_FALSE(record_wins(5, a, 5, a));  // equal stamp and digest: the stored row stays
    // With equal stamps exactly one side wins, whichever is already stored, so two stores that
    // exchange these records settle on the same one.
    bool a_over_b = record_wins(5, a, 5, b), b_over_a = record_wins(5, b, 5, a);
    EXPECT_NE(a_over_b, b_over_a);
    EXPECT_EQ(a_over_b, digest_greater(canonical_digest(a), canonical_digest(b)));
    // Subtracting these stamps would overflow int64_t; they have to be compared directly.
    auto max = std::numeric_limits<int64_t>::max(), min = std::numeric_limits<int64_t>::min();
    EXPECT_TRUE(record_wins(max, a, min, b));
    EXPECT_FALSE(record_wins(min, a, max, b));
}

TEST(SyncLines, MembersInOrderCompact) {
    // The data keeps its order, model before baseUrl, unlike the canonical text, which sorts them.
    SyncRecord r{"custom", parse("{\"model\":\"m\",\"baseUrl\":\"http://h\"}"), -3, false};
    EXPECT_EQ(record_line(r), "{\"key\":\"custom\",\"at\":-3,\"del\":false,\"data\":{\"model\":\"m\",\"baseUrl\":\"http://h\"}}");
    EXPECT_EQ(end_line("17"), "{\"end\":true,\"mark\":\"17\"}");
    EXPECT_EQ(summary_line({0, 2, 0, 1}), "{\"added\":0,\"updated\":2,\"deleted\":0,\"skipped\":1}");
}

TEST(SyncLines, ParseRefusesDeepNestingAndTrailingText) {
    // For example, n = 2 with square brackets gives [[]].
    auto nest = [](int n, char open, char close) { return std::string(n, open) + std::string(n, close); };
    EXPECT_TRUE(parse_sync_json(nest(kMaxSyncDepth, '[', ']')));
    auto deep = parse_sync_json(nest(kMaxSyncDepth + 1, '[', ']'));
    ASSERT_FALSE(deep);
    EXPECT_NE(deep.error().find("nesting"), std::string::npos);
    // Brackets inside strings do not count.
    EXPECT_TRUE(parse_sync_json("{\"k\":\"" + std::string(1000, '[') + "\\\"[\"}"));
    EXPECT_FALSE(parse_sync_json("{} x"));
    // The explicit length carries the view past the NUL; read as a C string, the text would end
    // after {}.
    EXPECT_FALSE(parse_sync_json(std::string_view("{}\0{\"a\":1}", 9)));
    EXPECT_FALSE(parse_sync_json(""));
    EXPECT_TRUE(parse_sync_json(" {\"a\":1}\t"));
}
