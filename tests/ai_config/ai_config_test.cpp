#include "ai/ai_config.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/env.h"
#include "tests/support/odd_files.h"

namespace vonu {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using test::read_text;
using test::ScopedEnv;
using test::TempDir;
using test::write_text;

constexpr const char* kBadShape = "Cài đặt gửi vào không đúng dạng.";
constexpr const char* kNoProvider = "Không có nhà cung cấp AI này.";

class AiConfig : public ::testing::Test {
protected:
    TempDir dir;
    ScopedEnv env{"APP_DATA_DIR", dir.path().string()};
    fs::path file() const { return dir.path() / "ai.json"; }
};

TEST(AiConfigPaths, DevelopmentModeAndRoamingFolder) {
    TempDir dir;
    {
        ScopedEnv dev("APP_DATA_DIR", dir.path().string());
        EXPECT_EQ(dev_data_dir(), dir.path());
        EXPECT_EQ(ai_config_path(), dir.path() / "ai.json");
    }
    ScopedEnv dev("APP_DATA_DIR", "");
    ScopedEnv roaming("APPDATA", (dir.path() / "roam").string());
    EXPECT_EQ(dev_data_dir(), std::nullopt);
    EXPECT_EQ(ai_config_path(), dir.path() / "roam" / "VONU" / "ai.json");
    // Outside development mode the AI log is never written.
    write_ai_log("nothing");
    EXPECT_FALSE(fs::exists(dir.path() / "vonu-ai.log"));
}

// {"a": followed by depth - 1 nested arrays: an object nested depth levels deep.
std::string nested_object(size_t depth) {
    return "{\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

TEST(AiConfigParse, TextRules) {
    struct Case {
        std::string text;
        bool object;
    } cases[] = {
        {"{}", true},
        {"\xEF\xBB\xBF{\"a\":1}", true},
        {"\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF {\"a\":1} \n", true},
        {" \t\r\n{\"a\":1}\n\n", true},
        {"[1,2]", false},
        {"\"text\"", false},
        {"null", false},
        {"{} x", false},
        {"{}{}", false},
        {"{\"a\":", false},
        {"", false},
        {"\xEF\xBB\xBF", false},
        {"\xEF\xBB{}", false},
        {nested_object(128), true},
        {nested_object(129), false},
        {"{\"a\":\"" + std::string(1000, '[') + "\"}", true},  // brackets inside a string
        {"{\"a\":1}\0garbage"s, false},
        {"{\"a\":\"x\0\"}"s, false},
        {"\0{\"a\":1}"s, false},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_json_text(c.text).has_value(), c.object) << c.text;
    EXPECT_EQ(*parse_json_text("\xEF\xBB\xBF{\"b\":2,\"a\":1}"), Json::parse(R"({"b":2,"a":1})"));
}

TEST_F(AiConfig, LoadToleratesDamage) {
    EXPECT_EQ(load_ai_config(), Json::object());  // missing
    write_text(file(), "\xEF\xBB\xBF\xEF\xBB\xBF{\"default\":\"openai\"}");
    EXPECT_EQ(load_ai_config(), Json::parse(R"({"default":"openai"})"));
    for (const char* damaged : {"[1]", "{\"a\":1} trailing", "{\"a\":\"\xff\"}", "not json"}) {
        write_text(file(), damaged);
        EXPECT_EQ(load_ai_config(), Json::object()) << damaged;
    }
    fs::remove(file());
    fs::create_directory(file());  // unreadable as a file
    EXPECT_EQ(load_ai_config(), Json::object());
}

// In place of ai.json: loads as an empty object at once; a save refuses to
// replace what it could not read (a missing file, behind a dangling link, is
// simply created).
TEST_F(AiConfig, OddFilesLoadEmptyAndAreNotReplaced) {
    const std::string doc = R"({"default":"openai","sibling":1})";
    for (const auto& odd : test::odd_files()) {
        SCOPED_TRACE(odd.name);
        auto holder = odd.make(file(), doc);
        EXPECT_EQ(load_ai_config(), Json::object());
        auto saved = save_ai_config_patch(Json::parse(R"({"default":"gemini"})"));
        if (odd.code == ENOENT) {
            ASSERT_TRUE(saved) << saved.error();
            EXPECT_EQ(read_text(file()), "{\n  \"default\": \"gemini\"\n}");
        } else {
            ASSERT_FALSE(saved);
            EXPECT_TRUE(saved.error().starts_with("Không ghi được cài đặt AI: ")) << saved.error();
            EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(file())) && fs::file_size(file()) < 100)
                << "replaced by the patch";
        }
        EXPECT_FALSE(fs::exists(dir.path() / "ai.json.hong"));
        holder.reset();
        test::remove_odd(file());
    }
}

TEST_F(AiConfig, EmptyPatchCreatesThePrettyFile) {
    ASSERT_TRUE(save_ai_config_patch(Json::object()));
    EXPECT_EQ(read_text(file()), "{}");
    write_text(file(), R"({"a":{"b":[1,2],"c":{}},"d":"Việt"})");
    ASSERT_TRUE(save_ai_config_patch(Json::object()));
    EXPECT_EQ(read_text(file()), "{\n  \"a\": {\n    \"b\": [\n      1,\n      2\n    ],\n    \"c\": {}\n  },\n"
                                 "  \"d\": \"Việt\"\n}");
    EXPECT_FALSE(fs::exists(dir.path() / "ai.json.hong"));
}

TEST_F(AiConfig, NestedFolderIsCreated) {
    ScopedEnv nested("APP_DATA_DIR", (dir.path() / "x" / "y").string());
    ASSERT_TRUE(save_ai_config_patch(Json::parse(R"({"default":"gemini"})")));
    EXPECT_EQ(read_text(dir.path() / "x" / "y" / "ai.json"), "{\n  \"default\": \"gemini\"\n}");
}

TEST_F(AiConfig, BrokenFileIsKeptAsHong) {
    struct Case {
        std::string damaged;
    } cases[] = {{"[1,2,3]"}, {"{\"a\":1} junk"}, {"\xff\xfe{}"}, {"{\"a\":1}\0junk"s}};
    for (const auto& c : cases) {
        write_text(file(), c.damaged);
        write_text(dir.path() / "ai.json.hong", "older copy");
        ASSERT_TRUE(save_ai_config_patch(Json::parse(R"({"providers":{"openai":{"model":"m1"}}})")));
        EXPECT_EQ(read_text(dir.path() / "ai.json.hong"), c.damaged);
        EXPECT_EQ(read_text(file()), "{\n  \"providers\": {\n    \"openai\": {\n      \"model\": \"m1\"\n    }\n  }\n}");
    }
    // A sound file is not copied aside.
    fs::remove(dir.path() / "ai.json.hong");
    ASSERT_TRUE(save_ai_config_patch(Json::object()));
    EXPECT_FALSE(fs::exists(dir.path() / "ai.json.hong"));
}

// A file nested too deep to copy or print safely is damaged, not a crash.
TEST_F(AiConfig, DeeplyNestedFileIsDamaged) {
    const std::string deep = nested_object(200000);
    write_text(file(), deep);
    EXPECT_EQ(load_ai_config(), Json::object());
    ASSERT_TRUE(save_ai_config_patch(Json::parse(R"({"default":"openai"})")));
    EXPECT_EQ(read_text(dir.path() / "ai.json.hong"), deep);
    EXPECT_EQ(read_text(file()), "{\n  \"default\": \"openai\"\n}");
}

TEST_F(AiConfig, UnknownMembersSurviveInPlace) {
    write_text(file(), "\xEF\xBB\xBF" R"({
  "sibling": {"z": 1, "a": [true, null, 1.5]},
  "providers": {
    "gemini": {"extra": "x", "model": "old", "other": 2},
    "zzz": {"model": "kept"},
    "openai": {"baseUrl": "https://elsewhere.test"}
  },
  "default": "openai",
  "migrated": {"anthropic": true},
  "tail": 3
})");
    ASSERT_TRUE(save_ai_config_patch(Json::parse(R"({
        "default": "custom",
        "providers": {
          "gemini": {"model": "models/gemini-2"},
          "custom": {"baseUrl": "http://localhost:8080/v1/", "model": null},
          "openai": {"model": "gpt-z"}
        },
        "ignored": {"top": 1}})")));
    const std::string expected = R"({
  "sibling": {
    "z": 1,
    "a": [
      true,
      null,
      1.5
    ]
  },
  "providers": {
    "gemini": {
      "extra": "x",
      "model": "gemini-2",
      "other": 2
    },
    "zzz": {
      "model": "kept"
    },
    "openai": {
      "baseUrl": "https://elsewhere.test",
      "model": "gpt-z"
    },
    "custom": {
      "baseUrl": "http://localhost:8080/v1",
      "model": ""
    }
  },
  "default": "custom",
  "migrated": {
    "anthropic": true
  },
  "tail": 3
})";
    EXPECT_EQ(read_text(file()), expected);
}

// Numbers of other programs come back in the text they were written in; the
// members the patch sets take this program's form.
TEST_F(AiConfig, OtherProgramsNumbersSurviveARewrite) {
    write_text(file(), R"({"sibling": {"big": 123456789012345678901234567890, "e": 1E2, "zero": -0,
  "list": [1.50, -0.0, 1e-7, 18446744073709551615, -9223372036854775809, 0.1, 7]},
  "providers": {"openai": {"model": "old", "weight": 2.50E+0}, "gemini": 5E0},
  "default": 1E0, "scale": 1.000000059604644776390625})");
    ASSERT_TRUE(save_ai_config_patch(
        Json::parse(R"({"providers":{"openai":{"model":"gpt-new"},"gemini":{"model":"g2"}},"default":"openai"})")));
    const std::string expected = R"({
  "sibling": {
    "big": 123456789012345678901234567890,
    "e": 1E2,
    "zero": -0,
    "list": [
      1.50,
      -0.0,
      1e-7,
      18446744073709551615,
      -9223372036854775809,
      0.1,
      7
    ]
  },
  "providers": {
    "openai": {
      "model": "gpt-new",
      "weight": 2.50E+0
    },
    "gemini": {
      "model": "g2"
    }
  },
  "default": "openai",
  "scale": 1.000000059604644776390625
})";
    EXPECT_EQ(read_text(file()), expected);
    // A second rewrite changes nothing more.
    ASSERT_TRUE(save_ai_config_patch(Json::object()));
    EXPECT_EQ(read_text(file()), expected);
}

TEST_F(AiConfig, NonObjectProvidersAreReplacedInPlace) {
    write_text(file(), R"({"a":1,"providers":[1],"b":2})");
    ASSERT_TRUE(save_ai_config_patch(Json::parse(R"({"providers":{"openai":{"model":"m"}},"default":null})")));
    EXPECT_EQ(load_ai_config(), Json::parse(R"({"a":1,"providers":{"openai":{"model":"m"}},"b":2,"default":null})"));
    EXPECT_EQ(load_ai_config().begin().key(), "a");
    write_text(file(), R"({"providers":{"custom":"x"}})");
    ASSERT_TRUE(save_ai_config_patch(Json::parse(R"({"providers":{"custom":{"model":"m"}}})")));
    EXPECT_EQ(load_ai_config(), Json::parse(R"({"providers":{"custom":{"model":"m"}}})"));
}

TEST_F(AiConfig, ValidationIsWholeAndWritesNothingOnFailure) {
    struct Case {
        const char* patch;
        std::string error;
    } cases[] = {
        {R"([])", kBadShape},
        {R"("x")", kBadShape},
        {R"({"providers":[]})", kBadShape},
        {R"({"providers":null})", kBadShape},
        {R"({"providers":{"openai":{"apiKey":"sk-1"}}})", kBadShape},
        {R"({"providers":{"openai":{"model":1}}})", kBadShape},
        {R"({"providers":{"openai":"gpt"}})", kBadShape},
        {R"({"providers":{"OpenAI":{"model":"x"}}})", kNoProvider},
        {R"({"providers":{"openai":{"model":"ok"},"gemini":{"model":"a/b"}}})", "Tên model có ký tự lạ."},
        {R"({"providers":{"openai":{"baseUrl":"https://other.test/v1"}}})",
         "Không đổi được địa chỉ của OpenAI. Dùng mục \"Máy chủ riêng\"."},
        {R"({"providers":{"local":{"baseUrl":"http://127.0.0.1:8089"}}})",
         "Không đổi được địa chỉ của Gemma trên máy. Dùng mục \"Máy chủ riêng\"."},
        {R"({"providers":{"custom":{"baseUrl":"http://203.0.113.5"}}})",
         "Địa chỉ http chỉ dùng được cho máy này hoặc mạng LAN (gõ số IP). Ra Internet phải là https."},
        {R"({"providers":{"custom":{"baseUrl":"https://x.test/?"}}})",
         "Địa chỉ không được chứa tài khoản, dấu ? hoặc #."},
        {R"({"default":"OpenAI"})", kNoProvider},
        {R"({"default":3})", kBadShape},
        {R"({"default":"nope","providers":{"openai":{"model":"a,b"}}})", "Tên model có ký tự lạ."},
        {R"({"default":"nope","providers":{"openai":{"model":"ok"}}})", kNoProvider},
        // Members are checked in order: the bad model comes before the unknown member.
        {R"({"providers":{"openai":{"model":"a b c!","apiKey":"k"}}})", "Tên model có ký tự lạ."},
    };
    const std::string before = "{\"keep\":true}";
    write_text(file(), before);
    for (const auto& c : cases) {
        auto got = save_ai_config_patch(Json::parse(c.patch));
        ASSERT_FALSE(got) << c.patch;
        EXPECT_EQ(got.error(), c.error) << c.patch;
        EXPECT_EQ(read_text(file()), before) << c.patch;
    }
}

TEST_F(AiConfig, AcceptedValues) {
    struct Case {
        const char* patch;
        const char* stored;
    } cases[] = {
        {R"({"providers":{"openai":{"baseUrl":" https://api.openai.com/v1 "}}})", R"({})"},
        {R"({"providers":{"openai":{"baseUrl":null}}})", R"({})"},
        {R"({"default":""})", R"({"default":null})"},
        {R"({"default":null})", R"({"default":null})"},
        {R"({"default":"openai"})", R"({"default":"openai"})"},
        {R"({"providers":{"custom":{"model":null}}})", R"({"providers":{"custom":{"model":""}}})"},
        {R"({"providers":{"custom":{"baseUrl":""}}})", R"({"providers":{"custom":{"baseUrl":""}}})"},
        {R"({"providers":{}})", R"({})"},
        {R"({"providers":{"gemini":{}}})", R"({})"},
        {R"({"providers":{"gemini":{"model":"  "}}})", R"({"providers":{"gemini":{"model":""}}})"},
        {R"({"providers":{"custom":{"baseUrl":"HTTPS://LLM.Example.TEST:443/v1/chat/completions"}}})",
         R"({"providers":{"custom":{"baseUrl":"https://llm.example.test/v1"}}})"},
    };
    for (const auto& c : cases) {
        fs::remove(file());
        auto got = save_ai_config_patch(Json::parse(c.patch));
        ASSERT_TRUE(got) << c.patch << ": " << got.error();
        EXPECT_EQ(load_ai_config(), Json::parse(c.stored)) << c.patch;
    }
    // "default" is applied first, then the provider changes, whatever the patch order.
    fs::remove(file());
    ASSERT_TRUE(save_ai_config_patch(Json::parse(R"({"providers":{"openai":{"model":"m"}},"default":"openai"})")));
    EXPECT_EQ(read_text(file()),
              "{\n  \"default\": \"openai\",\n  \"providers\": {\n    \"openai\": {\n      \"model\": \"m\"\n    }\n  }\n}");
}

TEST_F(AiConfig, WriteFailuresKeepThePreviousFile) {
    write_text(file(), R"({"v":1})");
    // The temporary file is named after the process; a folder in its place makes the write fail.
    const fs::path temp = dir.path() / ("ai." + std::to_string(::getpid()) + ".tmp");
    fs::create_directory(temp);
    auto got = save_ai_config_patch(Json::parse(R"({"default":"openai"})"));
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("Không ghi được cài đặt AI: ")) << got.error();
    EXPECT_EQ(read_text(file()), R"({"v":1})");
    fs::remove(temp);
    ASSERT_TRUE(save_ai_config_patch(Json::parse(R"({"default":"openai"})")));
    EXPECT_FALSE(fs::exists(temp));

    // A file that is there but cannot be read is not replaced.
    fs::remove(file());
    fs::create_symlink("ai.json", file());
    auto unreadable = save_ai_config_patch(Json::parse(R"({"default":"openai"})"));
    ASSERT_FALSE(unreadable);
    EXPECT_TRUE(unreadable.error().starts_with("Không ghi được cài đặt AI: ")) << unreadable.error();
    EXPECT_TRUE(fs::is_symlink(file()));
    // A link to nothing yet is a missing file.
    fs::remove(file());
    fs::create_symlink("nowhere.json", file());
    ASSERT_TRUE(save_ai_config_patch(Json::parse(R"({"default":"openai"})")));
    EXPECT_EQ(read_text(file()), "{\n  \"default\": \"openai\"\n}");

    // The folder cannot be created under a file.
    ScopedEnv blocked("APP_DATA_DIR", (file() / "sub").string());
    auto folder = save_ai_config_patch(Json::object());
    ASSERT_FALSE(folder);
    EXPECT_TRUE(folder.error().starts_with("Không ghi được cài đặt AI: ")) << folder.error();
}

TEST_F(AiConfig, AiLogLines) {
    write_ai_log("dong mot");
    write_ai_log("dong hai: Việt");
    EXPECT_EQ(read_text(dir.path() / "vonu-ai.log"), "dong mot\ndong hai: Việt\n");
}

// Writers in threads and in other processes never leave a reader a torn or
// damaged file; within the process the lock loses no change.
TEST_F(AiConfig, ConcurrentSavesNeverTearTheFile) {
    // Big enough that a torn write would show.
    Json seed = Json::object();
    seed["filler"] = std::string(200000, 'f');
    write_text(file(), seed.dump());

    // Other processes first (forked before any thread exists), held until the threads run.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int c = 0; c < 3; ++c) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(go[1]);
            char b;
            [[maybe_unused]] ssize_t n = ::read(go[0], &b, 1);
            int failures = 0;
            for (int i = 0; i < 30; ++i)
                if (!save_ai_config_patch(Json::parse(R"({"providers":{"openrouter":{"model":"child"}}})")))
                    ++failures;
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    ::close(go[0]);

    std::atomic<bool> stop{false};
    std::atomic<int> bad_reads{0}, reads{0};
    std::thread reader([&] {
        while (!stop) {
            auto text = test::read_text(file());
            if (!parse_json_text(text)) ++bad_reads;
            ++reads;
        }
    });
    auto run_writers = [&](int rounds, const std::string& tag) {
        const char* ids[] = {"anthropic", "openai", "gemini", "custom"};
        std::vector<std::thread> writers;
        std::atomic<int> failures{0};
        for (int t = 0; t < 4; ++t) {
            writers.emplace_back([&, t] {
                for (int i = 0; i < rounds; ++i) {
                    Json patch = {{"providers", {{ids[t], {{"model", tag + std::to_string(i)}}}}}};
                    if (!save_ai_config_patch(patch)) ++failures;
                }
            });
        }
        for (auto& w : writers) w.join();
        EXPECT_EQ(failures.load(), 0);
    };

    run_writers(40, "a");
    Json alone = load_ai_config();
    for (const char* id : {"anthropic", "openai", "gemini", "custom"})
        EXPECT_EQ(alone["providers"][id]["model"], "a39") << id;

    ::close(go[1]);  // the children start writing
    run_writers(40, "b");
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    stop = true;
    reader.join();
    EXPECT_EQ(bad_reads.load(), 0) << "of " << reads.load();
    EXPECT_GT(reads.load(), 0);
    EXPECT_FALSE(fs::exists(dir.path() / "ai.json.hong"));
    Json final = load_ai_config();
    ASSERT_TRUE(final.contains("filler"));
    EXPECT_EQ(final["filler"].get<std::string>().size(), 200000u);
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

}  // namespace
}  // namespace vonu
