#pragma once
// What the window process arranges for WebKit's web processes before they start.
#include <webkit2/webkit2.h>

namespace vonu::shell {

// The GL driver's LLVM. Mesa's EGL loads it in every web process, where the
// dynamic linker looks each of its 9,000 bindings to itself up through all of
// WebKit's libraries first (about 170): half of the web process's look-ups.
// Opened earlier with its own libraries searched first, each one ends at once.
inline constexpr const char* kDeepBoundLibraryPrefix = "libLLVM";

// The extension that WebKit loads into each web process, relative to the
// modules' folder; it is alone in its folder, since WebKit loads every module
// it finds there. Its initialisation data is the path of the library to open.
inline constexpr const char* kWebProcessExtension = "web-process/vonu_web_process.so";

// Lets the web processes of `context` open that library early, when this
// process has it loaded (GTK's GL check loads the same driver here), the
// extension is installed and the user preloads nothing: a library the user
// preloads in front of all others must keep its place for LLVM too.
void prepare_web_processes(WebKitWebContext* context);

}  // namespace vonu::shell
