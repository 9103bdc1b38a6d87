#pragma once

// The application's notifications as the notification service sees them: requests with a
// category, whose action buttons come back as responses. ApplicationNotificationCenter is
// the desktop's implementation; tests use their own.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Platform/Concurrency/Task.hpp"

namespace quill {

struct NotificationAction {
    std::string identifier;
    std::string title;
    bool destructive = false;
    bool operator==(const NotificationAction&) const = default;
};

// A set of buttons: every notification of the category shows these actions, in order.
struct NotificationCategory {
    std::string identifier;
    std::vector<NotificationAction> actions;
    bool operator==(const NotificationCategory&) const = default;
};

using NotificationUserInfoValue = std::variant<std::string, std::int64_t, double, bool>;
using NotificationUserInfo = std::map<std::string, NotificationUserInfoValue>;

struct NotificationContent {
    std::string title;
    std::string body;
    bool defaultSound = false;
    std::string categoryIdentifier;
    NotificationUserInfo userInfo;
    bool operator==(const NotificationContent&) const = default;
};

// A request with an identifier already delivered is replaced by the new one.
struct NotificationRequest {
    std::string identifier;
    NotificationContent content;
    bool operator==(const NotificationRequest&) const = default;
};

struct NotificationResponse {
    // The action's identifier, or kDefaultActionIdentifier for a click on the notification itself.
    static constexpr const char* kDefaultActionIdentifier = "default";
    std::string actionIdentifier;
    std::string requestIdentifier;
    NotificationUserInfo userInfo;
};

// The string under `key`; a value of another type counts as absent.
std::optional<std::string> userInfoString(const NotificationUserInfo& userInfo, const std::string& key);

class NotificationCenter {
public:
    virtual ~NotificationCenter() = default;

    // Replaces the categories the center builds buttons from.
    virtual void setNotificationCategories(std::vector<NotificationCategory> categories) = 0;
    // Whether notifications can be shown; throws when that cannot be found out.
    virtual Task<bool> requestAuthorization() = 0;
    // Delivers the request; throws when it is refused.
    virtual Task<void> add(NotificationRequest request) = 0;
    // Withdraws delivered notifications; identifiers that match nothing are ignored.
    virtual void removeDeliveredNotifications(const std::vector<std::string>& identifiers) = 0;

    // Who hears the user's responses: called on the main actor, once per response.
    void setResponseHandler(std::function<void(NotificationResponse)> handler) { responseHandler_ = std::move(handler); }

protected:
    void deliverResponse(NotificationResponse response) const {
        if (responseHandler_) responseHandler_(std::move(response));
    }

private:
    std::function<void(NotificationResponse)> responseHandler_;
};

}  // namespace quill
