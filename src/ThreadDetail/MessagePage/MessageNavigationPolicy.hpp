#pragma once

// What a message web view does with a navigation. A body never navigates away from its
// message: the main frame takes only the loads the view itself starts, each once, and a link
// click jumps within the document or is cancelled and routed by its scheme and modifier keys.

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
    // Pre-rendering: no link is followed, not even within the document.
    bool followsNoLinks = false;
};

enum class MessageNavigationDecision {
    allow,             // a load the view started, or a link to a place in the document shown
    cancel,            // cancelled, handed to nobody
    openInAppBrowser,  // cancelled; the URL goes to the in-app browser
    openWithSystem,    // cancelled; an http or https URL goes to the default browser
    openInComposer,    // cancelled; a mailto URL goes to our composer
};

class MessageNavigationPolicy {
public:
    // The URL the view's next document is loaded under. Until another load begins, the main
    // frame takes a navigation to it once: a refresh of that document, a form sent to it or a
    // load the view started before is refused. Nothing in a page can name it beforehand.
    std::string beginLoad();

    MessageNavigationDecision decide(const MessageNavigation& navigation);

private:
    std::optional<std::string> pendingLoad_;
    // The URL of the load taken last: the document shown, whose places links may jump to.
    std::optional<std::string> document_;
};

}  // namespace quill
