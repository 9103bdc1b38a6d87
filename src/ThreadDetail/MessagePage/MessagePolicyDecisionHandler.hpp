#pragma once

// Answers a message web view's policy decisions. A response is shown unless it would be
// saved; a navigation goes through the message navigation policy, so that the main frame takes
// only the loads begun here, and a link click it cancels is routed to the in-app browser, the
// default browser or the composer. Nothing else a page asks for opens: no windows, no
// permission prompts, no file choosers.

#include <webkit/webkit.h>

#include <functional>
#include <string>

#include "ThreadDetail/MessagePage/MessageLinkRouting.hpp"
#include "ThreadDetail/MessagePage/MessageNavigationPolicy.hpp"

namespace quill {

class MessagePolicyDecisionHandler {
public:
    // `followsNoLinks`, `openInAppBrowser` and `linkRouting` (none: nowhere) are the owner's
    // settings on the view, read at each decision; they and `view` outlive this.
    MessagePolicyDecisionHandler(WebKitWebView* view, const bool& followsNoLinks,
                                 const std::function<void(const std::string&)>& openInAppBrowser,
                                 MessageLinkRouting* const& linkRouting);
    ~MessagePolicyDecisionHandler();
    MessagePolicyDecisionHandler(const MessagePolicyDecisionHandler&) = delete;
    MessagePolicyDecisionHandler& operator=(const MessagePolicyDecisionHandler&) = delete;

    // The URL to load the view's next document under: the one load its main frame then takes.
    std::string beginLoad() { return navigation_.beginLoad(); }

private:
    bool decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

    WebKitWebView* view_;
    const bool& followsNoLinks_;
    const std::function<void(const std::string&)>& openInAppBrowser_;
    MessageLinkRouting* const& linkRouting_;
    MessageNavigationPolicy navigation_;
};

}  // namespace quill
