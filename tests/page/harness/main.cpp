// page_harness --page-dir DIR [-- ARGS...]
// Serves the page files of DIR on 127.0.0.1 and bridges the page's command
// calls and events to the real dispatcher, so a click in a browser runs the
// real command. Prints "PORT <n>" once listening; ends when stdin closes.
//
//   GET  /...            a page file (HTML with the window's content policy)
//   POST /invoke         {"name","args"} -> {"ok":true,"value":JSON text} | {"ok":false,"error":text}
//   GET  /events?after=N events after sequence N as [{"seq","event","payload":JSON text}],
//                        waiting up to 20 s for one
//   POST /window         {"op"}: the bridge's own window operations (drag, toggle maximise)
//   GET  /log            what the host was asked to do, for the tests to check
//   POST /emit           {"event","payload"}: an event as the native side would send it
//                        (tray "nav", second start "ai-open", or any other), through the Host
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "core/app_db.h"
#include "core/data_dir.h"
#include "core/lang.h"
#include "core/settings.h"
#include "shell/dispatch.h"
#include "shell/host.h"
#include "util/json.h"

namespace fs = std::filesystem;
using vonu::Json;

namespace {

// Sent with .html answers alone. Scripts must come from the page's own origin, so an inline script
// is refused, while inline styles are allowed. The bridge's own requests go to the same origin and
// pass under connect-src 'self'.
constexpr const char* kPolicy =
    "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost; script-src 'self'; "
    "img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; font-src 'self'; "
    "object-src 'none'; frame-src 'none'";

// The window thread: one queue, run in order.
class WindowThread {
public:
    WindowThread() : thread_([this] { run(); }) {}
    // An empty function is the stop mark. The queue is first in, first out, so work posted earlier
    // still runs before the join returns.
    ~WindowThread() {
        post({});
        thread_.join();
    }
    // Callable from any thread, and returns without waiting for f to run. Posting an empty
    // function ends the thread, so callers must not do that for real work.
    void post(std::function<void()> f) {
        {
            std::lock_guard lock(mu_);
            queue_.push_back(std::move(f));
        }
        cv_.notify_one();
    }

private:
    void run() {
        for (;;) {
            std::function<void()> f;
            {
                // The lock covers only taking the job out. It is released before f() runs, so a
                // job can post another one without deadlocking on mu_.
                std::unique_lock lock(mu_);
                cv_.wait(lock, [this] { return !queue_.empty(); });
                f = std::move(queue_.front());
                queue_.pop_front();
            }
            if (!f) return;
            f();
        }
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    // Declared last on purpose: members are built in this order, and run() uses the mutex, the
    // condition and the queue as soon as the thread starts.
    std::thread thread_;
};

// The payload stays JSON text and travels as a string inside the /events answer, so the page has
// to parse it a second time.
struct Event {
    long seq;
    std::string name;
    std::string payload;
};

// Window and tray requests are only written to a log, and nothing is shown. HTTP workers and the
// window thread both call in, so mu_ guards the events, the sequence number, the stop flag and the
// log.
class HarnessHost final : public vonu::Host {
public:
    HarnessHost(WindowThread& window, std::vector<std::string> args) : window_(window), args_(std::move(args)) {}

    // The number is given under the lock, so the order in events_ is the order of seq. Several
    // /events requests may be waiting, hence notify_all.
    void emit(std::string_view event, std::string_view payload_json) override {
        {
            std::lock_guard lock(mu_);
            events_.push_back({++seq_, std::string(event), std::string(payload_json)});
        }
        cv_.notify_all();
    }
    void run_on_window_thread(std::function<void()> f) override { window_.post(std::move(f)); }
    std::vector<std::string> launch_args() override { return args_; }
    void minimize_window(const std::string& w) override { note("window", "min " + w); }
    void toggle_maximize_window(const std::string& w) override { note("window", "max " + w); }
    void request_close_window(const std::string& w) override { note("window", "close " + w); }
    void hide_window(const std::string& w) override { note("window", "hide " + w); }
    void quit(int code) override { note("quit", std::to_string(code)); }
    void show_main_window() override { note("shown", "main"); }
    void start_fit_check() override { note("fit_check", "start"); }
    // Notes the translated label rather than a fixed word, so the log shows which language was in
    // force when the menu was rebuilt.
    void rebuild_tray_menu() override { note("tray_menu", vonu::translate("core.tray.quit")); }
    void apply_autostart(bool want) override { note("autostart", want ? "on" : "off"); }

    // The first note of a kind turns a null entry into an array. Minimising and then hiding "main"
    // gives {"window":["min main","hide main"]}.
    void note(const std::string& kind, const std::string& what) {
        std::lock_guard lock(mu_);
        log_[kind].push_back(what);
    }

    Json log_json() {
        std::lock_guard lock(mu_);
        return log_;
    }

    // Events after `after`, waiting up to `wait` for one.
    Json events_after(long after, std::chrono::milliseconds wait) {
        std::unique_lock lock(mu_);
        // With seq_ at 5, after=3 returns events 4 and 5 at once, while after=5 waits and gives an
        // empty array on timeout. The wait releases mu_, so emit can get in. Events are never
        // dropped, so each reader can ask from its own position.
        cv_.wait_for(lock, wait, [&] { return seq_ > after || stopping_; });
        Json out = Json::array();
        for (const auto& e : events_) {
            if (e.seq > after) out.push_back({{"seq", e.seq}, {"event", e.name}, {"payload", e.payload}});
        }
        return out;
    }

    // Wakes every waiting event request so the server can stop.
    void shutdown() {
        {
            // The flag is set under the lock so that a request which has just tested it and is
            // about to sleep cannot miss the wake-up.
            std::lock_guard lock(mu_);
            stopping_ = true;
        }
        cv_.notify_all();
    }

private:
    // Held by reference: the window thread must outlive the host, which is why main declares it
    // first.
    WindowThread& window_;
    std::vector<std::string> args_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Event> events_;
    // Stays 0 until the first event gets 1, so a reader starting with after=0 receives everything.
    long seq_ = 0;
    bool stopping_ = false;
    Json log_ = Json::object();
};

// The match is case-sensitive and includes the dot: "a.HTML" is served as
// application/octet-stream.
std::string content_type(const fs::path& p) {
    const std::string ext = p.extension().string();
    if (ext == ".html") return "text/html; charset=utf-8";
    if (ext == ".js") return "text/javascript; charset=utf-8";
    if (ext == ".css") return "text/css; charset=utf-8";
    if (ext == ".svg") return "image/svg+xml";
    if (ext == ".png") return "image/png";
    if (ext == ".woff2") return "font/woff2";
    if (ext == ".txt") return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

// The same start steps as the window's set-up, without a window: data folder,
// settings, language, database, close-to-tray off.
bool setup() {
    auto dir = vonu::resolve_data_dir();
    if (!dir) {
        std::cerr << "page_harness: " << dir.error() << "\n";
        return false;
    }
    std::error_code ec;
    // The error_code form matters: setup runs on the window thread, where an escaping exception
    // would end the process without this message.
    fs::create_directories(*dir / "logs", ec);
    if (ec) {
        std::cerr << "page_harness: " << ec.message() << "\n";
        return false;
    }
    // The data folder is set before settings are loaded and the database is opened, and the
    // settings are stored before current_settings() is asked for the language.
    vonu::set_data_dir(*dir);
    vonu::store_settings(vonu::load_settings());
    vonu::set_language(vonu::current_settings().lang);
    vonu::open_app_db();
    if (vonu::current_settings().close_to_tray) vonu::apply_settings_patch(Json{{"close_to_tray", false}});
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path page_dir;
    // The program name comes first, as in a real command line: "page_harness --page-dir p --
    // --hidden" gives the host {"page_harness", "--hidden"}.
    std::vector<std::string> launch{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A --page-dir with no value after it fails this test and ends in the usage message.
        if (a == "--page-dir" && i + 1 < argc) {
            page_dir = argv[++i];
        } else if (a == "--") {
            for (++i; i < argc; ++i) launch.emplace_back(argv[i]);
        } else {
            std::cerr << "usage: page_harness --page-dir DIR [-- ARGS...]\n";
            return 2;
        }
    }
    if (page_dir.empty() || !fs::is_regular_file(page_dir / "index.html")) {
        std::cerr << "page_harness: no index.html in the page folder\n";
        return 2;
    }
    // The page route compares resolved paths by prefix, so the root has to be resolved too,
    // symbolic links included.
    page_dir = fs::canonical(page_dir);

    WindowThread window;
    HarnessHost host(window, launch);
    vonu::set_host(&host);
    {
        // Setup runs on the thread that later runs the commands. The job captures locals by
        // reference, so main has to wait here for its result.
        std::promise<bool> done;
        window.post([&] { done.set_value(setup()); });
        if (!done.get_future().get()) return 1;
    }

    httplib::Server svr;
    // A waiting /events request holds a worker for up to 20 s, and an /invoke holds one until its
    // reply. The pool is large so that those do not starve page loads. The server takes ownership
    // of the queue.
    svr.new_task_queue = [] { return new httplib::ThreadPool(48); };
    svr.set_keep_alive_timeout(1);

    svr.Post("/invoke", [&](const httplib::Request& req, httplib::Response& res) {
        Json body;
        try {
            body = Json::parse(req.body);
        } catch (const std::exception& e) {
            res.status = 400;
            res.set_content(e.what(), "text/plain");
            return;
        }
        const std::string name = body.value("name", std::string());
        // Missing args become {}, but an explicit null is passed on as null.
        const Json args = body.contains("args") ? body["args"] : Json::object();
        host.note("invoke", name);
        // Shared because std::function needs a copyable callable and a promise can only be moved.
        // The command must reply exactly once: a second set_value throws, and with no reply the
        // request keeps waiting.
        auto result = std::make_shared<std::promise<vonu::CommandResult>>();
        auto future = result->get_future();
        vonu::CommandCall call;
        call.name = name;
        call.args_json = args.dump();
        call.window = std::string("main");
        call.reply = [result](vonu::CommandResult r) { result->set_value(std::move(r)); };
        window.post([c = std::move(call)]() mutable { vonu::invoke_command(std::move(c)); });
        // Blocks this HTTP worker, not the window thread, so a command may reply later and from
        // another thread.
        vonu::CommandResult r = future.get();
        Json out = r ? Json{{"ok", true}, {"value", *r}} : Json{{"ok", false}, {"error", r.error()}};
        // Invalid UTF-8 in a result is replaced instead of making dump throw.
        res.set_content(out.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
    });

    svr.Get("/events", [&](const httplib::Request& req, httplib::Response& res) {
        long after = 0;
        // Text that is not a number reads as 0, which asks for all events.
        if (req.has_param("after")) after = std::atol(req.get_param_value("after").c_str());
        Json out = host.events_after(after, std::chrono::seconds(20));
        res.set_header("Cache-Control", "no-store");
        res.set_content(out.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
    });

    svr.Post("/window", [&](const httplib::Request& req, httplib::Response& res) {
        // Parsing without exceptions: a malformed body is noted as an empty op and still answered
        // with null.
        Json body = Json::parse(req.body, nullptr, false);
        host.note("bridge", body.is_object() ? body.value("op", std::string()) : std::string());
        res.set_content("null", "application/json");
    });

    svr.Post("/emit", [&](const httplib::Request& req, httplib::Response& res) {
        Json body = Json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("event") || !body["event"].is_string()) {
            res.status = 400;
            return;
        }
        // An event sent without a payload carries the text "null".
        const Json payload = body.contains("payload") ? body["payload"] : Json();
        host.emit(body["event"].get<std::string>(), payload.dump());
        res.set_content("null", "application/json");
    });

    svr.Get("/log", [&](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_content(host.log_json().dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
    });

    // Registered after the other GET routes because handlers are tried in order and this pattern
    // would also match /events and /log.
    svr.Get(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
        std::string rel = req.path == "/" ? "/index.html" : req.path;
        fs::path p = fs::weakly_canonical(page_dir / rel.substr(1));
        const std::string ps = p.string();
        // The trailing slash keeps sibling folders out: with the root "/srv/page/", a request
        // resolving to "/srv/page2/x" gets 404, as does one that climbs out through ".." or a
        // link.
        const std::string root = page_dir.string() + "/";
        std::ifstream in(p, std::ios::binary);
        if (ps.compare(0, root.size(), root) != 0 || !fs::is_regular_file(p) || !in) {
            res.status = 404;
            return;
        }
        std::ostringstream data;
        data << in.rdbuf();
        if (p.extension() == ".html") res.set_header("Content-Security-Policy", kPolicy);
        res.set_header("Cache-Control", "no-store");
        res.set_content(data.str(), content_type(p).c_str());
    });

    // Binding apart from listening makes the port known before the server thread starts. The endl
    // below flushes, so a parent reading a pipe sees the line at once.
    const int port = svr.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::cerr << "page_harness: cannot listen on 127.0.0.1\n";
        return 1;
    }
    std::thread server([&] { svr.listen_after_bind(); });
    std::cout << "PORT " << port << std::endl;

    std::string line;
    // Input lines are ignored; only the end of stdin matters, which also comes when the parent
    // process dies.
    while (std::getline(std::cin, line)) {
    }
    // Waiting event requests are released first, or stopping could take up to 20 s. The host is
    // cleared only after the join, when no handler can still use it.
    host.shutdown();
    svr.stop();
    server.join();
    vonu::set_host(nullptr);
    return 0;
}
