// Watches an X screen from outside for the first top-level window that
// becomes visible on it (mapped, at least 200 x 200, inside the screen) and
// then polls that window's pixels on screen until they show more than one
// flat colour, the empty background a window shows before its content is
// drawn. Times are CLOCK_MONOTONIC seconds, so a caller can subtract its own
// start instant.
//
// Usage: first_frame [TIMEOUT_MS [SETTLE_MS]]
// Prints "ready" once it listens, then, as they happen:
//   shown T ID X Y W H    the window on screen (ID: its frame under a window
//                         manager; X Y W H: the program's window inside it)
//   empty T               a poll that saw only the flat background
//   content T             the first poll that saw the page
//   complete T            after SETTLE_MS (default 1000) more of polling: the
//                         first poll from which on the picture stayed the same
// and exits 0 after "complete", 1 on time-out.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <unordered_map>

namespace {

// FIRST_FRAME_DUMP=PATH writes the first content frame to PATH.ppm, the
// complete one to PATH.complete.ppm and the first empty one to
// PATH.empty.ppm, to check by eye what counted.
void dump(XImage* img, const char* suffix) {
    const char* path = std::getenv("FIRST_FRAME_DUMP");
    if (path == nullptr) return;
    FILE* f = std::fopen((std::string(path) + suffix + ".ppm").c_str(), "wb");
    if (f == nullptr) return;
    std::fprintf(f, "P6\n%d %d\n255\n", img->width, img->height);
    for (int y = 0; y < img->height; ++y)
        for (int x = 0; x < img->width; ++x) {
            unsigned long p = XGetPixel(img, x, y);
            unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                    static_cast<unsigned char>(p)};
            std::fwrite(rgb, 1, 3, f);
        }
    std::fclose(f);
}

double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// A frame is empty when one colour covers (almost) all of it; a page's frame
// has text, borders and icons. The sample grid keeps a poll cheap; the hash
// of the samples tells whether the picture changed since the last poll.
struct Look {
    bool flat = true;
    unsigned long long hash = 1469598103934665603ull;
};

Look look_at(XImage* img) {
    Look l;
    std::unordered_map<unsigned long, int> counts;
    int total = 0, best = 0;
    for (int y = 0; y < img->height; y += 3)
        for (int x = 0; x < img->width; x += 3) {
            unsigned long p = XGetPixel(img, x, y) & 0xffffff;
            l.hash = (l.hash ^ p) * 1099511628211ull;
            int c = ++counts[p];
            if (c > best) best = c;
            ++total;
        }
    l.flat = total == 0 || best >= total - total / 500;
    return l;
}

struct Grabber {
    Display* d;
    bool shm = false;
    XShmSegmentInfo info{};
    XImage* img = nullptr;

    XImage* grab(int x, int y, int w, int h) {
        Window root = DefaultRootWindow(d);
        int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
        // Only the part inside the screen is what anyone can see.
        if (x < 0) w += x, x = 0;
        if (y < 0) h += y, y = 0;
        if (x + w > sw) w = sw - x;
        if (y + h > sh) h = sh - y;
        if (w <= 0 || h <= 0) return nullptr;
        if (XShmQueryExtension(d)) {
            if (img == nullptr || img->width != w || img->height != h) {
                release();
                img = XShmCreateImage(d, DefaultVisual(d, DefaultScreen(d)), DefaultDepth(d, DefaultScreen(d)), ZPixmap,
                                      nullptr, &info, w, h);
                info.shmid = shmget(IPC_PRIVATE, img->bytes_per_line * img->height, IPC_CREAT | 0600);
                info.shmaddr = img->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
                info.readOnly = False;
                XShmAttach(d, &info);
                shmctl(info.shmid, IPC_RMID, nullptr);
                shm = true;
            }
            XShmGetImage(d, root, img, x, y, AllPlanes);
            return img;
        }
        release();
        img = XGetImage(d, root, x, y, w, h, AllPlanes, ZPixmap);
        return img;
    }
    void release() {
        if (img == nullptr) return;
        if (shm) {
            XShmDetach(d, &info);
            XDestroyImage(img);
            shmdt(info.shmaddr);
            shm = false;
        } else {
            XDestroyImage(img);
        }
        img = nullptr;
    }
};

}  // namespace

int main(int argc, char** argv) {
    const double timeout = (argc > 1 ? std::atof(argv[1]) : 30000) / 1000.0;
    const double settle = (argc > 2 ? std::atof(argv[2]) : 1000) / 1000.0;
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        std::fprintf(stderr, "first_frame: cannot open display\n");
        return 2;
    }
    // Windows come and go while they are looked at; such errors are expected.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Window root = DefaultRootWindow(d);
    const int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
    XSelectInput(d, root, SubstructureNotifyMask);
    XSync(d, False);
    std::printf("ready\n");
    std::fflush(stdout);

    const double end = now() + timeout;
    Window shown = 0;
    int sx = 0, sy = 0, swd = 0, sht = 0;
    Grabber g{d};
    double content = 0, since = 0;
    bool empty_dumped = false;
    unsigned long long last = 0;
    const Atom wm_state = XInternAtom(d, "WM_STATE", False);
    // Under a window manager the window mapped on the root is its frame; the
    // pixels polled are the program's own window inside it (the one that
    // carries WM_STATE), without the manager's title bar.
    std::function<Window(Window, int)> client_of = [&](Window w, int depth) -> Window {
        Atom type;
        int format;
        unsigned long n, after;
        unsigned char* prop = nullptr;
        if (XGetWindowProperty(d, w, wm_state, 0, 0, False, AnyPropertyType, &type, &format, &n, &after, &prop) == Success &&
            type != None) {
            if (prop) XFree(prop);
            return w;
        }
        if (prop) XFree(prop);
        Window r, parent, *kids = nullptr;
        unsigned int count = 0;
        Window found = 0;
        if (depth < 3 && XQueryTree(d, w, &r, &parent, &kids, &count))
            for (unsigned int i = 0; i < count && found == 0; ++i) found = client_of(kids[i], depth + 1);
        if (kids) XFree(kids);
        return found;
    };
    auto visible = [&](Window w, int& x, int& y, int& wd, int& ht) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return false;
        x = a.x, y = a.y, wd = a.width, ht = a.height;
        if (!(wd >= 200 && ht >= 200 && x < sw && y < sh && x + wd > 0 && y + ht > 0)) return false;
        Window c = client_of(w, 0);
        XWindowAttributes ca;
        Window child;
        if (c != 0 && c != w && XGetWindowAttributes(d, c, &ca) &&
            XTranslateCoordinates(d, c, DefaultRootWindow(d), 0, 0, &x, &y, &child))
            wd = ca.width, ht = ca.height;
        return true;
    };
    while (now() < end) {
        while (XPending(d)) {
            XEvent ev;
            XNextEvent(d, &ev);
            Window w = 0;
            if (ev.type == MapNotify) w = ev.xmap.window;
            if (ev.type == ConfigureNotify) w = ev.xconfigure.window;
            if (w == 0) continue;
            int x, y, wd, ht;
            // A window mapped off the screen and moved in later becomes
            // visible at the move, so both events are checked.
            if (visible(w, x, y, wd, ht)) {
                if (shown == 0) {
                    shown = w;
                    std::printf("shown %.6f 0x%lx %d %d %d %d\n", now(), w, x, y, wd, ht);
                    std::fflush(stdout);
                }
                if (w == shown) sx = x, sy = y, swd = wd, sht = ht;
            }
        }
        if (shown != 0) {
            XImage* img = g.grab(sx, sy, swd, sht);
            double t = now();
            if (img != nullptr) {
                Look l = look_at(img);
                if (l.flat) {
                    std::printf("empty %.6f\n", t);
                    std::fflush(stdout);
                    if (!empty_dumped) dump(img, ".empty");
                    empty_dumped = true;
                }
                if (!l.flat && content == 0) {
                    content = t;
                    std::printf("content %.6f\n", t);
                    std::fflush(stdout);
                    dump(img, "");
                }
                if (content != 0) {
                    if (l.hash != last) since = t, last = l.hash;
                    if (t - content >= settle) {
                        std::printf("complete %.6f\n", since);
                        dump(img, ".complete");
                        return 0;
                    }
                }
            }
            // Leaves the contender most of the CPU while it draws.
            poll(nullptr, 0, 2);
        } else {
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            poll(&p, 1, 5);
        }
    }
    return 1;
}
