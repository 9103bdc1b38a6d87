/*
 * Turns GTK window signals and a widget's map state into the start and stop of usage recording.
 * GtkApplicationActivity folds the active flags of the application's windows into one boolean and
 * announces its change from false to true. trackUsageActivity ties one shared tracker to the
 * signals of a single widget.
 */
#include "Analytics/UsageActivityTracking.hpp"

#include "Analytics/UsageActivityTracker.hpp"

namespace quill {

GtkApplicationActivity::GtkApplicationActivity(Gtk::Application& application) : application_(application) {
    for (Gtk::Window* window : application_.get_windows()) watch(window);
    connections_.push_back(application_.signal_window_added().connect([this](Gtk::Window* window) {
        watch(window);
        update();
    }));
    connections_.push_back(application_.signal_window_removed().connect([this](Gtk::Window*) { update(); }));
    update();
}

// The slots capture `this`, and the application and its windows may outlive this object, so the
// connections are cut here.
GtkApplicationActivity::~GtkApplicationActivity() {
    for (auto& connection : connections_) connection.disconnect();
}

void GtkApplicationActivity::watch(Gtk::Window* window) {
    connections_.push_back(window->property_is_active().signal_changed().connect([this] { update(); }));
}

void GtkApplicationActivity::update() {
    bool active = false;
    for (Gtk::Window* window : application_.get_windows()) active = active || window->is_active();
    bool becameActive = active && !active_;
    // Stored before the emit, so a slot that asks isActive() already reads the new value.
    active_ = active;
    if (becameActive) didBecomeActive.emit();
}

void trackUsageActivity(Gtk::Widget& content, UsageAnalytics& analytics, ApplicationActivity& activity, bool enabled,
                        Clock& clock) {
    auto tracker = std::make_shared<UsageActivityTracker>(UsageActivityTracker::recorderFor(analytics), activity, enabled, clock);
    content.signal_map().connect([tracker] { tracker->start(); });
    content.signal_unmap().connect([tracker] { tracker->stop(); });
    // Content that is already mapped emits no map signal for it, so the first start is made by
    // hand.
    if (content.get_mapped()) tracker->start();
    // Dropped with the widget: the slots above hold the only references.
}

}  // namespace quill
