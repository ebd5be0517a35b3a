// Arbitrary bytes as ai.json, read and then rewritten by a patch as a save
// from the page does: no crash, no sanitizer report; a damaged file is kept
// aside byte for byte; a sound one keeps every member the patch does not
// name, and every number it held comes back in the text it was written in.
// The folder comes from VONU_FUZZ_DIR.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ai/ai_config.h"
#include "ai/provider_table.h"
#include "util/json.h"
#include "util/regular_file.h"

namespace {

std::filesystem::path config_dir() {
    static std::filesystem::path dir = [] {
        const char* d = std::getenv("VONU_FUZZ_DIR");
        std::filesystem::path p = d && *d ? d : "/tmp/vonu-ai-config-fuzz";
        std::filesystem::create_directories(p);
        setenv("APP_DATA_DIR", p.c_str(), 1);
        return p;
    }();
    return dir;
}

std::string read_all(const std::filesystem::path& p) { return vonu::read_regular_file(p).value_or("<unreadable>"); }

vonu::Json& object_member(vonu::Json& parent, const char* key) {
    vonu::Json& member = parent[key];
    if (!member.is_object()) member = vonu::Json::object();
    return member;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::filesystem::path dir = config_dir();
    const std::filesystem::path file = dir / "ai.json", kept = dir / "ai.json.hong";
    std::filesystem::remove(kept);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << input;

    vonu::NumberTexts before;
    std::optional<vonu::Json> parsed;
    if (vonu::is_valid_utf8(input)) parsed = vonu::parse_json_text(input, &before);
    if (parsed && vonu::pretty_json(*parsed, {}) != parsed->dump(2)) std::abort();

    // Reading: the object, or an empty one for a damaged file; never an error
    // for a regular file that is there.
    auto read = vonu::read_ai_config();
    if (!read || *read != (parsed ? *parsed : vonu::Json::object())) std::abort();
    if (vonu::load_ai_config() != *read) std::abort();

    if (!vonu::save_ai_config_patch(vonu::Json::parse(R"({"providers":{"openai":{"model":"fuzz-model"}}})")))
        std::abort();
    if (parsed) {
        if (std::filesystem::exists(kept)) std::abort();
    } else if (read_all(kept) != input) {
        std::abort();
    }

    vonu::Json want = parsed ? *parsed : vonu::Json::object();
    object_member(object_member(want, "providers"), "openai")["model"] = "fuzz-model";
    vonu::NumberTexts after;
    auto back = vonu::parse_json_text(read_all(file), &after);
    if (!back || *back != want) std::abort();
    // Every number still at its place and of its value has its old text.
    for (const auto& [place, number] : after) {
        auto it = before.find(place);
        if (it != before.end() && it->second.value == number.value && it->second.text != number.text) std::abort();
    }
    return 0;
}
