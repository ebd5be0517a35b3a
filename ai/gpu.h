#pragma once
// The graphics-card probe and the body of the pack_status command.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ai/pack_dir.h"
#include "util/json.h"

namespace vonu {

struct GpuInfo {
    std::string name;           // empty when no card was found
    std::uint64_t vram_mb = 0;  // total memory in MiB; 0 when unknown
};

// Runs `nvidia-smi --query-gpu=name,memory.total --format=csv,noheader,nounits`
// from PATH and reads the first card. Never fails: no tool, a tool still
// running after `limit` (it is killed), or unexpected output gives an empty
// name and 0. The limit keeps a hung driver from hanging pack_status.
GpuInfo probe_gpu(std::chrono::milliseconds limit = std::chrono::seconds(10));

// The first-line rules of the probe, on the tool's captured standard output.
GpuInfo parse_gpu_output(std::string_view output);

// {"local", "dir", "busy", "gpu", "vramMb", "total"}. `busy` is the pack
// installer's busy flag, read by the caller; the total is summed over files.
Json pack_status(bool busy, const std::vector<PackFile>& files = pack_files());

}  // namespace vonu
