/*
 * Checks the two conversions between Unix milliseconds and seconds from the reference date,
 * running each table row in both directions.
 */
#include <gtest/gtest.h>

#include "Platform/Time/Date.hpp"

using namespace quill;

TEST(Date, ReferenceSecondsCountFromTheStartOf2001InUTC) {
    using std::chrono::milliseconds;
    struct Case {
        // The two columns lie 978307200 s apart: 1700000000000 ms is 1700000000 s, less 978307200
        // gives 721692800. Times before 2001 come out negative.
        long long millisecondsSince1970;
        double referenceSeconds;
    };
    for (const auto& c : std::vector<Case>{
             {978307200000, 0.0},            // 2001-01-01T00:00:00Z
             {0, -978307200.0},              // 1970
             {1700000000000, 721692800.0},
             {1700000000500, 721692800.5},   // the fraction stays
         }) {
        Date date = dateFromMilliseconds(c.millisecondsSince1970);
        EXPECT_DOUBLE_EQ(secondsSinceReferenceDate(date), c.referenceSeconds) << c.millisecondsSince1970;
        EXPECT_EQ(millisecondsSince1970(dateFromSecondsSinceReferenceDate(c.referenceSeconds)), c.millisecondsSince1970)
            << c.referenceSeconds;
    }
}
