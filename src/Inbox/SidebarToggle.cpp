/*
 * Keeps two states in step, whether the sidebar column is collapsed and whether the icon strip
 * shows, with timed steps between them when the flag is on. toggle() and changes from outside both
 * go through setSidebarCollapsed(), which stores the new value and decides what the strip does.
 * isAnimating_ marks a running sequence, and changed_ tells observers to read the state again.
 */
#include "Inbox/SidebarToggle.hpp"

namespace quill {

SidebarToggle::SidebarToggle(Environment environment, std::optional<bool> initialCollapsed)
    : environment_(std::move(environment)) {
    // An explicit value wins; with neither that nor a defaults store, the sidebar starts
    // collapsed.
    collapsed_ = initialCollapsed ? *initialCollapsed
                                  : (!environment_.defaults || storedCollapsed(*environment_.defaults));
    showIconSidebar_ = collapsed_ && flag();
}

SidebarToggle::~SidebarToggle() { scope_.cancelAll(); }

bool SidebarToggle::storedCollapsed(const UserDefaults& defaults) {
    return defaults.boolValue(kCollapsedKey).value_or(true);
}

void SidebarToggle::setStrip(bool shown, std::chrono::milliseconds transition) {
    stripTransition_ = transition;
    showIconSidebar_ = shown;
}

void SidebarToggle::toggle() {
    if (!flag()) {
        setSidebarCollapsed(!collapsed_);
        return;
    }
    if (isAnimating_) return;
    if (!collapsed_) {
        setSidebarCollapsed(true);
        return;
    }
    isAnimating_ = true;
    setStrip(false, kStripLeaveOnToggle);
    changed_.emit();
    scope_.spawn([this]() -> Task<void> {
        try {
            co_await sleepFor(kExpandDelay, clock());
        } catch (const Cancelled&) {
            // Only the owner going away cancels; nothing is left to do then.
            co_return;
        }
        // isAnimating_ is still true here, so setSidebarCollapsed() records the expansion without
        // starting another strip change.
        setSidebarCollapsed(false);
        isAnimating_ = false;
        changed_.emit();
    });
}

void SidebarToggle::setSidebarCollapsed(bool collapsed) {
    bool old = collapsed_;
    if (old == collapsed) return;
    collapsed_ = collapsed;
    if (environment_.defaults) environment_.defaults->set(kCollapsedKey, collapsed);
    if (!flag()) {
        showIconSidebar_ = false;
        isAnimating_ = false;
    } else if (isAnimating_) {
        // A sequence is under way; it finishes what it started.
    } else if (collapsed) {
        isAnimating_ = true;
        scope_.spawn([this]() -> Task<void> {
            try {
                co_await sleepFor(kCollapseDelay, clock());
            } catch (const Cancelled&) {
                co_return;
            }
            // Checked again after the 300 ms wait: if the column was reopened from outside at,
            // say, 100 ms, the strip must stay away.
            if (collapsed_) setStrip(true, kStripEnter);
            isAnimating_ = false;
            changed_.emit();
        });
    } else if (old && showIconSidebar_) {
        setStrip(false, kStripLeaveOnOutsideExpand);
    }
    changed_.emit();
}

}  // namespace quill
