#pragma once

// The one place every message web view is configured. Two families of views, each sharing
// one web process: the offline family (remote images off) whose network session reaches no
// network at all, and the images family whose content filter lets nothing but images load.
// Page JavaScript is off; our scripts and message handlers live in an isolated world; the
// envelope's content-security policy is also each view's default policy.

#include <webkit/webkit.h>

#include <functional>
#include <string>
#include <vector>

#include "ThreadDetail/GObjectRef.hpp"

namespace quill {

enum class MessageViewNetwork { offline, images };

class MessageWebViewFactory {
public:
    static MessageWebViewFactory& shared();

    // A new, configured view of the family (floating reference sunk, owned by the caller).
    GObjectRef<WebKitWebView> createView(MessageViewNetwork network);

    // Runs `job` once the content filters are compiled and attached (at once when they are).
    void whenReady(std::function<void()> job);
    bool isReady() const { return ready_; }

    WebKitNetworkSession* session(MessageViewNetwork network) const;

private:
    MessageWebViewFactory();
    void filtersCompiled();

    GObjectRef<WebKitNetworkSession> offlineSession_;
    GObjectRef<WebKitNetworkSession> imagesSession_;
    GObjectRef<WebKitUserContentFilterStore> filterStore_;
    GObjectRef<WebKitUserContentFilter> offlineFilter_;
    GObjectRef<WebKitUserContentFilter> imagesFilter_;
    // The first view of each family: later views are related to it and share its process.
    GObjectRef<WebKitWebView> offlineRoot_;
    GObjectRef<WebKitWebView> imagesRoot_;
    std::vector<GObjectRef<WebKitUserContentManager>> waitingManagers_[2];
    std::vector<std::function<void()>> waiting_;
    int pendingFilters_ = 2;
    bool ready_ = false;
};

}  // namespace quill
