#pragma once

// What a message web view does with a navigation. A body never navigates away from its
// message: only the load of its own document and jumps within it are allowed; a link click
// is cancelled and routed by its scheme and modifier keys.

#include <optional>
#include <string>

namespace quill {

struct MessageNavigation {
    bool isLinkActivation = false;
    bool isMainFrame = true;
    std::optional<std::string> url;
    // Modifier keys held at the click.
    bool control = false, shift = false, alt = false, super = false;
    bool hasInAppBrowserHandler = false;
};

enum class MessageNavigationDecision {
    allow,             // the document itself, or a jump within it
    cancel,            // cancelled, handed to nobody
    openInAppBrowser,  // cancelled; the URL goes to the in-app browser
    openWithSystem,    // cancelled; an http or https URL goes to the default browser
    openInComposer,    // cancelled; a mailto URL goes to our composer
};

MessageNavigationDecision decideMessageNavigation(const MessageNavigation& navigation);

// What a pre-rendering view does: it follows no link and loads nothing but its document.
bool prerenderAllowsNavigation(const MessageNavigation& navigation);

}  // namespace quill
