/*
 * Turns scroll events into a card offset that is never positive, reporting each change through
 * setOffset. An event is first scaled, then judged horizontal or not, and is consumed if it is
 * horizontal over the card or a swipe was already being tracked.
 */
#include "Shared/SwipeDismissCoordinator.hpp"

#include <algorithm>
#include <cmath>

namespace quill {

bool SwipeDismissCoordinator::handleScrollWheel(const ScrollWheelEvent& event, bool startedInsideBanner) {
    // A wheel step counts 12 points, so seven steps towards the leading edge give -84 and pass the
    // threshold of 80.
    double scale = event.hasPreciseDeltas ? 1.0 : wheelStepPoints;
    double dx = event.deltaX * scale;
    double dy = event.deltaY * scale;
    bool isHorizontal = std::abs(dx) > std::abs(dy) && std::abs(dx) > 0.5;
    // Decided before this event changes anything: a swipe in progress, or a card left
    // displaced by a wheel, keeps taking horizontal events wherever the pointer is.
    bool wasTracking = isHandlingSwipeSequence_ || (horizontalOffset_ != 0 && std::abs(dx) > 0.5);

    if (startedInsideBanner) {
        if (event.phase == ScrollPhase::began || event.momentumPhase == ScrollPhase::began) {
            // Assigned rather than only set, so a vertical start clears a stale sequence.
            isHandlingSwipeSequence_ = isHorizontal;
        } else if (isHorizontal && (event.phase != ScrollPhase::none || event.momentumPhase != ScrollPhase::none)) {
            isHandlingSwipeSequence_ = true;
        }
    }

    if (!(startedInsideBanner && isHorizontal) && !wasTracking) return false;

    setOffset(std::min(0.0, horizontalOffset_ + dx), false);
    // Tested before the end phases: a dismissing event returns here and never springs back.
    if (horizontalOffset_ <= -dismissThreshold) {
        isHandlingSwipeSequence_ = false;
        if (onDismiss) onDismiss();
        return true;
    }
    auto ends = [](ScrollPhase p) { return contains(p, ScrollPhase::cancelled) || contains(p, ScrollPhase::ended); };
    if (ends(event.phase) || ends(event.momentumPhase)) {
        isHandlingSwipeSequence_ = false;
        setOffset(0, true);
    }
    return true;
}

void SwipeDismissCoordinator::setOffset(double offset, bool animated) {
    horizontalOffset_ = offset;
    if (onOffsetChanged) onOffsetChanged(offset, animated);
}

}  // namespace quill
