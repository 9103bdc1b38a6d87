/*
 * Sends each notification through the application with the action and request identifiers packed
 * into its targets, and turns the activation that comes back into a response. add() builds the
 * targets and stores the request in posted_; onActivate() unpacks the pair, and respond() checks
 * it against posted_ and categories_ before calling deliverResponse(). Categories are read both
 * when a notification is built and when it is answered, so replacing them in between changes which
 * actions a notification already shown may trigger.
 */
#include "Shared/ApplicationNotificationCenter.hpp"

#include <gio/gio.h>

#include <stdexcept>

#include "Platform/Log/Log.hpp"

namespace quill {

namespace {

// The names a notification server takes on the session bus: the freedesktop one and the
// one GNOME Shell serves GNotification through.
constexpr const char* kServerNames[] = {"org.freedesktop.Notifications", "org.gtk.Notifications"};

// The action comes first and the request second, the order onActivate() unpacks. The variant is
// floating and the notification setters take it over, so callers do not unref it.
GVariant* responseTarget(const std::string& actionIdentifier, const NotificationRequest& request) {
    return g_variant_new("(ss)", actionIdentifier.c_str(), request.identifier.c_str());
}

const Logger& log() {
    static const Logger logger("Notifications");
    return logger;
}

}  // namespace

ApplicationNotificationCenter::ApplicationNotificationCenter(Glib::RefPtr<Gio::Application> application)
    : application_(std::move(application)) {
    action_ = g_simple_action_new(kResponseActionName, G_VARIANT_TYPE("(ss)"));
    // The handler receives a bare `this`, so its id is kept for the destructor to disconnect.
    activateHandler_ = g_signal_connect(action_, "activate", G_CALLBACK(&ApplicationNotificationCenter::onActivate), this);
    g_action_map_add_action(G_ACTION_MAP(application_->gobj()), G_ACTION(action_));
}

ApplicationNotificationCenter::~ApplicationNotificationCenter() {
    // Disconnecting comes first because the action may outlive this object through other
    // references, and a later activation would then reach a destroyed object.
    g_signal_handler_disconnect(action_, activateHandler_);
    g_action_map_remove_action(G_ACTION_MAP(application_->gobj()), kResponseActionName);
    g_object_unref(action_);
}

void ApplicationNotificationCenter::onActivate(GSimpleAction*, GVariant* parameter, gpointer self) {
    if (!parameter || !g_variant_is_of_type(parameter, G_VARIANT_TYPE("(ss)"))) return;
    const gchar* actionIdentifier = nullptr;
    const gchar* requestIdentifier = nullptr;
    // "&s" borrows the strings from `parameter`; respond() receives its own std::string copies.
    g_variant_get(parameter, "(&s&s)", &actionIdentifier, &requestIdentifier);
    static_cast<ApplicationNotificationCenter*>(self)->respond(actionIdentifier, requestIdentifier);
}

void ApplicationNotificationCenter::respond(const std::string& actionIdentifier, const std::string& requestIdentifier) {
    auto found = posted_.find(requestIdentifier);
    if (found == posted_.end()) {
        log().info("Ignored an action for a notification this application has not posted or has withdrawn");
        return;
    }
    const NotificationRequest& request = found->second;
    // A click on the notification itself is accepted whatever its category. With a category
    // offering "reply" and "archive", those two pass as well, while "delete" is logged and
    // dropped.
    bool offered = actionIdentifier == NotificationResponse::kDefaultActionIdentifier;
    for (const auto& category : categories_) {
        if (category.identifier != request.content.categoryIdentifier) continue;
        for (const auto& action : category.actions) offered = offered || action.identifier == actionIdentifier;
    }
    if (!offered) {
        log().info("Ignored an action that the notification does not offer");
        return;
    }
    // The user info comes from the stored request, not from the activation. The entry is not
    // erased here, so a notification can be answered more than once until it is withdrawn.
    deliverResponse(NotificationResponse{actionIdentifier, requestIdentifier, request.content.userInfo});
}

void ApplicationNotificationCenter::setNotificationCategories(std::vector<NotificationCategory> categories) {
    categories_ = std::move(categories);
}

Task<bool> ApplicationNotificationCenter::requestAuthorization() {
    // The bus calls block, and the lambda captures nothing, so it touches no member. A bus that
    // fails throws, whereas a bus without a notification server gives false.
    co_return co_await onWorker([] {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus) {
            // The message is copied before g_clear_error() frees it.
            std::string message = error ? error->message : "no session bus";
            g_clear_error(&error);
            throw std::runtime_error(message);
        }
        bool present = false;
        for (const char* name : kServerNames) {
            GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                          "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                          G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
            if (!reply) {
                std::string message = error ? error->message : "the bus did not answer";
                g_clear_error(&error);
                g_object_unref(bus);
                throw std::runtime_error(message);
            }
            gboolean owned = FALSE;
            g_variant_get(reply, "(b)", &owned);
            g_variant_unref(reply);
            if (owned) {
                present = true;
                break;
            }
        }
        g_object_unref(bus);
        return present;
    });
}

Task<void> ApplicationNotificationCenter::add(NotificationRequest request) {
    GApplication* app = application_->gobj();
    // GLib sends notifications only from a registered primary instance and merely logs a warning
    // otherwise, so the failure is raised here.
    if (!g_application_get_is_registered(app) || g_application_get_is_remote(app))
        throw std::runtime_error("The application is not registered on the session bus.");
    GNotification* notification = g_notification_new(request.content.title.c_str());
    g_notification_set_body(notification, request.content.body.c_str());
    const std::string detailedAction = std::string("app.") + kResponseActionName;
    g_notification_set_default_action_and_target_value(
        notification, detailedAction.c_str(), responseTarget(NotificationResponse::kDefaultActionIdentifier, request));
    // With no matching category the notification gets no buttons, only its default action.
    for (const auto& category : categories_) {
        if (category.identifier != request.content.categoryIdentifier) continue;
        for (const auto& action : category.actions)
            g_notification_add_button_with_target_value(notification, action.title.c_str(), detailedAction.c_str(),
                                                        responseTarget(action.identifier, request));
    }
    // The request must still be intact here, since it is moved into posted_ only afterwards.
    g_application_send_notification(app, request.identifier.c_str(), notification);
    g_object_unref(notification);
    // Replaces what an earlier notification of the same identifier carried, as on the desktop.
    posted_.insert_or_assign(request.identifier, std::move(request));
    // Nothing is awaited; this statement is what makes the function a coroutine.
    co_return;
}

void ApplicationNotificationCenter::removeDeliveredNotifications(const std::vector<std::string>& identifiers) {
    // Forgetting the requests comes before the early return below, so their actions are ignored
    // even when the application cannot withdraw anything.
    for (const auto& identifier : identifiers) posted_.erase(identifier);
    GApplication* app = application_->gobj();
    if (!g_application_get_is_registered(app) || g_application_get_is_remote(app)) return;
    for (const auto& identifier : identifiers) g_application_withdraw_notification(app, identifier.c_str());
}

}  // namespace quill
