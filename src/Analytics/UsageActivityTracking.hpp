#pragma once

// Binds usage-activity tracking to window content: the tracking starts when the content is
// mapped and stops when it is unmapped or destroyed.

#include <gtkmm.h>

#include "Analytics/ApplicationActivity.hpp"
#include "Analytics/UsageAnalytics.hpp"
#include "Platform/Concurrency/Clock.hpp"

namespace quill {

// The application is active while one of its windows is: GTK's is-active of each window.
class GtkApplicationActivity final : public ApplicationActivity {
public:
    explicit GtkApplicationActivity(Gtk::Application& application);
    ~GtkApplicationActivity() override;
    bool isActive() const override { return active_; }

private:
    void watch(Gtk::Window* window);
    void update();

    Gtk::Application& application_;
    bool active_ = false;
    std::vector<sigc::connection> connections_;
};

// Tracks `content` from now on (the tracker lives as long as the widget).
void trackUsageActivity(Gtk::Widget& content, UsageAnalytics& analytics, ApplicationActivity& activity,
                        bool enabled = UsageAnalytics::isReleaseBuild(), Clock& clock = bootClock());

}  // namespace quill
