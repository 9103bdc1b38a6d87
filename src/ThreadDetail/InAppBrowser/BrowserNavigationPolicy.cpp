/*
 * Maps one navigation to an action and, for main-frame and new-window loads, the address to retry,
 * without keeping state.
 */
#include "ThreadDetail/InAppBrowser/BrowserNavigationPolicy.hpp"

#include "ThreadDetail/InAppBrowser/InAppBrowserRequest.hpp"

namespace quill {

BrowserNavigationDecision decideBrowserNavigation(const BrowserNavigation& n) {
    using Action = BrowserNavigationDecision::Action;
    if (!n.url) return {Action::cancel, std::nullopt};
    std::string scheme = urlScheme(*n.url);
    // The blank page is matched as a whole address, so other "about:" addresses are cancelled.
    bool isWeb = scheme == "http" || scheme == "https" || *n.url == "about:blank";
    if (!isWeb) return {Action::cancel, std::nullopt};
    switch (n.target) {
    case BrowserNavigationTarget::mainFrame: return {Action::allow, *n.url};
    // Retry keeps asking for the page, not for a frame inside it.
    case BrowserNavigationTarget::subFrame: return {Action::allow, std::nullopt};
    case BrowserNavigationTarget::newWindow: return {Action::loadInPage, *n.url};
    }
    return {Action::cancel, std::nullopt};
}

}  // namespace quill
