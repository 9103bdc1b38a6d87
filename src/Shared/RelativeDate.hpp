#pragma once

// The short age of a message in lists and headers: "5m", "3h", then the month and day
// ("3/14"), with a two-digit year ("12/31/25") for a date in another calendar year.

#include <chrono>
#include <string>
#include <string_view>

namespace quill {

// Against the current time in the user's time zone.
std::string relativeString(std::chrono::system_clock::time_point date);

// Against `now`, years and days taken in `timeZoneId` (an Olson id; empty for the user's).
// A date after `now` counts as no time ago.
std::string relativeString(std::chrono::system_clock::time_point date, std::chrono::system_clock::time_point now,
                           std::string_view timeZoneId = {});

}  // namespace quill
