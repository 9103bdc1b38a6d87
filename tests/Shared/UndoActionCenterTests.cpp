#include <gtest/gtest.h>

#include "Shared/UndoActionCenter.hpp"
#include "Shared/UUID.hpp"
#include "support/MainLoopHarness.hpp"

using namespace quill;
using namespace std::chrono_literals;

namespace {

struct Center {
    FakeClock clock;
    UndoActionCenter center{clock};
    std::map<std::string, int> runs;
    int announcements = 0;
    Subscription watch = center.currentItem.observe([this](const auto&) { ++announcements; });

    std::string schedule(const std::string& title, Clock::Duration lifetime = 15s) {
        center.schedule(title, lifetime, [this, title]() -> Task<void> {
            ++runs[title];
            co_return;
        });
        return center.currentItem.get()->id;
    }
    std::optional<std::string> shownTitle() const {
        if (!center.currentItem.get()) return std::nullopt;
        return center.currentItem.get()->title;
    }
    void advance(Clock::Duration by) {
        clock.advance(by);
        test::drainMainLoop();
    }
};

}  // namespace

TEST(UndoActionCenter, StateTable) {
    // No offer: undo and dismiss do nothing.
    {
        Center c;
        c.center.undo(makeUUIDString());
        c.center.dismiss(makeUUIDString());
        test::drainMainLoop();
        EXPECT_FALSE(c.shownTitle());
        EXPECT_EQ(c.announcements, 0);
    }
    // Schedule, then the lifetime elapses: dropped without running, exactly at 15 s.
    {
        Center c;
        std::string a = c.schedule("Archived");
        EXPECT_TRUE(isUUIDString(a));
        EXPECT_EQ(c.shownTitle(), "Archived");
        c.advance(15s - 1ns);
        EXPECT_EQ(c.shownTitle(), "Archived");
        c.advance(1ns);
        EXPECT_FALSE(c.shownTitle());
        EXPECT_EQ(c.center.pendingExpirations(), 0u);
        // Undo after expiry does nothing.
        c.center.undo(a);
        test::drainMainLoop();
        EXPECT_TRUE(c.runs.empty());
    }
    // A replacement: the old offer never runs and its expiry cannot end the new one, which
    // gets its full lifetime.
    {
        Center c;
        std::string a = c.schedule("A");
        c.advance(10s);
        std::string b = c.schedule("B");
        EXPECT_NE(a, b);
        EXPECT_EQ(c.center.pendingExpirations(), 1u);
        c.advance(5s);  // A's lifetime would end here
        EXPECT_EQ(c.shownTitle(), "B");
        // Undo or dismiss with the replaced id does nothing while B is on show.
        c.center.undo(a);
        c.center.dismiss(a);
        test::drainMainLoop();
        EXPECT_EQ(c.shownTitle(), "B");
        EXPECT_TRUE(c.runs.empty());
        c.advance(10s - 1ns);
        EXPECT_EQ(c.shownTitle(), "B");
        c.advance(1ns);
        EXPECT_FALSE(c.shownTitle());
        EXPECT_TRUE(c.runs.empty());
    }
    // Undo runs once, however often it is pressed; the offer leaves before the action runs.
    {
        Center c;
        std::string a = c.schedule("A");
        c.center.undo(a);
        EXPECT_FALSE(c.shownTitle());
        EXPECT_EQ(c.runs["A"], 0);  // started in a later turn
        c.center.undo(a);
        test::drainMainLoop();
        EXPECT_EQ(c.runs["A"], 1);
        EXPECT_EQ(c.center.pendingExpirations(), 0u);
        EXPECT_EQ(c.clock.pendingTimers(), 0u);
    }
    // Dismiss: never runs, no expiry left.
    {
        Center c;
        std::string a = c.schedule("A");
        c.center.dismiss(a);
        c.center.undo(a);
        c.advance(1min);
        EXPECT_FALSE(c.shownTitle());
        EXPECT_TRUE(c.runs.empty());
        EXPECT_EQ(c.center.pendingExpirations(), 0u);
        EXPECT_EQ(c.clock.pendingTimers(), 0u);
    }
    // An account change drops the offer with its expiry.
    {
        Center c;
        std::string a = c.schedule("A");
        c.center.dropForAccountChange();
        EXPECT_FALSE(c.shownTitle());
        EXPECT_EQ(c.clock.pendingTimers(), 0u);
        c.center.undo(a);
        c.advance(1min);
        EXPECT_TRUE(c.runs.empty());
        c.center.dropForAccountChange();  // nothing on show: nothing happens
        EXPECT_EQ(c.announcements, 2);
    }
}

TEST(UndoActionCenter, AnExpiryThatFiresAsTheOfferIsReplacedLeavesTheNewOne) {
    Center c;
    c.schedule("A", 1s);
    // A's timer fires (its removal is queued for the main actor) and B arrives before that
    // removal runs.
    c.clock.advance(1s);
    c.schedule("B");
    test::drainMainLoop();
    EXPECT_EQ(c.shownTitle(), "B");
}

TEST(UndoActionCenter, ReleasingTheCentreCancelsItsExpiry) {
    FakeClock clock;
    bool ran = false;
    {
        UndoActionCenter center(clock);
        center.schedule("A", 15s, [&]() -> Task<void> {
            ran = true;
            co_return;
        });
        EXPECT_EQ(clock.pendingTimers(), 1u);
    }
    EXPECT_EQ(clock.pendingTimers(), 0u);
    clock.advance(1min);
    test::drainMainLoop();
    EXPECT_FALSE(ran);
}

// On the real boot-time clock: the offer leaves by itself after its lifetime.
TEST(UndoActionCenter, ExpiresOnTheBootClock) {
    UndoActionCenter center;  // bootClock()
    Clock::Duration start = bootClock().now();
    center.schedule("A", 150ms, []() -> Task<void> { co_return; });
    test::runMainLoopUntil([&] { return !center.currentItem.get().has_value(); });
    EXPECT_GE(bootClock().now() - start, Clock::Duration(150ms));
    EXPECT_EQ(center.pendingExpirations(), 0u);
}
