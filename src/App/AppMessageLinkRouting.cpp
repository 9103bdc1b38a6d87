/*
 * Passes a link to the desktop's default handler or to the root view.
 */
#include "App/AppMessageLinkRouting.hpp"

#include <giomm.h>

#include "App/QuillpostApplication.hpp"
#include "App/RootView.hpp"
#include "Compose/MailtoURL.hpp"
#include "Platform/Log/Log.hpp"

namespace quill {

namespace {

const Logger& logger() {
    static const Logger log("HTMLMessageView");
    return log;
}

}  // namespace

void AppMessageLinkRouting::openWithSystem(const std::string& url) {
    try {
        // Failure arrives as a Glib::Error, caught here so that it ends in the log.
        Gio::AppInfo::launch_default_for_uri(url);
    } catch (const Glib::Error& error) {
        logger().debug("Failed to open link: %s", error.what());
    }
}

void AppMessageLinkRouting::openMailto(const std::string& url) {
    // Parsing serves only as a check; the root view gets the original text. Without a root view
    // the link is dropped.
    if (RootView* root = application_.rootView(); root && MailtoURL::parse(url)) root->handleOpenURL(url);
}

}  // namespace quill
