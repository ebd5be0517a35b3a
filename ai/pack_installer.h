#pragma once
// The AI pack job: fetch or copy the pack files, verify size and digest,
// unpack the server archive, and report "ai-pack" events.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/pack_dir.h"
#include "util/json.h"

namespace vonu {

// Process-wide job flags shared with pack_start, pack_cancel and pack_status.
struct PackJobFlags {
    std::atomic<bool> busy{false};
    std::atomic<bool> cancel{false};
    std::atomic<std::uint64_t> done{0};
};
PackJobFlags& pack_job_flags();

struct PackSource {
    enum class Kind { Address, Folder };
    Kind kind = Kind::Address;
    std::string value;  // address without trailing "/", or an existing folder
};

// Receives each payload in order: progress events, {"step":"unzip"}, one end event.
using PackEventSink = std::function<void(const Json&)>;

struct PackInstallOptions {
    std::filesystem::path folder;                      // pack_dir()
    std::vector<PackFile> files;                       // pack_files()
    std::string archive_name = "llama-b11671.zip";     // unpacked into folder
    std::chrono::milliseconds connect_limit{8000};
    // A download that brings less than a byte a second for this long (whole
    // seconds) fails with the read-error text.
    std::chrono::milliseconds stall_limit{60000};
    std::chrono::milliseconds progress_interval{400};
};
PackInstallOptions default_pack_install_options();

// The job itself; the caller (pack_start) has claimed the busy flag, cleared
// cancel and reset done. Clears busy before the end event.
void install_pack(const PackSource& source, const PackEventSink& emit);
void install_pack(const PackSource& source, const PackEventSink& emit, const PackInstallOptions& options);

// Extracts a zip archive into folder, refusing entries that would land
// outside it (absolute names, "..", writing through symbolic links). The
// entries reach their places only once the whole archive unpacked and is on
// disk; on failure the folder's files are as they were.
bool unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& folder);

// Completes a move of unpacked entries cut short by a kill and removes a
// staging folder left behind; false when that fails.
bool finish_unpack_left_behind(const std::filesystem::path& folder);

// "404 Not Found"; "<unknown status code>" for a code without a standard phrase.
std::string status_with_reason(long status);

}  // namespace vonu
