/*
 * Pins the retry rules of GmailAPIClient as plain arithmetic, with no network and no real waiting:
 * hand-built responses, seconds and status codes go into static functions and the answers are
 * compared. The wait is taken from the server's header where that can be read, otherwise from
 * powers of two, and is capped before use. The tests share no state.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>

#include "API/GmailAPIClient.hpp"

using namespace quill;

namespace {

HttpResponse withHeader(const std::string& name, const std::string& value) {
    HttpResponse response;
    response.status = 503;
    response.headers = {{"Content-Type", "application/json"}, {name, value}};
    return response;
}

// Epoch second 784111777 gives Sun, 06 Nov 1994 08:49:37 GMT. The day and month names are English
// in the C locale.
std::string httpDate(std::time_t when) {
    char buffer[64];
    std::tm tm{};
    gmtime_r(&when, &tm);
    std::strftime(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buffer;
}

}  // namespace

TEST(RequestPipelineRetry, ServerWaitIsANumberOrAnHTTPDate) {
    struct Case {
        std::string value;
        std::optional<double> delay;
    };
    // No value means the text was not understood, while 0.0 means understood but already due, as
    // for a negative number or a past date.
    std::vector<Case> cases{
        {"7", 7.0},          {" 7 \r\n", 7.0},      {"1.5", 1.5},   {"-3", 0.0},  {"nan", 0.0},   {"0x10", 16.0},
        {"1e12", 1e12},      {"", std::nullopt},    {"soon", std::nullopt},       {"7s", std::nullopt},
        {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt}, {"Sun Nov  6 08:49:37 1994", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 GMT", 0.0},
    };
    for (const auto& c : cases) {
        auto delay = GmailAPIClient::retryAfterDelay(withHeader("Retry-After", c.value));
        // Stops here on a mismatch, because the comparison below dereferences both.
        ASSERT_EQ(delay.has_value(), c.delay.has_value()) << "'" << c.value << "'";
        if (delay) {
            EXPECT_DOUBLE_EQ(*delay, *c.delay) << "'" << c.value << "'";
        }
    }
    // The header holds whole seconds: at 100.9 it says 130, which is 29.1 away, so an exact 30
    // cannot be expected.
    auto ahead = GmailAPIClient::retryAfterDelay(withHeader("Retry-After", httpDate(std::time(nullptr) + 30)));
    ASSERT_TRUE(ahead);
    EXPECT_GT(*ahead, 28.0);
    EXPECT_LE(*ahead, 30.0);
}

TEST(RequestPipelineRetry, HeaderNameIsMatchedInAnyCaseAndTheFirstWins) {
    EXPECT_EQ(GmailAPIClient::retryAfterDelay(withHeader("retry-after", "3")), 3.0);
    EXPECT_EQ(GmailAPIClient::retryAfterDelay(withHeader("RETRY-AFTER", "4")), 4.0);
    HttpResponse two = withHeader("Retry-After", "5");
    two.headers.emplace_back("retry-after", "9");
    EXPECT_EQ(GmailAPIClient::retryAfterDelay(two), 5.0);
    EXPECT_EQ(GmailAPIClient::retryAfterDelay(HttpResponse{}), std::nullopt);
}

TEST(RequestPipelineRetry, WaitIsExponentialWithoutAServerValueAndCappedAtAMinute) {
    HttpResponse plain;
    plain.status = 500;
    EXPECT_EQ(GmailAPIClient::retryDelay(plain, 0), 1.0);
    EXPECT_EQ(GmailAPIClient::retryDelay(plain, 1), 2.0);
    EXPECT_EQ(GmailAPIClient::retryDelay(plain, 2), 4.0);
    // Unreadable text falls back to 2^2 = 4, the cap holds for infinity too, and a server's 0
    // beats the 4 of attempt 2.
    EXPECT_EQ(GmailAPIClient::retryDelay(withHeader("Retry-After", "garbage"), 2), 4.0);
    EXPECT_EQ(GmailAPIClient::retryDelay(withHeader("Retry-After", "1e12"), 0), 60.0);
    EXPECT_EQ(GmailAPIClient::retryDelay(withHeader("Retry-After", "inf"), 0), 60.0);
    EXPECT_EQ(GmailAPIClient::retryDelay(withHeader("Retry-After", "59.5"), 0), 59.5);
    EXPECT_EQ(GmailAPIClient::retryDelay(withHeader("Retry-After", "0"), 2), 0.0);
}

TEST(RequestPipelineRetry, NanosecondsSaturateAndTruncate) {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(GmailAPIClient::nanoseconds(-1), 0u);
    EXPECT_EQ(GmailAPIClient::nanoseconds(std::nan("")), 0u);
    EXPECT_EQ(GmailAPIClient::nanoseconds(1.5), 1'500'000'000u);
    // 10^19 is above the signed 64-bit range but below the unsigned maximum of about 1.8 * 10^19;
    // the next value, 2^64, is the first that does not fit.
    EXPECT_EQ(GmailAPIClient::nanoseconds(1e10), 10'000'000'000'000'000'000u);
    EXPECT_EQ(GmailAPIClient::nanoseconds(18446744073.709551616), max);
    EXPECT_EQ(GmailAPIClient::nanoseconds(INFINITY), max);
    EXPECT_EQ(GmailAPIClient::nanoseconds(1e-10), 0u);
}

TEST(RequestPipelineRetry, OnlyRateLimitsAndServerErrorsAreRetried) {
    for (int status : {429, 500, 502, 503, 599}) EXPECT_TRUE(GmailAPIClient::shouldRetry(status)) << status;
    for (int status : {200, 301, 400, 401, 403, 404, 428, 430, 600}) EXPECT_FALSE(GmailAPIClient::shouldRetry(status)) << status;
}
