// Runs one pack job from a folder source in a process of its own, so a test
// can kill it at a chosen system call or limit it. Arguments: pack folder,
// source folder, data folder, and optionally an address to download from
// instead. The expected digests are those of the source folder's files.
// Prints the end event; exit code 0 when the job succeeded.
#include <cstdio>
#include <filesystem>

#include "ai/pack_installer.h"
#include "core/data_dir.h"
#include "util/atomic_file.h"
#include "util/sha256.h"

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: pack_install_tool PACK_FOLDER SOURCE_FOLDER DATA_FOLDER [ADDRESS]\n");
        return 2;
    }
    const std::filesystem::path source = argv[2];
    vonu::set_data_dir(argv[3]);
    vonu::PackInstallOptions options;
    options.folder = argv[1];
    for (const char* name : {"llama-b11671.zip", "mmproj-gemma-4-E4B-it-BF16.gguf", "gemma-4-E4B-it-Q4_0.gguf"}) {
        auto data = vonu::read_file(source / name);
        if (!data) return 2;
        options.files.push_back({name, vonu::sha256_hex(*data), data->size()});
    }
    auto& flags = vonu::pack_job_flags();
    flags.busy = true;
    bool ok = false;
    const vonu::PackSource from = argc == 5 ? vonu::PackSource{vonu::PackSource::Kind::Address, argv[4]}
                                            : vonu::PackSource{vonu::PackSource::Kind::Folder, source.string()};
    vonu::install_pack(from,
                       [&](const vonu::Json& ev) {
                           if (!ev.contains("end")) return;
                           ok = ev["ok"].get<bool>();
                           std::printf("%s\n", vonu::compact_json(ev).c_str());
                       },
                       options);
    return ok ? 0 : 1;
}
