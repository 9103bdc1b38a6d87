#pragma once

// Where a wrapping row layout puts its children: left to right, a new row whenever the
// next child would overflow the width, one `spacing` between neighbours and between rows.

#include <limits>
#include <vector>

namespace quill {

struct FlowLayoutArrangement {
    struct Size {
        double width = 0, height = 0;
        bool operator==(const Size&) const = default;
    };
    struct Point {
        double x = 0, y = 0;
        bool operator==(const Point&) const = default;
    };

    // One top-left corner per child, in child order.
    std::vector<Point> positions;
    // The width includes one spacing after the last child of the widest row.
    Size size;

    static constexpr double kUnbounded = std::numeric_limits<double>::infinity();

    // A child that starts a row stays on it even when it is wider than `availableWidth`.
    static FlowLayoutArrangement arrange(const std::vector<Size>& childSizes, double availableWidth, double spacing);
};

// The row under a point of a list of equally tall rows counted from the top: nothing
// outside the list (its far edges count as outside) or when it has no rows.
int suggestionRowAt(double x, double y, double width, double height, int rowCount);

}  // namespace quill
