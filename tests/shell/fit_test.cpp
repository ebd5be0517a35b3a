// Fitting the window to a monitor's work area, and the fit check's tolerance.
#include <gtest/gtest.h>

#include "shell/gtk/fit.h"

namespace vonu::shell {
namespace {

// Columns: work area and scale, expected logical size, physical size, centred position. The
// physical size is the logical one times the scale, rounded down: 962 x 1.25 = 1202.5 gives 1202.
// The position is half of the space left, also rounded down: (1392 - 1113) / 2 = 139.5 gives 139.
TEST(Fit, WorkedExamplesOfTheSetupStep) {
    struct Case {
        int w, h;
        double s;
        int width, height;
        unsigned phys_w, phys_h;
        int cx, cy;
    } cases[] = {
        {1920, 1040, 1.0, 1382, 832, 1382, 832, 269, 104},
        {2560, 1392, 1.5, 1228, 742, 1842, 1113, 359, 139},
        {1280, 680, 1.25, 962, 511, 1202, 638, 39, 21},
        {3840, 2100, 1.0, 1680, 1040, 1680, 1040, 1080, 530},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "@" << c.s);
        Fit f = fit_to_work_area(980, 660, 720, 480, c.w, c.h, c.s);
        EXPECT_EQ(f.width, c.width);
        EXPECT_EQ(f.height, c.height);
        EXPECT_EQ(f.phys_w, c.phys_w);
        EXPECT_EQ(f.phys_h, c.phys_h);
        Point p = centre_on_work_area(0, 0, c.w, c.h, static_cast<int>(f.phys_w), static_cast<int>(f.phys_h));
        EXPECT_EQ(p.x, c.cx);
        EXPECT_EQ(p.y, c.cy);
    }
}

TEST(Fit, NarrowWorkAreasShrinkTheWindowAndItsMinimum) {
    // 0.94 x 700 = 658: below the configured 980 and the 720 minimum.
    Fit f = fit_to_work_area(980, 660, 720, 480, 700, 500, 1.0);
    EXPECT_EQ(f.width, 658);
    // 0.94 x 500 = 470, below both 660 and 480, so the minimum has to follow or it would exceed
    // the window itself.
    EXPECT_EQ(f.height, 470);
    EXPECT_EQ(f.min_w, 658);
    EXPECT_EQ(f.min_h, 470);
    // No minimum given: 720 x 480.
    Fit g = fit_to_work_area(980, 660, 0, 0, 1920, 1040, 1.0);
    EXPECT_EQ(g.min_w, 720);
    EXPECT_EQ(g.min_h, 480);
    // The top never goes above the work area's, the left side may.
    Point p = centre_on_work_area(100, 50, 800, 400, 1000, 600);
    // Across: 100 + (800 - 1000) / 2 = 0, left of the area. Down: 50 + (400 - 600) / 2 = -50,
    // which is raised to the area's top, 50.
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 50);
}

// Two pixels of difference pass in either direction (1380 or 1384 against 1382) and three too few
// fail (1379). Sizes of zero fail although they are equal.
TEST(Fit, TheFitCheckAllowsTwoPixels) {
    struct Case {
        int cw, ch, vw, vh;
        bool fits;
    } cases[] = {
        {1382, 832, 1382, 832, true}, {1382, 832, 1380, 830, true}, {1382, 832, 1384, 834, true},
        {1382, 832, 1379, 832, false}, {1382, 832, 1382, 829, false}, {0, 0, 0, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sizes_fit(c.cw, c.ch, c.vw, c.vh), c.fits) << c.vw << "x" << c.vh << " in " << c.cw << "x" << c.ch;
}

}  // namespace
}  // namespace vonu::shell
