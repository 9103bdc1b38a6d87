#pragma once

// Anonymous daily usage statistics: one "app_active" event for each UTC day on which the
// application is used while active, kept in a pending list of at most 31 events in the
// user defaults and uploaded as one batch to the configured collector. Nothing is recorded
// or sent unless the run allows collection and the application configuration names a
// valid collector; the default configuration names none. Main actor only.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/AppInfo/AppInfo.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Concurrency/TaskScope.hpp"
#include "Platform/Http/HttpTransport.hpp"
#include "Platform/Time/Date.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

namespace quill {

class UsageAnalytics {
public:
    static constexpr const char* pendingEventsKey = "analytics.pendingEvents";
    static constexpr const char* installationIDKey = "analytics.installationID";
    static constexpr const char* lastActivityDayKey = "analytics.lastActivityDay";
    static constexpr std::size_t maximumPendingEvents = 31;
    static constexpr std::chrono::seconds retryInterval{300};
    static constexpr std::chrono::seconds uploadTimeout{15};

    struct Configuration {
        std::string projectToken;  // trimmed
        std::string host;          // the collector's base URL, as configured

        // None unless the token carries the service's prefix and the host is one of its two
        // ingestion hosts over https, with no port, user, query, fragment or path.
        static std::optional<Configuration> make(std::string_view projectToken, const std::string& host);
        // From "PostHogProjectToken" and "PostHogHost" of the application configuration.
        static std::optional<Configuration> bundled(const AppInfo& appInfo = AppInfo::shared());
    };

    struct ActivityEvent {
        std::string uuid;  // canonical upper-case text
        Date timestamp;
        std::string appVersion;
    };

    // Without a transport the recorder makes its own (no cookies, nothing kept on disk).
    // Events carry the application version from `appInfo`.
    // The retry back-off counts on `clock`, a monotonic clock.
    UsageAnalytics(UserDefaults& defaults, std::optional<Configuration> configuration,
                   std::shared_ptr<HttpTransport> session, bool allowsCollection,
                   const AppInfo& appInfo = AppInfo::shared(), Clock& clock = monotonicClock());
    UsageAnalytics(const UsageAnalytics&) = delete;
    UsageAnalytics& operator=(const UsageAnalytics&) = delete;

    // Records the day's event when due and starts an upload when due, then waits for it.
    Task<void> recordActivity(bool isAppActive, Date at);

    // False in runs made for previews or tests, as the environment tells.
    static bool isReleaseBuild();

    const std::vector<ActivityEvent>& pendingEvents() const { return pendingEvents_; }
    bool isUploading() const { return uploading_; }

    // The upload body for a batch (exposed for tests).
    std::string uploadBody(const std::vector<ActivityEvent>& batch);
    static std::string encodeEvents(const std::vector<ActivityEvent>& events);
    static std::vector<ActivityEvent> decodeEvents(const std::vector<std::uint8_t>& data);

private:
    // Sends the batch and acts on the answer; `uploading_` is set by the caller.
    Task<void> upload(std::vector<ActivityEvent> batch, HttpRequest request);
    void savePendingEvents();
    std::string installationID();

    UserDefaults& defaults_;
    std::optional<Configuration> configuration_;
    std::shared_ptr<HttpTransport> session_;
    bool allowsCollection_;
    std::string appVersion_;  // "unknown" when the configuration has none
    Clock& clock_;
    std::vector<ActivityEvent> pendingEvents_;
    bool uploading_ = false;
    // Earliest moment on `clock_` at which an upload may start; none is the distant past.
    std::optional<Clock::Duration> nextAttempt_;
    TaskScope uploads_;  // last: an upload uses the members above
};

}  // namespace quill
