#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "ThreadDetail/WebProcessRecovery.hpp"

namespace quill {
namespace {

using namespace std::chrono_literals;
using Step = WebProcessRecovery::Step;

TEST(WebProcessRecovery, AnEndTheApplicationAskedForIsNotAnswered) {
    FakeClock clock;
    WebProcessRecovery recovery(clock);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(recovery.processEnded(WebProcessEnd::endedByApplication, true), Step::none);
    EXPECT_FALSE(recovery.shown());
    // Nor does it count towards giving up.
    EXPECT_EQ(recovery.processEnded(WebProcessEnd::crashed, true), Step::reloadNow);
}

TEST(WebProcessRecovery, ABodyInSightLoadsAtOnceAndOneOutOfSightWhenShown) {
    for (auto how : {WebProcessEnd::crashed, WebProcessEnd::exceededMemoryLimit}) {
        FakeClock clock;
        WebProcessRecovery inSight(clock), away(clock);
        EXPECT_EQ(inSight.processEnded(how, true), Step::reloadNow);
        EXPECT_FALSE(inSight.shown());
        EXPECT_EQ(away.processEnded(how, false), Step::reloadWhenShown);
        EXPECT_TRUE(away.isWaitingToBeShown());
        EXPECT_TRUE(away.shown());
        // Loaded once: being shown again loads nothing more.
        EXPECT_FALSE(away.shown());
    }
}

// A second end within the window gives up, wherever the view is; one after the window is a
// first end again.
TEST(WebProcessRecovery, ASecondEndWithinAMinuteGivesUp) {
    struct Case {
        std::chrono::seconds apart;
        bool inSight;
        Step second;
    };
    for (auto [apart, inSight, second] : std::vector<Case>{{0s, true, Step::giveUp},
                                                           {59s, true, Step::giveUp},
                                                           {59s, false, Step::giveUp},
                                                           {60s, true, Step::reloadNow},
                                                           {300s, false, Step::reloadWhenShown}}) {
        FakeClock clock;
        WebProcessRecovery recovery(clock);
        ASSERT_EQ(recovery.processEnded(WebProcessEnd::crashed, true), Step::reloadNow);
        clock.advance(apart);
        EXPECT_EQ(recovery.processEnded(WebProcessEnd::exceededMemoryLimit, inSight), second) << apart.count();
        EXPECT_EQ(recovery.hasGivenUp(), second == Step::giveUp);
        if (second == Step::giveUp) EXPECT_FALSE(recovery.shown());
    }
}

TEST(WebProcessRecovery, GivenUpWaitsForTryAgainWhichStartsAfresh) {
    FakeClock clock;
    WebProcessRecovery recovery(clock);
    recovery.processEnded(WebProcessEnd::crashed, false);
    clock.advance(1s);
    ASSERT_EQ(recovery.processEnded(WebProcessEnd::crashed, false), Step::giveUp);
    EXPECT_FALSE(recovery.isWaitingToBeShown());
    // Its page is gone already; nothing more is tried until the user asks.
    EXPECT_EQ(recovery.processEnded(WebProcessEnd::crashed, true), Step::none);
    recovery.tryAgain();
    EXPECT_FALSE(recovery.hasGivenUp());
    // The ends before Try Again are forgotten: one more is retried.
    clock.advance(1s);
    EXPECT_EQ(recovery.processEnded(WebProcessEnd::crashed, true), Step::reloadNow);
    clock.advance(1s);
    EXPECT_EQ(recovery.processEnded(WebProcessEnd::crashed, true), Step::giveUp);
}

}  // namespace
}  // namespace quill
