#pragma once

// Stands in for the user's browser in sign-in tests: it opens the authorization URL (the
// fake server consents at once and answers with a redirect), then follows the redirect to
// the application's loopback listener, each over real HTTP from a thread of its own.

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Auth/URLQuery.hpp"
#include "LoopbackClient.hpp"

namespace quill::test {

class FollowingBrowser {
public:
    ~FollowingBrowser() {
        for (auto& t : threads_) t.join();
    }

    // For OAuthSignIn::setBrowserLauncher.
    std::function<void(const std::string&)> launcher() {
        return [this](const std::string& url) {
            std::lock_guard lock(mutex_);
            opened_.push_back(url);
            threads_.emplace_back([this, url] { follow(url); });
        };
    }

    std::vector<std::string> opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }
    // The statuses the listener answered the redirects with.
    std::vector<int> redirectStatuses() const {
        std::lock_guard lock(mutex_);
        return redirectStatuses_;
    }
    // One query value of the last opened authorization URL.
    std::optional<std::string> parameter(const std::string& name) const {
        auto urls = opened();
        if (urls.empty()) return std::nullopt;
        auto items = URLQuery::parse(urls.back().substr(urls.back().find('?') + 1));
        return items ? URLQuery::uniqueValue(*items, name) : std::nullopt;
    }

private:
    // "http://127.0.0.1:<port><target>" → port and target.
    static bool split(const std::string& url, std::uint16_t& port, std::string& target) {
        const std::string origin = "http://127.0.0.1:";
        if (!url.starts_with(origin)) return false;
        std::size_t slash = url.find('/', origin.size());
        if (slash == std::string::npos) return false;
        port = static_cast<std::uint16_t>(std::stoi(url.substr(origin.size(), slash - origin.size())));
        target = url.substr(slash);
        return true;
    }

    void follow(const std::string& url) {
        std::uint16_t port = 0;
        std::string target;
        if (!split(url, port, target)) return;
        auto reply = getPath(port, target);
        if (!reply) return;
        std::string text = reply->text;
        std::size_t at = text.find("\r\nLocation: ");
        if (at == std::string::npos) at = text.find("\r\nlocation: ");
        if (at == std::string::npos) return;
        std::size_t start = at + 12;
        std::string location = text.substr(start, text.find("\r\n", start) - start);
        if (!split(location, port, target)) return;
        auto redirected = getPath(port, target);
        std::lock_guard lock(mutex_);
        redirectStatuses_.push_back(redirected ? redirected->status : -1);
    }

    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
    std::vector<int> redirectStatuses_;
    std::vector<std::thread> threads_;
};

}  // namespace quill::test
