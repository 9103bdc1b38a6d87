#include "Updates/FeedUpdateChecker.hpp"

#include <glib.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "Platform/Text/ASCII.hpp"
#include "Platform/Text/ErrorDescription.hpp"

namespace quill {

namespace {

// Each dotted component's leading digits without their leading zeros ("" for none): numbers
// of any length compare as text, so no long version number can overflow.
std::vector<std::string> versionParts(const std::string& version) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= version.size()) {
        std::size_t end = version.find('.', start);
        if (end == std::string::npos) end = version.size();
        std::size_t digitsEnd = start;
        while (digitsEnd < end && isASCIIDigit(version[digitsEnd])) ++digitsEnd;
        std::size_t first = start;
        while (first < digitsEnd && version[first] == '0') ++first;
        parts.push_back(version.substr(first, digitsEnd - first));
        start = end + 1;
    }
    return parts;
}

// Two components as numbers: the longer digit string is the larger, else the text decides.
int compareParts(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    int order = a.compare(b);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// What an address is, as GLib's URI parser reads it; none when it does not parse.
struct Address {
    std::string scheme;  // lower case
    std::string host;
    bool hasUserInfo = false;
};

std::optional<Address> parseAddress(const std::string& url) {
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return std::nullopt;
    Address address;
    address.scheme = lowercasedASCII(g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "");
    address.host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    address.hasUserInfo = g_uri_get_userinfo(uri) != nullptr;
    g_uri_unref(uri);
    return address;
}

bool isLoopbackHost(const std::string& host) {
    return host == "127.0.0.1" || equalsIgnoringASCIICase(host, "localhost");
}

// https to a named host, with nothing before the host that a reader could take for it.
bool isSecure(const std::optional<Address>& address) {
    return address && address->scheme == "https" && !address->host.empty() && !address->hasUserInfo;
}

// A feed served on this computer over plain http: what the tests configure.
bool isTestFeed(const std::optional<Address>& address) {
    return address && address->scheme == "http" && isLoopbackHost(address->host) && !address->hasUserInfo;
}

}  // namespace

FeedUpdateChecker::FeedUpdateChecker(const AppInfo& appInfo, UserDefaults& defaults, HttpTransport& transport,
                                     std::function<void(const Outcome&)> report)
    : appInfo_(appInfo), defaults_(defaults), transport_(transport), report_(std::move(report)) {}

bool FeedUpdateChecker::isNewer(const std::string& candidate, const std::string& current) {
    std::vector<std::string> a = versionParts(candidate);
    std::vector<std::string> b = versionParts(current);
    std::size_t n = std::max(a.size(), b.size());
    a.resize(n);
    b.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        if (int order = compareParts(a[i], b[i])) return order > 0;
    return false;
}

bool FeedUpdateChecker::isAllowedFeedAddress(const std::string& url) {
    auto address = parseAddress(url);
    return isSecure(address) || isTestFeed(address);
}

bool FeedUpdateChecker::isAllowedReleaseAddress(const std::string& url, const std::string& feedURL) {
    auto address = parseAddress(url);
    if (isSecure(address)) return true;
    return isTestFeed(parseAddress(feedURL)) && isTestFeed(address);
}

void FeedUpdateChecker::start() {
    auto feed = appInfo_.nonEmptyString(kFeedKey);
    if (!feed) throw Unavailable("No update feed is configured.");
    // What the feed names is shown to the user as the place to get the release.
    if (!isAllowedFeedAddress(*feed)) throw std::runtime_error("The update feed must be an https address.");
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
                if (feed.contains("url") && feed["url"].is_string() &&
                    isAllowedReleaseAddress(feed["url"].get<std::string>(), feedURL_))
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
