#pragma once
// The windowed mode's one-time start-up work, run on the main thread once
// the windows exist.
#include <expected>
#include <string>

namespace vonu::shell {

std::expected<void, std::string> run_setup(bool launched_hidden);

// The fitted size and position, all in physical pixels.
struct Fit {
    int width = 0, height = 0;          // logical size
    unsigned phys_w = 0, phys_h = 0;    // size set
    int min_w = 0, min_h = 0;           // logical minimum
};
// Fits a window configured cw x ch (minimum mw x mh, 0 = none) to a work
// area w x h (physical) at scale s.
Fit fit_to_work_area(int cw, int ch, int mw, int mh, int w, int h, double s);

// Makes the start-at-login registration match want; logs failures.
void apply_autostart(bool want);

}  // namespace vonu::shell
