/*
 * Works out where the pack and the local server's files are, and reports which of them are
 * present. pack_dir is the base: sidecar_paths builds on it, missing_files tests those paths, and
 * local_status joins the result with the state of the running server.
 */
#include "ai/pack_dir.h"

#include "ai/ai_config.h"
#include "ai/sidecar.h"
#include "platform/folders.h"
#include "util/utf8.h"

// The expected digests of the published pack files are build options.
#ifndef VONU_PACK_SHA256_SERVER
#define VONU_PACK_SHA256_SERVER ""
#endif
#ifndef VONU_PACK_SHA256_MMPROJ
#define VONU_PACK_SHA256_MMPROJ ""
#endif
#ifndef VONU_PACK_SHA256_MODEL
#define VONU_PACK_SHA256_MODEL ""
#endif

namespace vonu {

namespace fs = std::filesystem;

std::string display_text(std::string_view s) {
    return utf8_sanitize(s);
}

fs::path pack_dir() {
    if (auto dev = dev_data_dir()) return *dev / "ai";
    if (auto dir = platform::env_nonempty("VONU_AI_DIR")) return fs::path(*dir);
    return platform::local_app_data().value_or(fs::path()) / "VONU" / "ai";
}

std::vector<PackFile> pack_files() {
    // The model and mmproj names must match the defaults in sidecar_paths, or installed files
    // would be reported missing.
    return {
        {"llama-b11671.zip", VONU_PACK_SHA256_SERVER, 669'228'589},
        {"mmproj-gemma-4-E4B-it-BF16.gguf", VONU_PACK_SHA256_MMPROJ, 991'552'256},
        {"gemma-4-E4B-it-Q4_0.gguf", VONU_PACK_SHA256_MODEL, 4'590'807'392},
    };
}

std::uint64_t pack_total(const std::vector<PackFile>& files) {
    // The model alone, 4,590,807,392 bytes, is more than 32 bits can hold.
    std::uint64_t total = 0;
    for (const auto& f : files) total += f.size;
    return total;
}

SidecarPaths sidecar_paths() {
    const fs::path dir = pack_dir();
    // An override replaces the whole path, so one file can live elsewhere while the others stay in
    // the pack folder.
    auto pick = [&dir](const char* var, const char* name) {
        if (auto v = platform::env_nonempty(var)) return fs::path(*v);
        return dir / name;
    };
    // The order follows the members of SidecarPaths; all three have one type, so a swap would
    // still compile.
    return {
        pick("LLAMA_SERVER_PATH", "llama-server"),
        pick("GEMMA_MODEL_PATH", "gemma-4-E4B-it-Q4_0.gguf"),
        pick("GEMMA_MMPROJ_PATH", "mmproj-gemma-4-E4B-it-BF16.gguf"),
    };
}

std::vector<std::string> missing_files(const SidecarPaths& paths) {
    std::vector<std::string> missing;
    auto check = [&missing](const fs::path& p, const char* label) {
        std::error_code ec;
        // With the error code a failed lookup does not throw; the file just counts as missing.
        if (!fs::is_regular_file(p, ec)) missing.emplace_back(label);
    };
    std::error_code ec;
    // The folder is looked for beside the server file, so a server overridden to another place is
    // unaffected by an unpack in the pack folder.
    if (fs::is_directory(paths.server.parent_path() / kUnpackMoving, ec))
        missing.emplace_back("llama-server");
    else
        check(paths.server, "llama-server");
    check(paths.model, "model");
    check(paths.mmproj, "mmproj");
    return missing;
}

std::uint16_t sidecar_port() {
    auto v = platform::env_nonempty("LLAMA_PORT");
    // "+8090" gives 8090; "70000" is out of range and "80a" has a stray letter, so both give 8089.
    return (v ? parse_unsigned<std::uint16_t>(*v) : std::nullopt).value_or(8089);
}

Json local_status() {
    const SidecarPaths paths = sidecar_paths();
    const std::vector<std::string> missing = missing_files(paths);
    // Read once, so running, pid and port describe the same server, whose port may differ from
    // what LLAMA_PORT says now.
    const auto running = running_sidecar();
    Json status = Json::object();
    status["ready"] = missing.empty();
    status["missing"] = missing;
    status["dir"] = display_text(pack_dir().string());
    status["running"] = running.has_value();
    status["pid"] = running ? Json(running->pid) : Json(nullptr);
    status["port"] = running ? running->port : sidecar_port();
    status["serverPath"] = display_text(paths.server.string());
    status["modelPath"] = display_text(paths.model.string());
    status["mmprojPath"] = display_text(paths.mmproj.string());
    return status;
}

}  // namespace vonu
