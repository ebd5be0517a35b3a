#pragma once
// Hands work to the GTK main thread (the event loop's thread).
#include <functional>

namespace vonu::shell {

// Runs fn on the main thread soon; from the main thread itself it still
// waits for the next loop iteration.
void post_to_main(std::function<void()> fn);

// Runs fn on the main thread and waits for it; runs it at once when called
// on the main thread.
void run_on_main_sync(const std::function<void()>& fn);

bool on_main_thread();

// Recorded by the module entry before the loop starts.
void mark_main_thread();

}  // namespace vonu::shell
