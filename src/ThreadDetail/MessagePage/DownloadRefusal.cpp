/*
 * Reads a response's headers and type to tell whether the engine would save it, and if so cancels
 * it. Downloads that start without such a decision are caught by a handler on the session, so a
 * view uses both entry points.
 */
#include "ThreadDetail/MessagePage/DownloadRefusal.hpp"

#include <libsoup/soup.h>

#include <string>

#include "Platform/Log/Log.hpp"
#include "Platform/Text/ASCII.hpp"

namespace quill::DownloadRefusal {
namespace {

const Logger& logger() {
    static const Logger log("Downloads");
    return log;
}

// Missing headers and an absent or unreadable Content-Disposition count as no attachment. Case is
// ignored, so "Attachment" matches; libsoup hands over the string, hence the g_free.
bool isAttachment(WebKitURIResponse* response) {
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    if (!headers) return false;
    char* disposition = nullptr;
    if (!soup_message_headers_get_content_disposition(headers, &disposition, nullptr)) return false;
    bool attachment = disposition && lowercasedASCII(disposition) == "attachment";
    g_free(disposition);
    return attachment;
}

}  // namespace

bool refuseSavedResponse(WebKitPolicyDecision* decision, const char* viewName) {
    auto* responseDecision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(responseDecision);
    bool attachment = response && isAttachment(response);
    // An attachment is refused even when its type could be shown, such as a PNG picture.
    if (!attachment && webkit_response_policy_decision_is_mime_type_supported(responseDecision)) return false;
    const char* uri = response ? webkit_uri_response_get_uri(response) : nullptr;
    logger().info("The %{public}s cancelled a response that would be saved (%{public}s): %s", viewName,
                  attachment ? "sent as an attachment" : "a type no page shows", uri ? uri : "");
    webkit_policy_decision_ignore(decision);
    return true;
}

// viewName is kept as a bare pointer while the signal is connected, so it must outlive the
// session; a string literal does.
void refuseDownloads(WebKitNetworkSession* session, const char* viewName) {
    g_signal_connect(session, "download-started",
                     G_CALLBACK(+[](WebKitNetworkSession*, WebKitDownload* download, gpointer name) {
                         WebKitURIRequest* request = webkit_download_get_request(download);
                         const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
                         logger().info("The %{public}s cancelled a download: %s", static_cast<const char*>(name),
                                       uri ? uri : "");
                         webkit_download_cancel(download);
                     }),
                     const_cast<char*>(viewName));
}

}  // namespace quill::DownloadRefusal
