#pragma once

// Whether the computer has a usable network path. Views read `isConnected` on the main
// actor; it is true until the first report arrives and then follows the reports, announcing
// only changes.

#include "Platform/Observation/Observable.hpp"

namespace quill {

class NetworkMonitor {
public:
    virtual ~NetworkMonitor() = default;

    Observable<bool> isConnected{true};

protected:
    // A path report, on the main actor. An equal report is stored without an announcement.
    void pathUpdated(bool connected) { isConnected = connected; }
};

}  // namespace quill
