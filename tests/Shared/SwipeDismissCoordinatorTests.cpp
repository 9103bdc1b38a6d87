/*
 * Feeds scripted touchpad and wheel events to the coordinator and checks, after each one, whether
 * it was consumed, where the card stands and whether a swipe is being tracked. The coordinator
 * carries its state from event to event, so the steps of a case depend on their order. Touchpad
 * swipes go through phases and spring back when they end; wheel steps have no phases and leave the
 * card where they put it.
 */
#include <gtest/gtest.h>

#include "Shared/SwipeDismissCoordinator.hpp"

using namespace quill;

namespace {

constexpr auto none = ScrollPhase::none;
constexpr auto began = ScrollPhase::began;
constexpr auto changed = ScrollPhase::changed;
constexpr auto ended = ScrollPhase::ended;
constexpr auto cancelled = ScrollPhase::cancelled;

ScrollWheelEvent pad(double dx, double dy, ScrollPhase phase, ScrollPhase momentum = none) {
    return {dx, dy, true, phase, momentum};
}
ScrollWheelEvent wheel(double dx, double dy) { return {dx, dy, false, none, none}; }

// Records what the coordinator reports through its callbacks. They capture this object's address,
// so a Swipe must stay where it was made and not be copied or moved.
struct Swipe {
    SwipeDismissCoordinator coordinator;
    int dismissals = 0;
    std::vector<std::pair<double, bool>> offsets;
    Swipe() {
        coordinator.onDismiss = [this] { ++dismissals; };
        coordinator.onOffsetChanged = [this](double o, bool animated) { offsets.emplace_back(o, animated); };
    }
    bool feed(const ScrollWheelEvent& e, bool inside) { return coordinator.handleScrollWheel(e, inside); }
};

}  // namespace

TEST(SwipeDismissCoordinator, Rules) {
    struct Step {
        ScrollWheelEvent event;
        // Whether the pointer is over the card. It has to be for a card at rest to take an event;
        // once a swipe is tracked or the card is displaced, horizontal events are taken from
        // outside too.
        bool inside;
        bool consumed;
        // The position after the event, negative to the left. A dismissal leaves it where the
        // threshold was crossed, such as -80 or -84, rather than resetting it.
        double offset;
        // Set by a horizontal event that has a phase or a momentum phase, and cleared by an end, a
        // cancel, a dismissal or a vertical start. Wheel steps leave it false even while the card
        // is displaced.
        bool tracking;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int dismissals;
    };
    // Touchpad deltas count as points and wheel deltas as 12 points each: -1 then -2 gives -12 -
    // 24 = -36. The threshold of 80 is inclusive, so -40 twice dismisses at once, without waiting
    // for the end; six wheel steps make 72 and stay, the seventh makes 84. Movement to the right
    // is cut at 0 and the excess forgotten: 25 then -10 ends at -10, not at 15.
    const Case cases[] = {
        {"at rest, events outside the card pass through",
         {{pad(-30, 0, began), false, false, 0, false}, {wheel(-2, 0), false, false, 0, false}},
         0},
        {"vertical scrolling over the card passes through",
         {{pad(0, -20, began), true, false, 0, false}, {pad(1, -20, changed), true, false, 0, false}},
         0},
        {"a horizontal swipe on the card moves it by the sum and springs back short of 80",
         {{pad(-20, 0, began), true, true, -20, true},
          {pad(-30, 2, changed), true, true, -50, true},
          {pad(0, 0, ended), true, true, 0, false}},
         0},
        {"the swipe goes on when the pointer leaves the card",
         {{pad(-20, 0, began), true, true, -20, true},
          {pad(-30, 0, changed), false, true, -50, true},
          {pad(-5, 0, changed), false, true, -55, true},
          {pad(0, 0, cancelled), false, true, 0, false}},
         0},
        {"80 points dismiss",
         {{pad(-40, 0, began), true, true, -40, true}, {pad(-40, 0, changed), false, true, -80, false}},
         1},
        {"to the right never past the resting place",
         {{pad(25, 0, began), true, true, 0, true}, {pad(-10, 0, changed), true, true, -10, true},
          {pad(30, 0, changed), true, true, 0, true}},
         0},
        {"a vertical start inside clears tracking",
         {{pad(-20, 0, began), true, true, -20, true},
          {pad(0, 0, ended), true, true, 0, false},
          {pad(0, -10, began), true, false, 0, false},
          {pad(-3, -10, changed), false, false, 0, false}},
         0},
        {"a wheel moves 12 points a step and stays displaced",
         {{wheel(-1, 0), true, true, -12, false}, {wheel(-2, 0), true, true, -36, false}},
         0},
        {"a displaced card takes horizontal events anywhere, not vertical ones",
         {{wheel(-3, 0), true, true, -36, false},
          {wheel(-1, 0), false, true, -48, false},
          {wheel(0, -1), false, false, -48, false},
          {wheel(1, 0), false, true, -36, false}},
         0},
        {"seven wheel steps dismiss, six do not",
         {{wheel(-1, 0), true, true, -12, false}, {wheel(-1, 0), true, true, -24, false},
          {wheel(-1, 0), true, true, -36, false}, {wheel(-1, 0), true, true, -48, false},
          {wheel(-1, 0), true, true, -60, false}, {wheel(-1, 0), true, true, -72, false},
          {wheel(-1, 0), true, true, -84, false}},
         1},
        {"momentum after lifting moves the card again from rest",
         {{pad(-30, 0, began), true, true, -30, true},
          {pad(0, 0, ended), true, true, 0, false},
          {pad(-40, 0, none, began), true, true, -40, true},
          {pad(-20, 0, none, changed), false, true, -60, true},
          {pad(0, 0, none, ended), false, true, 0, false}},
         0},
        {"momentum that reaches the threshold dismisses",
         {{pad(-50, 0, none, began), true, true, -50, true}, {pad(-35, 0, none, changed), false, true, -85, false}},
         1},
        {"a horizontal event with a phase inside starts tracking without a began",
         {{pad(-4, 0, changed), true, true, -4, true}, {pad(-4, 0, changed), false, true, -8, true}},
         0},
        {"tiny deltas are not horizontal",
         {{pad(-0.4, 0, began), true, false, 0, false}},
         0},
    };
    for (const Case& c : cases) {
        // A new coordinator for each case, so that no offset or tracking is carried over from the
        // one before.
        Swipe s;
        int index = 0;
        for (const Step& step : c.steps) {
            // The event has to be fed first: the two checks after it read the state it leaves
            // behind.
            EXPECT_EQ(s.feed(step.event, step.inside), step.consumed) << c.name << " step " << index;
            EXPECT_DOUBLE_EQ(s.coordinator.horizontalOffset(), step.offset) << c.name << " step " << index;
            EXPECT_EQ(s.coordinator.isHandlingSwipeSequence(), step.tracking) << c.name << " step " << index;
            ++index;
        }
        // Counted over the whole case, so a second dismissal would fail it as well as a missing
        // one.
        EXPECT_EQ(s.dismissals, c.dismissals) << c.name;
    }
}

TEST(SwipeDismissCoordinator, SpringBackIsAnimatedAndDragsAreNot) {
    Swipe s;
    s.feed(pad(-30, 0, began), true);
    s.feed(pad(0, 0, ended), true);
    // The whole list is compared, so the number and order of reports count too. The position is
    // reported even when it has not changed: -30 comes twice without animation, and only the
    // return to 0 is animated.
    std::vector<std::pair<double, bool>> expected{{-30, false}, {-30, false}, {0, true}};
    EXPECT_EQ(s.offsets, expected);
}
