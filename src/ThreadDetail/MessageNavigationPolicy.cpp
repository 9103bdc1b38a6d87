#include "ThreadDetail/MessageNavigationPolicy.hpp"

#include "ThreadDetail/InAppBrowserRequest.hpp"

namespace quill {
namespace {

// The envelope is loaded with no base URL, so the document is "about:blank" and a jump
// within it is "about:blank#…".
bool isOwnDocument(const std::string& url) { return url == "about:blank"; }
bool isFragmentOfOwnDocument(const std::string& url) { return url.rfind("about:blank#", 0) == 0; }

}  // namespace

MessageNavigationDecision decideMessageNavigation(const MessageNavigation& n) {
    if (!n.url) return MessageNavigationDecision::cancel;
    const std::string& url = *n.url;
    if (!n.isLinkActivation) {
        // Meta refresh, form submission, frames, scripted navigation: only our own document.
        if (n.isMainFrame && (isOwnDocument(url) || isFragmentOfOwnDocument(url)))
            return MessageNavigationDecision::allow;
        return MessageNavigationDecision::cancel;
    }
    if (!n.isMainFrame) return MessageNavigationDecision::cancel;
    if (isFragmentOfOwnDocument(url)) return MessageNavigationDecision::allow;
    std::string scheme = urlScheme(url);
    bool controlAlone = n.control && !n.shift && !n.alt && !n.super;
    if (controlAlone && n.hasInAppBrowserHandler && InAppBrowserRequest::make(url))
        return MessageNavigationDecision::openInAppBrowser;
    if (scheme == "http" || scheme == "https") return MessageNavigationDecision::openWithSystem;
    if (scheme == "mailto") return MessageNavigationDecision::openInComposer;
    return MessageNavigationDecision::cancel;
}

bool prerenderAllowsNavigation(const MessageNavigation& n) {
    return decideMessageNavigation(n) == MessageNavigationDecision::allow && !n.isLinkActivation;
}

}  // namespace quill
