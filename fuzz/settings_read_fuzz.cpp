// Arbitrary bytes as settings.json, read the way the program starts: no
// crash, no sanitizer report, and the record is always a valid one that
// survives its own save and load. The folder comes from VONU_FUZZ_DIR.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/data_dir.h"
#include "core/settings.h"
#include "util/regular_file.h"

namespace {

std::filesystem::path settings_file() {
    static std::filesystem::path file = [] {
        const char* d = std::getenv("VONU_FUZZ_DIR");
        std::filesystem::path dir = d && *d ? d : "/tmp/vonu-settings-fuzz";
        std::filesystem::create_directories(dir);
        vonu::set_data_dir(dir);
        return vonu::data_path("settings.json");
    }();
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::filesystem::path file = settings_file();
    std::ofstream(file, std::ios::binary | std::ios::trunc) << input;

    const vonu::Settings loaded = vonu::load_settings();
    // Whatever the file held, the record is normalised and the file untouched.
    if (!(vonu::normalize_settings(loaded) == loaded)) std::abort();
    if (vonu::read_regular_file(file).value_or("<unreadable>") != input) std::abort();

    // The written form reads back as the same record, and writing that again
    // gives the same text.
    vonu::save_settings(loaded);
    const std::string written = vonu::read_regular_file(file).value_or("<unreadable>");
    const vonu::Settings again = vonu::load_settings();
    if (!(again == loaded)) std::abort();
    if (vonu::settings_file_text(again) != written) std::abort();
    return 0;
}
