#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "ThreadDetail/WebProcessLimits.hpp"
#include "support/MainLoopHarness.hpp"

namespace quill {
namespace {

using namespace std::chrono_literals;

// A process as the limits see it: it answers pings or not, and has the memory it is given.
struct Process {
    Process() {
        limits.ping = [this] { ++pings; if (answers) limits.answered(); };
        limits.readMemory = [this] {
            ++reads;
            if (memory) limits.memoryRead(*memory);
        };
        limits.end = [this](WebProcessEnd why) { ends.push_back(why); };
    }
    // Lets `by` pass, a check interval at a time.
    void pass(std::chrono::milliseconds by) {
        for (auto step = settings.checkEvery; by > 0ms; by -= step) {
            clock.advance(std::min(step, by));
            test::drainMainLoop();
        }
    }

    WebProcessLimits::Settings settings{.memoryLimit = 1000, .unresponsiveBound = 10s, .checkEvery = 1s};
    FakeClock clock;
    MainQueue queue{clock};
    WebProcessLimits limits{settings, queue};
    bool answers = true;
    std::optional<std::uint64_t> memory;
    int pings = 0;
    int reads = 0;
    std::vector<WebProcessEnd> ends;
};

// A process that leaves its ping unanswered while a page of it loads is ended once the bound has
// passed, not before; one that answers, or one whose pages have loaded, is not.
TEST(WebProcessLimits, AProcessUnansweredWhileAPageLoadsIsEndedAtTheBound) {
    struct Case {
        const char* name;
        bool answers;
        bool loading;
        bool ended;
    };
    for (const Case& c : std::vector<Case>{{"held while loading", false, true, true},
                                           {"answering while loading", true, true, false},
                                           {"held after its pages loaded", false, false, false}}) {
        SCOPED_TRACE(c.name);
        Process process;
        process.answers = c.answers;
        process.limits.setLoading(true);
        if (!c.loading) process.limits.setLoading(false);
        process.pass(9s);
        EXPECT_TRUE(process.ends.empty()) << "ended before the bound";
        process.pass(2s);
        EXPECT_EQ(process.ends, c.ended ? std::vector<WebProcessEnd>{WebProcessEnd::unresponsive} : std::vector<WebProcessEnd>{});
        process.pass(30s);
        EXPECT_LE(process.ends.size(), 1u) << "ended twice";
    }
}

// The engine saying the process does not answer counts from then, as an unanswered ping would.
TEST(WebProcessLimits, TheEnginesWordCountsAsAnUnansweredPing) {
    Process process;
    process.limits.setLoading(true);
    process.pass(5s);
    process.answers = false;  // answered the pings so far; the engine notices first now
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

// Once its process has ended, nothing of it is held against the new one: its pages' loads are
// checked from their start.
TEST(WebProcessLimits, AnEndForgetsWhatWasAsked) {
    Process process;
    process.answers = false;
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
