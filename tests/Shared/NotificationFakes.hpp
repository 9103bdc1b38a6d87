#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Concurrency/Task.hpp"
#include "Shared/NotificationCenter.hpp"
#include "Shared/Pasteboard.hpp"

namespace quill::test {

// A clipboard that remembers what it holds and can refuse writes.
class FakePasteboard final : public Pasteboard {
public:
    std::optional<std::string> contents;
    bool refuseWrites = false;
    int clears = 0;
    int writes = 0;

    void clearContents() override {
        ++clears;
        contents.reset();
    }
    bool setString(const std::string& text) override {
        ++writes;
        // A refused write is still counted and leaves the contents alone, so after clearContents
        // the clipboard stays empty.
        if (refuseWrites) return false;
        contents = text;
        return true;
    }
};

// A notification center that shows nothing and records what it is asked.
class QuietNotificationCenter final : public NotificationCenter {
public:
    std::vector<NotificationRequest> added;
    std::vector<std::string> withdrawn;
    int authorizationRequests = 0;
    bool authorization = true;

    void setNotificationCategories(std::vector<NotificationCategory>) override {}
    Task<bool> requestAuthorization() override {
        ++authorizationRequests;
        co_return authorization;
    }
    Task<void> add(NotificationRequest request) override {
        added.push_back(std::move(request));
        co_return;
    }
    void removeDeliveredNotifications(const std::vector<std::string>& ids) override {
        withdrawn.insert(withdrawn.end(), ids.begin(), ids.end());
    }
    // Plays the user's part by passing a response on through the base class, as if a notification
    // had been clicked.
    void respond(NotificationResponse response) const { deliverResponse(std::move(response)); }
};

}  // namespace quill::test
