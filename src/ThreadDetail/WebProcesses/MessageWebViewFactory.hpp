#pragma once

// The one place every message web view is configured. Two families of views: the offline
// family (remote images off) whose network session reaches no network at all, and the images
// family whose content filter lets nothing but images load. In each family the views the reader
// loads share one web process, the pool's pre-renders another (a page pre-rendered ahead never
// holds one the user opened), and a view made to show one page alone has its own. Page
// JavaScript is off; our scripts and message handlers live in an isolated world; the envelope's
// content-security policy is also each view's default policy.

#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ThreadDetail/GLib/GObjectRef.hpp"
#include "ThreadDetail/WebProcesses/MessageWebProcess.hpp"

namespace quill {

enum class MessageViewNetwork { offline, images };
// Which web process a view's pages are drawn in: the family's for the reader, the family's for
// pre-renders, or one of the view's own.
enum class MessageViewProcess { reader, prerenders, own };

class MessageWebViewFactory {
public:
    static MessageWebViewFactory& shared();

    struct MadeView {
        GObjectRef<WebKitWebView> view;  // floating reference sunk, owned by the caller
        std::shared_ptr<MessageWebProcess> process;
    };
    // A new, configured view of the family, drawn in the process named.
    MadeView createView(MessageViewNetwork network, MessageViewProcess process = MessageViewProcess::reader);

    // What the application bounds each message process to (tests set lower bounds; a change
    // applies from the next check on).
    WebProcessLimits::Settings& limits() { return limits_; }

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
    // The first view of each family's shared processes (reader, pre-renders): later views are
    // related to it and share its process.
    GObjectRef<WebKitWebView> roots_[2][2];
    std::shared_ptr<MessageWebProcess> sharedProcesses_[2][2];
    MessageWebProcess::Id nextOwnProcess_ = 100;
    WebProcessLimits::Settings limits_;
    const MainQueue limitsQueue_;
    std::vector<GObjectRef<WebKitUserContentManager>> waitingManagers_[2];
    std::vector<std::function<void()>> waiting_;
    int pendingFilters_ = 2;
    bool ready_ = false;
};

}  // namespace quill
