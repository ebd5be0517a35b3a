// Commands served by the AI component: provider configuration, keys, the
// provider test and the on-device pack.
#include <cerrno>
#include <filesystem>
#include <pthread.h>
#include <system_error>
#include <thread>

#include "ai/ai_config.h"
#include "ai/ask.h"
#include "ai/gpu.h"
#include "ai/keys.h"
#include "ai/pack_installer.h"
#include "ai/provider_list.h"
#include "ai/provider_table.h"
#include "shell/commands.h"
#include "shell/host.h"
#include "sync/sync_store.h"

namespace vonu::commands {

namespace {
constexpr std::string_view kNull = "null";
constexpr std::string_view kBadSource = "Nguồn phải là địa chỉ http://… hoặc một thư mục có thật.";
constexpr std::string_view kBusy = "Đang tải rồi.";

// Given to install_pack as its event callback. With no host registered the event is dropped.
void emit_pack_event(const Json& payload) {
    if (Host* h = host()) h->emit("ai-pack", compact_json(payload));
}
}  // namespace

CommandResult ai_config(const CommandCall&, const ArgReader&) { return json_answer(provider_list()); }

CommandResult ai_config_set(const CommandCall&, const ArgReader& args) {
    auto patch = args.required_json("patch");
    if (!patch) return std::unexpected(patch.error());
    // A failed save returns here, before the sync store is opened, and the page gets the save's
    // own error text.
    if (auto saved = save_ai_config_patch(*patch); !saved) return std::unexpected(saved.error());
    // Opening the sync store brings its records up to date with the new file.
    if (auto store = open_sync_store()) close_sync_store(*store);
    return json_answer(provider_list());
}

CommandResult ai_key_set(const CommandCall&, const ArgReader& args) {
    // The provider is read before the key, so a call that lacks both fails with the message about
    // `provider`.
    auto provider = args.required_text("provider");
    if (!provider) return std::unexpected(provider.error());
    auto key = args.required_text("key");
    if (!key) return std::unexpected(key.error());
    if (auto r = set_provider_key(*provider, *key); !r) return std::unexpected(r.error());
    return json_answer(provider_list());
}

CommandResult ai_test(const CommandCall&, const ArgReader& args) {
    auto provider = args.required_text("provider");
    if (!provider) return std::unexpected(provider.error());
    auto answer = run_provider_test(*provider);
    if (!answer) return std::unexpected(answer.error());
    return json_answer(Json(*answer));
}

CommandResult pack_status(const CommandCall&, const ArgReader&) {
    // The vonu:: prefix is needed: inside this namespace the plain name finds this command
    // handler, which hides the function meant here.
    Json status = vonu::pack_status(false);
    // Read after the card probe, which can take seconds: a job that ended
    // meanwhile must not be answered as still running.
    status["busy"] = pack_job_flags().busy.load();
    return json_answer(status);
}

// Checks the source completely before claiming the busy flag, so a rejected source leaves the job
// flags untouched. The reply only says that the thread was started; the outcome of the
// installation is not part of it.
CommandResult pack_start(const CommandCall&, const ArgReader& args) {
    auto raw = args.required_text("source");
    if (!raw) return std::unexpected(raw.error());
    std::string_view src = trim_white_space(*raw);
    while (src.ends_with('/')) src.remove_suffix(1);

    PackSource source;
    source.value = std::string(src);
    // A NUL would cut the path short at the system call and name another folder.
    auto is_folder = [&] {
        // With an error_code, is_directory returns false on a failed lookup instead of throwing,
        // so an unreadable or absent path ends in the kBadSource answer.
        std::error_code ec;
        return src.starts_with('/') && src.find('\0') == std::string_view::npos &&
               std::filesystem::is_directory(std::filesystem::path(source.value), ec);
    };
    if (src.starts_with("http://") || src.starts_with("https://")) {
        source.kind = PackSource::Kind::Address;
    } else if (is_folder()) {
        source.kind = PackSource::Kind::Folder;
    } else {
        return std::unexpected(std::string(kBadSource));
    }

    PackJobFlags& flags = pack_job_flags();
    // exchange tests and claims the flag in one atomic step, so two starts cannot both see it
    // free. The flags below are reset only after the claim; a refused start must not clear the
    // running job's cancel request or progress.
    if (flags.busy.exchange(true)) return std::unexpected(std::string(kBusy));
    flags.cancel.store(false);
    flags.done.store(0);
    try {
        // The thread is detached and can outlive this call, so it captures its own copy of source
        // rather than a reference.
        std::thread([source] {
            pthread_setname_np(pthread_self(), "ai-pack");
            install_pack(source, emit_pack_event);
        }).detach();
    } catch (const std::system_error& e) {
        // No job exists when the thread could not be created. Without this reset, later starts
        // would be answered with kBusy.
        flags.busy.store(false);
        return std::unexpected(std::string(e.what()));
    }
    return std::string(kNull);
}

CommandResult pack_cancel(const CommandCall&, const ArgReader&) {
    // Only raises a flag and returns without waiting for the job. A cancel sent while nothing runs
    // does not carry over, because pack_start clears the flag for each new job.
    pack_job_flags().cancel.store(true);
    return std::string(kNull);
}

}  // namespace vonu::commands
