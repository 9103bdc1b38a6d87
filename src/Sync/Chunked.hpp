#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quill {

// The array cut into consecutive pieces of `size`; nothing for a size of 0 or less.
template <class T>
std::vector<std::vector<T>> chunked(const std::vector<T>& items, std::int64_t size) {
    std::vector<std::vector<T>> pieces;
    if (size <= 0 || items.empty()) return pieces;
    auto step = static_cast<std::size_t>(size);
    pieces.reserve((items.size() + step - 1) / step);
    for (std::size_t start = 0; start < items.size(); start += step)
        pieces.emplace_back(items.begin() + static_cast<std::ptrdiff_t>(start),
                            items.begin() + static_cast<std::ptrdiff_t>(std::min(start + step, items.size())));
    return pieces;
}

}  // namespace quill
