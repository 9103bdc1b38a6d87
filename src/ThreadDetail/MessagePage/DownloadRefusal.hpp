#pragma once

// Neither a message view nor the in-app browser saves anything to disk: a response that
// would be saved (sent as an attachment, or of a type no page can show) is cancelled, and so
// is every download the engine starts by other means (a link with a download attribute, a
// script); each is logged.

#include <webkit/webkit.h>

namespace quill::DownloadRefusal {

// Answers a response decision when its response would be saved; false (nothing decided)
// for a response that is shown.
bool refuseSavedResponse(WebKitPolicyDecision* decision, const char* viewName);
// Cancels every download of the session as it starts.
void refuseDownloads(WebKitNetworkSession* session, const char* viewName);

}  // namespace quill::DownloadRefusal
