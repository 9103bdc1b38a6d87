#include <gtest/gtest.h>

#include "Platform/Http/CurlHttpTransport.hpp"
#include "Updates/AppUpdater.hpp"
#include "Updates/FeedUpdateChecker.hpp"
#include "support/FakeGmailServer/FakeGmailServer.hpp"
#include "support/MainLoopHarness.hpp"
#include "support/TempDir.hpp"

using namespace quill;

namespace {

// An update mechanism whose flags and start-up the test decides.
class FakeChecker final : public UpdateChecker {
public:
    enum class Start { succeeds, unavailable, fails };
    Start start_ = Start::succeeds;
    bool canCheck = true;
    bool automatic = false;
    // The mechanism may keep its own value whatever it is asked.
    bool refusesAutomatic = false;
    int checks = 0;

    void start() override {
        if (start_ == Start::unavailable) throw Unavailable("no feed");
        if (start_ == Start::fails) throw std::runtime_error("The updater could not start.");
    }
    void checkForUpdates() override { ++checks; }
    bool canCheckForUpdates() const override { return canCheck; }
    bool automaticallyChecksForUpdates() const override { return automatic; }
    void setAutomaticallyChecksForUpdates(bool enabled) override {
        if (!refusesAutomatic) automatic = enabled;
        if (onAutomaticallyChecksForUpdatesChanged) onAutomaticallyChecksForUpdatesChanged();
    }
    void report(bool can) {
        canCheck = can;
        onCanCheckForUpdatesChanged();
    }
};

}  // namespace

TEST(AppUpdater, StartOutcomes) {
    struct Case {
        const char* name;
        FakeChecker::Start start;
        bool available;
        std::vector<std::string> alerts;
    } cases[] = {
        {"started", FakeChecker::Start::succeeds, true, {}},
        {"no feed: silently unavailable", FakeChecker::Start::unavailable, false, {}},
        {"failed: one alert", FakeChecker::Start::fails, false, {"The updater could not start."}},
    };
    for (const auto& c : cases) {
        auto checker = std::make_unique<FakeChecker>();
        checker->start_ = c.start;
        FakeChecker& fake = *checker;
        std::vector<std::string> alerts;
        AppUpdater updater(std::move(checker), [&](const std::string& m) { alerts.push_back(m); });
        EXPECT_EQ(updater.isAvailable.get(), c.available) << c.name;
        EXPECT_EQ(alerts, c.alerts) << c.name;
        // The first can-check report reaches the flag in a later main-loop turn.
        EXPECT_FALSE(updater.canCheckForUpdates.get()) << c.name;
        test::runMainLoopUntil([&] { return updater.canCheckForUpdates.get(); });
        updater.setAutomaticallyChecksForUpdates(true);
        EXPECT_EQ(fake.automatic, c.available) << c.name;
        EXPECT_EQ(updater.automaticallyChecksForUpdates.get(), c.available) << c.name;
    }
}

TEST(AppUpdater, TheShownFlagsAreTheMechanismsOwn) {
    auto checker = std::make_unique<FakeChecker>();
    FakeChecker& fake = *checker;
    fake.refusesAutomatic = true;
    AppUpdater updater(std::move(checker), {});
    updater.setAutomaticallyChecksForUpdates(true);
    EXPECT_FALSE(updater.automaticallyChecksForUpdates.get());

    test::runMainLoopUntil([&] { return updater.canCheckForUpdates.get(); });
    updater.checkForUpdates();
    EXPECT_EQ(fake.checks, 1);
    fake.report(false);
    test::runMainLoopUntil([&] { return !updater.canCheckForUpdates.get(); });
    updater.checkForUpdates();
    EXPECT_EQ(fake.checks, 1);
}

TEST(FeedUpdateChecker, ChecksTheFeedAgainstTheRunningVersion) {
    test::FakeGmailServer server;
    test::TempDir dir;
    UserDefaults defaults(dir / "defaults.ini");
    CurlHttpTransport transport;
    struct Case {
        const char* name;
        std::string feedBody;
        int status;
        std::optional<std::string> newer;
        bool failed;
        std::optional<std::string> releaseURL = std::nullopt;
    } cases[] = {
        {"a newer release", R"({"version":"1.10.0","url":"https://example.com/quillpost"})", 200, "1.10.0", false,
         "https://example.com/quillpost"},
        {"a release address whose host is not the one it seems to name",
         R"({"version":"1.10.0","url":"http://localhost:443@evil.example/"})", 200, "1.10.0", false},
        {"a release on this computer, named by a test feed",
         R"({"version":"1.10.0","url":"http://127.0.0.1:1/quillpost"})", 200, "1.10.0", false,
         "http://127.0.0.1:1/quillpost"},
        {"the running one", R"({"version":"1.9"})", 200, std::nullopt, false},
        {"an older one", R"({"version":"1.8.9"})", 200, std::nullopt, false},
        {"not a feed", R"(["1.10.0"])", 200, std::nullopt, true},
        {"server error", "{}", 503, std::nullopt, true},
    };
    for (const auto& c : cases) {
        server.script("GET", "/updates.json", {{.status = c.status, .body = c.feedBody}});
        AppInfo appInfo({{"UpdateFeedURL", server.baseURL() + "/updates.json"},
                         {"CFBundleShortVersionString", std::string("1.9.0")}});
        std::vector<FeedUpdateChecker::Outcome> outcomes;
        FeedUpdateChecker checker(appInfo, defaults, transport, [&](const auto& o) { outcomes.push_back(o); });
        checker.start();
        ASSERT_TRUE(checker.canCheckForUpdates()) << c.name;
        checker.checkForUpdates();
        EXPECT_FALSE(checker.canCheckForUpdates()) << c.name;
        test::runMainLoopUntil([&] { return !outcomes.empty(); });
        EXPECT_TRUE(checker.canCheckForUpdates()) << c.name;
        EXPECT_EQ(outcomes[0].newerVersion, c.newer) << c.name;
        EXPECT_EQ(outcomes[0].releaseURL, c.releaseURL) << c.name;
        EXPECT_EQ(outcomes[0].error.has_value(), c.failed) << c.name;
        EXPECT_TRUE(outcomes[0].userInitiated) << c.name;
    }
}

TEST(FeedUpdateChecker, WithoutAFeedItIsUnavailableAndAnInsecureFeedDoesNotStart) {
    test::TempDir dir;
    UserDefaults defaults(dir / "defaults.ini");
    CurlHttpTransport transport;
    AppInfo none({{"UpdateFeedURL", std::string("")}});
    FeedUpdateChecker unconfigured(none, defaults, transport, {});
    EXPECT_THROW(unconfigured.start(), UpdateChecker::Unavailable);
    EXPECT_FALSE(unconfigured.canCheckForUpdates());

    AppInfo insecure({{"UpdateFeedURL", std::string("http://updates.example.com/feed.json")}});
    FeedUpdateChecker plain(insecure, defaults, transport, {});
    try {
        plain.start();
        ADD_FAILURE() << "started";
    } catch (const UpdateChecker::Unavailable&) {
        ADD_FAILURE() << "reported as unconfigured";
    } catch (const std::exception&) {
    }
}

TEST(FeedUpdateChecker, VersionComponentsCompareAsNumbersOfAnyLength) {
    struct Case {
        const char* candidate;
        const char* current;
        bool newer;
    } cases[] = {
        {"1.10.0", "1.9.0", true},
        {"1.9", "1.9.0", false},
        {"1.9.0.1", "1.9", true},
        {"01.010", "1.9", true},
        {"1.0009", "1.9", false},
        {"1.2-beta", "1.1", true},
        {"beta", "0", false},
        {"", "0.0", false},
        // Past what a long holds: 2^63 and 2^64 + 1 once read as negative and as 1.
        {"1.9223372036854775808", "1.1", true},
        {"1.18446744073709551617", "1.2", true},
        {"1.2", "1.18446744073709551617", false},
        {"100000000000000000000", "99999999999999999999", true},
        {"99999999999999999999", "100000000000000000000", false},
        {"2", "1.99999999999999999999999999999", true},
        {"1.00000000000000000000000000000000000001", "1.1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FeedUpdateChecker::isNewer(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
}

TEST(FeedUpdateChecker, AddressesAreReadByTheURIParser) {
    const std::string testFeed = "http://127.0.0.1:4000/updates.json";
    const std::string feed = "https://updates.example.com/updates.json";
    struct Case {
        const char* url;
        bool asFeed;
        bool asReleaseOfAFeed;
        bool asReleaseOfATestFeed;
    } cases[] = {
        {"https://example.com/quillpost", true, true, true},
        {"https://example.com:8443/quillpost?from=feed#latest", true, true, true},
        {"HTTPS://EXAMPLE.COM/", true, true, true},
        {"http://example.com/quillpost", false, false, false},
        {"http://localhost:443@evil.example/", false, false, false},
        {"https://localhost:443@evil.example/", false, false, false},
        {"https://user@example.com/", false, false, false},
        {"http://127.0.0.1:4000/release", true, false, true},
        {"http://localhost:4000/release", true, false, true},
        {"http://127.0.0.1.evil.example/", false, false, false},
        {"http://user@127.0.0.1:4000/", false, false, false},
        {"https://", false, false, false},
        {"https:///path", false, false, false},
        {"not an address", false, false, false},
        {"javascript:alert(1)", false, false, false},
        {"file:///etc/passwd", false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FeedUpdateChecker::isAllowedFeedAddress(c.url), c.asFeed) << c.url;
        EXPECT_EQ(FeedUpdateChecker::isAllowedReleaseAddress(c.url, feed), c.asReleaseOfAFeed) << c.url;
        EXPECT_EQ(FeedUpdateChecker::isAllowedReleaseAddress(c.url, testFeed), c.asReleaseOfATestFeed) << c.url;
    }

    test::TempDir dir;
    UserDefaults defaults(dir / "defaults.ini");
    CurlHttpTransport transport;
    AppInfo disguised({{"UpdateFeedURL", std::string("http://localhost:443@evil.example/updates.json")}});
    FeedUpdateChecker checker(disguised, defaults, transport, {});
    EXPECT_THROW(checker.start(), std::runtime_error);
    EXPECT_FALSE(checker.canCheckForUpdates());
}

TEST(FeedUpdateChecker, AnAutomaticCheckSpeaksOnlyOfANewerRelease) {
    test::FakeGmailServer server;
    test::TempDir dir;
    UserDefaults defaults(dir / "defaults.ini");
    defaults.set(FeedUpdateChecker::kAutomaticKey, true);
    CurlHttpTransport transport;
    for (const char* version : {"1.9.0", "2.0"}) {
        server.script("GET", "/updates.json", {{.status = 200, .body = std::string(R"({"version":")") + version + "\"}"}});
        AppInfo appInfo({{"UpdateFeedURL", server.baseURL() + "/updates.json"},
                         {"CFBundleShortVersionString", std::string("1.9.0")}});
        std::vector<FeedUpdateChecker::Outcome> outcomes;
        FeedUpdateChecker checker(appInfo, defaults, transport, [&](const auto& o) { outcomes.push_back(o); });
        std::size_t before = server.requestCount("GET", "/updates.json");
        checker.start();
        test::runMainLoopUntil([&] { return checker.canCheckForUpdates(); });
        EXPECT_EQ(server.requestCount("GET", "/updates.json"), before + 1) << version;
        EXPECT_EQ(outcomes.size(), std::string(version) == "2.0" ? 1u : 0u) << version;
    }
}
