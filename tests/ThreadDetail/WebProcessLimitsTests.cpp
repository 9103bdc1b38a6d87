#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "ThreadDetail/WebProcessLimits.hpp"
#include "support/MainLoopHarness.hpp"

namespace quill {
namespace {

using namespace std::chrono_literals;

// A process as the limits see it: it answers pings or not, has the memory it is given, and gets
// the share of a processor it is given (none: its processor time cannot be read).
struct Process {
    Process() {
        limits.ping = [this] { ++pings; if (answers) limits.answered(); };
        limits.readUsage = [this] {
            ++reads;
            if (memory) limits.usageRead(*memory, processorShare ? std::optional(processorTime) : std::nullopt);
        };
        limits.end = [this](WebProcessEnd why) { ends.push_back(why); };
    }
    // Lets `by` pass, a check interval at a time.
    void pass(std::chrono::milliseconds by) {
        for (auto step = settings.checkEvery; by > 0ms; by -= step) {
            auto passed = std::min(step, by);
            clock.advance(passed);
            if (processorShare)
                processorTime += std::chrono::duration_cast<Clock::Duration>(passed * *processorShare);
            test::drainMainLoop();
        }
    }

    WebProcessLimits::Settings settings{.memoryLimit = 1000, .unresponsiveBound = 10s, .checkEvery = 1s};
    FakeClock clock;
    MainQueue queue{clock};
    WebProcessLimits limits{settings, queue};
    bool answers = true;
    std::optional<std::uint64_t> memory = 0;
    std::optional<double> processorShare = 1.0;
    Clock::Duration processorTime{0};
    int pings = 0;
    int reads = 0;
    std::vector<WebProcessEnd> ends;
};

// A process that leaves its ping unanswered while a page of it loads is ended once it has done so
// for the bound while working the bound's worth of processor time: at the bound when it runs
// flat out, later when a busy machine gives it little of a processor. One that answers nothing
// for six bounds is ended whatever it did. One that answers, or whose pages have loaded, is not.
TEST(WebProcessLimits, AProcessUnansweredWhileAPageLoadsIsEndedOnceItWorkedTheBound) {
    struct Case {
        const char* name;
        bool answers;
        bool loading;
        std::optional<double> processorShare;
        std::optional<std::chrono::seconds> endedAt;
    };
    for (const Case& c : std::vector<Case>{
             {"held while loading, working flat out", false, true, 1.0, 10s},
             {"held on a busy machine, a fifth of a processor", false, true, 0.2, 50s},
             {"held, using no processor (hung)", false, true, 0.0, 60s},
             {"held, its processor time not known", false, true, std::nullopt, 60s},
             {"answering while loading", true, true, 1.0, std::nullopt},
             {"held after its pages loaded", false, false, 1.0, std::nullopt}}) {
        SCOPED_TRACE(c.name);
        Process process;
        process.answers = c.answers;
        process.processorShare = c.processorShare;
        process.limits.setLoading(true);
        if (!c.loading) process.limits.setLoading(false);
        auto before = c.endedAt.value_or(60s) - 1s;
        process.pass(before);
        EXPECT_TRUE(process.ends.empty()) << "ended before " << c.endedAt.value_or(60s).count() << " s";
        process.pass(2s);
        EXPECT_EQ(process.ends, c.endedAt ? std::vector<WebProcessEnd>{WebProcessEnd::unresponsive} : std::vector<WebProcessEnd>{});
        process.pass(120s);
        EXPECT_LE(process.ends.size(), 1u) << "ended twice";
    }
}

// Only the work done since it stopped answering counts: a process that worked long on pages it
// answered for, then is slow to answer on a busy machine, is not ended for that work.
TEST(WebProcessLimits, WorkDoneWhileAnsweringIsNotCounted) {
    Process process;
    process.limits.setLoading(true);
    process.pass(30s);
    process.answers = false;
    process.processorShare = 0.2;
    process.pass(20s);
    EXPECT_TRUE(process.ends.empty()) << "ended for work done while it answered";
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
