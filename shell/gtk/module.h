#pragma once
// The windowed-mode module's entry, looked up with dlsym by the executable.
namespace vonu::shell {
int run_windowed(int argc, char** argv);
}

// Runs the windowed mode; never returns (the process ends with the loop's exit code).
extern "C" int vonu_shell_run(int argc, char** argv);
