#pragma once

// The in-app browser over a main window's content: one presentation per window, made once
// around the content. Views below read its open action; the browser panel floats over the
// content with a dimmed backdrop and closes on "Done", Escape, a click on the backdrop, or a
// left or right click anywhere else in its window outside the panel.

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ThreadDetail/InAppBrowser/InAppBrowserRequest.hpp"
#include "ThreadDetail/InAppBrowser/InAppBrowserView.hpp"

namespace quill {

// What views below the main content call to open a URL in the in-app browser; empty
// outside such content.
struct OpenInAppBrowserAction {
    std::function<void(const std::string& url)> action;
};

class InAppBrowserPresentation : public Gtk::Overlay {
public:
    // `content` becomes the overlay's main child; a browser's "Open in Default Browser" goes
    // to `links`. Both outlive the presentation.
    InAppBrowserPresentation(Gtk::Widget& content, MessageLinkRouting& links);
    ~InAppBrowserPresentation() override;

    // Opens a new browser for an http or https URL with a host (replacing one shown); does
    // nothing otherwise.
    void open(const std::string& url);
    void close();

    const std::optional<InAppBrowserRequest>& request() const { return request_; }
    InAppBrowserView* browser() const { return browser_.get(); }
    OpenInAppBrowserAction openInAppBrowser();

    // The panel leaves this margin on every side.
    static constexpr int kMargin = 24;
    // Clicks this close to the window's edge are left to what lies there.
    static constexpr double kWindowEdge = 6;

private:
    // While shown in a window: a left or right press in it outside the open browser's panel
    // closes the browser and goes nowhere else.
    void watchOutsideClicks();
    void stopWatchingOutsideClicks();
    void outsidePress(double x, double y);

    MessageLinkRouting& links_;
    std::optional<InAppBrowserRequest> request_;
    Gtk::Button backdrop_;
    Gtk::Revealer revealer_;
    Gtk::Frame panel_;
    std::unique_ptr<InAppBrowserView> browser_;
    std::unique_ptr<InAppBrowserView> leaving_;
    Glib::RefPtr<Gtk::GestureClick> outsideClicks_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quill
