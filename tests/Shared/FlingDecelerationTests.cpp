#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Shared/FlingDeceleration.hpp"

using namespace quill;

// The distance grows with time, slower and slower, up to velocity / friction, where the
// content rests whatever the frame times; a fling too slow to see is over at once.
TEST(FlingDeceleration, CoastsUpToVelocityOverFrictionAndRestsThere) {
    struct Case {
        double vx, vy;
        FlingDeceleration::Offset rest;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Case& c : std::vector<Case>{
             {0, 1200, {0, 300}},
             {-400, 0, {-100, 0}},
             {200, -80, {50, -20}},
             {0.5, 0, {0, 0}},
             {nan, 400, {0, 100}},
             {0, std::numeric_limits<double>::infinity(), {0, 0}},
         }) {
        SCOPED_TRACE(std::to_string(c.vx) + ", " + std::to_string(c.vy));
        FlingDeceleration fling(c.vx, c.vy);
        EXPECT_EQ(fling.offsetAt(-1), (FlingDeceleration::Offset{}));
        double last = 0;
        double seconds = 0;
        for (; !fling.isFinishedAt(seconds); seconds += 1.0 / 60) {
            double covered = std::hypot(fling.offsetAt(seconds).x, fling.offsetAt(seconds).y);
            EXPECT_GE(covered, last);
            last = covered;
            ASSERT_LT(seconds, 10) << "never finished";
        }
        EXPECT_EQ(fling.offsetAt(seconds), c.rest);
        EXPECT_EQ(fling.offsetAt(seconds + 100), c.rest);
    }
    // Half the distance after ln 2 / 4 seconds.
    EXPECT_NEAR(FlingDeceleration(0, 1200).offsetAt(std::log(2.0) / 4).y, 150, 1e-9);
    EXPECT_TRUE(FlingDeceleration(0.5, -0.5).isFinishedAt(0));
}
