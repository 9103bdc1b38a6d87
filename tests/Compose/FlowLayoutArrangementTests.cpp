#include <gtest/gtest.h>

#include "Compose/FlowLayoutArrangement.hpp"

using namespace quill;
using Arrangement = FlowLayoutArrangement;

TEST(FlowLayoutArrangement, WrapsAtTheWidth) {
    Arrangement two = Arrangement::arrange({{60, 20}, {30, 28}}, 100, 4);
    EXPECT_EQ(two.positions, (std::vector<Arrangement::Point>{{0, 0}, {64, 0}}));
    EXPECT_EQ(two.size, (Arrangement::Size{98, 28}));

    Arrangement three = Arrangement::arrange({{60, 20}, {30, 28}, {10, 15}}, 100, 4);
    EXPECT_EQ(three.positions[2], (Arrangement::Point{0, 32}));
    EXPECT_EQ(three.size, (Arrangement::Size{98, 47}));

    // A child wider than the width stays on its own row, never on an empty one.
    Arrangement wide = Arrangement::arrange({{150, 20}, {10, 20}}, 100, 4);
    EXPECT_EQ(wide.positions, (std::vector<Arrangement::Point>{{0, 0}, {0, 24}}));

    Arrangement open = Arrangement::arrange({{60, 20}, {30, 28}, {10, 15}}, Arrangement::kUnbounded, 4);
    EXPECT_EQ(open.positions[2], (Arrangement::Point{98, 0}));
    EXPECT_EQ(Arrangement::arrange({}, 100, 4).size, (Arrangement::Size{0, 0}));
}

TEST(FlowLayoutArrangement, SuggestionRowUnderAPoint) {
    // 160 high over 4 rows, counted from the top here (the list's own y grows downwards).
    struct Case {
        double y;
        int row;
    };
    const Case cases[] = {{10, 0}, {39, 0}, {50, 1}, {159.9, 3}, {160, -1}, {-1, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.y);
        EXPECT_EQ(suggestionRowAt(5, c.y, 100, 160, 4), c.row);
    }
    EXPECT_EQ(suggestionRowAt(100, 10, 100, 160, 4), -1);
    EXPECT_EQ(suggestionRowAt(5, 10, 100, 160, 0), -1);
    EXPECT_EQ(suggestionRowAt(5, 0, 100, 0, 4), -1);
}
