// Installs a synthetic pack of about 1 GB from a folder and from a loopback
// source, on disk and in memory, against the plain way of doing the same work
// with the machine's fastest tools: `cp` each file, `sync` it, then
// `openssl dgst -sha256` it. The installer's throughput is also set against
// `openssl speed -evp sha256` on one core, the ceiling of any one-pass check.
// Contenders take turns within each round, so a drifting machine hits all alike.
#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "ai/pack_installer.h"
#include "core/data_dir.h"
#include "pack_source.h"
#include "util/sha256.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 5;

std::string small_zip() {
    std::vector<char> buf(1 << 16);
    size_t used = 0;
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_open_memory(a, buf.data(), buf.size(), &used);
    archive_entry* e = archive_entry_new();
    const std::string body = "#!/bin/sh\necho llama-server\n";
    archive_entry_set_pathname(e, "llama-server");
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0755);
    archive_entry_set_size(e, static_cast<la_int64_t>(body.size()));
    archive_write_header(a, e);
    archive_write_data(a, body.data(), body.size());
    archive_entry_free(e);
    archive_write_close(a);
    archive_write_free(a);
    return std::string(buf.data(), used);
}

// Writes size bytes of pseudo-random data and returns its digest.
std::string make_file(const fs::path& p, std::uint64_t size, unsigned seed, const std::string& prefix = {}) {
    std::mt19937_64 rng(seed);
    std::vector<std::uint64_t> block((1 << 20) / 8);
    FILE* f = std::fopen(p.c_str(), "wb");
    vonu::Sha256 h;
    std::fwrite(prefix.data(), 1, prefix.size(), f);
    h.update(prefix);
    std::uint64_t left = size - prefix.size();
    while (left > 0) {
        for (auto& w : block) w = rng();
        size_t n = static_cast<size_t>(std::min<std::uint64_t>(left, block.size() * 8));
        std::fwrite(block.data(), 1, n, f);
        h.update(block.data(), n);
        left -= n;
    }
    std::fclose(f);
    return h.hex_digest();
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Spread {
    double median, min, max;
};

Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

std::string fmt_spread(const Spread& s, const char* f) {
    return fmt::format("{} [{} .. {}]", fmt::format(fmt::runtime(f), s.median), fmt::format(fmt::runtime(f), s.min),
                       fmt::format(fmt::runtime(f), s.max));
}

// `openssl speed -evp sha256` on 1 MiB blocks, one process, one core: MB/s.
double openssl_speed_mb_s() {
    FILE* p = ::popen("openssl speed -evp sha256 -bytes 1048576 -seconds 1 2>/dev/null | tail -n 1", "r");
    if (!p) return 0;
    char line[512] = {0};
    if (!std::fgets(line, sizeof line, p)) line[0] = '\0';
    ::pclose(p);
    // "sha256   123456.78k": thousands of bytes per second.
    std::string s(line);
    auto k = s.rfind('k');
    auto sp = k == std::string::npos ? std::string::npos : s.find_last_of(' ', k);
    if (sp == std::string::npos) return 0;
    return std::atof(s.substr(sp + 1, k - sp - 1).c_str()) / 1000.0;
}

struct Bench {
    fs::path root;
    std::vector<vonu::PackFile> files;
    std::uint64_t total = 0;
    vonu::PackInstallOptions options;

    fs::path src() const { return root / "src"; }

    // The previous contender's output goes and its write-back is finished
    // before the next one's clock starts.
    void settle(const fs::path& out) {
        fs::remove_all(out);
        ::sync();
    }

    double baseline() {
        const fs::path dst = root / "base";
        settle(dst);
        fs::create_directories(dst);
        std::string cmd = "set -e";
        for (const auto& f : files) {
            std::string out = (dst / f.name).string();
            cmd += fmt::format("; cp '{}' '{}'; sync '{}'; openssl dgst -sha256 '{}' >/dev/null", (src() / f.name).string(),
                               out, out, out);
        }
        auto t = Clock::now();
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "baseline command failed\n");
        double s = seconds_since(t);
        fs::remove_all(dst);
        return s;
    }

    double install(const vonu::PackSource& source) {
        settle(options.folder);
        auto& flags = vonu::pack_job_flags();
        flags.busy = true;
        flags.cancel = false;
        flags.done = 0;
        bool ok = false;
        auto t = Clock::now();
        vonu::install_pack(
            source, [&](const vonu::Json& ev) { if (ev.contains("end")) ok = ev["ok"].get<bool>(); }, options);
        double s = seconds_since(t);
        if (!ok) std::fprintf(stderr, "install failed\n");
        fs::remove_all(options.folder);
        return s;
    }
};

void run_in(const fs::path& base_dir, const char* label, std::uint64_t mb) {
    Bench b;
    b.root = base_dir / fmt::format("vonu-pack-bench-{}", ::getpid());
    fs::create_directories(b.src());
    fs::create_directories(b.root / "data" / "logs");
    vonu::set_data_dir(b.root / "data");
    std::string zip = small_zip();
    b.files.push_back({"llama-b11671.zip", make_file(b.src() / "llama-b11671.zip", zip.size(), 0, zip), zip.size()});
    std::uint64_t half = (mb << 20) / 2;
    b.files.push_back({"mmproj-gemma-4-E4B-it-BF16.gguf",
                       make_file(b.src() / "mmproj-gemma-4-E4B-it-BF16.gguf", half / 4, 1), half / 4});
    b.files.push_back({"gemma-4-E4B-it-Q4_0.gguf",
                       make_file(b.src() / "gemma-4-E4B-it-Q4_0.gguf", half * 2 - half / 4, 2), half * 2 - half / 4});
    b.total = vonu::pack_total(b.files);
    b.options.folder = b.root / "pack";
    b.options.files = b.files;
    vonu::testing::PackSource server(b.src());
    const vonu::PackSource folder{vonu::PackSource::Kind::Folder, b.src().string()};
    const vonu::PackSource loop{vonu::PackSource::Kind::Address, server.address()};

    struct Contender {
        std::string name;
        std::function<double()> run;
        std::vector<double> secs;
    };
    std::vector<Contender> cs = {
        {"cp + sync + openssl dgst -sha256", [&] { return b.baseline(); }, {}},
        {"install from a folder", [&] { return b.install(folder); }, {}},
        {"install from 127.0.0.1", [&] { return b.install(loop); }, {}},
    };
    std::vector<double> speed;
    // One unscored round warms the page cache for every contender alike.
    for (auto& c : cs) c.run();
    for (int round = 0; round < kRounds; ++round) {
        // Each round starts with a different contender.
        for (size_t i = 0; i < cs.size(); ++i) {
            auto& c = cs[(i + static_cast<size_t>(round)) % cs.size()];
            c.secs.push_back(c.run());
        }
        speed.push_back(openssl_speed_mb_s());
    }

    const double mbytes = static_cast<double>(b.total) / 1e6;
    std::printf("pack install %s (%s), %.0f MB in three files; median [min .. max] of %d interleaved rounds\n", label,
                base_dir.c_str(), mbytes, kRounds);
    std::printf("  %-34s %s MB/s\n", "openssl speed -evp sha256, 1 core", fmt_spread(spread(speed), "{:.0f}").c_str());
    const auto& base = cs[0].secs;
    for (const auto& c : cs) {
        std::vector<double> rate, vs_base, vs_hash;
        for (size_t r = 0; r < c.secs.size(); ++r) {
            rate.push_back(mbytes / c.secs[r]);
            vs_base.push_back(c.secs[r] / base[r]);
            vs_hash.push_back(mbytes / c.secs[r] / speed[r]);
        }
        std::printf("  %-34s %s s  %s MB/s\n", c.name.c_str(), fmt_spread(spread(c.secs), "{:.2f}").c_str(),
                    fmt_spread(spread(rate), "{:.0f}").c_str());
        if (&c == &cs[0]) continue;
        // Paired within each round: time over the baseline's, rate over openssl speed's.
        std::printf("    time / baseline %s (goal <= 0.8);  MB/s / openssl speed %s (goal >= 0.8)\n",
                    fmt_spread(spread(vs_base), "{:.2f}").c_str(), fmt_spread(spread(vs_hash), "{:.2f}").c_str());
    }
    fs::remove_all(b.root);
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t mb = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    // On disk both sides wait for the disk to take every byte; in memory the
    // work left is reading, hashing and writing, where the hash is the limit.
    run_in(fs::temp_directory_path(), "on disk", mb);
    if (fs::is_directory("/dev/shm")) run_in("/dev/shm", "in memory", mb);
    return 0;
}
