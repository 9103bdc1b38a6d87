#include <gtest/gtest.h>

#include "ThreadDetail/Conversation/ConversationBodySchedule.hpp"

namespace quill {
namespace {

using Slot = ConversationBodySlot;

// Five bodies of 500 pixels, one under the other from y 100; a visible area 600 high.
std::vector<Slot> fiveBodies() {
    std::vector<Slot> bodies;
    for (int i = 0; i < 5; ++i) bodies.push_back({"m" + std::to_string(i), 100.0 + 600 * i, 500, true});
    return bodies;
}

std::optional<std::string> next(const std::vector<Slot>& bodies, std::optional<ConversationViewport> viewport) {
    auto index = ConversationBodySchedule::nextToMake(bodies, viewport);
    if (!index) return std::nullopt;
    return bodies[*index].messageId;
}

TEST(ConversationBodySchedule, DistanceFromTheVisibleArea) {
    ConversationViewport viewport{1000, 600};
    struct Case {
        double top, height, distance;
    };
    for (auto c : std::vector<Case>{{1200, 100, 0}, {400, 700, 0}, {1500, 3000, 0}, {1700, 50, 100},
                                    {100, 400, 500}, {0, 1000, 0}, {1600, 10, 0}})
        EXPECT_DOUBLE_EQ(ConversationBodySchedule::distance({"m", c.top, c.height, true}, viewport), c.distance)
            << c.top << "+" << c.height;
}

// Before the conversation is laid out, only its first body is made: it opens at its top.
TEST(ConversationBodySchedule, BeforeTheFirstLayoutOnlyTheFirstBodyIsMade) {
    auto bodies = fiveBodies();
    bodies[0].wanted = false;  // collapsed, or without a body
    EXPECT_EQ(next(bodies, std::nullopt), std::optional<std::string>("m1"));
    bodies[1].made = true;
    EXPECT_EQ(next(bodies, std::nullopt), std::nullopt);
}

// The body in sight is made first and alone; the others within a screen of the visible area
// follow once it has been drawn, those in sight first, then those below (where the reader is
// going), then those above, each group nearest first. Nothing further away is made.
TEST(ConversationBodySchedule, TheBodyInSightGoesFirstThenTheNearOnesInTheOrderOfReading) {
    auto bodies = fiveBodies();
    // m2 (1300-1800) and m3 (1900-2400) are in sight; m1 ends 150 above, m0 750 above; m4
    // starts 550 below.
    ConversationViewport viewport{1350, 600};
    EXPECT_EQ(next(bodies, viewport), std::optional<std::string>("m2"));
    bodies[2].made = true;
    EXPECT_EQ(next(bodies, viewport), std::nullopt) << "waits until the first body in sight is drawn";
    bodies[2].painted = true;
    std::vector<std::string> order;
    while (auto index = ConversationBodySchedule::nextToMake(bodies, viewport)) {
        order.push_back(bodies[*index].messageId);
        bodies[*index].made = true;
    }
    EXPECT_EQ(order, (std::vector<std::string>{"m3", "m4", "m1"}));

    // A body more than a screen away is left for later.
    bodies = fiveBodies();
    viewport = {0, 600};
    bodies[0].made = bodies[0].painted = true;
    order.clear();
    while (auto index = ConversationBodySchedule::nextToMake(bodies, viewport)) {
        order.push_back(bodies[*index].messageId);
        bodies[*index].made = true;
    }
    EXPECT_EQ(order, (std::vector<std::string>{"m1"}));
}

// With no body in sight (the visible area shows headers and attachments), the near bodies go
// in the same order, with nothing to wait for.
TEST(ConversationBodySchedule, WithNoBodyInSightTheNearOnesGoInOrder) {
    auto bodies = fiveBodies();
    bodies[1].wanted = false;
    ConversationViewport viewport{650, 40};
    bodies[0].made = true;  // still being drawn, but not in sight
    EXPECT_EQ(next(bodies, viewport), std::nullopt) << "nothing within a screen of a 40-pixel area";
    viewport = {650, 500};
    EXPECT_EQ(next(bodies, viewport), std::optional<std::string>("m2"));
}

// Bodies more than three screens away give their views back, unless kept; bodies without a
// view and those nearer are left alone.
TEST(ConversationBodySchedule, FarBodiesGiveTheirViewsBack) {
    auto bodies = fiveBodies();
    for (auto& body : bodies) body.made = body.painted = true;
    bodies[4].made = bodies[4].painted = false;
    // m4 in sight; m0 ends 1900 above, m1 1300, m2 700, m3 100.
    ConversationViewport viewport{2500, 200};
    auto far = ConversationBodySchedule::toGiveBack(bodies, viewport);
    EXPECT_EQ(far, (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(ConversationBodySchedule::toGiveBack(bodies, viewport, {"m0"}), (std::vector<std::size_t>{1, 2}));
    viewport.height = 700;
    EXPECT_TRUE(ConversationBodySchedule::toGiveBack(bodies, viewport).empty());
}

}  // namespace
}  // namespace quill
