#pragma once

#include <chrono>

namespace quill {

// A moment in time, as the wire records and the store carry it.
using Date = std::chrono::system_clock::time_point;

// Gmail reports dates in milliseconds since 1970.
inline Date dateFromMilliseconds(long long milliseconds) {
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::milliseconds(milliseconds)));
}

inline long long millisecondsSince1970(Date date) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
}

}  // namespace quill
