/*
 * Picks a window size in logical pixels from a physical work area and scales it back, centres an
 * outer size in physical pixels, and compares view and client sizes.
 */
#include "shell/gtk/fit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vonu::shell {

namespace {

constexpr int kDefaultMinW = 720, kDefaultMinH = 480;
constexpr double kWidthCap = 1680, kHeightCap = 1040;
constexpr double kWidthShare = 0.72, kHeightShare = 0.80, kScreenLimit = 0.94;
constexpr int kTolerance = 2;

double clamp_to(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

unsigned to_u32(double v) {
    // The negated test also turns NaN into 0; casting an out-of-range double would be undefined.
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<unsigned>(v);
}

}  // namespace

Fit fit_to_work_area(int cw, int ch, int mw, int mh, int w, int h, double s) {
    Fit f;
    if (mw <= 0) mw = kDefaultMinW;
    if (mh <= 0) mh = kDefaultMinH;
    const double W = w / s, H = h / s;
    // The screen limit comes last and beats the configured width: with cw 980, W 1920 gives 1382,
    // but W 1024 gives 737, raised to 980, then cut to 962.
    f.width = static_cast<int>(std::floor(std::min(clamp_to(kWidthShare * W, cw, std::max<double>(cw, kWidthCap)), kScreenLimit * W)));
    f.height = static_cast<int>(std::floor(std::min(clamp_to(kHeightShare * H, ch, std::max<double>(ch, kHeightCap)), kScreenLimit * H)));
    f.min_w = std::min(mw, f.width);
    f.min_h = std::min(mh, f.height);
    f.phys_w = to_u32(f.width * s);
    f.phys_h = to_u32(f.height * s);
    return f;
}

Point centre_on_work_area(int x, int y, int w, int h, int ow, int oh) {
    // With y 0, h 700 and oh 760 the centred top would be -30; max keeps it at 0.
    return {x + (w - ow) / 2, std::max(y, y + (h - oh) / 2)};
}

bool sizes_fit(int client_w, int client_h, int view_w, int view_h) {
    return client_w > 0 && std::abs(view_w - client_w) <= kTolerance && std::abs(view_h - client_h) <= kTolerance;
}

}  // namespace vonu::shell
