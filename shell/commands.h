#pragma once
// The sixteen page commands. Each reads its arguments (in the order the page
// interface fixes) and answers with JSON text or a failure text.
#include "shell/command_args.h"
#include "shell/dispatch.h"

namespace vonu::commands {

// Window thread.
CommandResult core_info(const CommandCall& call, const ArgReader& args);
CommandResult ui_ready(const CommandCall& call, const ArgReader& args);
CommandResult settings_get(const CommandCall& call, const ArgReader& args);
CommandResult settings_set(const CommandCall& call, const ArgReader& args);
CommandResult i18n_get(const CommandCall& call, const ArgReader& args);
CommandResult win_action(const CommandCall& call, const ArgReader& args);
CommandResult open_data_dir(const CommandCall& call, const ArgReader& args);
CommandResult quit_app(const CommandCall& call, const ArgReader& args);
CommandResult ai_start_provider(const CommandCall& call, const ArgReader& args);
CommandResult pack_start(const CommandCall& call, const ArgReader& args);
CommandResult pack_cancel(const CommandCall& call, const ArgReader& args);

// Blocking workers.
CommandResult ai_config(const CommandCall& call, const ArgReader& args);
CommandResult ai_config_set(const CommandCall& call, const ArgReader& args);
CommandResult ai_key_set(const CommandCall& call, const ArgReader& args);
CommandResult ai_test(const CommandCall& call, const ArgReader& args);
CommandResult pack_status(const CommandCall& call, const ArgReader& args);

// A JSON answer as text; a value that cannot be written (text that is not
// UTF-8) becomes the writer's message as the failure.
CommandResult json_answer(const Json& value);

}  // namespace vonu::commands
