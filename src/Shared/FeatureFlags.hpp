#pragma once

#include "Platform/AppInfo/AppInfo.hpp"

namespace quill {

// Switches read from the application configuration on every use.
struct FeatureFlags {
    FeatureFlags() = delete;

    // "FeatureFlags.MinifiedSidebar" when it holds a Boolean; false otherwise.
    static bool isMinifiedSidebarEnabled(const AppInfo& info = AppInfo::shared()) {
        return info.boolean("FeatureFlags.MinifiedSidebar").value_or(false);
    }

    static constexpr bool isDemoModeEnabled = false;
};

}  // namespace quill
