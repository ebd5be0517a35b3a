// save_driver: runs one saving page command the way the windowed program's
// handlers run it (data folder and settings set up as at start), and prints
// its answer; exit code 1 with the failure text on standard error.
//
//   save_driver ai_key_set|ai_config_set|settings_set|key_write|key_read ARGS_JSON
//
// key_write is the key write of ai_key_set alone, without the provider list
// it answers with (reads that repeat every key look-up). As in the windowed
// program, whose page lists the providers first, the keyring connection is
// made by a read before the write; kill_at's mark (--from-mark) lies between
// the two. key_read prints "key" or "none" for the provider's key as the
// provider list reads it.
#include <cstdio>
#include <string>
#include <string_view>

#include "core/data_dir.h"
#include "ai/keys.h"
#include "core/settings.h"
#include "kill_at_mark.h"
#include "shell/commands.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: save_driver COMMAND ARGS_JSON\n");
        return 2;
    }
    const std::string_view name = argv[1];
    auto dir = vonu::resolve_data_dir();
    if (!dir) {
        std::fprintf(stderr, "%s\n", dir.error().c_str());
        return 2;
    }
    vonu::set_data_dir(*dir);
    vonu::store_settings(vonu::load_settings());

    using Handler = vonu::CommandResult (*)(const vonu::CommandCall&, const vonu::ArgReader&);
    Handler handler = nullptr;
    if (name == "ai_key_set") handler = vonu::commands::ai_key_set;
    if (name == "ai_config_set") handler = vonu::commands::ai_config_set;
    if (name == "settings_set") handler = vonu::commands::settings_set;
    if (name == "key_write")
        handler = [](const vonu::CommandCall&, const vonu::ArgReader& args) -> vonu::CommandResult {
            auto provider = args.required_text("provider");
            auto key = args.required_text("key");
            if (!provider || !key) return std::unexpected(std::string("bad arguments"));
            (void)vonu::read_provider_key(*provider);
            kill_at_mark();
            if (auto r = vonu::set_provider_key(*provider, *key); !r) return std::unexpected(r.error());
            return std::string("ok");
        };
    if (name == "key_read")
        handler = [](const vonu::CommandCall&, const vonu::ArgReader& args) -> vonu::CommandResult {
            auto provider = args.required_text("provider");
            if (!provider) return std::unexpected(provider.error());
            return std::string(vonu::read_provider_key(*provider) ? "key" : "none");
        };
    if (!handler) {
        std::fprintf(stderr, "unknown command\n");
        return 2;
    }
    vonu::CommandCall call;
    call.name = std::string(name);
    call.args_json = argv[2];
    auto answer = handler(call, vonu::ArgReader(name, call.args_json, false));
    if (!answer) {
        std::fprintf(stderr, "%s\n", answer.error().c_str());
        return 1;
    }
    std::printf("%s\n", answer->c_str());
    return 0;
}
