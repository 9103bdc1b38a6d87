#include "ThreadDetail/MessagePage/MessageNavigationPolicy.hpp"

#include <cstdint>
#include <cstdio>
#include <random>

#include "ThreadDetail/InAppBrowser/InAppBrowserRequest.hpp"

namespace quill {
namespace {

// A load's URL is "about:blank" with a query naming the load: the engine treats it as the
// blank page it has always loaded our documents as (an opaque origin, relative references
// left unresolved, the family's one web process), and no other load has it. The random part
// keeps a body from naming the next load in a refresh or a form.
std::string newLoadURL() {
    static std::uint64_t loads = 0;
    static auto& entropy = *new std::random_device;
    char random[33];
    std::snprintf(random, sizeof random, "%08x%08x%08x%08x", entropy(), entropy(), entropy(), entropy());
    return "about:blank?quillpost-load=" + std::to_string(++loads) + "-" + random;
}

}  // namespace

std::string MessageNavigationPolicy::beginLoad() {
    pendingLoad_ = newLoadURL();
    return *pendingLoad_;
}

MessageNavigationDecision MessageNavigationPolicy::decide(const MessageNavigation& n) {
    if (!n.url) return MessageNavigationDecision::cancel;
    const std::string& url = *n.url;
    if (!n.isLinkActivation) {
        // A meta refresh, a form, a frame, a location change: none is a load the view started.
        if (!n.isMainFrame || url != pendingLoad_) return MessageNavigationDecision::cancel;
        document_ = std::move(pendingLoad_);
        pendingLoad_.reset();
        return MessageNavigationDecision::allow;
    }
    if (!n.isMainFrame || n.followsNoLinks) return MessageNavigationDecision::cancel;
    if (document_ && url.size() > document_->size() && url.compare(0, document_->size(), *document_) == 0 &&
        url[document_->size()] == '#')
        return MessageNavigationDecision::allow;
    std::string scheme = urlScheme(url);
    bool controlAlone = n.control && !n.shift && !n.alt && !n.super;
    if (controlAlone && n.hasInAppBrowserHandler && InAppBrowserRequest::make(url))
        return MessageNavigationDecision::openInAppBrowser;
    if (scheme == "http" || scheme == "https") return MessageNavigationDecision::openWithSystem;
    if (scheme == "mailto") return MessageNavigationDecision::openInComposer;
    return MessageNavigationDecision::cancel;
}

}  // namespace quill
