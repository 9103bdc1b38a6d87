/*
 * Drives a usage recorder through days of activity and checks what it stores, what it sends and
 * when. The Recorder fixture joins a temporary defaults file, a fake clock and a scripted
 * collector. Tests pass the wall time to record() and advance the fake clock separately, so
 * calendar days and the upload back-off can be tested apart. An active call may add the day's
 * event to the stored list and then upload that list; reopen() shows what survives a restart. The
 * configuration tests work without the fixture, on plain values and environment variables.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

#include "Analytics/UsageAnalytics.hpp"
#include "FakeCollector.hpp"
#include "support/LogCapture.hpp"
#include "support/MainLoopHarness.hpp"
#include "support/TempDir.hpp"

using namespace quill;
using namespace std::chrono_literals;

namespace {

// "2026-03-01 23:59:59" in UTC.
Date utc(const char* text) {
    // Zeroed first because strptime sets only the fields named in the format.
    std::tm tm{};
    strptime(text, "%Y-%m-%d %H:%M:%S", &tm);
    // timegm reads the fields as UTC; mktime would shift them by the machine's time zone and could
    // move events near midnight to another day.
    return std::chrono::system_clock::from_time_t(timegm(&tm));
}

// The golden body and URL further down repeat this token and host, so a change here needs a change
// there.
const char* validToken = "phc_0123456789abcdef";
const char* validHost = "https://eu.i.posthog.com";

// Members are built in this order and destroyed in reverse: the defaults file needs its directory
// first, and analytics goes before the defaults, clock and collector it was given.
struct Recorder {
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.ini"};
    AppInfo appInfo{std::map<std::string, AppInfo::Value>{{"CFBundleShortVersionString", std::string("1.4.2")}}};
    FakeClock clock;
    std::shared_ptr<test::FakeCollector> collector = std::make_shared<test::FakeCollector>();
    std::unique_ptr<UsageAnalytics> analytics;

    explicit Recorder(bool allowsCollection = true,
                      std::optional<UsageAnalytics::Configuration> configuration =
                          UsageAnalytics::Configuration::make(validToken, validHost)) {
        analytics = std::make_unique<UsageAnalytics>(defaults, configuration, collector, allowsCollection, appInfo, clock);
    }
    // Acts as a restart on the same defaults, clock and collector. It allows collection and uses
    // the valid configuration even if the fixture was built otherwise.
    void reopen() {
        analytics = std::make_unique<UsageAnalytics>(
            defaults, UsageAnalytics::Configuration::make(validToken, validHost), collector, true, appInfo, clock);
    }
    // Runs the call to its end, so an upload it starts is answered before the next statement.
    // Tests that need an upload left hanging start the call in another way.
    void record(Date at, bool active = true) { test::runTask(analytics->recordActivity(active, at)); }
    std::vector<std::string> pendingIds() const {
        std::vector<std::string> ids;
        for (const auto& e : analytics->pendingEvents()) ids.push_back(e.uuid);
        return ids;
    }
    // Reads the uuids from the posted body, not from the recorder's list, so it shows what went
    // out. at() throws if there was no such request.
    std::vector<std::string> sentIds(std::size_t request) const {
        std::vector<std::string> ids;
        nlohmann::json body = nlohmann::json::parse(collector->requests.at(request).body);
        for (const auto& e : body["batch"]) ids.push_back(e["uuid"]);
        return ids;
    }
};

}  // namespace

TEST(UsageAnalyticsConfiguration, ValidationTable) {
    struct Case {
        const char* token;
        const char* host;
        bool valid;
    };
    // The token is trimmed and needs text after a lower-case phc_. The host is matched strictly: a
    // final slash is accepted, but a port, even 443, a user, a path, a bare ? or #, capitals and a
    // leading blank are not.
    const Case cases[] = {
        {validToken, "https://us.i.posthog.com", true},
        {validToken, "https://eu.i.posthog.com/", true},
        {"  phc_abc \n", "https://us.i.posthog.com", true},
        {"phc_", "https://us.i.posthog.com", false},
        {" phc_ \n", "https://us.i.posthog.com", false},
        {"PHC_abc", "https://us.i.posthog.com", false},
        {"", "https://us.i.posthog.com", false},
        {validToken, "https://us.i.posthog.com:443", false},
        {validToken, "http://us.i.posthog.com", false},
        {validToken, "https://us.i.posthog.com/batch/", false},
        {validToken, "https://user@us.i.posthog.com", false},
        {validToken, "https://user:pw@us.i.posthog.com", false},
        {validToken, "https://us.i.posthog.com/?", false},
        {validToken, "https://us.i.posthog.com/?a=b", false},
        {validToken, "https://us.i.posthog.com/#", false},
        {validToken, "https://app.posthog.com", false},
        {validToken, "https://us.i.posthog.com.example.org", false},
        {validToken, "https://US.I.POSTHOG.COM", false},
        {validToken, " https://us.i.posthog.com", false},
        {validToken, "", false},
        {validToken, "us.i.posthog.com", false},
    };
    for (const Case& c : cases) {
        auto configuration = UsageAnalytics::Configuration::make(c.token, c.host);
        EXPECT_EQ(configuration.has_value(), c.valid) << "'" << c.token << "' '" << c.host << "'";
    }
    auto trimmed = UsageAnalytics::Configuration::make("  phc_abc \n", "https://us.i.posthog.com");
    ASSERT_TRUE(trimmed);
    EXPECT_EQ(trimmed->projectToken, "phc_abc");

    // The application's own configuration names no collector: nothing is ever collected.
    const char* bundledPath = std::getenv("QUILLPOST_APP_INFO");
    ASSERT_NE(bundledPath, nullptr) << "QUILLPOST_APP_INFO names the built configuration (ctest sets it)";
    EXPECT_FALSE(UsageAnalytics::Configuration::bundled(AppInfo::fromFile(bundledPath)));
    EXPECT_TRUE(UsageAnalytics::Configuration::bundled(AppInfo(std::map<std::string, AppInfo::Value>{
        {"PostHogProjectToken", std::string(validToken)}, {"PostHogHost", std::string(validHost)}})));
    // A token stored as a Boolean is not converted to text, so no configuration results.
    EXPECT_FALSE(UsageAnalytics::Configuration::bundled(AppInfo(std::map<std::string, AppInfo::Value>{
        {"PostHogProjectToken", true}, {"PostHogHost", std::string(validHost)}})));
}

TEST(UsageAnalyticsConfiguration, ReleaseBuildTable) {
    struct Case {
        const char* previews;  // null: unset
        const char* testConfiguration;
        bool release;
    };
    // Only the exact value 1 marks a preview, so 0 and yes leave a release build. For the test
    // variable presence alone decides, and even an empty value counts.
    const Case cases[] = {
        {nullptr, nullptr, true}, {"0", nullptr, true},  {"1", nullptr, false},
        {"1", "x", false},        {"0", "", false},      {nullptr, "/tmp/a", false},
        {"yes", nullptr, true},
    };
    for (const Case& c : cases) {
        if (c.previews) setenv("XCODE_RUNNING_FOR_PREVIEWS", c.previews, 1); else unsetenv("XCODE_RUNNING_FOR_PREVIEWS");
        if (c.testConfiguration) setenv("XCTestConfigurationFilePath", c.testConfiguration, 1);
        else unsetenv("XCTestConfigurationFilePath");
        EXPECT_EQ(UsageAnalytics::isReleaseBuild(), c.release)
            << (c.previews ? c.previews : "-") << " " << (c.testConfiguration ? c.testConfiguration : "-");
    }
    // Leaves both variables unset, so later tests in the same process do not inherit the last row.
    unsetenv("XCODE_RUNNING_FOR_PREVIEWS");
    unsetenv("XCTestConfigurationFilePath");
}

TEST(UsageAnalytics, OneEventPerUTCDay) {
    Recorder r;
    r.collector->status = 500;  // keep everything pending
    r.record(utc("2026-03-01 08:00:00"));
    r.record(utc("2026-03-01 23:59:59"));
    EXPECT_EQ(r.analytics->pendingEvents().size(), 1u);
    // One second after midnight UTC is another day.
    r.clock.advance(300s);
    r.record(utc("2026-03-02 00:00:01"));
    EXPECT_EQ(r.analytics->pendingEvents().size(), 2u);
    // The stored day is the start of the UTC day in seconds, less 978307200. For 2 March that is
    // 1772409600 - 978307200 = 794102400, the same value the golden body test stores.
    EXPECT_EQ(r.defaults.doubleValue(UsageAnalytics::lastActivityDayKey),
              std::chrono::duration<double>(utc("2026-03-02 00:00:00").time_since_epoch()).count() - 978307200.0);

    // A clock set back records that earlier day again, and the stored day moves back.
    r.record(utc("2026-02-27 12:00:00"));
    ASSERT_EQ(r.analytics->pendingEvents().size(), 3u);
    EXPECT_EQ(r.analytics->pendingEvents().back().timestamp, utc("2026-02-27 12:00:00"));
    EXPECT_EQ(r.defaults.doubleValue(UsageAnalytics::lastActivityDayKey),
              std::chrono::duration<double>(utc("2026-02-27 00:00:00").time_since_epoch()).count() - 978307200.0);
    EXPECT_EQ(r.analytics->pendingEvents().front().appVersion, "1.4.2");

    // Inactive: nothing recorded and no upload, though events wait and the back-off is over.
    r.clock.advance(1h);
    std::size_t sent = r.collector->requests.size();
    r.record(utc("2026-03-05 12:00:00"), false);
    EXPECT_EQ(r.analytics->pendingEvents().size(), 3u);
    EXPECT_EQ(r.collector->requests.size(), sent);

    // The list survives a restart.
    r.reopen();
    EXPECT_EQ(r.analytics->pendingEvents().size(), 3u);
}

TEST(UsageAnalytics, GatesLeaveEverythingUntouched) {
    for (bool allows : {false, true}) {
        // One gate is closed in each round: first collection is not allowed although the
        // configuration is valid, then it is allowed but there is no configuration.
        Recorder r(allows, allows ? std::nullopt : UsageAnalytics::Configuration::make(validToken, validHost));
        r.record(utc("2026-03-01 08:00:00"));
        EXPECT_TRUE(r.analytics->pendingEvents().empty());
        EXPECT_TRUE(r.collector->requests.empty());
        // Not even an installation id may be created while a gate is closed.
        for (const char* key : {UsageAnalytics::pendingEventsKey, UsageAnalytics::installationIDKey,
                                UsageAnalytics::lastActivityDayKey})
            EXPECT_FALSE(r.defaults.value(key)) << key;
    }
    // A cancelled caller records nothing either.
    Recorder r;
    CancellationToken token;
    token.cancel();
    test::runTask(r.analytics->recordActivity(true, utc("2026-03-01 08:00:00")), nullptr, token);
    EXPECT_TRUE(r.analytics->pendingEvents().empty());
}

TEST(UsageAnalytics, KeepsTheThirtyOneMostRecentEvents) {
    Recorder r;
    r.collector->status = 503;
    Date first = utc("2026-01-01 09:00:00");
    for (int day = 0; day < 40; ++day) {
        r.record(first + std::chrono::days(day));
        // A full day ends the back-off, so the next round tries an upload again and gets 503,
        // which must not remove events.
        r.clock.advance(24h);
    }
    ASSERT_EQ(r.analytics->pendingEvents().size(), 31u);
    // 40 days less the 31 kept means that the first 9 are dropped: the oldest left is day 9 and
    // the newest day 39.
    EXPECT_EQ(r.analytics->pendingEvents().front().timestamp, first + std::chrono::days(9));
    EXPECT_EQ(r.analytics->pendingEvents().back().timestamp, first + std::chrono::days(39));
    r.reopen();
    EXPECT_EQ(r.analytics->pendingEvents().size(), 31u);
}

TEST(UsageAnalytics, AFailedUploadWaitsFiveMinutesOfMonotonicTimeAndResendsTheSameEvents) {
    Recorder r;
    test::LogCapture log;
    r.collector->status = 500;
    r.record(utc("2026-03-01 10:00:00"));
    ASSERT_EQ(r.collector->requests.size(), 1u);
    EXPECT_EQ(r.analytics->pendingEvents().size(), 1u);
    EXPECT_EQ(log.lines("Analytics"), std::vector<std::string>{"Analytics/info: Usage statistics upload failed with HTTP 500"});

    // The wall clock says much later, but only monotonic time counts.
    r.clock.advance(299s);
    // Still the same UTC day, so no event is added and an upload is all this call could do; 299
    // seconds is one short of the wait.
    r.record(utc("2026-03-01 18:00:00"));
    EXPECT_EQ(r.collector->requests.size(), 1u);

    r.clock.advance(1s);
    r.collector->status = 200;
    r.record(utc("2026-03-01 10:05:00"));
    ASSERT_EQ(r.collector->requests.size(), 2u);
    EXPECT_EQ(r.sentIds(0).size(), 1u);
    EXPECT_EQ(r.sentIds(1), r.sentIds(0));
    EXPECT_TRUE(r.analytics->pendingEvents().empty());
    // Emptied by the success: the key goes.
    EXPECT_FALSE(r.defaults.value(UsageAnalytics::pendingEventsKey));

    // After a success the next pending event goes out at once.
    r.record(utc("2026-03-02 10:00:00"));
    // The clock has not moved since the success, so a back-off still running would have stopped
    // this request.
    EXPECT_EQ(r.collector->requests.size(), 3u);
}

TEST(UsageAnalytics, ASuccessRemovesOnlyTheEventsItSent) {
    Recorder r;
    r.collector->status = 500;
    // The first call uploads and fails; the next two follow after 1 and 2 seconds, so only one
    // request exists when the loop ends.
    for (int day = 1; day <= 3; ++day) {
        r.record(utc("2026-03-01 12:00:00") + std::chrono::days(day - 1));
        r.clock.advance(1s);  // inside the back-off: these stay pending
    }
    ASSERT_EQ(r.analytics->pendingEvents().size(), 3u);
    std::vector<std::string> firstThree = r.pendingIds();

    r.clock.advance(300s);
    r.collector->status = 204;
    r.collector->hold = true;
    // Falls on the third event's day, so it adds nothing and only uploads the three. It is
    // launched by hand because record() would wait for an answer that comes only after release().
    auto upload = r.analytics->recordActivity(true, utc("2026-03-03 23:59:59"));
    bool done = false;
    auto ctx = detail::makeChain(&mainActor());
    detail::launch<void>(std::move(upload), ctx, [&](Outcome<void>) { done = true; });
    test::runMainLoopUntil([&] { return r.collector->requests.size() == 2; });
    EXPECT_TRUE(r.analytics->isUploading());

    // A new UTC day begins while the request runs: recorded, but no second upload.
    r.record(utc("2026-03-04 00:00:01"));
    EXPECT_EQ(r.analytics->pendingEvents().size(), 4u);
    EXPECT_EQ(r.collector->requests.size(), 2u);

    // Cleared before the release so that the next upload is answered at once; release() ends only
    // waits that have already begun.
    r.collector->hold = false;
    r.collector->release();
    test::runMainLoopUntil([&] { return done; });
    // The batch was fixed when the request began, so the fourth event is neither sent nor removed
    // with it.
    EXPECT_EQ(r.sentIds(1), firstThree);
    ASSERT_EQ(r.analytics->pendingEvents().size(), 1u);
    EXPECT_EQ(r.analytics->pendingEvents()[0].timestamp, utc("2026-03-04 00:00:01"));
    r.reopen();
    ASSERT_EQ(r.analytics->pendingEvents().size(), 1u);

    // The next call sends the fourth: the back-off ended with the success.
    r.record(utc("2026-03-04 00:00:02"));
    ASSERT_EQ(r.collector->requests.size(), 3u);
    EXPECT_EQ(r.sentIds(2).size(), 1u);
    EXPECT_TRUE(r.analytics->pendingEvents().empty());
}

TEST(UsageAnalytics, UploadRequestMatchesTheGoldenBody) {
    Recorder r;
    // Two stored events and a stored lower-case installation id, sent exactly as stored.
    std::string stored = R"([{"uuid":"0f8fad5b-d9cb-469f-a165-70867728950e","timestamp":794052000.5,"appVersion":"1.0"},)"
                         R"({"uuid":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","timestamp":794138400,"appVersion":"1.4.2","x":1}])";
    r.defaults.set(UsageAnalytics::pendingEventsKey, UserDefaults::Bytes(stored.begin(), stored.end()));
    r.defaults.set(UsageAnalytics::installationIDKey, "3f2504e0-4f89-41d3-9a0c-0305e82c3301");
    r.defaults.set(UsageAnalytics::lastActivityDayKey, 794138400.0 - 36000.0);  // 2026-03-02 00:00 UTC
    // The fixture's first recorder was built before these values were stored, so a new one has to
    // load them.
    r.reopen();
    ASSERT_EQ(r.analytics->pendingEvents().size(), 2u);
    r.record(utc("2026-03-02 12:00:00"));  // same day: nothing new, upload only

    ASSERT_EQ(r.collector->requests.size(), 1u);
    const HttpRequest& request = r.collector->requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.url, "https://eu.i.posthog.com/batch/");
    EXPECT_EQ(request.headers, (HttpHeaders{{"Content-Type", "application/json"}}));
    // Compared as parsed JSON, so key order does not matter. The first uuid, stored in lower case,
    // goes out in capitals, while the installation id keeps its case. The timestamp 794052000.5
    // plus 978307200 is half a second past 10:00:00 on 1 March, and the fraction is dropped.
    nlohmann::json golden = nlohmann::json::parse(R"({
      "api_key": "phc_0123456789abcdef",
      "batch": [
        {"event": "app_active", "uuid": "0F8FAD5B-D9CB-469F-A165-70867728950E",
         "distinct_id": "3f2504e0-4f89-41d3-9a0c-0305e82c3301", "timestamp": "2026-03-01T10:00:00Z",
         "properties": {"app_version": "1.0", "$process_person_profile": false, "$geoip_disable": true}},
        {"event": "app_active", "uuid": "7C9E6679-7425-40DE-944B-E07FC1F90AE7",
         "distinct_id": "3f2504e0-4f89-41d3-9a0c-0305e82c3301", "timestamp": "2026-03-02T10:00:00Z",
         "properties": {"app_version": "1.4.2", "$process_person_profile": false, "$geoip_disable": true}}
      ]})");
    EXPECT_EQ(nlohmann::json::parse(request.body), golden);
    EXPECT_EQ(r.defaults.string(UsageAnalytics::installationIDKey), "3f2504e0-4f89-41d3-9a0c-0305e82c3301");
}

TEST(UsageAnalytics, StoredValuesThatDoNotDecode) {
    // In turn: no JSON, an object in place of the list, an invalid uuid, a missing timestamp and a
    // timestamp given as text.
    const char* lists[] = {"not json", R"({"uuid":"x"})", R"([{"uuid":"nope","timestamp":1,"appVersion":"1"}])",
                           R"([{"uuid":"0f8fad5b-d9cb-469f-a165-70867728950e","appVersion":"1"}])",
                           R"([{"uuid":"0f8fad5b-d9cb-469f-a165-70867728950e","timestamp":"1","appVersion":"1"}])"};
    for (const char* text : lists) {
        Recorder r;
        std::string stored(text);
        r.defaults.set(UsageAnalytics::pendingEventsKey, UserDefaults::Bytes(stored.begin(), stored.end()));
        r.reopen();
        EXPECT_TRUE(r.analytics->pendingEvents().empty()) << text;
        // Left in place until the next save replaces it.
        EXPECT_TRUE(r.defaults.data(UsageAnalytics::pendingEventsKey)) << text;
    }
    // A pending list stored as another type reads as empty too.
    Recorder r;
    r.defaults.set(UsageAnalytics::pendingEventsKey, "[]");
    r.defaults.set(UsageAnalytics::lastActivityDayKey, "yesterday");
    r.defaults.set(UsageAnalytics::installationIDKey, "not-a-uuid");
    // The failing status keeps the new event in the list to be counted, while its request is still
    // captured for the id check.
    r.collector->status = 500;
    r.reopen();
    r.record(utc("2026-03-02 12:00:00"));
    // A last day that is no number must not block recording.
    EXPECT_EQ(r.analytics->pendingEvents().size(), 1u);
    // An installation id that is no UUID is replaced, and the new one kept.
    auto id = r.defaults.string(UsageAnalytics::installationIDKey);
    ASSERT_TRUE(id);
    EXPECT_NE(*id, "not-a-uuid");
    EXPECT_EQ(nlohmann::json::parse(r.collector->requests.at(0).body)["batch"][0]["distinct_id"], *id);
}

TEST(UsageAnalytics, AnUnansweredUploadGivesUpAfterFifteenSeconds) {
    Recorder r;
    test::LogCapture log;
    r.collector->hold = true;
    // The harness moves the recorder's clock to the time-out when nothing else can run.
    test::runTask(r.analytics->recordActivity(true, utc("2026-03-02 12:00:00")), &r.clock);
    // Giving up must also end the uploading state, since a call made during an upload starts no
    // other.
    EXPECT_FALSE(r.analytics->isUploading());
    EXPECT_EQ(r.analytics->pendingEvents().size(), 1u);
    // A time-out is logged at debug level, unlike an HTTP error status, which is logged at info.
    EXPECT_EQ(log.lines("Analytics"), std::vector<std::string>{"Analytics/debug: Usage statistics upload deferred"});
    EXPECT_EQ(r.clock.now(), Clock::Duration(15s));
}
