/*
 * Queues heap-allocated functions as one-shot GLib sources for the main loop, and compares thread
 * ids to tell whether the caller is already there.
 */
#include "shell/gtk/main_thread.h"

#include <glib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace vonu::shell {

namespace {
std::thread::id g_main_id;

gboolean run_posted(gpointer data) {
    auto* fn = static_cast<std::function<void()>*>(data);
    (*fn)();
    delete fn;
    return G_SOURCE_REMOVE;
}
}  // namespace

void mark_main_thread() { g_main_id = std::this_thread::get_id(); }

bool on_main_thread() { return std::this_thread::get_id() == g_main_id; }

void post_to_main(std::function<void()> fn) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), nullptr);
}

void run_on_main_sync(const std::function<void()>& fn) {
    if (on_main_thread()) {
        fn();
        return;
    }
    // The task uses these locals by reference, so this frame must wait for it; that needs a
    // running loop.
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    post_to_main([&] {
        fn();
        // Notifying under the lock keeps the waiter from destroying cv before notify_one has
        // finished.
        std::lock_guard lock(m);
        done = true;
        cv.notify_one();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
}

}  // namespace vonu::shell
