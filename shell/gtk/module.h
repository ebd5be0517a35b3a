#pragma once
// The windowed-mode module's entry, looked up with dlsym by the executable.
namespace vonu::shell {
int run_windowed(int argc, char** argv);

// A flite speech voice that WebKitGTK links. It binds some 31,000 symbols to
// itself, and the dynamic linker looks each one up through every library
// loaded before it (about 60 of WebKit's): a third to a half of all the
// look-ups of a WebKit process. Loaded first, on its own, each look-up ends
// at once. The executable loads it ahead of this module, and the module
// preloads it in WebKit's processes.
inline constexpr const char* kLinkFirstLibrary = "libflite_cmu_time_awb.so.1";
}

// Runs the windowed mode; never returns (the process ends with the loop's exit code).
extern "C" int vonu_shell_run(int argc, char** argv);
