#pragma once
// The page's sixteen commands: selection by name, argument reading, threads.
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace vonu {

// Success: the answer as JSON text. Failure: the message text.
using CommandResult = std::expected<std::string, std::string>;
using CommandReply = std::function<void(CommandResult)>;

struct CommandCall {
    std::string name;
    // The argument object as JSON text ("" counts as {}).
    std::string args_json;
    // The call carried raw bytes instead of a JSON object.
    bool args_are_bytes = false;
    // The label of the calling window when the calling web view is the only
    // web view of its window; none otherwise (win_action then fails).
    std::optional<std::string> window;
    // Called exactly once, always on the window thread: window commands reply
    // before dispatch_command returns, worker commands through
    // Host::run_on_window_thread when their work ends (completion order).
    CommandReply reply;
};

// Must be called on the window thread, with a Host registered. Hands the call
// to its command's handler and returns true; returns false without replying
// when the name (compared byte for byte) is none of the sixteen.
bool dispatch_command(CommandCall call);

// "Command {} not found" with the name as sent.
std::string command_not_found_text(const std::string& name);

// dispatch_command, replying "Command {} not found" when it returns false.
void invoke_command(CommandCall call);

}  // namespace vonu
