// Loaded by the engine into each web process of the message views (and into none other): tells
// the view of each page made there which process it is in, so that the application can find the
// process, read its memory and bound it (see MessageWebProcess). It does nothing else, and runs
// no code of a page's.

#include <webkit/webkit-web-process-extension.h>

#include <fstream>
#include <iterator>
#include <string>

#include "ThreadDetail/WebProcesses/WebProcessIdentity.hpp"

namespace {

const std::string& processIdentifier() {
    static const auto& identifier = *new std::string([] {
        std::ifstream file("/proc/self/cmdline", std::ios::binary);
        std::string commandLine((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        return quill::WebProcessIdentity::identifierOf(commandLine).value_or("");
    }());
    return identifier;
}

void pageCreated(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer) {
    if (processIdentifier().empty()) return;
    WebKitUserMessage* message = webkit_user_message_new(quill::WebProcessIdentity::kMessageName,
                                                         g_variant_new_string(processIdentifier().c_str()));
    webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize(WebKitWebProcessExtension* extension) {
    g_signal_connect(extension, "page-created", G_CALLBACK(pageCreated), nullptr);
}
