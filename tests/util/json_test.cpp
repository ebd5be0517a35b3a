/*
 * Pins down the behaviour of the JSON reader, the compact and pretty writers, and the float
 * conversions. Many tests walk a table of cases and stream the case's name or text into the check,
 * so a failure tells which row broke. A parse returns either a value or an error string, hence the
 * has_value() assertion before most uses of the result. Reading and writing meet in NumberTexts: a
 * parse fills it, and pretty_json uses it to write numbers back as they were spelled.
 */
#include "util/json.h"

#include <gtest/gtest.h>

#include <cmath>

using vonu::BomRule;
using vonu::Json;

TEST(JsonStrict, AcceptsOneValueWithWhiteSpaceAround) {
    // The keys come as b, then a, so a container that sorts its keys would print a first and fail.
    auto v = vonu::parse_json_strict(" \t\r\n{\"b\":1,\"a\":[1,2]}\n ");
    ASSERT_TRUE(v.has_value()) << v.error();
    EXPECT_EQ(vonu::compact_json(*v), R"({"b":1,"a":[1,2]})");  // order kept
}

TEST(JsonStrict, RejectsBadDocuments) {
    // A hex escape swallows all hex digits that follow it, so the character after \xBF or \xff
    // must not be one; here it is a brace or a quote.
    struct Case { const char* name; std::string text; } cases[] = {
        {"duplicate top key", R"({"a":1,"a":2})"},
        {"duplicate nested key", R"({"x":{"k":1,"k":1}})"},
        {"trailing text", R"({"a":1} x)"},
        {"two values", R"({} {})"},
        {"bom", "\xEF\xBB\xBF{}"},
        {"empty", ""},
        {"form feed is not JSON white space", "\f{}"},
        {"invalid utf-8", "{\"a\":\"\xff\"}"},
    };
    for (const auto& c : cases) EXPECT_FALSE(vonu::parse_json_strict(c.text).has_value()) << c.name;
}

// The parser takes a NUL byte for the end of its input; the reader must not,
// or whatever follows one is silently dropped.
TEST(JsonRead, NulByteIsNeverTheEnd) {
    using namespace std::string_literals;
    // The s suffix keeps the whole literal with its length. Built from a plain const char*, each
    // text would end at its first NUL and the case would test nothing.
    struct Case { const char* name; std::string text; } cases[] = {
        {"after the value", "{\"theme\":\"light\"}\0{\"theme\":\"dark\"} trailing"s},
        {"after the value, then white space only", "{}\0 \n"s},
        {"alone after the value", "[1]\0"s},
        {"inside a string", "{\"theme\":\"li\0ght\"}"s},
        {"before the value", "\0{\"theme\":\"light\"}"s},
        {"between members", "{\"a\":1,\0\"b\":2}"s},
    };
    for (const auto& c : cases) {
        for (auto dup : {vonu::DuplicateKeys::Reject, vonu::DuplicateKeys::LastWins}) {
            auto v = vonu::parse_json(c.text, {BomRule::SkipAny, dup, 0});
            // The streamed message is evaluated only when the assertion fails, that is, when v
            // holds a value, so dereferencing it there is valid.
            ASSERT_FALSE(v.has_value()) << c.name << " read as " << vonu::compact_json(*v);
            // Several of these texts are malformed anyway; asking for NUL in the message proves
            // that the byte itself was the reason.
            EXPECT_NE(v.error().find("NUL"), std::string::npos) << c.name << ": " << v.error();
        }
    }
    // An escaped NUL is a character like any other.
    auto escaped = vonu::parse_json_strict(R"({"a":"x\u0000y"})");
    ASSERT_TRUE(escaped.has_value());
    EXPECT_EQ((*escaped)["a"].get<std::string>(), "x\0y"s);
}

TEST(JsonStrict, SameKeyInSiblingObjectsIsFine) {
    // Duplicates are judged per object: k occurs four times here, but never twice between the same
    // pair of braces.
    EXPECT_TRUE(vonu::parse_json_strict(R"({"a":{"k":1},"b":{"k":2},"c":[{"k":1},{"k":1}]})").has_value());
}

TEST(JsonStrict, SkipAnyDropsEveryLeadingBom) {
    // Two marks in a row, so a reader that drops just one fails.
    auto v = vonu::parse_json_strict("\xEF\xBB\xBF\xEF\xBB\xBF{\"a\":1}", BomRule::SkipAny);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ((*v)["a"], 1);
}

TEST(FloatText, ShortestRoundTripWithPointZero) {
    // The digits must be the shortest for a float, not for a double: 0.85f widened to a double
    // would print as 0.8500000238418579.
    struct Case { float in; const char* out; } cases[] = {
        {1.0f, "1.0"}, {0.85f, "0.85"}, {1.3f, "1.3"}, {1.05f, "1.05"}, {1.1f, "1.1"}, {2.0f, "2.0"}, {0.9f, "0.9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vonu::float_text(c.in), c.out);
        // float_json must hold a number that the library's own dump() spells the same way as
        // float_text.
        EXPECT_EQ(vonu::float_json(c.in).dump(), c.out);
    }
}

TEST(PrettyJson, TwoSpaceIndentAndEmptyObject) {
    Json j = Json::object();
    j["a"] = "ạ";
    j["b"] = Json::object();
    EXPECT_EQ(vonu::pretty_json(j), "{\n  \"a\": \"ạ\",\n  \"b\": {}\n}");
}

// Without number texts the writer is the library's own pretty form.
TEST(PrettyJson, OwnWriterMatchesTheLibrary) {
    // The long integers are the largest unsigned and the smallest signed 64-bit values, the edges
    // of what fits without turning into a floating-point number.
    const char* docs[] = {
        R"({})", R"([])", R"(5)", R"("s")", R"(null)",
        R"({"a":{"b":[1,2,[],{}],"c":{}},"d":"Việt \"q\" \\ \u0001 \t","e":[[[]]],"f":-1.5e-7,"g":true})",
        R"([{"k":[null,false,{"x":18446744073709551615,"y":-9223372036854775808,"z":0.1}]}])",
    };
    for (const char* doc : docs) {
        auto v = vonu::parse_json_strict(doc);
        ASSERT_TRUE(v.has_value()) << doc;
        EXPECT_EQ(vonu::pretty_json(*v, {}), v->dump(2)) << doc;
    }
    // Text that is not UTF-8 is replaced the same way.
    Json bad = Json::object();
    bad["k\xff"] = "v\xfe";
    EXPECT_EQ(vonu::pretty_json(bad, {}), vonu::pretty_json(bad));
}

// A document in the pretty form, read with its number texts and written back,
// is the same text byte for byte, whatever form its numbers take.
TEST(PrettyJson, NumbersKeepTheTextTheyWereReadIn) {
    // Some of these lose their spelling or digits once held as a number: 1E2 and 1.50 are not
    // printed that way by default, and 18446744073709551616 is one more than 64 bits can hold.
    const char* numbers[] = {
        "123456789012345678901234567890", "1E2", "-0", "-0.0", "1.50", "0.1", "1e-7", "2.50E+0",
        "18446744073709551615", "18446744073709551616", "-9223372036854775809", "1.000000059604644776390625",
        "0", "7", "-12", "1E400000000000000000",
    };
    for (const char* n : numbers) {
        // Puts the number in three places: an array element, a member of an object inside that
        // array, and a top-level member. The text must already follow the two-space pretty form
        // exactly, as it is compared byte for byte.
        const std::string doc = std::string("{\n  \"a/b~c[\": [\n    ") + n + ",\n    {\n      \"x\": " + n +
                                "\n    }\n  ],\n  \"n\": " + n + "\n}";
        vonu::NumberTexts texts;
        auto v = vonu::parse_json(doc, {BomRule::Reject, vonu::DuplicateKeys::Reject, 0, &texts});
        if (std::string_view(n) == "1E400000000000000000") {
            EXPECT_FALSE(v.has_value()) << "a number beyond a double is refused";
            continue;
        }
        ASSERT_TRUE(v.has_value()) << n << ": " << v.error();
        EXPECT_EQ(vonu::pretty_json(*v, texts), doc) << n;
        // The key into texts is a path. In a member name / becomes ~1, ~ becomes ~0 and [ becomes
        // ~2, so that a bracket in a name cannot be confused with an index such as [1].
        EXPECT_EQ(texts.at("/a~1b~0c~2[1]/x").text, n);
    }
    // The last of a repeated member is the one written; a number the program
    // replaced is written in the library's form, a member it changed otherwise
    // in its own form.
    vonu::NumberTexts texts;
    // Afterwards x keeps its second text, 2E2. The text 5E0 was read at index [0] of an array, so
    // it must not be applied to the member named 0 of the object that replaces it.
    auto v = vonu::parse_json(R"({"x":1E2,"x":2E2,"y":1E2,"z":3E0,"w":[5E0]})",
                              {BomRule::Reject, vonu::DuplicateKeys::LastWins, 0, &texts});
    ASSERT_TRUE(v.has_value());
    (*v)["y"] = 7;
    (*v)["z"] = "text";
    (*v)["w"] = Json::object({{"0", 5}});
    EXPECT_EQ(vonu::pretty_json(*v, texts),
              "{\n  \"x\": 2E2,\n  \"y\": 7,\n  \"z\": \"text\",\n  \"w\": {\n    \"0\": 5\n  }\n}");
}

TEST(NearestFloat, RoundsTheTextOnce) {
    // 1 + 2^-24 is halfway between 1 and the next float. The first text is 1e-18 above that, too
    // little for a double to show, so going through a double would land on the midpoint and then
    // round to 1.0.
    struct Case { const char* text; float want; } cases[] = {
        {"1.000000059604644776390625", std::nextafter(1.0f, 2.0f)},
        {"1.000000059604644775390625", 1.0f},  // the midpoint: to even
        {"1.0000001", std::nextafter(1.0f, 2.0f)},
        {"0.85", 0.85f}, {"1", 1.0f}, {"-0", -0.0f},
        {"3.4028235677973366e38", 3.4028234663852886e38f},  // just below the midpoint above the largest float
        {"3.4028235677973367e38", INFINITY},
        {"1e40", INFINITY}, {"-1e40", -INFINITY}, {"1e-50", 0.0f}, {"-1e-50", -0.0f},
        {"1e-400", 0.0f},
        {"0.0000000000000000000000000000000000000000000000000001", 0.0f},
    };
    for (const auto& c : cases) {
        const float got = vonu::nearest_float(c.text);
        EXPECT_EQ(got, c.want) << c.text;
        // -0.0f == 0.0f is true, so the sign of a zero needs its own check.
        EXPECT_EQ(std::signbit(got), std::signbit(c.want)) << c.text;
    }
    // 1e400 and 1e-401 spelled without an exponent: both are outside the range of a double, and
    // only the count of digits shows it.
    const std::string huge = "1" + std::string(400, '0');
    EXPECT_EQ(vonu::nearest_float(huge), INFINITY);
    EXPECT_EQ(vonu::nearest_float("0." + std::string(400, '0') + "1"), 0.0f);
}

TEST(JsonNesting, TextScanCountsBracketsOutsideStrings) {
    auto nest = [](size_t n) { return std::string(n, '[') + std::string(n, ']'); };
    // The wanted number is the offset of the bracket that opens level 129. In the fourth case five
    // characters come first and the object is level 1, so the 128th square bracket, at 5 + 127 =
    // 132, is the one.
    struct Case { std::string text; std::optional<size_t> want; } cases[] = {
        {nest(128), std::nullopt},
        {nest(129), 128},
        {"{\"a\":" + nest(127) + "}", std::nullopt},
        {"{\"a\":" + nest(128) + "}", 132},
        {"[\"" + std::string(500, '[') + "\"]", std::nullopt},  // inside a string
        {"[\"\\\"" + std::string(500, '[') + "\"]", std::nullopt},  // after an escaped quote
        {std::string(300, ']') + nest(129), 428},  // stray closers do not buy depth
    };
    for (const auto& c : cases) EXPECT_EQ(vonu::json_text_too_deep(c.text), c.want) << c.text.substr(0, 40);
}

TEST(JsonNesting, ParsedValueDepth) {
    auto nested = [](size_t n) {
        // Starts with one empty array and wraps it n - 1 times, which makes n levels.
        Json v = Json::array();
        for (size_t i = 1; i < n; ++i) v = Json::array({v});
        return v;
    };
    EXPECT_FALSE(vonu::json_nesting_exceeds(Json(1)));
    EXPECT_FALSE(vonu::json_nesting_exceeds(nested(128)));
    EXPECT_TRUE(vonu::json_nesting_exceeds(nested(129)));
    // The object counts as a level too: 1 + 128 = 129, one over the limit.
    Json obj = {{"k", nested(128)}};
    EXPECT_TRUE(vonu::json_nesting_exceeds(obj));
}

TEST(JsonRead, DuplicateRulesAndDepth) {
    using vonu::DuplicateKeys;
    // The text nests three levels and is still read, so a depth of 0 does not forbid nesting.
    // Nothing of the replaced values may remain: the first b held an object, the last is plain 3.
    auto last = vonu::parse_json(R"({"a":1,"b":{"x":[1]},"a":{"y":2},"b":3})", {vonu::BomRule::Reject, DuplicateKeys::LastWins, 0});
    ASSERT_TRUE(last.has_value()) << last.error();
    EXPECT_EQ(vonu::compact_json(*last), R"({"a":{"y":2},"b":3})") << "first place, last value";
    auto strict = vonu::parse_json_strict(R"({"a":1,"b":{"x":1,"x":2}})");
    ASSERT_FALSE(strict.has_value());
    EXPECT_EQ(strict.error(), "duplicate key `x`");
    // Without options the limit is 128 levels, so 129 brackets are refused and 128 pass.
    auto deep = vonu::parse_json(std::string(129, '[') + std::string(129, ']'));
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error(), "recursion limit exceeded");
    EXPECT_TRUE(vonu::parse_json(std::string(128, '[') + std::string(128, ']')).has_value());
    // Only containers count: three arrays around a 1 fit a limit of 3.
    EXPECT_TRUE(vonu::parse_json("[[[1]]]", {vonu::BomRule::Reject, DuplicateKeys::Reject, 3}).has_value());
    EXPECT_FALSE(vonu::parse_json("[[[[1]]]]", {vonu::BomRule::Reject, DuplicateKeys::Reject, 3}).has_value());
}

TEST(JsonRead, LargeObjectKeepsOrder) {
    // Placing a member must not search the earlier ones: 200,000 members
    // would take minutes that way.
    std::string text = "{";
    // The keys count down, so insertion order differs from sorted order and the first and last key
    // tell them apart.
    for (int i = 199999; i >= 0; --i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    // The loop leaves a comma after the last member; the closing brace overwrites it.
    text.back() = '}';
    auto v = vonu::parse_json(text);
    ASSERT_TRUE(v.has_value());
    ASSERT_EQ(v->size(), 200000u);
    EXPECT_EQ(v->begin().key(), "k199999");
    EXPECT_EQ((*v)["k0"], 0);
    EXPECT_EQ(std::prev(v->end()).key(), "k0");
}
