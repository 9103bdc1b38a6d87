#include "Shared/GioNetworkMonitor.hpp"

#include <giomm/init.h>

#include "Platform/Concurrency/Executor.hpp"

namespace quill {

namespace {
Glib::RefPtr<Gio::NetworkMonitor> defaultMonitor() {
    Gio::init();  // the C++ wrappers, also where no toolkit set them up
    // The default monitor is owned by GIO: take a reference of our own (the C++ getter
    // does not, and releasing its result would destroy GIO's monitor).
    return Glib::wrap(g_network_monitor_get_default(), true);
}
}  // namespace

GioNetworkMonitor::GioNetworkMonitor() : monitor_(defaultMonitor()) {
    changed_ = monitor_->signal_network_changed().connect([this](bool available) { report(available); });
    // The first report: the state at start.
    report(monitor_->get_network_available());
}

GioNetworkMonitor::~GioNetworkMonitor() {
    *self_ = nullptr;
    changed_.disconnect();
}

void GioNetworkMonitor::report(bool available) {
    // Each report is applied in a main-actor turn of its own, in order; the last one wins.
    std::weak_ptr<GioNetworkMonitor*> weak = self_;
    mainActor().post([weak, available] {
        if (auto self = weak.lock(); self && *self) (*self)->pathUpdated(available);
    });
}

}  // namespace quill
