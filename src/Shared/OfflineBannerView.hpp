#pragma once

// The red strip "No Internet Connection", shown while the network monitor reports no usable
// path; hidden, it takes no room.

#include <gtkmm.h>

#include "Shared/NetworkMonitor.hpp"

namespace quill {

class OfflineBannerView : public Gtk::Box {
public:
    explicit OfflineBannerView(NetworkMonitor& networkMonitor);
    Gtk::Label& label() { return label_; }

private:
    void update(bool connected);

    Gtk::Image icon_;
    Gtk::Label label_;
    Subscription subscription_;
};

}  // namespace quill
