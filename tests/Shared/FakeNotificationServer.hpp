/*
 * Connects to a message bus, exports the notification object there and answers its calls, so that
 * a test can read what an application sent. After construction a test calls ownName, then keeps
 * the main loop running, since calls reach onCall only from there. onCall appends to the public
 * vectors, and a test takes an id and an action key from them to pass to invokeAction. The
 * connection is opened for this object alone, so closing it in the destructor disturbs no other
 * user of the bus.
 */
#pragma once

// A notification server (org.freedesktop.Notifications) on a bus of the test's own: records
// every Notify and CloseNotification and emits ActionInvoked on request.

#include <gio/gio.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/MainLoopHarness.hpp"

namespace quill::test {

// The object registration and the name callbacks hold a raw pointer to the instance, so it must
// stay at one address for as long as it lives.
class FakeNotificationServer {
public:
    struct Notification {
        std::string appName;
        guint32 replacesId = 0;
        std::string summary;
        std::string body;
        std::vector<std::string> actions;  // key, label, key, label, …
        // Hints of other types, such as a byte or a boolean, are dropped on receipt.
        std::map<std::string, std::string> stringHints;
        guint32 id = 0;

        // The key of the action whose label is `label`.
        std::string actionKey(const std::string& label) const {
            // Keys sit at even indexes, each with its label right after it. With {"default",
            // "Open", "r", "Reply"}, the label "Reply" matches at i = 2 and gives "r". The bound i
            // + 1 keeps a trailing key without a label from being read past the end.
            for (std::size_t i = 0; i + 1 < actions.size(); i += 2)
                if (actions[i + 1] == label) return actions[i];
            throw std::runtime_error("no action labelled " + label);
        }
        std::vector<std::string> labels() const {
            std::vector<std::string> out;
            for (std::size_t i = 1; i < actions.size(); i += 2) out.push_back(actions[i]);
            return out;
        }
    };

    std::vector<Notification> notifications;
    std::vector<guint32> closed;

    explicit FakeNotificationServer(const std::string& busAddress) {
        GError* error = nullptr;
        // The message bus flag makes GDBus say hello to the bus and get a unique name, without
        // which no well-known name could be requested.
        connection_ = g_dbus_connection_new_for_address_sync(
            busAddress.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!connection_) throw std::runtime_error(error->message);
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, &error);
        if (!info) throw std::runtime_error(error->message);
        // The two null entries are the property getter and setter; the interface declares no
        // properties.
        static const GDBusInterfaceVTable vtable = {&FakeNotificationServer::onCall, nullptr, nullptr, {}};
        registration_ = g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications", info->interfaces[0],
                                                          &vtable, this, nullptr, &error);
        // The registration keeps its own reference to the interface description, so the node can
        // go now.
        g_dbus_node_info_unref(info);
        if (!registration_) throw std::runtime_error(error->message);
    }

    // The name is given up while the connection is still open, because releasing it needs the bus.
    ~FakeNotificationServer() {
        releaseName();
        g_dbus_connection_unregister_object(connection_, registration_);
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
        drainMainLoop();
    }

    // Owning a name is asynchronous, so this runs the main loop until one of the two callbacks has
    // set owned_. Without queueing, a name held by someone else is reported as lost at once
    // instead of leaving the wait hanging.
    void ownName() {
        owner_ = g_bus_own_name_on_connection(
            connection_, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
            [](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakeNotificationServer*>(self)->owned_ = 1; },
            [](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakeNotificationServer*>(self)->owned_ = 2; }, this,
            nullptr);
        runMainLoopUntil([&] { return owned_ != 0; });
        if (owned_ != 1) throw std::runtime_error("the notification server name is taken");
    }

    void releaseName() {
        if (!owner_) return;
        g_bus_unown_name(owner_);
        owner_ = 0;
        // Cleared so that a later ownName waits for a new answer instead of accepting the old one.
        owned_ = 0;
        g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    }

    // As a click on one of the notification's buttons (or "default" for the notification).
    void invokeAction(guint32 id, const std::string& key) {
        // The null destination broadcasts the signal; a receiver sees it only once its own main
        // loop runs.
        g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                      "ActionInvoked", g_variant_new("(us)", id, key.c_str()), nullptr);
        g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    }

private:
    // GDBus checks incoming arguments against this text before it calls onCall, so the signatures
    // here and the format strings there have to change together.
    static constexpr const char* kIntrospection =
        "<node><interface name='org.freedesktop.Notifications'>"
        "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
        "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/></method>"
        "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
        "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
        "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
        "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
        "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
        "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
        "</interface></node>";

    static void onCall(GDBusConnection* connection, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        auto* me = static_cast<FakeNotificationServer*>(self);
        const std::string name = method;
        if (name == "Notify") {
            Notification n;
            const gchar *appName, *icon, *summary, *body;
            GVariantIter* actions = nullptr;
            GVariantIter* hints = nullptr;
            gint32 timeout = 0;
            // The &s strings are borrowed from parameters and therefore copied below, while the
            // two iterators are owned here and must be freed.
            g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &appName, &n.replacesId, &icon, &summary, &body, &actions, &hints,
                          &timeout);
            n.appName = appName;
            n.summary = summary;
            n.body = body;
            const gchar* action = nullptr;
            while (g_variant_iter_next(actions, "&s", &action)) n.actions.push_back(action);
            const gchar* key = nullptr;
            GVariant* value = nullptr;
            // Each step hands out a new reference to value, which is released whether or not the
            // hint is kept.
            while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
                if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) n.stringHints[key] = g_variant_get_string(value, nullptr);
                g_variant_unref(value);
            }
            g_variant_iter_free(actions);
            g_variant_iter_free(hints);
            // A replacement keeps its id: if a first call gets 1, a call replacing 1 gets 1 again
            // and the next new one gets 2. Both calls stay recorded, so two entries can share an
            // id.
            n.id = n.replacesId ? n.replacesId : ++lastId();
            me->notifications.push_back(n);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", n.id));
        } else if (name == "CloseNotification") {
            guint32 id = 0;
            g_variant_get(parameters, "(u)", &id);
            me->closed.push_back(id);
            g_dbus_method_invocation_return_value(invocation, nullptr);
            g_dbus_connection_emit_signal(connection, nullptr, "/org/freedesktop/Notifications",
                                          "org.freedesktop.Notifications", "NotificationClosed", g_variant_new("(uu)", id, 3u),
                                          nullptr);
        } else if (name == "GetCapabilities") {
            const gchar* capabilities[] = {"actions", "body", nullptr};
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
        } else {
            // GDBus refuses methods the interface does not declare, so only GetServerInformation
            // gets here.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "test", "1", "1.2"));
        }
    }

    // Ids never repeat within a process, as the application's side remembers them.
    static guint32& lastId() {
        static guint32 id = 0;
        return id;
    }

    GDBusConnection* connection_ = nullptr;
    guint registration_ = 0;
    guint owner_ = 0;
    // 0 while no answer has come, 1 once the name is acquired, 2 when it is refused or lost.
    int owned_ = 0;
};

}  // namespace quill::test
