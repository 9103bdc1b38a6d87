#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "ThreadDetail/WebProcesses/WebProcessLimits.hpp"
#include "support/MainLoopHarness.hpp"

namespace quill {
namespace {

using namespace std::chrono_literals;

// A process as the limits see it: it answers pings from a time on (none: never), has the memory
// it is given, and gets the share of a processor it is given (none: its processor time cannot be
// read). Ends are noted with the time they came at.
struct Process {
    explicit Process(bool own = false) : limits{settings, queue, own} {
        limits.ping = [this] {
            ++pings;
            pingOut = true;
            answerIfFree();
        };
        limits.readUsage = [this] {
            ++reads;
            if (memory) limits.usageRead(*memory, processorShare ? std::optional(processorTime) : std::nullopt);
        };
        limits.held = [this] { ++helds; };
        limits.end = [this](WebProcessEnd why) {
            ends.push_back(why);
            endedAt.push_back(clock.now());
        };
    }
    void answerIfFree() {
        if (!pingOut || !answersFrom || clock.now() < *answersFrom) return;
        pingOut = false;
        limits.answered();
    }
    // Lets `by` pass, a check interval at a time.
    void pass(std::chrono::milliseconds by) {
        for (auto step = settings.checkEvery; by > 0ms; by -= step) {
            auto passed = std::min(step, by);
            clock.advance(passed);
            if (processorShare)
                processorTime += std::chrono::duration_cast<Clock::Duration>(passed * *processorShare);
            answerIfFree();
            test::drainMainLoop();
        }
    }

    WebProcessLimits::Settings settings{.memoryLimit = 1000,
                                        .unresponsiveBound = 10s,
                                        .ownUnresponsiveBound = 60s,
                                        .checkEvery = 1s,
                                        .askShownEvery = 5s};
    FakeClock clock;
    MainQueue queue{clock};
    WebProcessLimits limits;
    std::optional<Clock::Duration> answersFrom = Clock::Duration(0);
    bool pingOut = false;
    std::optional<std::uint64_t> memory = 0;
    std::optional<double> processorShare = 1.0;
    Clock::Duration processorTime{0};
    int pings = 0;
    int reads = 0;
    int helds = 0;
    std::vector<WebProcessEnd> ends;
    std::vector<Clock::Duration> endedAt;
};

enum class Pages { loading, shown, none };

// A process that leaves its ping unanswered while it holds a page (loading, or shown) is ended
// once it has done so for its bound while working the bound's worth of processor time.
// A shared one: at the bound when it runs flat out, later when a busy machine gives it little of
// a processor, and at six bounds whatever it did, for its neighbours' sake. One of its own: only
// once it has worked a minute without answering, which a page that is only slow (a large one on
// a busy machine, or one given a twentieth of a processor) never does; nothing on the clock alone
// ends it. Shown pages are asked every five seconds, the bound running from the ping. One that
// answers, or that holds no page, is not ended.
TEST(WebProcessLimits, AProcessThatHoldsAPageIsEndedOnceItWorkedItsBound) {
    struct Case {
        const char* name;
        bool own;
        Pages pages;
        std::optional<std::chrono::seconds> answersFrom;  // none: never
        std::optional<double> processorShare;
        std::optional<std::chrono::seconds> endedAt;
    };
    for (const Case& c : std::vector<Case>{
             {"shared, held while loading, flat out", false, Pages::loading, std::nullopt, 1.0, 10s},
             {"shared, held on a busy machine, a fifth of a processor", false, Pages::loading, std::nullopt, 0.2, 50s},
             {"shared, held, using no processor (hung)", false, Pages::loading, std::nullopt, 0.0, 60s},
             {"shared, held, its processor time not known", false, Pages::loading, std::nullopt, std::nullopt, 60s},
             {"shared, a slow page given a twentieth of a processor", false, Pages::loading, 150s, 0.05, 60s},
             {"shared, held after its page was shown, flat out", false, Pages::shown, std::nullopt, 1.0, 16s},
             {"shared, held after its page was shown, hung", false, Pages::shown, std::nullopt, 0.0, 65s},
             {"shared, answering while loading", false, Pages::loading, 0s, 1.0, std::nullopt},
             {"shared, answering while shown", false, Pages::shown, 0s, 1.0, std::nullopt},
             {"shared, unanswered with no page", false, Pages::none, std::nullopt, 1.0, std::nullopt},
             {"own, held while loading, flat out (never finishes)", true, Pages::loading, std::nullopt, 1.0, 60s},
             {"own, never finishes on a busy machine, a fifth of a processor", true, Pages::loading, std::nullopt, 0.2, 300s},
             {"own, held after its page was shown, flat out", true, Pages::shown, std::nullopt, 1.0, 66s},
             {"own, a slow page given a twentieth of a processor", true, Pages::loading, 500s, 0.05, std::nullopt},
             {"own, a slow page on a busy machine, a fifth of a processor", true, Pages::loading, 250s, 0.2, std::nullopt},
             {"own, using no processor (stopped)", true, Pages::loading, std::nullopt, 0.0, std::nullopt},
             {"own, its processor time not known", true, Pages::shown, std::nullopt, std::nullopt, std::nullopt}}) {
        SCOPED_TRACE(c.name);
        Process process(c.own);
        process.answersFrom = c.answersFrom;
        process.processorShare = c.processorShare;
        // A page shown is asked first five seconds on; a page that loaded and went leaves its
        // ping unanswered from its start.
        if (c.pages == Pages::shown) {
            process.limits.setShowing(true);
        } else {
            process.limits.setLoading(true);
            if (c.pages == Pages::none) process.limits.setLoading(false);
        }
        process.pass(20min);
        if (c.endedAt) {
            EXPECT_EQ(process.ends, std::vector<WebProcessEnd>{WebProcessEnd::unresponsive});
            if (!process.ends.empty())
                EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(process.endedAt[0]).count(), c.endedAt->count());
        } else {
            EXPECT_TRUE(process.ends.empty()) << "ended at " << std::chrono::duration_cast<std::chrono::seconds>(process.endedAt[0]).count() << " s";
        }
    }
}

// Only the work done since it stopped answering counts: a process that worked long on pages it
// answered for, then is slow to answer on a busy machine, is not ended for that work.
TEST(WebProcessLimits, WorkDoneWhileAnsweringIsNotCounted) {
    Process process;
    process.limits.setLoading(true);
    process.pass(30s);
    process.answersFrom.reset();
    process.processorShare = 0.2;
    process.pass(20s);
    EXPECT_TRUE(process.ends.empty()) << "ended for work done while it answered";
}

// The engine saying the process does not answer counts from then, as an unanswered ping would.
TEST(WebProcessLimits, TheEnginesWordCountsAsAnUnansweredPing) {
    Process process;
    process.limits.setLoading(true);
    process.pass(5s);
    process.answersFrom.reset();  // answered the pings so far; the engine notices first now
    process.limits.setEngineResponsive(false);
    process.pass(9s);
    EXPECT_TRUE(process.ends.empty());
    process.pass(2s);
    EXPECT_EQ(process.ends, std::vector<WebProcessEnd>{WebProcessEnd::unresponsive});
}

// Memory past the limit ends the process at the next check, loading or not answering; a quiet
// process (nothing loading, answering) is neither pinged nor read.
TEST(WebProcessLimits, MemoryPastTheLimitEndsABusyProcessAndAQuietOneIsNotAsked) {
    Process process;
    process.memory = 900;
    process.limits.setLoading(true);
    process.pass(3s);
    EXPECT_TRUE(process.ends.empty());
    process.memory = 1000;
    process.pass(1s);
    EXPECT_EQ(process.ends, std::vector<WebProcessEnd>{WebProcessEnd::exceededMemoryLimit});

    Process quiet;
    quiet.limits.setLoading(true);
    quiet.limits.setLoading(false);
    quiet.memory = 5000;
    int pings = quiet.pings, reads = quiet.reads;
    quiet.pass(60s);
    EXPECT_TRUE(quiet.ends.empty());
    EXPECT_EQ(quiet.pings, pings);
    EXPECT_EQ(quiet.reads, reads);
    EXPECT_FALSE(quiet.limits.isChecking());
}

// A process whose pages are only shown costs next to nothing while it answers: a ping every five
// seconds, nothing read. Once a ping goes unanswered past a check interval it is read every
// second (its memory past the limit ends it), and once it answers again it is left alone again.
TEST(WebProcessLimits, AShownProcessIsPingedEveryFewSecondsAndReadOnlyOnceLate) {
    for (bool own : {false, true}) {
        SCOPED_TRACE(own ? "own" : "shared");
        Process process(own);
        process.memory = 900;
        process.limits.setShowing(true);
        process.pass(60s);
        EXPECT_EQ(process.pings, 12);
        EXPECT_EQ(process.reads, 0);
        EXPECT_EQ(process.helds, 0) << "a process that answers at once is held by no page";
        // A page laid out again for twelve seconds: the ping at 65 s is answered at 72 s.
        process.answersFrom = process.clock.now() + 12s;
        process.pass(15s);
        EXPECT_EQ(process.reads, 6) << "read once a second from a second after the ping, until answered";
        EXPECT_EQ(process.helds, 5) << "told each second from two seconds after the ping, until answered";
        EXPECT_TRUE(process.ends.empty());
        process.pass(60s);
        EXPECT_EQ(process.reads, 6);
        EXPECT_EQ(process.helds, 5);
        EXPECT_EQ(process.pings, 12 + 1 + 12);
        process.answersFrom.reset();
        process.memory = 1000;
        process.pass(7s);
        EXPECT_EQ(process.ends, std::vector<WebProcessEnd>{WebProcessEnd::exceededMemoryLimit});
        process.limits.processEnded();
        int pings = process.pings;
        process.pass(60s);
        EXPECT_EQ(process.pings, pings) << "asked after its end, before a page was shown again";
        EXPECT_FALSE(process.limits.isChecking());
    }
}

// Once its process has ended, nothing of it is held against the new one: its pages' loads are
// checked from their start.
TEST(WebProcessLimits, AnEndForgetsWhatWasAsked) {
    Process process;
    process.answersFrom.reset();
    process.limits.setLoading(true);
    process.pass(11s);
    ASSERT_EQ(process.ends.size(), 1u);
    process.limits.processEnded();
    process.pass(30s);
    EXPECT_EQ(process.ends.size(), 1u);
    EXPECT_FALSE(process.limits.unansweredSince());
    process.limits.setLoading(true);
    process.pass(9s);
    EXPECT_EQ(process.ends.size(), 1u) << "the bound ran from before the end";
    process.pass(2s);
    EXPECT_EQ(process.ends.size(), 2u);
}

}  // namespace
}  // namespace quill
