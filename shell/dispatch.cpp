#include "shell/dispatch.h"

#include <exception>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "shell/commands.h"
#include "shell/host.h"
#include "shell/worker_pool.h"

namespace vonu {

namespace {
using Handler = CommandResult (*)(const CommandCall&, const ArgReader&);

struct Entry {
    std::string_view name;
    Handler handler;
    bool worker;
};

constexpr Entry kCommands[] = {
    {"core_info", commands::core_info, false},
    {"ui_ready", commands::ui_ready, false},
    {"settings_get", commands::settings_get, false},
    {"settings_set", commands::settings_set, false},
    {"i18n_get", commands::i18n_get, false},
    {"win_action", commands::win_action, false},
    {"open_data_dir", commands::open_data_dir, false},
    {"quit_app", commands::quit_app, false},
    {"ai_start_provider", commands::ai_start_provider, false},
    {"pack_start", commands::pack_start, false},
    {"pack_cancel", commands::pack_cancel, false},
    {"ai_config", commands::ai_config, true},
    {"ai_config_set", commands::ai_config_set, true},
    {"ai_key_set", commands::ai_key_set, true},
    {"ai_test", commands::ai_test, true},
    {"pack_status", commands::pack_status, true},
};

const Entry* find_command(std::string_view name) {
    for (const Entry& e : kCommands)
        if (e.name == name) return &e;
    return nullptr;
}

// Runs a handler; anything thrown becomes a failure, as an abnormally ended task.
CommandResult run_handler(const Entry& e, const CommandCall& call) {
    try {
        ArgReader args(call.name, call.args_json, call.args_are_bytes);
        return e.handler(call, args);
    } catch (const std::exception& ex) {
        return std::unexpected(fmt::format("task {} panicked with message \"{}\"", call.name, ex.what()));
    } catch (...) {
        return std::unexpected(fmt::format("task {} panicked", call.name));
    }
}

void deliver(const CommandReply& reply, CommandResult result) {
    if (Host* h = host()) {
        h->run_on_window_thread([reply, result = std::move(result)]() mutable { reply(std::move(result)); });
    } else {
        reply(std::move(result));
    }
}
}  // namespace

std::string command_not_found_text(const std::string& name) { return fmt::format("Command {} not found", name); }

bool dispatch_command(CommandCall call) {
    const Entry* e = find_command(call.name);
    if (e == nullptr) return false;
    if (!call.reply) call.reply = [](CommandResult) {};
    if (!e->worker) {
        call.reply(run_handler(*e, call));
        return true;
    }
    // The call moves into the job; the reply goes out when the work ends.
    auto shared = std::make_shared<CommandCall>(std::move(call));
    auto queued = command_pool().submit([e, shared] { deliver(shared->reply, run_handler(*e, *shared)); });
    if (!queued) shared->reply(std::unexpected(queued.error()));
    return true;
}

void invoke_command(CommandCall call) {
    std::string name = call.name;
    CommandReply reply = call.reply;
    if (!dispatch_command(std::move(call)) && reply) reply(std::unexpected(command_not_found_text(name)));
}

}  // namespace vonu
