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
    } cases[] = {
        {"a newer release", R"({"version":"1.10.0","url":"https://example.com/quillpost"})", 200, "1.10.0", false},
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
