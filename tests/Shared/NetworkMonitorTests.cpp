/*
 * Checks that a connection monitor reports changes only, and that the system one assumes a
 * connection until the main loop has run.
 */
#include <gtest/gtest.h>

#include "Shared/GioNetworkMonitor.hpp"
#include "support/FakeNetworkMonitor.hpp"
#include "support/MainLoopHarness.hpp"

using namespace quill;

TEST(NetworkMonitor, AnnouncesOnlyChanges) {
    test::FakeNetworkMonitor monitor;
    EXPECT_TRUE(monitor.isConnected.get());
    std::vector<bool> seen;
    Subscription s = monitor.isConnected.observe([&](bool connected) { seen.push_back(connected); });
    // The fake starts connected, so this report is no change; true, false, false, true yields only
    // false, true.
    monitor.report(true);
    monitor.report(false);
    monitor.report(false);
    monitor.report(true);
    EXPECT_EQ(seen, (std::vector<bool>{false, true}));
}

TEST(NetworkMonitor, TheSystemMonitorStartsConnectedAndAppliesItsFirstReportOnTheMainActor) {
    GioNetworkMonitor monitor;
    // Until the first report has been applied the interface assumes a connection.
    EXPECT_TRUE(monitor.isConnected.get());
    // Comparing with GLib's own answer lets the test pass online or offline.
    test::drainMainLoop();
    EXPECT_EQ(monitor.isConnected.get(), static_cast<bool>(g_network_monitor_get_network_available(g_network_monitor_get_default())));
}
