#pragma once

// Notifications through the application (GNotification): a category becomes the set of
// buttons of each notification, and every button and a click on the notification come back
// as the application action "notification-response", whose target carries the action's
// identifier and the request's identifier, nothing more. Any program on the session bus can
// activate an application's actions, so the request's user info stays in this process: an
// action is honoured only for a notification this process posted and has not withdrawn, and
// only with a button of its category (or the click on it). Main actor only.

#include <giomm/application.h>
#include <glib-object.h>

#include <map>
#include <string>
#include <vector>

#include "Shared/NotificationCenter.hpp"

namespace quill {

class ApplicationNotificationCenter final : public NotificationCenter {
public:
    static constexpr const char* kResponseActionName = "notification-response";

    // The application must be registered before anything is added.
    explicit ApplicationNotificationCenter(Glib::RefPtr<Gio::Application> application);
    ~ApplicationNotificationCenter() override;
    ApplicationNotificationCenter(const ApplicationNotificationCenter&) = delete;
    ApplicationNotificationCenter& operator=(const ApplicationNotificationCenter&) = delete;

    void setNotificationCategories(std::vector<NotificationCategory> categories) override;
    // True when a notification server owns its name on the session bus.
    Task<bool> requestAuthorization() override;
    Task<void> add(NotificationRequest request) override;
    void removeDeliveredNotifications(const std::vector<std::string>& identifiers) override;

private:
    static void onActivate(GSimpleAction* action, GVariant* parameter, gpointer self);
    void respond(const std::string& actionIdentifier, const std::string& requestIdentifier);

    Glib::RefPtr<Gio::Application> application_;
    GSimpleAction* action_ = nullptr;
    gulong activateHandler_ = 0;
    std::vector<NotificationCategory> categories_;
    // Every notification posted and not withdrawn, by request identifier.
    std::map<std::string, NotificationRequest> posted_;
};

}  // namespace quill
