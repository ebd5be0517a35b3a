#include "ai/gpu.h"

#include <charconv>

#include "ai/pack_dir.h"
#include "platform/process.h"

namespace vonu {

namespace {

// UTF-8 with each invalid sequence replaced by U+FFFD.
std::string decode_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        bool ok = len > 0 && i + len <= s.size();
        std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        size_t good = 1;  // bytes that form a valid prefix, replaced as one unit
        for (size_t k = 1; ok && k < len; ++k) {
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (d & 0x3F);
            good = k + 1;
        }
        static constexpr std::uint32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
        if (ok && (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) {
            ok = false;
            good = 1;
        }
        if (ok) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            i += len == 0 ? 1 : std::min(good, s.size() - i);
        }
    }
    return out;
}

std::string_view trim(std::string_view s) {
    constexpr std::string_view ws = " \t\n\v\f\r";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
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
    info.name = std::string(trim(line.substr(0, comma)));
    std::string_view memory = trim(line.substr(comma + 1));
    if (memory.starts_with('+')) memory.remove_prefix(1);
    std::uint64_t value = 0;
    if (!memory.empty() && memory.front() >= '0' && memory.front() <= '9') {
        auto [end, ec] = std::from_chars(memory.data(), memory.data() + memory.size(), value);
        if (ec == std::errc() && end == memory.data() + memory.size()) info.vram_mb = value;
    }
    return info;
}

GpuInfo probe_gpu() {
    auto run = platform::run_capture("nvidia-smi", {"--query-gpu=name,memory.total", "--format=csv,noheader,nounits"});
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
