/*
 * Stacks a backdrop and a fading panel over the content and runs one open browser at a time in
 * them. The request tells whether a browser is open: opening sets it, closing clears it, and
 * outside presses and the end of a fade check it. Closing moves the browser into a second slot, so
 * that its page stays drawn while the panel fades out, and the revealer's signal then destroys it.
 * A gesture on the window, there only while this widget is mapped, turns presses outside the panel
 * into a close.
 */
#include "ThreadDetail/InAppBrowser/InAppBrowserPresentation.hpp"

namespace quill {
namespace {

void installStyle() {
    // The static's initializer runs once per process, so several presentations share one provider.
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

InAppBrowserPresentation::InAppBrowserPresentation(Gtk::Widget& content, MessageLinkRouting& links) : links_(links) {
    installStyle();
    set_child(content);
    backdrop_.add_css_class("quillpost-browser-backdrop");
    backdrop_.set_tooltip_text("Close In-App Browser");
    gtk_accessible_update_property(GTK_ACCESSIBLE(backdrop_.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, "Close In-App Browser", -1);
    backdrop_.set_focusable(false);
    backdrop_.set_visible(false);
    backdrop_.signal_clicked().connect([this] { close(); });
    add_overlay(backdrop_);

    panel_.add_css_class("quillpost-browser-panel");
    panel_.set_overflow(Gtk::Overflow::HIDDEN);
    revealer_.set_transition_type(Gtk::RevealerTransitionType::CROSSFADE);
    revealer_.set_transition_duration(200);
    revealer_.set_child(panel_);
    revealer_.set_margin_start(kMargin);
    revealer_.set_margin_end(kMargin);
    revealer_.set_margin_top(kMargin);
    revealer_.set_margin_bottom(kMargin);
    // The revealer lies over the content even while nothing is shown; as no target it lets clicks
    // through.
    revealer_.set_can_target(false);
    add_overlay(revealer_);
    // The flag is declared last and so destroyed first: a signal raised while the other members
    // are destroyed finds it expired.
    std::weak_ptr<bool> alive = alive_;
    revealer_.property_child_revealed().signal_changed().connect([this, alive] {
        // Only the end of a fade-out clears up. With a request set again by then, the panel
        // already holds a newer browser and keeps it.
        if (alive.expired() || revealer_.get_child_revealed()) return;
        leaving_.reset();
        if (!request_) panel_.unset_child();
    });
    // The watch belongs to the window shown in: it goes with the window and comes back with it.
    signal_map().connect([this] { watchOutsideClicks(); });
    signal_unmap().connect([this] { stopWatchingOutsideClicks(); });
}

InAppBrowserPresentation::~InAppBrowserPresentation() {
    *alive_ = false;
    stopWatchingOutsideClicks();
    panel_.unset_child();
}

void InAppBrowserPresentation::watchOutsideClicks() {
    auto* window = dynamic_cast<Gtk::Window*>(get_root());
    if (outsideClicks_ || !window) return;
    outsideClicks_ = Gtk::GestureClick::create();
    // 0 listens to every button; the press handler picks left and right.
    outsideClicks_->set_button(0);
    // Before any widget of the window sees the press.
    outsideClicks_->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    std::weak_ptr<bool> alive = alive_;
    outsideClicks_->signal_pressed().connect([this, alive](int, double x, double y) {
        if (!alive.expired()) outsidePress(x, y);
    });
    window->add_controller(outsideClicks_);
}

void InAppBrowserPresentation::stopWatchingOutsideClicks() {
    if (!outsideClicks_) return;
    if (Gtk::Widget* window = outsideClicks_->get_widget()) window->remove_controller(outsideClicks_);
    outsideClicks_.reset();
}

void InAppBrowserPresentation::outsidePress(double x, double y) {
    Gtk::Widget* window = outsideClicks_ ? outsideClicks_->get_widget() : nullptr;
    if (!request_ || !window) return;
    guint button = outsideClicks_->get_current_button();
    if (button != GDK_BUTTON_PRIMARY && button != GDK_BUTTON_SECONDARY) return;
    // A press in another surface of the window (a popover, a menu) is that surface's.
    auto event = outsideClicks_->get_current_event();
    if (!event || event->get_surface() != window->get_native()->get_surface()) return;
    // The press is placed in the window's surface, which holds the shadows drawn around the
    // window too: within the window, a press this close to its edge is left alone.
    double shadowX = 0, shadowY = 0;
    // With a shadow 20 px wide, a press at surface x 23 is at window x 3, under the edge of 6, and
    // is left alone.
    gtk_native_get_surface_transform(GTK_NATIVE(window->gobj()), &shadowX, &shadowY);
    x -= shadowX;
    y -= shadowY;
    if (x < kWindowEdge || y < kWindowEdge || x > window->get_width() - kWindowEdge ||
        y > window->get_height() - kWindowEdge)
        return;
    double panelX = 0, panelY = 0;
    if (window->translate_coordinates(panel_, x, y, panelX, panelY) && panelX >= 0 && panelY >= 0 &&
        panelX < panel_.get_width() && panelY < panel_.get_height())
        return;
    // Claimed in the capture phase, the press goes no further, so the click that closes the
    // browser does not also activate the content under it.
    outsideClicks_->set_state(Gtk::EventSequenceState::CLAIMED);
    close();
}

OpenInAppBrowserAction InAppBrowserPresentation::openInAppBrowser() {
    std::weak_ptr<bool> alive = alive_;
    // Views may keep this action longer than the presentation lives; calling it then does nothing.
    return OpenInAppBrowserAction{[this, alive](const std::string& url) {
        if (!alive.expired()) open(url);
    }};
}

void InAppBrowserPresentation::open(const std::string& url) {
    auto request = InAppBrowserRequest::make(url);
    // A refused address leaves a browser already shown as it is.
    if (!request) return;
    request_ = request;
    // A new request is a new browser: the old page and its history go with it.
    leaving_ = std::move(browser_);
    panel_.unset_child();
    leaving_.reset();
    browser_ = std::make_unique<InAppBrowserView>(*request, links_, [this] { close(); });
    panel_.set_child(*browser_);
    backdrop_.set_visible(true);
    revealer_.set_can_target(true);
    revealer_.set_reveal_child(true);
    browser_->doneButton().grab_focus();
}

void InAppBrowserPresentation::close() {
    // A second close during the fade-out would move an empty browser over the leaving one and
    // destroy the page still being drawn.
    if (!request_) return;
    request_.reset();
    if (browser_) webkit_web_view_stop_loading(browser_->webView());
    backdrop_.set_visible(false);
    revealer_.set_can_target(false);
    revealer_.set_reveal_child(false);
    leaving_ = std::move(browser_);
    // The child counts as revealed only once the fade-in has finished; a close before that drops
    // the page at once instead of leaving it to the signal.
    if (!revealer_.get_child_revealed()) {
        panel_.unset_child();
        leaving_.reset();
    }
}

}  // namespace quill
