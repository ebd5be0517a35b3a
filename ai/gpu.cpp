#include "ai/gpu.h"

#include <charconv>

#include "ai/pack_dir.h"
#include "ai/provider_table.h"
#include "platform/process.h"

namespace vonu {

namespace {

// How many bytes from s[i] form the longest start of a well-formed sequence
// (at least 1), so that each broken sequence becomes one U+FFFD.
size_t broken_sequence_length(std::string_view s, size_t i) {
    const auto lead = static_cast<unsigned char>(s[i]);
    const size_t len = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                     : lead >= 0xF0 && lead <= 0xF4 ? 4 : 1;
    size_t n = 1;
    while (n < len && i + n < s.size()) {
        const auto b = static_cast<unsigned char>(s[i + n]);
        unsigned char lo = 0x80, hi = 0xBF;
        if (n == 1) {
            if (lead == 0xE0) lo = 0xA0;
            else if (lead == 0xED) hi = 0x9F;
            else if (lead == 0xF0) lo = 0x90;
            else if (lead == 0xF4) hi = 0x8F;
        }
        if (b < lo || b > hi) break;
        ++n;
    }
    return n;
}

// UTF-8 with each invalid sequence replaced by U+FFFD.
std::string decode_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const size_t start = i;
        if (next_utf8_char(s, i)) {
            out.append(s.substr(start, i - start));
        } else {
            out += "\xEF\xBF\xBD";
            i = start + broken_sequence_length(s, start);
        }
    }
    return out;
}

}  // namespace

GpuInfo parse_gpu_output(std::string_view output) {
    const std::string text = decode_lossy(output);
    std::string_view line = text;
    if (size_t nl = line.find('\n'); nl != std::string_view::npos) line = line.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    size_t comma = line.find(',');
    if (comma == std::string_view::npos) return {};
    GpuInfo info;
    info.name = std::string(trim_white_space(line.substr(0, comma)));
    std::string_view memory = trim_white_space(line.substr(comma + 1));
    if (memory.starts_with('+')) memory.remove_prefix(1);
    std::uint64_t value = 0;
    if (!memory.empty() && memory.front() >= '0' && memory.front() <= '9') {
        auto [end, ec] = std::from_chars(memory.data(), memory.data() + memory.size(), value);
        if (ec == std::errc() && end == memory.data() + memory.size()) info.vram_mb = value;
    }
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
    status["dir"] = pack_dir().string();
    status["busy"] = busy;
    status["gpu"] = gpu.name;
    status["vramMb"] = gpu.vram_mb;
    status["total"] = pack_total(files);
    return status;
}

}  // namespace vonu
