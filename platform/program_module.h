#pragma once
// Modules shipped with the program (the window, the keyring), loaded only
// when a mode first needs them, so the sync mode never maps their libraries.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vonu::platform {

// Where the program's file `file` (a path relative to the modules' folder) is:
// next to the executable (the build tree), then in ../lib/vonu_ai (an
// installed program). The error says where it was looked for.
std::expected<std::filesystem::path, std::string> program_module_path(std::string_view file);

// The address of `symbol` in the module named `file`, found as above. The
// module stays loaded for the rest of the process. The error is the loader's
// text, or says where the module was looked for.
std::expected<void*, std::string> program_module_symbol(std::string_view file, const char* symbol);

// Loads a library that a module's own libraries link, ahead of the module,
// and keeps it loaded. One that cannot be loaded is left to the module's loading.
void load_ahead(const char* soname);

// The path of a library that this process has loaded, by the start of its
// file name (a soname, or a name without its version); empty when none is.
std::string loaded_library_path(std::string_view name_prefix);

}  // namespace vonu::platform
