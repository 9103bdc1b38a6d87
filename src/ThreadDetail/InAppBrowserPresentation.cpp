/*
 * Lays the in-app browser over the content as a panel that fades in above a dimmed backdrop.
 * open() checks the address, builds a new view and reveals it; close() starts the fade-out and
 * parks the view in leaving_ until the panel is hidden. request_ is the mark of being open: it is
 * set by open() and cleared first by close(), and the handler of the fade reads it.
 */
#include "ThreadDetail/InAppBrowserPresentation.hpp"

namespace quill {
namespace {

// The static's initializer runs once per process, so further presentations do not add the rules
// again. It needs a default display, so GTK must be initialised first.
void installStyle() {
    static bool installed = [] {
        auto provider = Gtk::CssProvider::create();
        provider->load_from_data(
            ".quillpost-browser-backdrop { background: rgba(0, 0, 0, 0.16); border: none; border-radius: 0; "
            "box-shadow: none; }\n"
            ".quillpost-browser-panel { border-radius: 12px; box-shadow: 0 8px 20px rgba(0, 0, 0, 0.25); }\n");
        Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), provider,
                                                    GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        return true;
    }();
    (void)installed;
}

}  // namespace

InAppBrowserPresentation::InAppBrowserPresentation(Gtk::Widget& content) {
    installStyle();
    set_child(content);
    backdrop_.add_css_class("quillpost-browser-backdrop");
    backdrop_.set_tooltip_text("Close In-App Browser");
    gtk_accessible_update_property(GTK_ACCESSIBLE(backdrop_.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, "Close In-App Browser", -1);
    backdrop_.set_focusable(false);
    backdrop_.set_visible(false);
    backdrop_.signal_clicked().connect([this] { close(); });
    // Overlays stack in the order they are added, so the backdrop must come before the revealer to
    // lie beneath the panel.
    add_overlay(backdrop_);

    panel_.add_css_class("quillpost-browser-panel");
    // Clips the page to the panel's rounded corners.
    panel_.set_overflow(Gtk::Overflow::HIDDEN);
    revealer_.set_transition_type(Gtk::RevealerTransitionType::CROSSFADE);
    revealer_.set_transition_duration(200);
    revealer_.set_child(panel_);
    revealer_.set_margin_start(kMargin);
    revealer_.set_margin_end(kMargin);
    revealer_.set_margin_top(kMargin);
    revealer_.set_margin_bottom(kMargin);
    // The revealer lies over the content even when its child is hidden and would otherwise take
    // the clicks meant for it.
    revealer_.set_can_target(false);
    add_overlay(revealer_);
    std::weak_ptr<bool> alive = alive_;
    revealer_.property_child_revealed().signal_changed().connect([this, alive] {
        // Only the end of a fade-out matters here; the end of a fade-in leaves the view alone.
        if (alive.expired() || revealer_.get_child_revealed()) return;
        leaving_.reset();
        // With request_ set the panel belongs to an open browser, and its child must stay.
        if (!request_) panel_.unset_child();
    });
}

InAppBrowserPresentation::~InAppBrowserPresentation() {
    *alive_ = false;
    panel_.unset_child();
}

OpenInAppBrowserAction InAppBrowserPresentation::openInAppBrowser() {
    std::weak_ptr<bool> alive = alive_;
    // The action may be kept longer than this object; the weak pointer turns a late call into
    // nothing.
    return OpenInAppBrowserAction{[this, alive](const std::string& url) {
        if (!alive.expired()) open(url);
    }};
}

void InAppBrowserPresentation::open(const std::string& url) {
    auto request = InAppBrowserRequest::make(url);
    // An address that is refused leaves a browser that is already open as it is.
    if (!request) return;
    request_ = request;
    // A new request is a new browser: the old page and its history go with it.
    leaving_ = std::move(browser_);
    panel_.unset_child();
    leaving_.reset();
    browser_ = std::make_unique<InAppBrowserView>(*request, [this] { close(); });
    panel_.set_child(*browser_);
    backdrop_.set_visible(true);
    revealer_.set_can_target(true);
    revealer_.set_reveal_child(true);
    // Moves the keyboard into the panel, away from the content behind it.
    browser_->doneButton().grab_focus();
}

void InAppBrowserPresentation::close() {
    // Done, Escape and the backdrop all end here, so a second call must do nothing.
    if (!request_) return;
    request_.reset();
    if (browser_) webkit_web_view_stop_loading(browser_->webView());
    backdrop_.set_visible(false);
    revealer_.set_can_target(false);
    revealer_.set_reveal_child(false);
    leaving_ = std::move(browser_);
    // Closed before the fade-in has ended, say 100 ms into its 200, the child never counted as
    // revealed. The view is then dropped at once instead of waiting for that property to change.
    if (!revealer_.get_child_revealed()) {
        panel_.unset_child();
        leaving_.reset();
    }
}

}  // namespace quill
