#pragma once

// What the in-app browser does with a navigation: web pages (http, https, "about:blank")
// load; a request for a new window loads in the same page; every other scheme is cancelled
// and handed to nothing.

#include <optional>
#include <string>

namespace quill {

enum class BrowserNavigationTarget { mainFrame, subFrame, newWindow };

struct BrowserNavigation {
    std::optional<std::string> url;
    BrowserNavigationTarget target = BrowserNavigationTarget::mainFrame;
};

struct BrowserNavigationDecision {
    enum class Action { allow, cancel, loadInPage } action = Action::cancel;
    // The address "Retry" asks for again, when this navigation changes it.
    std::optional<std::string> lastRequestedURL;
};

BrowserNavigationDecision decideBrowserNavigation(const BrowserNavigation& navigation);

}  // namespace quill
