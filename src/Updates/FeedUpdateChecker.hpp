#pragma once

// Updates from a feed named by the application configuration ("UpdateFeedURL"): a small JSON
// document {"version": "1.2.0", "url": "https://…"} naming the newest release and where to get
// it. Without a feed the checker is unavailable. With one, a check fetches it, compares the
// version with the running one ("CFBundleShortVersionString") and reports the outcome; the
// automatic checks (user default "automaticallyChecksForUpdates", off until the user turns
// them on) check once at start and report only a newer release. Nothing is downloaded or run.
// Main actor only.

#include <functional>
#include <optional>
#include <string>

#include "Platform/AppInfo/AppInfo.hpp"
#include "Platform/Concurrency/TaskScope.hpp"
#include "Platform/Http/HttpTransport.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Updates/UpdateChecker.hpp"

namespace quill {

class FeedUpdateChecker final : public UpdateChecker {
public:
    static constexpr const char* kFeedKey = "UpdateFeedURL";
    static constexpr const char* kAutomaticKey = "automaticallyChecksForUpdates";

    struct Outcome {
        // The newer release's version and page; none when the running version is the newest.
        std::optional<std::string> newerVersion;
        std::optional<std::string> releaseURL;
        // Set when the feed could not be read.
        std::optional<std::string> error;
        bool userInitiated = false;
    };

    FeedUpdateChecker(const AppInfo& appInfo, UserDefaults& defaults, HttpTransport& transport,
                      std::function<void(const Outcome&)> report);

    void start() override;
    void checkForUpdates() override;
    bool canCheckForUpdates() const override { return started_ && !checking_; }
    bool automaticallyChecksForUpdates() const override;
    void setAutomaticallyChecksForUpdates(bool enabled) override;

    // Whether dotted version `candidate` is later than `current`: each component by the number
    // its digits begin with, of any length (missing parts count as 0).
    static bool isNewer(const std::string& candidate, const std::string& current);
    // The feed: https with no user info before the host, or a test feed (http on this
    // computer's loopback interface).
    static bool isAllowedFeedAddress(const std::string& url);
    // Where the feed says a release is, shown to the user: https with no user info before the
    // host; the loopback interface over http only when the feed itself is a test feed.
    static bool isAllowedReleaseAddress(const std::string& url, const std::string& feedURL);

private:
    void check(bool userInitiated);
    void setChecking(bool checking);

    const AppInfo& appInfo_;
    UserDefaults& defaults_;
    HttpTransport& transport_;
    std::function<void(const Outcome&)> report_;
    std::string feedURL_;
    bool started_ = false;
    bool checking_ = false;
    TaskScope tasks_;  // last
};

}  // namespace quill
