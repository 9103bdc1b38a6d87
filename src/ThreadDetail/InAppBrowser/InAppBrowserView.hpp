#pragma once

// The page inside the in-app browser panel: Back, Forward, Stop or Reload, the address
// (truncated in the middle), "Open in Default Browser" and "Done" (also Escape), a loading
// bar, an error banner with "Retry", and the page. Only web pages load; a link with any other
// scheme is cancelled and handed to nothing. The browser has its own network session and
// nothing of the message views.

#include <gtkmm.h>
#include <webkit/webkit.h>

#include <functional>
#include <optional>
#include <string>

#include "ThreadDetail/GLib/GObjectRef.hpp"
#include "ThreadDetail/InAppBrowser/InAppBrowserRequest.hpp"
#include "ThreadDetail/MessagePage/MessageLinkRouting.hpp"

namespace quill {

class InAppBrowserView : public Gtk::Box {
public:
    // "Open in Default Browser" hands the page to `links`, which outlives the view.
    InAppBrowserView(InAppBrowserRequest request, MessageLinkRouting& links, std::function<void()> close);
    ~InAppBrowserView() override;

    const InAppBrowserRequest& request() const { return request_; }
    WebKitWebView* webView() const { return view_.get(); }
    // The current history item's address, else the page's, else the request's.
    std::string currentURL() const;
    const std::optional<std::string>& navigationError() const { return navigationError_; }
    const std::optional<std::string>& lastRequestedURL() const { return lastRequestedURL_; }

    // For tests and keyboard users: the toolbar's controls.
    Gtk::Button& backButton() { return back_; }
    Gtk::Button& forwardButton() { return forward_; }
    Gtk::Button& stopOrReloadButton() { return stopOrReload_; }
    Gtk::Button& openInDefaultBrowserButton() { return openDefault_; }
    Gtk::Button& doneButton() { return done_; }
    Gtk::Button& retryButton() { return retry_; }
    Gtk::Label& addressLabel() { return address_; }
    Gtk::ProgressBar& loadingBar() { return progress_; }
    Gtk::Box& errorBanner() { return banner_; }

    static constexpr const char* kGenericError =
        "The page could not be loaded. Try again or open it in your default browser.";

private:
    void refresh();
    void load(const std::string& url);
    bool decidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    void setError(std::optional<std::string> error);

    InAppBrowserRequest request_;
    MessageLinkRouting& links_;
    std::function<void()> close_;
    GObjectRef<WebKitNetworkSession> session_;
    GObjectRef<WebKitWebView> view_;
    std::optional<std::string> navigationError_;
    std::optional<std::string> lastRequestedURL_;
    bool committed_ = false;
    bool failed_ = false;

    Gtk::Box toolbar_{Gtk::Orientation::HORIZONTAL, 12};
    Gtk::Button back_, forward_, stopOrReload_, openDefault_, done_{"Done"}, retry_{"Retry"};
    Gtk::Label address_;
    Gtk::ProgressBar progress_;
    Gtk::Separator divider_;
    Gtk::Box banner_{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Image bannerIcon_;
    Gtk::Label bannerText_;
};

}  // namespace quill
