#pragma once

#include "Shared/NetworkMonitor.hpp"

namespace quill::test {

// A network monitor whose path reports the test sends (on the main actor).
class FakeNetworkMonitor final : public NetworkMonitor {
public:
    void report(bool connected) { pathUpdated(connected); }
};

}  // namespace quill::test
