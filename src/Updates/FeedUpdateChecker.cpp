#include "Updates/FeedUpdateChecker.hpp"

#include <nlohmann/json.hpp>

#include "Platform/Text/ErrorDescription.hpp"

namespace quill {

namespace {

std::vector<long> versionParts(const std::string& version) {
    std::vector<long> parts;
    std::size_t start = 0;
    while (start <= version.size()) {
        std::size_t end = version.find('.', start);
        if (end == std::string::npos) end = version.size();
        long value = 0;
        for (std::size_t i = start; i < end && std::isdigit(static_cast<unsigned char>(version[i])); ++i)
            value = value * 10 + (version[i] - '0');
        parts.push_back(value);
        start = end + 1;
    }
    return parts;
}

bool isSecureOrLoopback(const std::string& url) {
    return url.rfind("https://", 0) == 0 || url.rfind("http://127.0.0.1:", 0) == 0 ||
           url.rfind("http://localhost:", 0) == 0;
}

}  // namespace

FeedUpdateChecker::FeedUpdateChecker(const AppInfo& appInfo, UserDefaults& defaults, HttpTransport& transport,
                                     std::function<void(const Outcome&)> report)
    : appInfo_(appInfo), defaults_(defaults), transport_(transport), report_(std::move(report)) {}

bool FeedUpdateChecker::isNewer(const std::string& candidate, const std::string& current) {
    std::vector<long> a = versionParts(candidate);
    std::vector<long> b = versionParts(current);
    std::size_t n = std::max(a.size(), b.size());
    a.resize(n, 0);
    b.resize(n, 0);
    return a > b;
}

void FeedUpdateChecker::start() {
    auto feed = appInfo_.nonEmptyString(kFeedKey);
    if (!feed) throw Unavailable("No update feed is configured.");
    // What the feed names is shown to the user as the place to get the release.
    if (!isSecureOrLoopback(*feed)) throw std::runtime_error("The update feed must be an https address.");
    feedURL_ = *feed;
    started_ = true;
    if (onCanCheckForUpdatesChanged) onCanCheckForUpdatesChanged();
    if (automaticallyChecksForUpdates()) check(false);
}

bool FeedUpdateChecker::automaticallyChecksForUpdates() const {
    return defaults_.boolValue(kAutomaticKey).value_or(false);
}

void FeedUpdateChecker::setAutomaticallyChecksForUpdates(bool enabled) {
    defaults_.set(kAutomaticKey, enabled);
    if (onAutomaticallyChecksForUpdatesChanged) onAutomaticallyChecksForUpdatesChanged();
}

void FeedUpdateChecker::checkForUpdates() {
    if (canCheckForUpdates()) check(true);
}

void FeedUpdateChecker::setChecking(bool checking) {
    checking_ = checking;
    if (onCanCheckForUpdatesChanged) onCanCheckForUpdatesChanged();
}

void FeedUpdateChecker::check(bool userInitiated) {
    setChecking(true);
    tasks_.spawn([this, userInitiated]() -> Task<void> {
        Outcome outcome;
        outcome.userInitiated = userInitiated;
        try {
            HttpResponse response = co_await transport_.send(HttpRequest("GET", feedURL_, {{"Accept", "application/json"}}));
            if (response.status != 200) throw std::runtime_error("The update feed answered " + std::to_string(response.status) + ".");
            nlohmann::json feed = nlohmann::json::parse(response.body, nullptr, false);
            if (!feed.is_object() || !feed.contains("version") || !feed["version"].is_string())
                throw std::runtime_error("The update feed could not be read.");
            std::string version = feed["version"].get<std::string>();
            std::string current = appInfo_.string("CFBundleShortVersionString").value_or("0");
            if (isNewer(version, current)) {
                outcome.newerVersion = version;
                if (feed.contains("url") && feed["url"].is_string() && isSecureOrLoopback(feed["url"].get<std::string>()))
                    outcome.releaseURL = feed["url"].get<std::string>();
            }
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            outcome.error = errorDescription(std::current_exception());
        }
        setChecking(false);
        // An automatic check speaks only of a newer release.
        if (report_ && (userInitiated || outcome.newerVersion)) report_(outcome);
    });
}

}  // namespace quill
