/*
 * Checks the short age text of a date: minutes, then hours, then from 24 hours on a calendar date,
 * which carries the year only when that differs from the current one. Both the date and "now" are
 * passed in, except in the last test, so the results are exact. The fixture fixes ICU's default
 * locale, since the order of month and day depends on it.
 */
#include <gtest/gtest.h>
#include <unicode/locid.h>

#include "Shared/RelativeDate.hpp"

using namespace quill;
using namespace std::chrono;

namespace {

system_clock::time_point utc(int y, unsigned m, unsigned d, int h = 0, int min = 0) {
    return sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{min};
}

class RelativeDate : public ::testing::Test {
protected:
    void SetUp() override {
        UErrorCode status = U_ZERO_ERROR;
        // The default locale belongs to the whole process, so it is saved here before the change
        // and put back in TearDown for later tests.
        previous_ = icu::Locale::getDefault();
        icu::Locale::setDefault(icu::Locale("en_US"), status);
    }
    void TearDown() override {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(previous_, status);
    }
    icu::Locale previous_;
};

}  // namespace

TEST_F(RelativeDate, BoundariesOfMinutesHoursAndDays) {
    const auto now = utc(2026, 1, 1, 5);
    // Ages are cut down, not rounded: 3599900 ms is 59 min 59.9 s and still reads "59m". With now
    // at 05:00 on New Year's Day, 24 hours back is already last year, hence "12/31/25".
    const struct {
        system_clock::time_point date;
        const char* text;
    } cases[] = {
        {now, "0m"},
        {now + hours{5}, "0m"},  // the future counts as now
        {now - seconds{59}, "0m"},
        {now - milliseconds{3599900}, "59m"},
        {now - minutes{59} - seconds{59}, "59m"},
        {now - minutes{60}, "1h"},
        {now - hours{23} - minutes{59}, "23h"},
        {now - hours{24} + seconds{1}, "23h"},
        {now - hours{24}, "12/31/25"},  // a day ago, in the previous year
        {now - hours{30}, "12/30/25"},
        {utc(2025, 1, 1, 5), "1/1/25"},
    };
    for (const auto& c : cases) EXPECT_EQ(relativeString(c.date, now, "UTC"), c.text) << c.text;

    // The calendar year decides, not the age: midnight on January 1 gives "1/1", one minute
    // earlier gives "12/31/25".
    const auto march = utc(2026, 3, 10, 12);
    EXPECT_EQ(relativeString(utc(2026, 3, 8, 12), march, "UTC"), "3/8");
    EXPECT_EQ(relativeString(utc(2026, 1, 1, 0), march, "UTC"), "1/1");
    EXPECT_EQ(relativeString(utc(2025, 12, 31, 23, 59), march, "UTC"), "12/31/25");
}

TEST_F(RelativeDate, YearAndDayAreThoseOfTheTimeZone) {
    const struct {
        system_clock::time_point date;
        // All these ages are over 24 hours, so a date is shown. 03:00 UTC on January 1 is 22:00 on
        // December 31 in New York, the same year as the date, so the year is dropped there.
        system_clock::time_point now;
        const char* zone;
        const char* text;
    } cases[] = {
        // New Year has come in UTC but not yet in New York.
        {utc(2025, 12, 30, 21), utc(2026, 1, 1, 3), "UTC", "12/30/25"},
        {utc(2025, 12, 30, 21), utc(2026, 1, 1, 3), "America/New_York", "12/30"},
        // New Year has come in Auckland but not yet in UTC.
        {utc(2025, 12, 30, 6), utc(2025, 12, 31, 12), "UTC", "12/30"},
        {utc(2025, 12, 30, 6), utc(2025, 12, 31, 12), "Pacific/Auckland", "12/30/25"},
        // The day itself moves with the zone.
        {utc(2026, 3, 8, 2), utc(2026, 3, 10, 12), "America/Los_Angeles", "3/7"},
    };
    for (const auto& c : cases) EXPECT_EQ(relativeString(c.date, c.now, c.zone), c.text) << c.zone;
}

TEST_F(RelativeDate, WithoutAZoneUsesTheUsersAndTheCurrentTime) {
    // An age under a day shows no date, so the machine's own zone cannot change the text. The
    // extra 10 seconds keep clear of the boundary.
    EXPECT_EQ(relativeString(system_clock::now() - minutes{5} - seconds{10}), "5m");
    EXPECT_EQ(relativeString(system_clock::now() - hours{7} - seconds{10}), "7h");
}
