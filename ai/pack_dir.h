#pragma once
// Where the on-device model's pack lives, which files make it up, and the
// local status document. Everything is computed afresh on every call, so a
// changed environment variable or folder shows at the next call.
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "util/json.h"

namespace vonu {

// One entry of the download list.
struct PackFile {
    std::string name;    // file name in the pack folder and at the source
    std::string sha256;  // expected digest, 64 hex characters (any letter case)
    std::uint64_t size;  // exact expected length in bytes
};

// The pack folder: $APP_DATA_DIR/ai when APP_DATA_DIR is set and not empty,
// else $VONU_AI_DIR unchanged, else the local application-data folder joined
// with VONU/ai (a relative VONU/ai when none is known). Never fails.
std::filesystem::path pack_dir();

// The three pack files in download order, as a new list. The digests are
// build options (VONU_PACK_SHA256_SERVER, _MMPROJ, _MODEL). Code that installs
// or sums a pack takes the list as a parameter, so tests pass their own.
std::vector<PackFile> pack_files();

// Sum of the sizes of a file list (6,251,588,237 for pack_files()).
std::uint64_t pack_total(const std::vector<PackFile>& files);

// The three files the local server needs. Each is its environment override
// (LLAMA_SERVER_PATH, GEMMA_MODEL_PATH, GEMMA_MMPROJ_PATH) when set and not
// empty, else the pack folder joined with the default name.
struct SidecarPaths {
    std::filesystem::path server;
    std::filesystem::path model;
    std::filesystem::path mmproj;
};
SidecarPaths sidecar_paths();

// Inside the pack folder while the server archive is unpacked: the staging
// folder being filled, then the same folder, whole and flushed, whose entries
// are being moved into place. While the second exists the server's files may
// be a mix of two builds.
inline constexpr std::string_view kUnpackStaging = ".unpack-new";
inline constexpr std::string_view kUnpackMoving = ".unpack-moving";

// Labels ("llama-server", "model", "mmproj", in that order) of the paths that
// do not name an existing regular file (symbolic links are followed). The
// server also counts as missing while its folder holds a move under way.
std::vector<std::string> missing_files(const SidecarPaths& paths);

// LLAMA_PORT when it parses as an unsigned 16-bit decimal ("+" allowed),
// else 8089.
std::uint16_t sidecar_port();

// `text` as an unsigned decimal of type T: an optional leading "+", then
// digits only, within T's range; none otherwise.
template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    // from_chars alone would also take a "-" sign.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Bytes as text to show: UTF-8 with each broken sequence replaced by one
// U+FFFD. Paths in status documents go through it, since a folder name need
// not be UTF-8 and the answers must be.
std::string display_text(std::string_view bytes);

// {"ready", "missing", "dir", "running", "pid", "port", "serverPath",
// "modelPath", "mmprojPath"}, paths as display_text. Never fails and never
// waits for a server start.
Json local_status();

}  // namespace vonu
