// Entry of the windowed mode, loaded by the executable with dlopen.
#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/startup.h"
#include "platform/process.h"
#include "shell/gtk/application.h"
#include "shell/gtk/asset_store.h"
#include "shell/gtk/context.h"
#include "shell/gtk/detached_thread.h"
#include "shell/gtk/gtk_host.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/setup.h"
#include "shell/gtk/windows.h"
#include "shell/gtk/module.h"
#include "util/json.h"

namespace vonu::shell {

namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    std::_Exit(kFatalExit);
}

struct ContextJob {
    ShellContext ctx;
    std::string error;
    bool ok = false;
};

// The configuration is built on a thread with a large stack, as the
// framework's generated context is, and the caller waits for it.
void build_context_on_thread() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    ContextJob job;
    pthread_t t;
    int rc = pthread_create(
        &t, &attr,
        [](void* p) -> void* {
            auto* j = static_cast<ContextJob*>(p);
            j->ok = build_context(j->ctx, j->error);
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    pthread_join(t, nullptr);
    if (!job.ok) fatal("khong tao duoc cau hinh cua so: " + job.error);
    set_context(std::move(job.ctx));
}

void set_default_icon() {
    auto icon = find_asset("/icon.png");
    if (!icon) return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(icon->body.data()), icon->body.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        if (GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(pb);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
}

void on_second_instance(const std::vector<std::string>& argv, const std::string& /*cwd*/) {
    show_main_window();
    if (auto id = find_provider_arg(argv)) emit_event_to_all("ai-open", compact_json(Json(*id)));
}

bool g_started = false;
bool g_windows_made = false;
bool g_launched_hidden = false;

void make_windows(GtkApplication* app) {
    if (g_windows_made) return;
    g_windows_made = true;
    for (const auto& cfg : context().windows)
        if (cfg.create) create_window(app, cfg);
}

int on_command_line(GApplication* app, GApplicationCommandLine* cmdline, gpointer) {
    if (!g_started) {
        g_started = true;
        g_application_hold(app);
        make_windows(GTK_APPLICATION(app));
        if (auto r = run_setup(g_launched_hidden); !r) fatal("khong chay duoc app: " + r.error());
        return 0;
    }
    const char* cwd = g_application_command_line_get_cwd(cmdline);
    on_second_instance(command_line_args(cmdline), cwd ? cwd : "");
    return 0;
}

}  // namespace

int run_windowed(int argc, char** argv) {
    take_process_start();  // the executable took it already; the first one stays
    mark_main_thread();
    // The web view never draws with the GPU (see create_window), yet WebKit's
    // DMA-BUF renderer still makes a GL context in this process while the web
    // context is built: tens of milliseconds before the page can start loading,
    // and the GL driver's threads for the life of the program. Pages then come
    // over shared memory. Set here, while this is the only thread; a value the
    // user set is kept.
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    platform::preload_in_library_children(kLinkFirstLibrary);
    std::vector<std::string> args(argv, argv + argc);
    set_process_args(args);
    g_launched_hidden = has_hidden_arg(args);
    build_context_on_thread();

    // The window class matches the desktop entry's name, so docks group it.
    g_set_prgname(context().identifier.c_str());
    g_set_application_name(context().product_name.c_str());
    // Neither GTK nor GApplication sees the arguments: they would take "--display=",
    // "--gtk-module=" or "--gapplication-service" as their own.
    if (!gtk_init_check(nullptr, nullptr)) fatal("khong chay duoc app: cannot open display");
    set_default_icon();
    set_host(&gtk_host());

    GtkApplication* app = new_application(context().identifier, args);
    set_application(app);
    g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), nullptr);
    // Registering first tells whether this is the first instance; if so the
    // page starts loading now, while the rest of the start-up runs.
    if (g_application_register(G_APPLICATION(app), nullptr, nullptr) && !g_application_get_is_remote(G_APPLICATION(app)))
        make_windows(app);
    char* program_only[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    int status = g_application_run(G_APPLICATION(app), argc > 0 ? 1 : 0, program_only);
    // The event loop has ended: on quit or a close without close to tray in
    // the first instance; in a second start, once the first took its arguments.
    std::fflush(nullptr);
    std::_Exit(g_started ? exit_code() : status);
}

}  // namespace vonu::shell

extern "C" __attribute__((visibility("default"))) int vonu_shell_run(int argc, char** argv) {
    return vonu::shell::run_windowed(argc, argv);
}
