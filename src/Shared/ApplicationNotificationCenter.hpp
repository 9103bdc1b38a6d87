#pragma once

// Notifications through the application (GNotification): a category becomes the set of
// buttons of each notification, and every button and a click on the notification come back
// as the application action "notification-response", whose target carries the action's
// identifier, the request's identifier and the request's user info. Main actor only.

#include <giomm/application.h>
#include <glib-object.h>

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

    Glib::RefPtr<Gio::Application> application_;
    GSimpleAction* action_ = nullptr;
    gulong activateHandler_ = 0;
    std::vector<NotificationCategory> categories_;
};

}  // namespace quill
