/*
 * Isolates each test of the local AI server: SetUp clears the variables that could steer the start
 * elsewhere, and TearDown stops the server. Tests set further FAKE_LLAMA variables through env
 * before asking for a start, then read back what the fake recorded.
 */
#pragma once
// A pack folder holding the fake llama-server, in development mode so the
// AI log is written, on a port of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ai/sidecar.h"
#include "local_env.h"
#include "util/json.h"

namespace vonu::test {

class SidecarTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("APP_DATA_DIR", home.path().string());
        env.unset("VONU_AI_DIR");
        env.unset("LLAMA_SERVER_PATH");
        env.unset("GEMMA_MODEL_PATH");
        env.unset("GEMMA_MMPROJ_PATH");
        for (const char* v : {"FAKE_LLAMA_LINES", "FAKE_LLAMA_LINES_FD", "FAKE_LLAMA_EXIT", "FAKE_LLAMA_HEALTH",
                              "FAKE_LLAMA_HEALTHY_AFTER_MS", "FAKE_LLAMA_BAD_LINE"})
            env.unset(v);
        env.set("FAKE_LLAMA_RECORD", record().string());
        port = free_port();
        env.set("LLAMA_PORT", std::to_string(port));
        // The first value limits the wait for a healthy answer and the last is the idle time; 600
        // s keeps an idle stop out of tests that do not ask for one.
        sidecar_detail::set_sidecar_timings({std::chrono::seconds(30), std::chrono::milliseconds(50),
                                             std::chrono::seconds(600)});
    }
    void TearDown() override {
        // Must come before the members are destroyed, while the server's folder still exists.
        sidecar_detail::stop_current_sidecar();
        sidecar_detail::set_sidecar_timings({});
    }

    std::filesystem::path pack() const { return home.path() / "ai"; }
    std::filesystem::path record() const { return home.path() / "starts.jsonl"; }
    std::filesystem::path ai_log() const { return home.path() / "vonu-ai.log"; }

    // The fake server and two model files in the pack folder.
    void install_pack() {
        std::filesystem::create_directories(pack());
        std::filesystem::create_symlink(FAKE_LLAMA_SERVER, pack() / "llama-server");
        write_text(pack() / "gemma-4-E4B-it-Q4_0.gguf", "model");
        write_text(pack() / "mmproj-gemma-4-E4B-it-BF16.gguf", "mmproj");
    }

    std::vector<Json> starts() const {
        std::vector<Json> out;
        for (const auto& line : read_lines(record())) out.push_back(Json::parse(line));
        return out;
    }

    std::string log_text() const { return read_text(ai_log()); }

    // Declared before home, so it is destroyed after it.
    ScopedEnv env;
    TempDir home;
    std::uint16_t port = 0;
};

}  // namespace vonu::test
