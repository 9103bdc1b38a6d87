/*
 * Builds the process-wide link routing on first use, with GIO's default handler behind
 * openWithSystem; a launch that throws Glib::Error is logged and not passed on to the caller.
 */
#include "ThreadDetail/MessageLinkRouting.hpp"

#include <giomm.h>

#include "Platform/Log/Log.hpp"

namespace quill {
namespace {

const Logger& logger() {
    static const Logger log("HTMLMessageView");
    return log;
}

void connectOpenDefault(MessageLinkRouting& routing) {
    routing.openWithSystem = [](const std::string& url) {
        try {
            Gio::AppInfo::launch_default_for_uri(url);
        } catch (const Glib::Error& error) {
            logger().debug("Failed to open link: %s", error.what());
        }
    };
    // Until a composer is wired in, mailto links go nowhere.
    routing.openMailto = [](const std::string&) {};
}

}  // namespace

MessageLinkRouting& MessageLinkRouting::shared() {
    // The object is never deleted, so it stays usable during static destruction at exit.
    static MessageLinkRouting* routing = [] {
        auto* r = new MessageLinkRouting();
        connectOpenDefault(*r);
        return r;
    }();
    return *routing;
}

}  // namespace quill
