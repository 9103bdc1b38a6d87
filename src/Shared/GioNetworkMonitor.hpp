#pragma once

#include <giomm/networkmonitor.h>

#include <memory>

#include "Shared/NetworkMonitor.hpp"

namespace quill {

// The desktop's network monitor (GNetworkMonitor: NetworkManager or the routing table).
// A path counts as usable when the system has a default route.
class GioNetworkMonitor final : public NetworkMonitor {
public:
    GioNetworkMonitor();
    ~GioNetworkMonitor() override;

private:
    void report(bool available);

    Glib::RefPtr<Gio::NetworkMonitor> monitor_;
    sigc::connection changed_;
    // Reports reach the monitor through this; null once it is gone.
    std::shared_ptr<GioNetworkMonitor*> self_ = std::make_shared<GioNetworkMonitor*>(this);
};

}  // namespace quill
