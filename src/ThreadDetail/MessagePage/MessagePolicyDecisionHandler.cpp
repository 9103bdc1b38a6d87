/*
 * Translates WebKit's policy signals into the message navigation policy's terms and carries out
 * its verdict. The constructor hooks the view's signals; decide() settles responses at once, and
 * turns other requests into a MessageNavigation for navigation_ to judge. A verdict that does not
 * load in the view is first ignored towards WebKit, then handed to the owner's browser hook or
 * link routing. That policy object also backs beginLoad(), so both must go through the same
 * instance.
 */
#include "ThreadDetail/MessagePage/MessagePolicyDecisionHandler.hpp"

#include "ThreadDetail/MessagePage/DownloadRefusal.hpp"

namespace quill {

MessagePolicyDecisionHandler::MessagePolicyDecisionHandler(
    WebKitWebView* view, const bool& followsNoLinks, const std::function<void(const std::string&)>& openInAppBrowser,
    MessageLinkRouting* const& linkRouting)
    : view_(view), followsNoLinks_(followsNoLinks), openInAppBrowser_(openInAppBrowser), linkRouting_(linkRouting) {
    // Only this handler receives the object as its data; the three below pass null and touch no
    // member, so they can stay connected after the destructor has run.
    g_signal_connect(view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer self) -> gboolean {
                         return static_cast<MessagePolicyDecisionHandler*>(self)->decide(decision, type);
                     }),
                     this);
    // Returning null tells WebKit that no new view was made for the request.
    g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                         return nullptr;
                     }),
                     nullptr);
    g_signal_connect(view, "permission-request",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) -> gboolean {
                         // The request is answered here and TRUE stops the signal, so WebKit's
                         // default handling does not run.
                         webkit_permission_request_deny(request);
                         return TRUE;
                     }),
                     nullptr);
    g_signal_connect(view, "run-file-chooser", G_CALLBACK(+[](WebKitWebView*, WebKitFileChooserRequest* request, gpointer) -> gboolean {
                         webkit_file_chooser_request_cancel(request);
                         return TRUE;
                     }),
                     nullptr);
}

// Matches by data pointer, which removes the decide-policy handler before its pointer to this
// object dangles.
MessagePolicyDecisionHandler::~MessagePolicyDecisionHandler() { g_signal_handlers_disconnect_by_data(view_, this); }

bool MessagePolicyDecisionHandler::decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // The decision is used only when refuseSavedResponse returns false; otherwise it is left
        // as that call settled it.
        if (!DownloadRefusal::refuseSavedResponse(decision, "message view")) webkit_policy_decision_use(decision);
        return true;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    MessageNavigation navigation;
    navigation.isLinkActivation =
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    navigation.isMainFrame = true;
    if (uri) navigation.url = uri;
    guint modifiers = webkit_navigation_action_get_modifiers(action);
    navigation.control = modifiers & GDK_CONTROL_MASK;
    navigation.shift = modifiers & GDK_SHIFT_MASK;
    navigation.alt = modifiers & GDK_ALT_MASK;
    // Any one of the three masks sets the flag, so Meta or Hyper counts the same as Super.
    navigation.super = modifiers & (GDK_SUPER_MASK | GDK_META_MASK | GDK_HYPER_MASK);
    // Tells the policy whether the hook is set, since calling an empty std::function further down
    // would throw.
    navigation.hasInAppBrowserHandler = static_cast<bool>(openInAppBrowser_);
    navigation.followsNoLinks = followsNoLinks_;
    // A new window not asked for by a link click ends here, without consulting the policy.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && !navigation.isLinkActivation) {
        webkit_policy_decision_ignore(decision);
        return true;
    }
    MessageNavigationDecision verdict = navigation_.decide(navigation);
    // An allowed new-window request fails this test, so it is ignored below and the switch does
    // nothing with it.
    if (verdict == MessageNavigationDecision::allow && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        webkit_policy_decision_use(decision);
        return true;
    }
    webkit_policy_decision_ignore(decision);
    // Without a URL there is nothing to route, and the optional must not be dereferenced.
    if (!navigation.url) return true;
    std::string url = *navigation.url;
    switch (verdict) {
    case MessageNavigationDecision::openInAppBrowser: openInAppBrowser_(url); break;
    case MessageNavigationDecision::openWithSystem:
        if (linkRouting_) linkRouting_->openWithSystem(url);
        break;
    case MessageNavigationDecision::openInComposer:
        if (linkRouting_) linkRouting_->openMailto(url);
        break;
    case MessageNavigationDecision::allow:
    case MessageNavigationDecision::cancel: break;
    }
    return true;
}

}  // namespace quill
