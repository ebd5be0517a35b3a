/*
 * Finds a command by name, runs its handler on the calling thread or on the worker pool, and
 * routes the result to the caller's reply. Both routes go through run_handler, which builds the
 * argument reader and turns exceptions into failure texts, so a throwing handler still produces a
 * result. Results from the pool pass through deliver, which moves them back to the window thread.
 * invoke_command adds the answer for names that the lookup does not know.
 */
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

// With worker false the handler runs inside dispatch_command, so anything slow in it holds up the
// window thread. Set it to true for handlers that block.
struct Entry {
    std::string_view name;
    Handler handler;
    bool worker;
};

// Grouped by name length, so selection compares only names of the right size.
constexpr Entry k7[] = {{"ai_test", commands::ai_test, true}};
constexpr Entry k8[] = {{"ui_ready", commands::ui_ready, false},
                        {"i18n_get", commands::i18n_get, false},
                        {"quit_app", commands::quit_app, false}};
constexpr Entry k9[] = {{"core_info", commands::core_info, false}, {"ai_config", commands::ai_config, true}};
constexpr Entry k10[] = {{"win_action", commands::win_action, false},
                         {"ai_key_set", commands::ai_key_set, true},
                         {"pack_start", commands::pack_start, false}};
constexpr Entry k11[] = {{"pack_status", commands::pack_status, true}, {"pack_cancel", commands::pack_cancel, false}};
constexpr Entry k12[] = {{"settings_get", commands::settings_get, false},
                         {"settings_set", commands::settings_set, false}};
constexpr Entry k13[] = {{"open_data_dir", commands::open_data_dir, false},
                         {"ai_config_set", commands::ai_config_set, true}};
constexpr Entry k17[] = {{"ai_start_provider", commands::ai_start_provider, false}};

template <size_t N>
const Entry* find_in(const Entry (&group)[N], std::string_view name) {
    for (const Entry& e : group)
        if (e.name == name) return &e;
    return nullptr;
}

// The case number must equal the length of each name in its group: "ai_test" has 7 characters and
// sits in k7. An entry put in the wrong group is never found, and a name of a new length needs its
// own array and case.
const Entry* find_command(std::string_view name) {
    switch (name.size()) {
        case 7: return find_in(k7, name);
        case 8: return find_in(k8, name);
        case 9: return find_in(k9, name);
        case 10: return find_in(k10, name);
        case 11: return find_in(k11, name);
        case 12: return find_in(k12, name);
        case 13: return find_in(k13, name);
        case 17: return find_in(k17, name);
        default: return nullptr;
    }
}

// Runs a handler; anything thrown becomes a failure, as an abnormally ended task.
CommandResult run_handler(const Entry& e, const CommandCall& call) {
    // The reader is built inside the try as well, so a failure while parsing the arguments also
    // becomes an answer. On a worker, an exception that escaped from here would skip the reply.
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
        // The closure owns copies of what it needs because it may run after this function has
        // returned. It is mutable so that the result can be moved out into the reply.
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
    // Calling an empty std::function throws, so a call without a reply gets one that does nothing,
    // and the code below can call it unconditionally.
    if (!call.reply) call.reply = [](CommandResult) {};
    if (!e->worker) {
        call.reply(run_handler(*e, call));
        return true;
    }
    // The call moves into the job; the reply goes out when the work ends.
    auto shared = std::make_shared<CommandCall>(std::move(call));
    // The job and the failure path below both need the call, so they share ownership of it. e
    // points into a constant table and stays valid for as long as the job may wait.
    auto queued = command_pool().submit([e, shared] { deliver(shared->reply, run_handler(*e, *shared)); });
    // A refused job is answered directly, as this is still the caller's thread. The function then
    // returns true because the name was known; false would make invoke_command reply a second
    // time.
    if (!queued) shared->reply(std::unexpected(queued.error()));
    return true;
}

void invoke_command(CommandCall call) {
    // Name and reply are copied before the call is moved away, since both are needed afterwards if
    // the name turns out to be unknown.
    std::string name = call.name;
    CommandReply reply = call.reply;
    if (!dispatch_command(std::move(call)) && reply) reply(std::unexpected(command_not_found_text(name)));
}

}  // namespace vonu
