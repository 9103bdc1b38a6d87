#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ThreadDetail/WebProcessRecovery.hpp"
#include "support/MainLoopHarness.hpp"

namespace quill {
namespace {

using namespace std::chrono_literals;
using State = WebProcessRecovery::State;

// Views of one process, as the recovery sees them: where each is and whether it loads, and
// what it was told to do.
class Process {
public:
    struct View {
        std::optional<double> place = 0.0;
        bool loading = false;
        int reloads = 0;
        bool gaveUp = false;
        WebProcessRecovery::MemberId id = 0;
    };

    Process() = default;

    View& add(const std::string& name, std::optional<double> place = 0.0) {
        View& view = views_[name];
        view.place = place;
        view.id = recovery.join({[&view] { return view.place; }, [&view] { return view.loading; },
                                 [this, &view, name] {
                                     ++view.reloads;
                                     view.loading = true;
                                     order.push_back(name);
                                 },
                                 [&view] { view.gaveUp = true; }});
        return view;
    }
    View& operator[](const std::string& name) { return views_.at(name); }

    // The view's page began (or finished) loading by itself.
    void load(const std::string& name) { views_.at(name).loading = true; }
    void finish(const std::string& name) {
        View& view = views_.at(name);
        view.loading = false;
        recovery.loadFinished(view.id);
    }
    // The process ends: every view is told, in one turn.
    void end(WebProcessEnd how = WebProcessEnd::crashed) {
        for (auto& [name, view] : views_) recovery.processEnded(view.id, how);
        for (auto& [name, view] : views_) view.loading = false;
        test::drainMainLoop();
    }
    // The spacing after an end passes.
    void waitSpacing() {
        auto left = recovery.spacingLeft();
        ASSERT_TRUE(left);
        clock.advance(*left);
        test::drainMainLoop();
    }
    // Each view reloaded is loaded, one after another, until none is left.
    void finishReloads() {
        for (std::size_t done = 0; done < order.size(); ++done) {
            std::string name = order[done];
            finish(name);
        }
    }
    State state(const std::string& name) { return recovery.state(views_.at(name).id); }

    FakeClock clock;
    WebProcessRecovery recovery{MainQueue(clock)};
    std::vector<std::string> order;

private:
    std::map<std::string, View> views_;
};

TEST(WebProcessRecovery, AnEndTheApplicationAskedForIsNotAnswered) {
    Process process;
    process.add("a");
    process.load("a");
    for (int i = 0; i < 3; ++i) process.end(WebProcessEnd::endedByApplication);
    EXPECT_FALSE(process.recovery.spacingLeft());
    EXPECT_EQ(process.recovery.endsInRun(), 0);
    EXPECT_EQ(process.state("a"), State::shown);
    // Nor does it count towards giving up: a crash then is a first end.
    process.end();
    EXPECT_EQ(process.state("a"), State::waiting);
}

// One end is told by every view of the process; it is one end of the run, counted once
// against the page that was loading.
TEST(WebProcessRecovery, EveryViewToldOfOneEndIsOneEnd) {
    Process process;
    for (auto name : {"a", "b", "c"}) process.add(name);
    process.load("b");
    process.end();
    EXPECT_EQ(process.recovery.endsInRun(), 1);
    for (auto name : {"a", "b", "c"}) EXPECT_EQ(process.state(name), State::waiting) << name;
    EXPECT_FALSE(process["b"].gaveUp);
}

// An end counts against the pages loading or just loaded when it came, never against one
// quietly showing its page: the page that ends the process again as it loads, alone, gives
// up; every other message is shown again, whatever was loading beside it the first time.
TEST(WebProcessRecovery, AnEndCountsAgainstThePagesLoadingOrJustLoaded) {
    struct Case {
        const char* name;
        std::vector<std::string> loading;       // loading when the first end comes
        std::vector<std::string> justFinished;  // finished a moment before it
        std::string bad;                        // ends the process again when it loads
    };
    for (const Case& c : std::vector<Case>{{"the bad page loads alone", {"bad"}, {}, "bad"},
                                           {"beside another page", {"bad", "other"}, {}, "bad"},
                                           {"just after another loaded", {"bad"}, {"other"}, "bad"},
                                           {"it had just loaded", {}, {"bad"}, "bad"}}) {
        SCOPED_TRACE(c.name);
        Process process;
        for (auto name : {"quiet", "other", "bad"}) process.add(name);
        for (auto name : {"quiet", "other", "bad"}) process.finish(name);
        process.clock.advance(10s);
        for (const auto& name : c.justFinished) process.load(name);
        for (const auto& name : c.justFinished) process.finish(name);
        process.clock.advance(500ms);
        for (const auto& name : c.loading) process.load(name);
        process.end();
        process.waitSpacing();
        // Each view is loaded alone; the bad one ends the process as it loads.
        for (int turn = 0; turn < 10 && !process.recovery.spacingLeft(); ++turn) {
            if (process.order.empty()) break;
            std::string now = process.order.back();
            if (!process[now].loading) break;
            if (now == c.bad) {
                process.end();
                if (process.recovery.spacingLeft()) process.waitSpacing();
            } else {
                process.finish(now);
            }
        }
        EXPECT_TRUE(process["bad"].gaveUp);
        EXPECT_EQ(process.state("bad"), State::givenUp);
        for (auto name : {"quiet", "other"}) {
            EXPECT_FALSE(process[name].gaveUp) << name;
            EXPECT_EQ(process.state(name), State::shown) << name;
        }
    }
}

// After an end, the views load again one after another, the nearest to the visible area
// first; a view farther than a body is made, or not shown, waits until it comes near.
TEST(WebProcessRecovery, ViewsLoadAgainOneAfterAnotherNearestFirst) {
    Process process;
    process.add("below", 0.5);
    process.add("far", 2.5);
    process.add("hidden", std::nullopt);
    process.add("inSight", 0.0);
    process.add("above", 0.8);
    process.end();
    EXPECT_TRUE(process.order.empty()) << "loaded before the spacing passed";
    process.waitSpacing();
    ASSERT_EQ(process.order, std::vector<std::string>{"inSight"});
    // The next waits for the one loading.
    process.recovery.placeChanged(process["below"].id);
    EXPECT_EQ(process.order.size(), 1u);
    process.finishReloads();
    EXPECT_EQ(process.order, (std::vector<std::string>{"inSight", "below", "above"}));
    EXPECT_EQ(process.state("far"), State::waiting);
    EXPECT_EQ(process.state("hidden"), State::waiting);
    // Scrolled near, shown: each in its turn.
    process["far"].place = 0.9;
    process.recovery.placeChanged(process["far"].id);
    process["hidden"].place = 0.0;
    process.recovery.placeChanged(process["hidden"].id);
    EXPECT_EQ(process.order.back(), "far");
    process.finishReloads();
    EXPECT_EQ(process.order, (std::vector<std::string>{"inSight", "below", "above", "far", "hidden"}));
    for (auto name : {"inSight", "below", "above", "far", "hidden"}) EXPECT_EQ(process.state(name), State::shown);
}

// The first reload after an end waits, longer with each end of a run.
TEST(WebProcessRecovery, ReloadsAreSpacedMoreWithEachEndOfARun) {
    EXPECT_EQ(WebProcessRecovery::spacingAfter(1), WebProcessRecovery::kFirstSpacing);
    Process process;
    process.add("a");
    std::chrono::nanoseconds last{0};
    for (int end = 1; end < WebProcessRecovery::kEndsInRun; ++end) {
        SCOPED_TRACE(end);
        process.end();
        auto left = process.recovery.spacingLeft();
        ASSERT_TRUE(left);
        EXPECT_GT(*left, last);
        last = *left;
        process.clock.advance(*left - 1ms);
        test::drainMainLoop();
        EXPECT_TRUE(process.order.empty()) << "loaded before the spacing passed";
        process.clock.advance(1ms);
        test::drainMainLoop();
        EXPECT_EQ(process.order, std::vector<std::string>{"a"});
        process.finishReloads();
        process.order.clear();
        process.clock.advance(5s);
    }
    EXPECT_EQ(process.recovery.endsInRun(), WebProcessRecovery::kEndsInRun - 1);
    EXPECT_FALSE(process["a"].gaveUp);
}

// Ends that no page can be blamed for (nothing loading) stop after a run's last end: the views
// not yet back give up instead of loading again and again; Try Again starts afresh.
TEST(WebProcessRecovery, ARunOfEndsStopsAndTryAgainStartsAfresh) {
    Process process;
    process.add("a", 0.0);
    process.add("far", 3.0);
    for (int end = 1; end < WebProcessRecovery::kEndsInRun; ++end) {
        process.end();
        EXPECT_FALSE(process["a"].gaveUp) << end;
        process.waitSpacing();
        process.finishReloads();
        process.order.clear();
        process.clock.advance(10s);
    }
    process.end();
    EXPECT_TRUE(process["a"].gaveUp);
    EXPECT_TRUE(process["far"].gaveUp);
    EXPECT_FALSE(process.recovery.spacingLeft());
    process.clock.advance(10min);
    test::drainMainLoop();
    EXPECT_TRUE(process.order.empty());
    process.recovery.tryAgain(process["a"].id);
    EXPECT_EQ(process.order, std::vector<std::string>{"a"});
    process.finish("a");
    EXPECT_EQ(process.state("a"), State::shown);
    EXPECT_EQ(process.state("far"), State::givenUp);
    // The next end is the first of a new run.
    process.clock.advance(10s);
    process.end();
    EXPECT_EQ(process.recovery.endsInRun(), 1);
}

// Two ends counted against a view within the window give up; ends farther apart do not. A
// given-up view is not loaded again until Try Again, which forgets the ends before.
TEST(WebProcessRecovery, TwoEndsAgainstAViewWithinAMinuteGiveUp) {
    for (auto [apart, givesUp] : std::vector<std::pair<std::chrono::seconds, bool>>{{1s, true}, {59s, true}, {60s, false}}) {
        SCOPED_TRACE(apart.count());
        Process process;
        process.add("a");
        process.load("a");
        process.end();
        process.waitSpacing();
        ASSERT_EQ(process.order.size(), 1u);
        process.clock.advance(apart - WebProcessRecovery::spacingAfter(1));
        process.end(WebProcessEnd::exceededMemoryLimit);
        EXPECT_EQ(process["a"].gaveUp, givesUp);
        if (!givesUp) continue;
        if (auto left = process.recovery.spacingLeft()) process.clock.advance(*left);
        test::drainMainLoop();
        EXPECT_EQ(process.order.size(), 1u) << "a given-up page loaded again";
        process.recovery.tryAgain(process["a"].id);
        ASSERT_EQ(process.order.size(), 2u);
        process.end();
        EXPECT_EQ(process.state("a"), State::waiting) << "a first end again after Try Again";
    }
}

// A view loading again that goes lets the next one load.
TEST(WebProcessRecovery, AViewGoneWhileItLoadsLetsTheNextLoad) {
    Process process;
    process.add("a", 0.0);
    process.add("b", 0.5);
    process.end();
    process.waitSpacing();
    ASSERT_EQ(process.order, std::vector<std::string>{"a"});
    process.recovery.leave(process["a"].id);
    EXPECT_EQ(process.order, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace quill
