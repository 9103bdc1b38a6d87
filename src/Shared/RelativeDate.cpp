/*
 * Turns a date into a short age such as "5m" or "3h", or into a calendar date once a day or more
 * has passed. The short forms need only arithmetic; the calendar form uses ICU objects cached for
 * each thread, with the year comparison and the formatting done in the same time zone.
 */
#include "Shared/RelativeDate.hpp"

#include <unicode/calendar.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>

namespace quill {

namespace {

// Formatters are costly to make and not safe to share between threads: each thread keeps
// its own, remade only when another time zone is asked for.
struct Formatters {
    std::string timeZoneId;
    std::unique_ptr<icu::Calendar> calendar;
    std::unique_ptr<icu::SimpleDateFormat> monthDay;
    std::unique_ptr<icu::SimpleDateFormat> monthDayYear;

    // An empty id means the system's default zone. The calendar and both formatters each adopt the
    // zone they are given and delete it later, so zone() has to make a new one for each.
    explicit Formatters(std::string_view id) : timeZoneId(id) {
        UErrorCode status = U_ZERO_ERROR;
        auto zone = [&]() -> icu::TimeZone* {
            return id.empty() ? icu::TimeZone::createDefault()
                              : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(icu::StringPiece(id.data(), static_cast<int32_t>(id.size()))));
        };
        calendar.reset(icu::Calendar::createInstance(zone(), status));
        monthDay = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(u"M/d"), status);
        monthDayYear = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(u"M/d/yy"), status);
        monthDay->adoptTimeZone(zone());
        monthDayYear->adoptTimeZone(zone());
    }
};

Formatters& formatters(std::string_view timeZoneId) {
    // Each thread's own, destroyed as that thread ends: no other thread can still use it.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wexit-time-destructors"
    thread_local std::unique_ptr<Formatters> cached;
#pragma clang diagnostic pop
    if (!cached || cached->timeZoneId != timeZoneId) cached = std::make_unique<Formatters>(timeZoneId);
    return *cached;
}

int yearOf(icu::Calendar& calendar, UDate instant) {
    UErrorCode status = U_ZERO_ERROR;
    calendar.setTime(instant, status);
    return calendar.get(UCAL_YEAR, status);
}

UDate icuDate(std::chrono::system_clock::time_point t) {
    // ICU counts time as milliseconds since the 1970 epoch, held in a double.
    return static_cast<UDate>(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

}  // namespace

std::string relativeString(std::chrono::system_clock::time_point date) {
    return relativeString(date, std::chrono::system_clock::now());
}

std::string relativeString(std::chrono::system_clock::time_point date, std::chrono::system_clock::time_point now,
                           std::string_view timeZoneId) {
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - date).count();
    // A date in the future, for instance from a clock that runs ahead, reads as "0m".
    if (elapsed < 0) elapsed = 0;
    // Division rounds down: 3599 seconds give "59m" and 3600 give "1h"; 86399 give "23h", and from
    // 86400 on the date is shown.
    if (auto minutes = elapsed / 60; minutes < 60) return std::to_string(minutes) + "m";
    if (auto hours = elapsed / 3600; hours <= 23) return std::to_string(hours) + "h";

    auto& f = formatters(timeZoneId);
    // The calendar year decides, not the distance: in an English locale, 30 December 2023 seen on
    // 2 January 2024 reads "12/30/23", while 5 March seen in November of the same year reads
    // "3/5".
    bool sameYear = yearOf(*f.calendar, icuDate(date)) == yearOf(*f.calendar, icuDate(now));
    icu::UnicodeString text;
    (sameYear ? f.monthDay : f.monthDayYear)->format(icuDate(date), text);
    std::string out;
    return text.toUTF8String(out);
}

}  // namespace quill
