#pragma once
// The arithmetic of fitting the main window to a monitor and of the fit check.

namespace vonu::shell {

struct Fit {
    int width = 0, height = 0;        // logical size
    unsigned phys_w = 0, phys_h = 0;  // size set, physical pixels
    int min_w = 0, min_h = 0;         // logical minimum
};

// A window configured cw x ch (minimum mw x mh, 0 = none given) on a work
// area w x h (physical pixels) at scale s.
Fit fit_to_work_area(int cw, int ch, int mw, int mh, int w, int h, double s);

struct Point {
    int x = 0, y = 0;
};
// Centres an outer size ow x oh on the work area at (x, y) of w x h (all
// physical); the top never goes above the work area's.
Point centre_on_work_area(int x, int y, int w, int h, int ow, int oh);

// The web view's size is within 2 pixels of the client area's, which is not empty.
bool sizes_fit(int client_w, int client_h, int view_w, int view_h);

}  // namespace vonu::shell
