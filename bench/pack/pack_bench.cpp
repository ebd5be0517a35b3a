// Installs a synthetic pack of about 1 GB from a folder and from a loopback
// source, and compares each with the plain way of doing the same work in the
// same run: `cp` each file, then `sha256sum` it.
#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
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

// Each contender starts on a quiet disk: without it the one timed right after
// another pays for the write-back and the freed blocks that the other left.
void settle() { ::sync(); }

constexpr int kRounds = 3;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double baseline(const fs::path& src, const fs::path& dst, const std::vector<vonu::PackFile>& files) {
    fs::remove_all(dst);
    fs::create_directories(dst);
    settle();
    auto t = Clock::now();
    for (const auto& f : files) {
        // Made durable file by file, as the installer does before it verifies.
        std::string out = (dst / f.name).string();
        std::string cmd = fmt::format("cp '{}' '{}' && sync '{}' && sha256sum '{}' >/dev/null",
                                      (src / f.name).string(), out, out, out);
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "baseline command failed\n");
    }
    return seconds_since(t);
}

double install(const vonu::PackSource& source, vonu::PackInstallOptions options) {
    fs::remove_all(options.folder);
    auto& flags = vonu::pack_job_flags();
    flags.busy = true;
    flags.cancel = false;
    flags.done = 0;
    bool ok = false;
    settle();
    auto t = Clock::now();
    vonu::install_pack(source, [&](const vonu::Json& ev) { if (ev.contains("end")) ok = ev["ok"].get<bool>(); },
                       options);
    double s = seconds_since(t);
    if (!ok) std::fprintf(stderr, "install failed\n");
    return s;
}

double openssl_sha256_mb_s() {
    FILE* p = ::popen("openssl speed -evp sha256 -bytes 1048576 -seconds 2 2>/dev/null | tail -n 1", "r");
    if (!p) return 0;
    char line[512] = {0};
    std::fgets(line, sizeof line, p);
    ::pclose(p);
    // "sha256   123456.78k": thousands of bytes per second for 1 MiB blocks.
    std::string s(line);
    auto k = s.rfind('k');
    auto sp = s.find_last_of(' ', k);
    if (k == std::string::npos || sp == std::string::npos) return 0;
    return std::atof(s.substr(sp + 1, k - sp - 1).c_str()) / 1000.0;
}

void run_in(const fs::path& base_dir, const char* label, std::uint64_t mb) {
    fs::path root = base_dir / fmt::format("vonu-pack-bench-{}", ::getpid());
    fs::create_directories(root / "src");
    fs::create_directories(root / "data" / "logs");
    vonu::set_data_dir(root / "data");
    std::string zip = small_zip();
    std::vector<vonu::PackFile> files;
    files.push_back({"llama-b11671.zip", make_file(root / "src" / "llama-b11671.zip", zip.size(), 0, zip), zip.size()});
    std::uint64_t half = (mb << 20) / 2;
    files.push_back({"mmproj-gemma-4-E4B-it-BF16.gguf",
                     make_file(root / "src" / "mmproj-gemma-4-E4B-it-BF16.gguf", half / 4, 1), half / 4});
    files.push_back(
        {"gemma-4-E4B-it-Q4_0.gguf", make_file(root / "src" / "gemma-4-E4B-it-Q4_0.gguf", half * 2 - half / 4, 2),
         half * 2 - half / 4});
    std::uint64_t total = vonu::pack_total(files);

    vonu::PackInstallOptions options;
    options.folder = root / "pack";
    options.files = files;

    // Warm the page cache for every contender alike.
    baseline(root / "src", root / "base", files);
    vonu::testing::PackSource server(root / "src");
    // A virtual disk's flush time wanders from run to run: the contenders take
    // turns, and each one's median is compared.
    std::vector<double> bases, folders, loops;
    for (int round = 0; round < kRounds; ++round) {
        bases.push_back(baseline(root / "src", root / "base", files));
        fs::remove_all(root / "base");
        folders.push_back(install({vonu::PackSource::Kind::Folder, (root / "src").string()}, options));
        loops.push_back(install({vonu::PackSource::Kind::Address, server.address()}, options));
    }
    double base = median(bases), folder = median(folders), loop = median(loops);

    double total_mb = static_cast<double>(total) / 1e6;
    std::printf("pack install on %s (%s), %.0f MB in three files, median of %d rounds\n", label, base_dir.c_str(),
                total_mb, kRounds);
    std::printf("  baseline cp, sync, sha256sum: %.2f s  %.0f MB/s\n", base, total_mb / base);
    std::printf("  install from a folder:      %.2f s  ratio %.2f (target <= 0.8)  %.0f MB/s\n", folder,
                folder / base, total_mb / folder);
    std::printf("  install from 127.0.0.1:     %.2f s  ratio %.2f (target <= 0.8)  %.0f MB/s\n", loop, loop / base,
                total_mb / loop);
    fs::remove_all(root);
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t mb = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    // On disk both sides wait for the disk to take every byte; in memory the
    // work left is reading, hashing and writing, where reading once shows.
    run_in(fs::temp_directory_path(), "disk", mb);
    if (fs::is_directory("/dev/shm")) run_in("/dev/shm", "memory", mb);
    std::printf("openssl speed -evp sha256: %.0f MB/s (one core; the ceiling of any one-pass check)\n",
                openssl_sha256_mb_s());
    return 0;
}
