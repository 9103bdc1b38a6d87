#pragma once

// The sideways swipe that pushes the undo card off to the leading edge. Fed one scroll
// event at a time by the banner's view; decides whether the banner takes the event, where
// the card is, when it springs back and when the offer is dismissed. Main actor only.

#include <cstdint>
#include <functional>

namespace quill {

// Phases of a scroll gesture, as a set (a touchpad's gesture and its momentum each have one).
enum class ScrollPhase : std::uint8_t {
    none = 0,
    began = 1,
    changed = 2,
    ended = 4,
    cancelled = 8,
};

constexpr ScrollPhase operator|(ScrollPhase a, ScrollPhase b) {
    return static_cast<ScrollPhase>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr bool contains(ScrollPhase set, ScrollPhase phase) {
    return (static_cast<std::uint8_t>(set) & static_cast<std::uint8_t>(phase)) != 0;
}

struct ScrollWheelEvent {
    double deltaX = 0;  // negative: towards the leading edge
    double deltaY = 0;
    // Touchpads report precise deltas in points; wheels report steps.
    bool hasPreciseDeltas = false;
    ScrollPhase phase = ScrollPhase::none;
    ScrollPhase momentumPhase = ScrollPhase::none;
};

class SwipeDismissCoordinator {
public:
    // How far a line-based wheel step moves the card, in points.
    static constexpr double wheelStepPoints = 12;

    double dismissThreshold = 80;
    // Called when the swipe passes the threshold; the card is not moved back.
    std::function<void()> onDismiss;
    // Called when the card's offset changes; `animated` is the spring back to rest.
    std::function<void(double offset, bool animated)> onOffsetChanged;

    // One event of the card's window. `startedInsideBanner`: the pointer lies over the
    // card's resting place. True when the banner consumed the event.
    bool handleScrollWheel(const ScrollWheelEvent& event, bool startedInsideBanner);

    double horizontalOffset() const { return horizontalOffset_; }
    bool isHandlingSwipeSequence() const { return isHandlingSwipeSequence_; }

private:
    void setOffset(double offset, bool animated);

    double horizontalOffset_ = 0;
    bool isHandlingSwipeSequence_ = false;
};

}  // namespace quill
