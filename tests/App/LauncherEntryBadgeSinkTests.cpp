/*
 * Drives the badge sink against a real session bus and checks what a separate D-Bus client
 * receives. The listener subscribes first, then three counts go through the sink, and its callback
 * turns each signal into an Update in a shared vector. The callback runs from the main loop, so
 * the vector fills while the test waits, without a lock. Subscription has to precede the first
 * setCount, because D-Bus does not replay signals to late subscribers.
 */
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <giomm/init.h>

#include <optional>
#include <string>
#include <vector>

#include "App/LauncherEntryBadgeSink.hpp"
#include "support/MainLoopHarness.hpp"

namespace quill {
namespace {

struct Update {
    std::string path;
    std::string application;
    // Optional, so that a key missing from the signal stays distinct from a count of 0 or a false
    // flag.
    std::optional<std::int64_t> count;
    std::optional<bool> countVisible;
};

// The badge reaches the dock as the launcher-entry signal on the session bus (the private bus
// of the test session), read back by a listener on its own connection.
TEST(LauncherEntryBadgeSink, TheUpdateSignalCarriesTheUnreadCount) {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_TRUE(address) << (error ? error->message : "");
    GDBusConnection* listener = g_dbus_connection_new_for_address_sync(
        address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    ASSERT_TRUE(listener) << (error ? error->message : "");

    std::vector<Update> updates;
    guint subscription = g_dbus_connection_signal_subscribe(
        listener, nullptr, LauncherEntryBadgeSink::kInterface, LauncherEntryBadgeSink::kSignal, nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*, GVariant* parameters,
           gpointer data) {
            Update update;
            update.path = path;
            const gchar* application = nullptr;
            GVariant* properties = nullptr;
            // "&s" borrows the string from parameters, so it is copied and not freed; "@a{sv}"
            // hands out a new reference, which is why properties alone is unreferenced below.
            g_variant_get(parameters, "(&s@a{sv})", &application, &properties);
            update.application = application;
            gint64 count = 0;
            gboolean visible = FALSE;
            if (g_variant_lookup(properties, "count", "x", &count)) update.count = count;
            if (g_variant_lookup(properties, "count-visible", "b", &visible)) update.countVisible = visible;
            g_variant_unref(properties);
            static_cast<std::vector<Update>*>(data)->push_back(update);
        },
        &updates, nullptr);
    // The subscription is in place once the bus has answered a call made after it.
    GVariant* reply = g_dbus_connection_call_sync(listener, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) g_variant_unref(reply);

    Gio::init();  // the sink takes the bus through giomm, as the application does
    LauncherEntryBadgeSink sink("com.vantrell.QuillpostForGmail.desktop");
    sink.setCount(7);
    sink.setCount(0);
    sink.setCount(-3);
    // Signals from one sender arrive in the order sent, so the index in updates matches the order
    // of the setCount calls.
    test::runMainLoopUntil([&] { return updates.size() == 3; });

    for (const auto& update : updates) {
        // D-Bus object paths allow no dots, so the id's dots appear as underscores here, while the
        // application URI keeps them.
        EXPECT_EQ(update.path, "/com/canonical/unity/launcherentry/com_vantrell_QuillpostForGmail_desktop");
        EXPECT_EQ(update.application, "application://com.vantrell.QuillpostForGmail.desktop");
    }
    EXPECT_EQ(updates[0].count, 7);
    EXPECT_EQ(updates[0].countVisible, true);
    // Zero is still sent, with the badge hidden, so that an earlier 7 does not stay on the dock.
    EXPECT_EQ(updates[1].count, 0);
    EXPECT_EQ(updates[1].countVisible, false);
    EXPECT_EQ(updates[2].count, 0);  // never a negative badge
    EXPECT_EQ(updates[2].countVisible, false);

    g_dbus_connection_signal_unsubscribe(listener, subscription);
    g_object_unref(listener);
}

}  // namespace
}  // namespace quill
