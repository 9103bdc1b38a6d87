/*
 * Reads the sidebar switch from small key files and from the default configuration, expecting it
 * on only for the literal true.
 */
#include <gtest/gtest.h>

#include "Shared/FeatureFlags.hpp"

using namespace quill;

TEST(FeatureFlags, MinifiedSidebarOnlyForABooleanTrue) {
    const struct {
        const char* keyFile;
        bool enabled;
    } cases[] = {
        {"[AppInfo]\nFeatureFlags.MinifiedSidebar=true\n", true},
        {"[AppInfo]\nFeatureFlags.MinifiedSidebar=false\n", false},
        {"[AppInfo]\nFeatureFlags.MinifiedSidebar=YES\n", false},
        {"[AppInfo]\nFeatureFlags.MinifiedSidebar=1\n", false},
        {"[AppInfo]\nOther=true\n", false},
    };
    // YES and 1 must read as off, as must a missing key; the key file's text identifies a failing
    // case.
    for (const auto& c : cases) EXPECT_EQ(FeatureFlags::isMinifiedSidebarEnabled(AppInfo::fromString(c.keyFile)), c.enabled) << c.keyFile;
    // The build's configuration ships the switch off.
    EXPECT_FALSE(FeatureFlags::isMinifiedSidebarEnabled());
}
