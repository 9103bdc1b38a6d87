#pragma once

// The desktop's file-chooser portal (org.freedesktop.portal.FileChooser on
// org.freedesktop.portal.Desktop) on the session bus, over a connection of its own, for GUI
// tests whose process makes GTK use portals (GDK_DEBUG=portals, as in a sandbox): records each
// SaveFile and OpenFile request and answers it when the test says so, as the user would.

#include <gio/gio.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/MainLoopHarness.hpp"

namespace quill::test {

class FakeFileChooserPortal {
public:
    struct Request {
        std::string method;  // "SaveFile" or "OpenFile"
        std::string title;
        std::string currentName;
        std::string caller;  // the asking connection's unique name
        std::string handle;  // the request object the answer comes from
    };
    std::vector<Request> requests;

    FakeFileChooserPortal() {
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!address) throw std::runtime_error(error->message);
        connection_ = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
        if (!connection_) throw std::runtime_error(error->message);
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, &error);
        if (!info) throw std::runtime_error(error->message);
        static const GDBusInterfaceVTable vtable = {&FakeFileChooserPortal::onCall, nullptr, nullptr, {}};
        registration_ = g_dbus_connection_register_object(connection_, "/org/freedesktop/portal/desktop",
                                                          info->interfaces[0], &vtable, this, nullptr, &error);
        g_dbus_node_info_unref(info);
        if (!registration_) throw std::runtime_error(error->message);
        owner_ = g_bus_own_name_on_connection(
            connection_, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
            [](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakeFileChooserPortal*>(self)->owned_ = 1; },
            [](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakeFileChooserPortal*>(self)->owned_ = 2; },
            this, nullptr);
        runMainLoopUntil([&] { return owned_ != 0; });
        if (owned_ != 1) throw std::runtime_error("the portal name is taken");
    }

    ~FakeFileChooserPortal() {
        g_bus_unown_name(owner_);
        g_dbus_connection_unregister_object(connection_, registration_);
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
        drainMainLoop();
    }
    FakeFileChooserPortal(const FakeFileChooserPortal&) = delete;
    FakeFileChooserPortal& operator=(const FakeFileChooserPortal&) = delete;

    // The user chose `uris` (response 0), or cancelled when there are none (response 1).
    void answer(const Request& request, const std::vector<std::string>& uris) {
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
        // Always there, empty on a cancel: GTK 4.8 reads the list without looking whether it is.
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
        for (const auto& uri : uris) g_variant_builder_add(&list, "s", uri.c_str());
        g_variant_builder_add(&results, "{sv}", "uris", g_variant_builder_end(&list));
        g_dbus_connection_emit_signal(connection_, request.caller.c_str(), request.handle.c_str(),
                                      "org.freedesktop.portal.Request", "Response",
                                      g_variant_new("(ua{sv})", uris.empty() ? 1u : 0u, &results), nullptr);
        g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
        delivered();
    }

    // Returns once what the portal sent so far has been handled by this process's session
    // connection: a ping to the portal over that connection is answered after it, in order.
    void delivered() {
        GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!session) throw std::runtime_error("no session bus");
        GVariant* reply = g_dbus_connection_call_sync(session, "org.freedesktop.portal.Desktop",
                                                      "/org/freedesktop/portal/desktop", "org.freedesktop.DBus.Peer",
                                                      "Ping", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
        g_object_unref(session);
        drainMainLoop();
    }

private:
    static constexpr const char* kIntrospection =
        "<node><interface name='org.freedesktop.portal.FileChooser'>"
        "<method name='OpenFile'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
        "<method name='SaveFile'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
        "</interface></node>";

    static void onCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        Request request;
        request.method = method;
        request.caller = sender;
        const gchar *parent = nullptr, *title = nullptr;
        GVariant* options = nullptr;
        g_variant_get(parameters, "(&s&s@a{sv})", &parent, &title, &options);
        request.title = title;
        const gchar* token = "t";
        g_variant_lookup(options, "handle_token", "&s", &token);
        if (GVariant* name = g_variant_lookup_value(options, "current_name", G_VARIANT_TYPE_STRING)) {
            request.currentName = g_variant_get_string(name, nullptr);
            g_variant_unref(name);
        }
        // The object path the caller expects: its unique name without ":" and with "_" for ".".
        std::string caller = sender + 1;
        for (char& c : caller)
            if (c == '.') c = '_';
        request.handle = "/org/freedesktop/portal/desktop/request/" + caller + "/" + token;
        g_variant_unref(options);
        static_cast<FakeFileChooserPortal*>(self)->requests.push_back(request);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.handle.c_str()));
    }

    GDBusConnection* connection_ = nullptr;
    guint registration_ = 0;
    guint owner_ = 0;
    int owned_ = 0;
};

}  // namespace quill::test
