#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ThreadDetail/WebProcesses/WebProcessRecovery.hpp"
#include "support/MainLoopHarness.hpp"

namespace quill {
namespace {

using namespace std::chrono_literals;
using State = WebProcessRecovery::State;
using ProcessId = WebProcessRecovery::ProcessId;

constexpr ProcessId kShared = 1;
constexpr ProcessId kPrerenders = 2;

// Message views as the recovery sees them: which process each is drawn in, where it is and
// whether it loads, and what it was told to do. A view asked to load again in a process of its
// own is given one (as the reader swaps its web view for one related to no other).
class Views {
public:
    struct View {
        std::string message;
        ProcessId process = kShared;
        bool own = false;
        std::optional<double> place = 0.0;
        bool loading = false;
        int reloads = 0;
        bool gaveUp = false;
        WebProcessRecovery::MemberId id = 0;
    };

    // A view of `message` (its name, unless told) in the shared process.
    View& add(const std::string& name, std::optional<double> place = 0.0, std::string message = "") {
        View& view = views_[name];
        view.message = message.empty() ? name : message;
        view.place = place;
        view.id = join(view, name);
        return view;
    }
    // The view of `name` goes, and a new one shows the same message (its body made again).
    View& remake(const std::string& name) {
        View& view = views_.at(name);
        recovery.leave(view.id);
        view = View{view.message};
        view.id = join(view, name);
        return view;
    }
    View& operator[](const std::string& name) { return views_.at(name); }

    // The view's page begins (or finishes) loading by itself.
    void load(const std::string& name) {
        View& view = views_.at(name);
        view.loading = true;
        recovery.loadStarted(view.id);
    }
    void finish(const std::string& name) {
        View& view = views_.at(name);
        view.loading = false;
        recovery.loadFinished(view.id);
    }
    // A process ends: each view drawn in it is told, in one turn.
    void end(ProcessId process = kShared, WebProcessEnd how = WebProcessEnd::crashed) {
        for (auto& [name, view] : views_)
            if (view.process == process) recovery.processEnded(process, how);
        for (auto& [name, view] : views_)
            if (view.process == process) view.loading = false;
        test::drainMainLoop();
    }
    void endOwn(const std::string& name, WebProcessEnd how = WebProcessEnd::crashed) {
        ASSERT_TRUE(views_.at(name).own) << name << " has no process of its own";
        end(views_.at(name).process, how);
    }
    // The spacing after an end passes.
    void waitSpacing() {
        auto left = recovery.spacingLeft();
        ASSERT_TRUE(left);
        clock.advance(*left);
        test::drainMainLoop();
    }
    // Every view loading again finishes, in turn, until none is left loading.
    void finishReloads() {
        for (bool again = true; again;) {
            again = false;
            for (auto& [name, view] : views_) {
                if (!view.loading) continue;
                finish(name);
                again = true;
            }
        }
    }
    State state(const std::string& name) { return recovery.state(views_.at(name).id); }
    std::set<std::string> ownProcesses() const {
        std::set<std::string> found;
        for (auto& [name, view] : views_)
            if (view.own) found.insert(name);
        return found;
    }

    FakeClock clock;
    WebProcessRecovery recovery{MainQueue(clock)};
    std::vector<std::string> order;  // the views told to load again, in order

private:
    WebProcessRecovery::MemberId join(View& view, const std::string& name) {
        WebProcessRecovery::Member member;
        member.messageId = view.message;
        member.process = [&view] { return view.process; };
        member.ownsProcess = [&view] { return view.own; };
        member.place = [&view] { return view.place; };
        member.loading = [&view] { return view.loading; };
        member.reload = [this, &view, name](bool ownProcess) {
            if (ownProcess && !view.own) {
                view.own = true;
                view.process = nextOwn_++;
            }
            ++view.reloads;
            view.loading = true;
            order.push_back(name);
            recovery.loadStarted(view.id);
        };
        member.giveUp = [&view] { view.gaveUp = true; };
        return recovery.join(std::move(member));
    }

    std::map<std::string, View> views_;
    ProcessId nextOwn_ = 100;
};

// An end the application asked for (no fault of a page's) is not answered, and counts for
// nothing.
TEST(WebProcessRecovery, AnEndTheApplicationAskedForIsNotAnswered) {
    Views views;
    views.add("a");
    views.load("a");
    for (int i = 0; i < 3; ++i) views.end(kShared, WebProcessEnd::endedByApplication);
    EXPECT_FALSE(views.recovery.spacingLeft());
    EXPECT_EQ(views.recovery.endsInRun(kShared), 0);
    EXPECT_EQ(views.state("a"), State::shown);
    views.end();
    EXPECT_EQ(views.state("a"), State::waiting);
}

// One end is told by every view of the process: it is one end of its run.
TEST(WebProcessRecovery, EveryViewToldOfOneEndIsOneEnd) {
    Views views;
    for (auto name : {"a", "b", "c"}) views.add(name);
    views.end();
    EXPECT_EQ(views.recovery.endsInRun(kShared), 1);
    for (auto name : {"a", "b", "c"}) EXPECT_EQ(views.state(name), State::waiting) << name;
}

// After an end of the shared process, the pages that may have caused it are shown again each in
// a process of its own, and the others go back to the shared one: those loading when it came,
// those loaded since the process was last quiet, or every page when it was quiet.
TEST(WebProcessRecovery, ThePagesThatMayHaveEndedASharedProcessAreShownInProcessesOfTheirOwn) {
    struct Case {
        const char* name;
        std::vector<std::string> loadedEarlier;  // long before: the process was quiet since
        std::vector<std::string> loadedLately;   // one after another, the last 150 ms before the end
        std::vector<std::string> loading;        // when the end came
        std::set<std::string> own;
        bool heldWhileQuiet = false;  // a page held it (pings went unanswered) before the loads
    };
    for (const Case& c : std::vector<Case>{
             {"one loading beside quiet ones", {"a", "b"}, {}, {"c"}, {"c"}},
             {"one loaded just before, the next loading", {"a"}, {"b"}, {"c"}, {"b", "c"}},
             {"a run of loads, none quiet between", {"a"}, {"b", "c"}, {}, {"b", "c"}},
             {"a quiet process: any page", {"a", "b", "c"}, {}, {}, {"a", "b", "c"}},
             {"held while quiet, then one loading: any page", {"a", "b"}, {}, {"c"}, {"a", "b", "c"}, true},
             {"held while quiet, then a run of loads: any page", {"a"}, {"b"}, {"c"}, {"a", "b", "c"}, true}}) {
        SCOPED_TRACE(c.name);
        Views views;
        for (auto name : {"a", "b", "c"}) views.add(name);
        for (const auto& name : c.loadedEarlier) {
            views.load(name);
            views.finish(name);
        }
        views.clock.advance(WebProcessRecovery::kQuiet + 5s);
        // Told once a second while the process does not answer, from before the loads to the end.
        auto heldFor = [&](std::chrono::seconds time) {
            for (auto left = time; left > 0s; left -= 1s) {
                if (c.heldWhileQuiet) views.recovery.processHeld(kShared);
                views.clock.advance(1s);
            }
        };
        heldFor(3s);
        for (const auto& name : c.loadedLately) {
            views.load(name);
            heldFor(3s);
            views.finish(name);
        }
        views.clock.advance(150ms);
        for (const auto& name : c.loading) views.load(name);
        views.end();
        views.waitSpacing();
        views.finishReloads();
        EXPECT_EQ(views.ownProcesses(), c.own);
        for (auto name : {"a", "b", "c"}) {
            EXPECT_EQ(views.state(name), State::shown) << name;
            EXPECT_EQ(views[name].reloads, 1) << name;
        }
        EXPECT_EQ(views.recovery.endsCounted("a") + views.recovery.endsCounted("b") + views.recovery.endsCounted("c"), 0)
            << "an end of a shared process counts against no message";
    }
}

// Only an end of its own process counts against a message: twice gives it up, however far
// apart the ends (no window to wait out), and the page beside it is never given up, however
// many ends its shared process has.
TEST(WebProcessRecovery, OnlyEndsOfItsOwnProcessCountAndTwoGiveUp) {
    for (std::chrono::seconds apart : {1s, 61s, 600s}) {
        SCOPED_TRACE(apart.count());
        Views views;
        views.add("bad");
        views.add("good");
        views.load("bad");
        views.end();
        views.waitSpacing();
        ASSERT_TRUE(views["bad"].own);
        ASSERT_FALSE(views["good"].own);
        views.finishReloads();
        views.clock.advance(apart);
        views.endOwn("bad");
        EXPECT_EQ(views.recovery.endsCounted("bad"), 1);
        EXPECT_EQ(views.state("bad"), State::waiting);
        views.waitSpacing();
        views.finishReloads();
        views.clock.advance(apart);
        views.endOwn("bad", WebProcessEnd::exceededMemoryLimit);
        EXPECT_TRUE(views["bad"].gaveUp);
        EXPECT_EQ(views.state("bad"), State::givenUp);
        EXPECT_TRUE(views.recovery.isGivenUp("bad"));
        // Its own process was not the shared one: nothing else was lost.
        EXPECT_EQ(views.state("good"), State::shown);
        EXPECT_EQ(views["good"].reloads, 1);
        int reloads = views["bad"].reloads;
        views.clock.advance(10min);
        test::drainMainLoop();
        EXPECT_EQ(views["bad"].reloads, reloads) << "a given-up page loaded again";
    }
    // However many ends the shared process has, each with another page loading as it comes, the
    // page quietly shown beside them is shown again each time, and never given up.
    Views views;
    views.add("good");
    views.load("good");
    views.finish("good");
    for (int end = 0; end < 3 * WebProcessRecovery::kEndsInRun; ++end) {
        SCOPED_TRACE(end);
        views.clock.advance(WebProcessRecovery::kQuiet);
        std::string other = "other" + std::to_string(end);
        views.add(other);
        views.load(other);
        views.end();
        views.waitSpacing();
        views.finishReloads();
        EXPECT_EQ(views.state("good"), State::shown);
        EXPECT_FALSE(views["good"].gaveUp);
        EXPECT_EQ(views.recovery.endsCounted("good"), 0);
    }
}

// What counted against a message is the message's: a body made again, and "Try Again", forget
// nothing. A message given up is given up again at once when its body is made again; "Try
// Again" shows it in a process of its own, and one more end gives it up again.
TEST(WebProcessRecovery, CountsBelongToTheMessage) {
    Views views;
    views.add("bad");
    views.load("bad");
    views.end();
    views.waitSpacing();
    views.endOwn("bad");
    EXPECT_TRUE(views.recovery.needsOwnProcess("bad"));
    views.remake("bad");
    EXPECT_EQ(views.state("bad"), State::shown);
    EXPECT_EQ(views.recovery.endsCounted("bad"), 1);
    EXPECT_FALSE(views.recovery.needsOwnProcess("good"));

    views["bad"].own = true;  // as the reader makes it: a view of its own
    views["bad"].process = 500;
    views.load("bad");
    views.endOwn("bad");
    ASSERT_TRUE(views["bad"].gaveUp);
    views.remake("bad");
    EXPECT_EQ(views.state("bad"), State::givenUp) << "a body made again forgot its message was given up";

    views.recovery.tryAgain(views["bad"].id);
    ASSERT_EQ(views.order.back(), "bad");
    EXPECT_TRUE(views["bad"].own);
    EXPECT_EQ(views.state("bad"), State::loading);
    views.endOwn("bad");
    EXPECT_EQ(views.state("bad"), State::givenUp) << "Try Again forgot what counted";
    EXPECT_EQ(views.recovery.endsCounted("bad"), 3);
}

// Pages going back to the shared process load one after another, the nearest to the visible
// area first; a page farther than a body is made, or not shown, waits until it comes near. Pages
// in processes of their own load beside them, each in its own: one that never finishes holds no
// shared one.
TEST(WebProcessRecovery, SharedReloadsGoOneAfterAnotherNearestFirstAndOwnOnesAtOnce) {
    Views views;
    views.add("below", 0.5);
    views.add("far", 2.5);
    views.add("hidden", std::nullopt);
    views.add("inSight", 0.0);
    views.add("above", 0.8);
    for (auto name : {"below", "far", "hidden", "inSight", "above"}) {
        views.load(name);
        views.finish(name);
    }
    views.clock.advance(WebProcessRecovery::kQuiet + 1s);
    views.add("stuck", 0.2);
    views.add("stuckToo", 0.9);
    views.load("stuck");
    views.load("stuckToo");
    views.end();
    EXPECT_TRUE(views.order.empty()) << "loaded before the spacing passed";
    views.waitSpacing();
    // Both suspects at once, each in a process of its own, and the nearest shared one.
    EXPECT_EQ(std::set<std::string>(views.order.begin(), views.order.end()),
              (std::set<std::string>{"stuck", "stuckToo", "inSight"}));
    EXPECT_EQ(views.ownProcesses(), (std::set<std::string>{"stuck", "stuckToo"}));
    // The next shared one waits for the one loading, not for the stuck ones.
    views.recovery.placeChanged(views["below"].id);
    EXPECT_EQ(views.order.size(), 3u);
    views.finish("inSight");
    EXPECT_EQ(views.order.back(), "below");
    views.finish("below");
    EXPECT_EQ(views.order.back(), "above");
    views.finish("above");
    EXPECT_EQ(views.state("far"), State::waiting);
    EXPECT_EQ(views.state("hidden"), State::waiting);
    views["far"].place = 0.9;
    views.recovery.placeChanged(views["far"].id);
    EXPECT_EQ(views.order.back(), "far");
    views.finish("far");
    views["hidden"].place = 0.0;
    views.recovery.placeChanged(views["hidden"].id);
    EXPECT_EQ(views.order.back(), "hidden");
    views.finish("hidden");
    for (auto name : {"inSight", "below", "above", "far", "hidden"}) EXPECT_EQ(views.state(name), State::shown) << name;
    EXPECT_EQ(views.state("stuck"), State::loading);
}

// The first reload after an end waits, longer with each end of a run; a run's last end shows
// every page it lost in a process of its own (whose ends count), and gives none up.
TEST(WebProcessRecovery, ReloadsAreSpacedMoreWithEachEndAndARunIsBounded) {
    EXPECT_EQ(WebProcessRecovery::spacingAfter(1), WebProcessRecovery::kFirstSpacing);
    Views views;
    views.add("a");
    views.add("b", 0.5);
    std::chrono::nanoseconds last{0};
    for (int end = 1; end < WebProcessRecovery::kEndsInRun; ++end) {
        SCOPED_TRACE(end);
        views.clock.advance(WebProcessRecovery::kQuiet);  // quiet: every page is suspect, but the
        views["a"].own = views["b"].own = false;          // test keeps them in the shared process
        views["a"].process = views["b"].process = kShared;
        views.end();
        auto left = views.recovery.spacingLeft();
        ASSERT_TRUE(left);
        EXPECT_GT(*left, last);
        last = *left;
        std::size_t before = views.order.size();
        views.clock.advance(*left - 1ms);
        test::drainMainLoop();
        EXPECT_EQ(views.order.size(), before) << "loaded before the spacing passed";
        views.clock.advance(1ms);
        test::drainMainLoop();
        EXPECT_GT(views.order.size(), before);
        views.finishReloads();
    }
    EXPECT_EQ(views.recovery.endsInRun(kShared), WebProcessRecovery::kEndsInRun - 1);
    views["a"].own = views["b"].own = false;
    views["a"].process = views["b"].process = kShared;
    views.clock.advance(WebProcessRecovery::kQuiet);
    views.load("a");  // "b" is quiet: only the run's bound isolates it
    views.end();
    views.waitSpacing();
    EXPECT_EQ(views.ownProcesses(), (std::set<std::string>{"a", "b"}));
    EXPECT_FALSE(views["a"].gaveUp);
    EXPECT_FALSE(views["b"].gaveUp);
}

// An end of the pre-renders' process is an end of a shared process: the pre-renders it may blame
// (loading, loaded since it was last quiet, or all when it was quiet) are suspects, and their
// messages are shown in processes of their own when opened, until one has loaded there. Nothing
// counts against them. A pre-render a view shows is the view's, with its time of loading.
TEST(WebProcessRecovery, ThePrerendersAnEndOfTheirProcessMayBlameAreShownAloneWhenOpened) {
    struct Case {
        const char* name;
        std::vector<std::string> loadedEarlier;
        std::vector<std::string> loadedLately;
        std::vector<std::string> loading;
        std::set<std::string> suspects;
    };
    for (const Case& c : std::vector<Case>{{"one loading beside quiet ones", {"a", "b"}, {}, {"c"}, {"c"}},
                                           {"one loaded lately, the next loading", {"a"}, {"b"}, {"c"}, {"b", "c"}},
                                           {"a quiet process: every pre-render", {"a", "b", "c"}, {}, {}, {"a", "b", "c"}}}) {
        SCOPED_TRACE(c.name);
        Views views;
        WebProcessRecovery& recovery = views.recovery;
        for (const auto& name : c.loadedEarlier) {
            recovery.prerenderStarted(kPrerenders, name);
            recovery.prerenderFinished(kPrerenders, name);
        }
        views.clock.advance(WebProcessRecovery::kQuiet + 5s);
        for (const auto& name : c.loadedLately) {
            recovery.prerenderStarted(kPrerenders, name);
            views.clock.advance(2s);
            recovery.prerenderFinished(kPrerenders, name);
        }
        for (const auto& name : c.loading) recovery.prerenderStarted(kPrerenders, name);
        // A reader's page beside them, in its own shared process, is not touched.
        views.add("reader");
        recovery.processEnded(kPrerenders, WebProcessEnd::exceededMemoryLimit);
        test::drainMainLoop();
        EXPECT_EQ(recovery.endsInRun(kPrerenders), 1);
        EXPECT_EQ(views.state("reader"), State::shown);
        for (auto name : {"a", "b", "c"}) {
            EXPECT_EQ(recovery.needsOwnProcess(name), c.suspects.count(name) > 0) << name;
            EXPECT_EQ(recovery.endsCounted(name), 0) << name;
        }
        // Opened, a suspect is shown alone (as the reader makes it: in a view of its own).
        std::string suspect = *c.suspects.begin();
        Views::View& opened = views.add("opened", 0.0, suspect);
        opened.own = true;
        opened.process = 300;
        recovery.loadAlone(opened.id);
        EXPECT_EQ(views.order, (std::vector<std::string>{"opened"}));
        EXPECT_TRUE(recovery.needsOwnProcess(suspect)) << "forgotten before it loaded alone";
        views.finishReloads();
        EXPECT_FALSE(recovery.needsOwnProcess(suspect)) << "suspected still, though it loaded alone";
        EXPECT_EQ(recovery.endsCounted(suspect), 0);
    }
    // A pre-render a view adopted is blamed as the view's page: loaded lately, it is a suspect.
    Views views;
    views.recovery.prerenderStarted(kPrerenders, "taken");
    views.clock.advance(WebProcessRecovery::kQuiet + 1s);
    views.recovery.prerenderFinished(kPrerenders, "taken");
    views.recovery.prerenderStarted(kPrerenders, "gone");
    views.recovery.prerenderFinished(kPrerenders, "gone");
    views.recovery.prerenderGone("gone");
    Views::View& taken = views.add("taken");
    taken.process = kPrerenders;
    views.recovery.adoptPrerender(taken.id);
    views.clock.advance(1s);
    views.end(kPrerenders);
    EXPECT_EQ(views.state("taken"), State::waiting);
    views.waitSpacing();
    EXPECT_TRUE(views["taken"].own) << "the adopted pre-render was not a suspect";
    EXPECT_FALSE(views.recovery.needsOwnProcess("gone")) << "a pre-render gone was blamed";
}

// Pages shown in processes of their own load two at a time, the nearest first, whatever asked
// for them (an end, a body that needs one, "Try Again"): the next starts once one has loaded,
// been given up, ended, or gone with its view. Each process may take the memory limit while its
// page loads; so bounded, the views' processes together stay within a bound that does not grow
// with the conversation.
TEST(WebProcessRecovery, PagesShownAloneLoadTwoAtATime) {
    ASSERT_EQ(WebProcessRecovery::kOwnLoadsAtOnce, 2);
    Views views;
    std::vector<std::string> names = {"a", "b", "c", "d", "e", "f"};
    for (std::size_t i = 0; i < names.size(); ++i) views.add(names[i], 0.1 * static_cast<double>(i));
    views.clock.advance(WebProcessRecovery::kQuiet + 1s);
    views.end();  // quiet: every page is a suspect
    views.waitSpacing();
    auto loadingAlone = [&] {
        std::set<std::string> found;
        for (const auto& name : names)
            if (views[name].own && views[name].loading) found.insert(name);
        return found;
    };
    EXPECT_EQ(loadingAlone(), (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(views.recovery.ownLoadsUnderWay(), 2);
    // Loaded: the next nearest.
    views.finish("a");
    EXPECT_EQ(loadingAlone(), (std::set<std::string>{"b", "c"}));
    // Gone with its view.
    views.recovery.leave(views["b"].id);
    views["b"].loading = false;
    EXPECT_EQ(loadingAlone(), (std::set<std::string>{"c", "d"}));
    // Its process ended: counted, and it waits its spacing; the next starts meanwhile.
    views.endOwn("c");
    EXPECT_EQ(views.recovery.endsCounted("c"), 1);
    EXPECT_EQ(loadingAlone(), (std::set<std::string>{"d", "e"}));
    views.waitSpacing();
    EXPECT_EQ(loadingAlone(), (std::set<std::string>{"d", "e"})) << "a third loaded alone";
    // Given up (its second end): the next.
    views.finish("d");
    EXPECT_EQ(loadingAlone(), (std::set<std::string>{"e", "c"}));
    views.endOwn("c");
    ASSERT_TRUE(views["c"].gaveUp);
    EXPECT_EQ(loadingAlone(), (std::set<std::string>{"e", "f"}));
    // "Try Again", and a body that needs a process of its own, wait their turn too.
    views.recovery.tryAgain(views["c"].id);
    Views::View& made = views.add("made", 0.0, "d");
    made.own = true;
    made.process = 400;
    views.recovery.loadAlone(made.id);
    EXPECT_EQ(views.state("c"), State::waiting);
    EXPECT_EQ(views.state("made"), State::waiting);
    views.finish("e");
    views.finish("f");
    EXPECT_EQ(views.state("c"), State::loading);
    EXPECT_EQ(views.state("made"), State::loading);
    EXPECT_EQ(views.recovery.ownLoadsUnderWay(), 2);
}

// A view loading again into the shared process that goes lets the next one load.
TEST(WebProcessRecovery, AViewGoneWhileItLoadsLetsTheNextLoad) {
    Views views;
    views.add("a", 0.0);
    views.add("b", 0.5);
    views.load("a");
    views.finish("a");
    views.load("b");
    views.finish("b");
    views.clock.advance(WebProcessRecovery::kQuiet + 1s);
    views.add("c", 0.9);
    views.load("c");
    views.end();
    views.waitSpacing();
    ASSERT_EQ(views.order, (std::vector<std::string>{"c", "a"}));
    views.recovery.leave(views["a"].id);
    EXPECT_EQ(views.order, (std::vector<std::string>{"c", "a", "b"}));
}

}  // namespace
}  // namespace quill
