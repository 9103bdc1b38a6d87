#include "Shared/ApplicationNotificationCenter.hpp"

#include <gio/gio.h>

#include <stdexcept>

namespace quill {

namespace {

// The names a notification server takes on the session bus: the freedesktop one and the
// one GNOME Shell serves GNotification through.
constexpr const char* kServerNames[] = {"org.freedesktop.Notifications", "org.gtk.Notifications"};

GVariant* encodeUserInfo(const NotificationUserInfo& userInfo) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    for (const auto& [key, value] : userInfo) {
        GVariant* encoded = std::visit(
            [](const auto& v) -> GVariant* {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, std::string>) return g_variant_new_string(v.c_str());
                else if constexpr (std::is_same_v<V, std::int64_t>) return g_variant_new_int64(v);
                else if constexpr (std::is_same_v<V, double>) return g_variant_new_double(v);
                else return g_variant_new_boolean(v);
            },
            value);
        g_variant_builder_add(&builder, "{sv}", key.c_str(), encoded);
    }
    return g_variant_builder_end(&builder);
}

NotificationUserInfo decodeUserInfo(GVariant* dictionary) {
    NotificationUserInfo userInfo;
    GVariantIter iter;
    g_variant_iter_init(&iter, dictionary);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
            userInfo[key] = std::string(g_variant_get_string(value, nullptr));
        else if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT64))
            userInfo[key] = static_cast<std::int64_t>(g_variant_get_int64(value));
        else if (g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE))
            userInfo[key] = g_variant_get_double(value);
        else if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
            userInfo[key] = static_cast<bool>(g_variant_get_boolean(value));
        g_variant_unref(value);
    }
    return userInfo;
}

GVariant* responseTarget(const std::string& actionIdentifier, const NotificationRequest& request) {
    return g_variant_new("(ss@a{sv})", actionIdentifier.c_str(), request.identifier.c_str(),
                         encodeUserInfo(request.content.userInfo));
}

}  // namespace

ApplicationNotificationCenter::ApplicationNotificationCenter(Glib::RefPtr<Gio::Application> application)
    : application_(std::move(application)) {
    action_ = g_simple_action_new(kResponseActionName, G_VARIANT_TYPE("(ssa{sv})"));
    activateHandler_ = g_signal_connect(action_, "activate", G_CALLBACK(&ApplicationNotificationCenter::onActivate), this);
    g_action_map_add_action(G_ACTION_MAP(application_->gobj()), G_ACTION(action_));
}

ApplicationNotificationCenter::~ApplicationNotificationCenter() {
    g_signal_handler_disconnect(action_, activateHandler_);
    g_action_map_remove_action(G_ACTION_MAP(application_->gobj()), kResponseActionName);
    g_object_unref(action_);
}

void ApplicationNotificationCenter::onActivate(GSimpleAction*, GVariant* parameter, gpointer self) {
    if (!parameter) return;
    const gchar* actionIdentifier = nullptr;
    const gchar* requestIdentifier = nullptr;
    GVariant* userInfo = nullptr;
    g_variant_get(parameter, "(&s&s@a{sv})", &actionIdentifier, &requestIdentifier, &userInfo);
    NotificationResponse response{actionIdentifier, requestIdentifier, decodeUserInfo(userInfo)};
    g_variant_unref(userInfo);
    static_cast<ApplicationNotificationCenter*>(self)->deliverResponse(std::move(response));
}

void ApplicationNotificationCenter::setNotificationCategories(std::vector<NotificationCategory> categories) {
    categories_ = std::move(categories);
}

Task<bool> ApplicationNotificationCenter::requestAuthorization() {
    co_return co_await onWorker([] {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus) {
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
    if (!g_application_get_is_registered(app) || g_application_get_is_remote(app))
        throw std::runtime_error("The application is not registered on the session bus.");
    GNotification* notification = g_notification_new(request.content.title.c_str());
    g_notification_set_body(notification, request.content.body.c_str());
    const std::string detailedAction = std::string("app.") + kResponseActionName;
    g_notification_set_default_action_and_target_value(
        notification, detailedAction.c_str(), responseTarget(NotificationResponse::kDefaultActionIdentifier, request));
    for (const auto& category : categories_) {
        if (category.identifier != request.content.categoryIdentifier) continue;
        for (const auto& action : category.actions)
            g_notification_add_button_with_target_value(notification, action.title.c_str(), detailedAction.c_str(),
                                                        responseTarget(action.identifier, request));
    }
    g_application_send_notification(app, request.identifier.c_str(), notification);
    g_object_unref(notification);
    co_return;
}

void ApplicationNotificationCenter::removeDeliveredNotifications(const std::vector<std::string>& identifiers) {
    GApplication* app = application_->gobj();
    if (!g_application_get_is_registered(app) || g_application_get_is_remote(app)) return;
    for (const auto& identifier : identifiers) g_application_withdraw_notification(app, identifier.c_str());
}

}  // namespace quill
