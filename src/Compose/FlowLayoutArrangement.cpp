/*
 * Places children greedily in a single pass, and maps a point to a list row; both are plain
 * arithmetic that keeps no state.
 */
#include "Compose/FlowLayoutArrangement.hpp"

#include <algorithm>
#include <cmath>

namespace quill {

FlowLayoutArrangement FlowLayoutArrangement::arrange(const std::vector<Size>& childSizes, double availableWidth,
                                                     double spacing) {
    FlowLayoutArrangement result;
    double x = 0, y = 0, rowHeight = 0, widest = 0;
    for (const Size& s : childSizes) {
        // Widths 50, 50, 50 with spacing 4 and 110 available: the second ends at 104 and fits, the
        // third would end at 158 and wraps.
        if (x > 0 && x + s.width > availableWidth) {
            y += rowHeight + spacing;
            x = 0;
            rowHeight = 0;
        }
        result.positions.push_back({x, y});
        rowHeight = std::max(rowHeight, s.height);
        x += s.width + spacing;
        widest = std::max(widest, x);
    }
    result.size = {widest, y + rowHeight};
    return result;
}

int suggestionRowAt(double x, double y, double width, double height, int rowCount) {
    // Negating the whole test makes NaN coordinates give -1 too.
    if (rowCount <= 0 || !(x >= 0 && x < width && y >= 0 && y < height)) return -1;
    double rowHeight = height / rowCount;
    if (!(rowHeight > 0)) return -1;
    int index = static_cast<int>(std::trunc(y / rowHeight));
    return std::clamp(index, 0, rowCount - 1);
}

}  // namespace quill
