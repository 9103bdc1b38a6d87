/*
 * Connects to the session bus once, in the constructor, and emits one signal on that connection
 * for each count. A connection that failed there is not tried again, so later counts are dropped.
 */
#include "App/LauncherEntryBadgeSink.hpp"

#include <giomm/dbusconnection.h>

#include "Platform/Log/Log.hpp"

namespace quill {

namespace {
const Logger logger("Badge");

// An object path may hold only letters, digits and underscores between its slashes.
std::string pathElement(const std::string& text) {
    std::string out;
    // One underscore replaces each other byte: "a.b-c" gives "a_b_c".
    for (unsigned char c : text) out += std::isalnum(c) ? static_cast<char>(c) : '_';
    return out;
}
}  // namespace

LauncherEntryBadgeSink::LauncherEntryBadgeSink(std::string desktopFileID)
    : applicationURI_("application://" + desktopFileID),
      objectPath_("/com/canonical/unity/launcherentry/" + pathElement(desktopFileID)) {
    try {
        connection_ = Gio::DBus::Connection::get_sync(Gio::DBus::BusType::SESSION);
    } catch (const Glib::Error& error) {
        logger.info("LauncherEntryBadgeSink: no session bus — %s", error.what());
    }
}

void LauncherEntryBadgeSink::setCount(std::int64_t count) {
    if (!connection_) return;
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    // A count of -3 is sent as 0 with count-visible false, a count of 3 as 3 with true.
    g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count > 0 ? count : 0));
    g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count > 0));
    // This consumes the builder, and the emit call below takes over the floating result, so
    // neither is freed here.
    GVariant* parameters = g_variant_new("(sa{sv})", applicationURI_.c_str(), &properties);
    GError* error = nullptr;
    g_dbus_connection_emit_signal(connection_->gobj(), nullptr, objectPath_.c_str(), kInterface, kSignal, parameters,
                                  &error);
    if (error) {
        logger.error("LauncherEntryBadgeSink: the update was not sent — %s", error->message);
        g_error_free(error);
    }
}

}  // namespace quill
