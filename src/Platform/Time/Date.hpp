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

// The code file and the usage statistics count time in seconds since 2001-01-01 00:00:00 UTC,
// fractional part kept.
inline constexpr double kReferenceDateSince1970 = 978307200.0;

inline double secondsSinceReferenceDate(Date date) {
    return std::chrono::duration<double>(date.time_since_epoch()).count() - kReferenceDateSince1970;
}

inline Date dateFromSecondsSinceReferenceDate(double seconds) {
    return Date(
        std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds + kReferenceDateSince1970)));
}

}  // namespace quill
