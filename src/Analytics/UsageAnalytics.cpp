/*
 * Keeps a stored queue of daily activity events and posts it to the collector as JSON.
 * recordActivity adds an event when the UTC day differs from the stored one, then starts an upload
 * unless one is running or the back-off still holds. upload removes the sent events after a 2xx
 * answer and otherwise leaves them for a later call. The queue, the last day and the installation
 * ID live in the user defaults and outlast the process; the uploading flag and the back-off are
 * held in memory.
 */
#include "Analytics/UsageAnalytics.hpp"

#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "Platform/Concurrency/Executor.hpp"
#include "Platform/Concurrency/SpawnAndWait.hpp"
#include "Platform/Http/CurlHttpTransport.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/Text/ASCII.hpp"
#include "Shared/UUID.hpp"

namespace quill {

namespace {

const Logger logger("Analytics");

// The collector's project tokens begin with this; its two ingestion hosts (US and EU).
constexpr std::string_view projectTokenPrefix = "phc_";
constexpr std::string_view ingestionHosts[] = {"us.i.posthog.com", "eu.i.posthog.com"};

// Whole seconds in UTC with the designator Z.
std::string internetDateTime(Date date) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(date));
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    // A date with a four-digit year, such as 2024-03-05T17:20:09Z, takes 20 characters and the
    // terminator.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// Rounds down to midnight UTC whatever the local time zone: 2024-03-05 17:20 UTC gives 2024-03-05
// 00:00 UTC. Because floor does not truncate towards zero, dates before 1970 round to the earlier
// midnight too.
Date startOfUTCDay(Date at) {
    return Date(std::chrono::floor<std::chrono::days>(at.time_since_epoch()));
}

}  // namespace

std::optional<UsageAnalytics::Configuration> UsageAnalytics::Configuration::make(std::string_view projectToken,
                                                                                const std::string& host) {
    std::string_view token = trimmedASCII(projectToken);
    if (!token.starts_with(projectTokenPrefix)) return std::nullopt;
    // The prefix alone is no token; at least one character must follow it.
    if (token.size() < projectTokenPrefix.size() + 1) return std::nullopt;

    GUri* uri = g_uri_parse(host.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return std::nullopt;
    // GLib returns null for a part the URI lacks, and a string_view must not be built from null.
    auto text = [](const char* s) { return std::string_view(s ? s : ""); };
    bool valid = text(g_uri_get_scheme(uri)) == "https" && g_uri_get_host(uri) &&
                 std::ranges::find(ingestionHosts, text(g_uri_get_host(uri))) != std::end(ingestionHosts) &&
                 !g_uri_get_userinfo(uri) && g_uri_get_port(uri) == -1 && !g_uri_get_query(uri) &&
                 !g_uri_get_fragment(uri) && (text(g_uri_get_path(uri)).empty() || text(g_uri_get_path(uri)) == "/");
    // The views compared above point into the GUri, so it is released only after the last
    // comparison.
    g_uri_unref(uri);
    if (!valid) return std::nullopt;
    return Configuration{std::string(token), host};
}

std::optional<UsageAnalytics::Configuration> UsageAnalytics::Configuration::bundled(const AppInfo& appInfo) {
    return make(appInfo.string("PostHogProjectToken").value_or(""), appInfo.string("PostHogHost").value_or(""));
}

// Decided at run time from the environment, not from build flags. The first variable counts only
// with the value "1", the second by merely being set.
bool UsageAnalytics::isReleaseBuild() {
    const char* previews = std::getenv("XCODE_RUNNING_FOR_PREVIEWS");
    if (previews && std::string_view(previews) == "1") return false;
    return std::getenv("XCTestConfigurationFilePath") == nullptr;
}

UsageAnalytics::UsageAnalytics(UserDefaults& defaults, std::optional<Configuration> configuration,
                               std::shared_ptr<HttpTransport> session, bool allowsCollection, const AppInfo& appInfo,
                               Clock& clock)
    : defaults_(defaults),
      configuration_(std::move(configuration)),
      session_(session ? std::move(session) : std::make_shared<CurlHttpTransport>()),
      allowsCollection_(allowsCollection),
      appVersion_(appInfo.string("CFBundleShortVersionString").value_or("unknown")),
      clock_(clock) {
    if (auto data = defaults_.data(pendingEventsKey)) pendingEvents_ = decodeEvents(*data);
}

std::string UsageAnalytics::encodeEvents(const std::vector<ActivityEvent>& events) {
    nlohmann::json list = nlohmann::json::array();
    for (const ActivityEvent& event : events)
        list.push_back({{"uuid", event.uuid},
                        {"timestamp", secondsSinceReferenceDate(event.timestamp)},
                        {"appVersion", event.appVersion}});
    return list.dump();
}

// All or nothing: one malformed item discards the whole list. Parsing runs with exceptions off, so
// broken JSON yields a discarded value, which fails the array test and also gives an empty list.
std::vector<UsageAnalytics::ActivityEvent> UsageAnalytics::decodeEvents(const std::vector<std::uint8_t>& data) {
    nlohmann::json list = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
    if (!list.is_array()) return {};
    std::vector<ActivityEvent> events;
    for (const nlohmann::json& item : list) {
        if (!item.is_object()) return {};
        auto uuid = item.find("uuid");
        auto timestamp = item.find("timestamp");
        auto version = item.find("appVersion");
        if (uuid == item.end() || !uuid->is_string() || !isUUIDString(uuid->get<std::string>())) return {};
        if (timestamp == item.end() || !timestamp->is_number()) return {};
        if (version == item.end() || !version->is_string()) return {};
        double seconds = timestamp->get<double>();
        if (!std::isfinite(seconds)) return {};
        events.push_back({upperCaseUUIDString(uuid->get<std::string>()), dateFromSecondsSinceReferenceDate(seconds),
                          version->get<std::string>()});
    }
    return events;
}

void UsageAnalytics::savePendingEvents() {
    // An empty queue is stored as an absent key, which the constructor reads back as no events.
    if (pendingEvents_.empty()) {
        defaults_.remove(pendingEventsKey);
        return;
    }
    std::string text;
    try {
        // Dumping throws when a string is not valid UTF-8.
        text = encodeEvents(pendingEvents_);
    } catch (const nlohmann::json::exception&) {
        return;  // the list stored before stays
    }
    defaults_.set(pendingEventsKey, UserDefaults::Bytes(text.begin(), text.end()));
}

// Made when the first upload body needs it and then reused, so later events carry the same ID. A
// stored value that is not a UUID is replaced.
std::string UsageAnalytics::installationID() {
    if (auto stored = defaults_.string(installationIDKey); stored && isUUIDString(*stored)) return *stored;
    std::string fresh = makeUUIDString();
    defaults_.set(installationIDKey, fresh);
    return fresh;
}

// May throw the JSON library's exception on text that is not UTF-8; recordActivity catches it. The
// first call can also write the installation ID to the defaults.
std::string UsageAnalytics::uploadBody(const std::vector<ActivityEvent>& batch) {
    nlohmann::json events = nlohmann::json::array();
    for (const ActivityEvent& event : batch)
        events.push_back({{"event", "app_active"},
                          {"uuid", event.uuid},
                          {"distinct_id", installationID()},
                          {"timestamp", internetDateTime(event.timestamp)},
                          {"properties",
                           {{"app_version", event.appVersion},
                            {"$process_person_profile", false},
                            {"$geoip_disable", true}}}});
    nlohmann::json body = {{"api_key", configuration_ ? configuration_->projectToken : std::string()},
                           {"batch", std::move(events)}};
    return body.dump();
}

Task<void> UsageAnalytics::recordActivity(bool isAppActive, Date at) {
    if (!allowsCollection_ || !configuration_ || !isAppActive) co_return;
    // Checked before anything is changed, so a cancelled caller leaves neither an event nor a new
    // last day behind.
    if ((co_await currentToken()).isCancelled()) co_return;

    Date dayStart = startOfUTCDay(at);
    std::optional<double> lastDay = defaults_.doubleValue(lastActivityDayKey);
    // Any other day, earlier (a clock set back) or later, records an event.
    if (!lastDay || *lastDay != secondsSinceReferenceDate(dayStart)) {
        pendingEvents_.push_back({makeUUIDString(), at, appVersion_});
        // The oldest events go first: with 32 in the list, the range from begin to end - 31 covers
        // exactly one. A longer list read from the defaults is cut to the same size.
        if (pendingEvents_.size() > maximumPendingEvents)
            pendingEvents_.erase(pendingEvents_.begin(),
                                 pendingEvents_.end() - static_cast<std::ptrdiff_t>(maximumPendingEvents));
        savePendingEvents();
        // The start of the day is stored, not the time of the event, so a call at 18:00 UTC
        // compares equal to one at 09:00 and adds nothing.
        defaults_.set(lastActivityDayKey, secondsSinceReferenceDate(dayStart));
    }

    // Reached on days already recorded too, which is how events left by a failed upload get
    // another try.
    if (pendingEvents_.empty() || uploading_) co_return;
    if (nextAttempt_ && clock_.now() < *nextAttempt_) co_return;

    // A copy, since the queue can gain events while the upload waits.
    std::vector<ActivityEvent> batch = pendingEvents_;
    std::string url = configuration_->host;
    if (!url.ends_with('/')) url += '/';
    url += "batch/";
    HttpRequest request("POST", url, {{"Content-Type", "application/json"}}, {});
    try {
        request.body = uploadBody(batch);
    } catch (const nlohmann::json::exception&) {
        co_return;  // (text that is not UTF-8) nothing is sent and no back-off starts
    }
    // Set before sending, so that a failed attempt needs no further step to hold back the next:
    // one started at 1000 s on the clock blocks others until 1300 s. A 2xx answer clears it.
    nextAttempt_ = clock_.now() + retryInterval;
    // Set before the first wait of the upload; another recordActivity call meanwhile returns at
    // the check above instead of sending the same events twice.
    uploading_ = true;
    // The upload is the recorder's own task: a caller that goes away (its window closed)
    // stops waiting, and the upload still ends and hears the collector's answer.
    try {
        co_await spawnAndWait(uploads_, [this, batch = std::move(batch), request = std::move(request)]() mutable {
            return upload(std::move(batch), std::move(request));
        });
    } catch (const Cancelled&) {
    }
}

Task<void> UsageAnalytics::upload(std::vector<ActivityEvent> batch, HttpRequest request) {
    std::optional<HttpResponse> response;
    try {
        Clock& clock = clock_;
        std::shared_ptr<HttpTransport> session = session_;
        // Its own chain, so that the time-out cancels the transfer and nothing else.
        response = co_await runOn(mainActor(), [&clock, session, request]() -> Task<HttpResponse> {
            CancellationToken token = co_await currentToken();
            // The token belongs to this inner chain. When the 15 seconds pass, the timer cancels
            // it and the transfer with it.
            Clock::TimerId timer = clock.schedule(uploadTimeout, [token] { token.cancel(); });
            // Cancels the timer however the coroutine ends, by an answer or by an exception, so it
            // does not fire for a transfer that is over.
            struct Disarm {
                Clock& clock;
                Clock::TimerId timer;
                ~Disarm() { clock.cancel(timer); }
            } disarm{clock, timer};
            co_return co_await session->send(request);
        });
    } catch (const std::exception&) {
        // The events stay queued and nextAttempt_ stays set, so a call after the back-off sends
        // them again.
        logger.debug("Usage statistics upload deferred");
        uploading_ = false;
        co_return;
    }

    uploading_ = false;
    if (response->status >= 200 && response->status <= 299) {
        std::unordered_set<std::string> sent;
        for (const ActivityEvent& event : batch) sent.insert(event.uuid);
        // Matched by uuid instead of clearing the list: if A and B were sent and C was recorded
        // meanwhile, C stays for the next batch.
        std::erase_if(pendingEvents_, [&](const ActivityEvent& event) { return sent.contains(event.uuid); });
        savePendingEvents();
        // Ends the back-off, so events recorded during the upload can go with the next call.
        nextAttempt_.reset();
    } else {
        logger.info("Usage statistics upload failed with HTTP %{public}ld", static_cast<long>(response->status));
    }
}

}  // namespace quill
