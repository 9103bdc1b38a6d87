#pragma once

// Collapsing and expanding the main window's sidebar. With the minified-sidebar flag off,
// collapsing only hides the sidebar column. With it on, a collapsed sidebar leaves a strip
// of icon buttons: expanding takes the strip away before the column comes back (0.35 s),
// collapsing brings it in after the column has gone (0.3 s), and toggles that arrive while
// such a sequence runs are dropped. Every change of the column records "sidebarCollapsed".
// Main actor only; the timed steps run on the given clock and end with the object.

#include <chrono>
#include <functional>
#include <optional>

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/TaskScope.hpp"
#include "Platform/Observation/Observable.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

namespace quill {

class SidebarToggle {
public:
    static constexpr const char* kCollapsedKey = "sidebarCollapsed";
    static constexpr std::chrono::milliseconds kExpandDelay{350};
    static constexpr std::chrono::milliseconds kCollapseDelay{300};
    // How long the strip takes to enter or leave in each case.
    static constexpr std::chrono::milliseconds kStripLeaveOnToggle{200};
    static constexpr std::chrono::milliseconds kStripEnter{50};
    static constexpr std::chrono::milliseconds kStripLeaveOnOutsideExpand{150};

    struct Environment {
        UserDefaults* defaults = nullptr;
        std::function<bool()> isMinifiedSidebarEnabled;
        Clock* clock = nullptr;
    };

    // `initialCollapsed` none: the stored preference decides (absent or not a Boolean: collapsed).
    SidebarToggle(Environment environment, std::optional<bool> initialCollapsed = std::nullopt);
    ~SidebarToggle();
    SidebarToggle(const SidebarToggle&) = delete;
    SidebarToggle& operator=(const SidebarToggle&) = delete;

    static bool storedCollapsed(const UserDefaults& defaults);

    bool isSidebarCollapsed() const { return collapsed_; }
    bool showIconSidebar() const { return showIconSidebar_; }
    bool isAnimatingSidebar() const { return isAnimating_; }
    // The duration of the strip's last entrance or exit.
    std::chrono::milliseconds stripTransition() const { return stripTransition_; }

    // F9.
    void toggle();
    // The column shown or hidden, by toggle() or by the split view itself.
    void setSidebarCollapsed(bool collapsed);

    [[nodiscard]] Subscription observeChanged(std::function<void()> fn) { return changed_.connect(std::move(fn)); }

private:
    bool flag() const { return environment_.isMinifiedSidebarEnabled && environment_.isMinifiedSidebarEnabled(); }
    Clock& clock() const { return environment_.clock ? *environment_.clock : bootClock(); }
    void setStrip(bool shown, std::chrono::milliseconds transition);

    Environment environment_;
    bool collapsed_ = true;
    bool showIconSidebar_ = false;
    bool isAnimating_ = false;
    std::chrono::milliseconds stripTransition_{0};
    Signal<> changed_;
    TaskScope scope_;
};

}  // namespace quill
