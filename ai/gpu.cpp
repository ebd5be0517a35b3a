#include "ai/gpu.h"

#include "ai/pack_dir.h"
#include "ai/provider_table.h"
#include "platform/process.h"

namespace vonu {

GpuInfo parse_gpu_output(std::string_view output) {
    const std::string text = display_text(output);
    std::string_view line = text;
    if (size_t nl = line.find('\n'); nl != std::string_view::npos) line = line.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    size_t comma = line.find(',');
    if (comma == std::string_view::npos) return {};
    GpuInfo info;
    info.name = std::string(trim_white_space(line.substr(0, comma)));
    info.vram_mb = parse_unsigned<std::uint64_t>(trim_white_space(line.substr(comma + 1))).value_or(0);
    return info;
}

GpuInfo probe_gpu(std::chrono::milliseconds limit) {
    auto run = platform::run_capture("nvidia-smi", {"--query-gpu=name,memory.total", "--format=csv,noheader,nounits"},
                                     limit);
    if (!run) return {};
    return parse_gpu_output(run->out);
}

Json pack_status(bool busy, const std::vector<PackFile>& files) {
    const GpuInfo gpu = probe_gpu();
    Json status = Json::object();
    status["local"] = local_status();
    status["dir"] = display_text(pack_dir().string());
    status["busy"] = busy;
    status["gpu"] = gpu.name;
    status["vramMb"] = gpu.vram_mb;
    status["total"] = pack_total(files);
    return status;
}

}  // namespace vonu
