// Blame by isolation in the real views, beyond the readers' process: pre-renders whose process
// ended, "Try Again" on a body made again, and the memory the message views' processes take
// together when a conversation holds many hostile messages.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

#include "ThreadDetail/WebProcesses/WebProcessEndFixture.hpp"

namespace quill {
namespace {

using test::heldProcessBody;
using test::PeakMemory;
using test::ProcessLimits;
using test::waitFor;

class ProcessIsolationTest : public test::WebProcessEndTest {
protected:
    // A message that holds its web process, named `id` (its first words). Given up, it shows the
    // notice alone, a few lines tall: the bodies after it stay in sight.
    HTMLMessageView& showHeld(const std::string& id) {
        HTMLMessageViewInput input = inputFor(id);
        input.html = "<p>" + id + "</p>" + heldProcessBody();
        input.storedText = nullptr;
        auto& view = *views.emplace_back(std::make_unique<HTMLMessageView>(std::move(input), &pool));
        conversation.column.append(view);
        return view;
    }

    // The view's body made again (scrolled far away and back, or its conversation opened again).
    HTMLMessageView& showAgain(HTMLMessageView& view, const std::string& words) {
        std::erase_if(views, [&](const auto& v) { return v.get() == &view; });
        return show(words);
    }

    // Runs the main loop until `done`, with each spacing after an end let pass as it comes, for
    // at most `limit`: a run of many loads, each ended by its process's bounds.
    template <class Done>
    ::testing::AssertionResult waitLong(Done done, std::chrono::seconds limit) {
        try {
            test::runMainLoopUntil(spacingPassed(done), nullptr, limit);
        } catch (const test::WaitTimedOut&) {
            return ::testing::AssertionFailure() << "not within " << limit.count() << " s";
        }
        return ::testing::AssertionSuccess();
    }
};

// An end of the pre-renders' process is an end of a shared process: the pre-render loading when
// it came may have caused it, and its message is shown in a process of its own when opened; one
// loaded before the process was quiet is not suspected, and is shown with the others. Neither
// counts an end.
TEST_F(ProcessIsolationTest, APrerenderLoadingWhenItsProcessEndedIsShownAloneWhenOpened) {
    ASSERT_TRUE(prerender("quiet words", "quiet words"));
    recoveryClock.advance(WebProcessRecovery::kQuiet + std::chrono::seconds(1));
    pool.prerenderMessage("slow words", "<p>slow words</p>" + largeFiller(), false);
    pid_t prerenders = 0;
    ASSERT_TRUE(prerenderLoadsIn("slow words", prerenders));
    ASSERT_EQ(kill(prerenders, SIGKILL), 0);
    ASSERT_TRUE(waitFor([&] { return !pool.isPrerenderInFlight("slow words"); }, [] { return std::string(); }));
    EXPECT_TRUE(recovery().needsOwnProcess("slow words"));
    EXPECT_FALSE(recovery().needsOwnProcess("quiet words"));
    ASSERT_TRUE(passSpacing());

    HTMLMessageView& slow = show("slow words");
    EXPECT_TRUE(ownsProcess(slow)) << "opened where the readers' pages are";
    EXPECT_TRUE(showsWords(slow, "slow words"));
    HTMLMessageView& quiet = show("quiet words");
    EXPECT_FALSE(ownsProcess(quiet));
    EXPECT_TRUE(showsWords(quiet, "quiet words"));
    EXPECT_EQ(recovery().endsCounted("slow words"), 0);
    EXPECT_FALSE(recovery().needsOwnProcess("slow words")) << "still suspected once it loaded alone";
}

// The pre-render that held its process: given back at its deadline while its page still held the
// process, which the application then ended past its memory limit. Opened, it is shown in a
// process of its own from the start, never where the readers' pages are, and given up there after
// two ends of its own; the message shown beside it is never touched.
TEST_F(ProcessIsolationTest, AHeldPrerenderIsShownAloneWhenOpenedAndHoldsNoReader) {
    ProcessLimits limits(600, std::chrono::seconds(600));
    PeakMemory memory(600 + 1024);
    HTMLMessageView& ordinary = show("table aligned left");
    ASSERT_TRUE(showsWords(ordinary, "table aligned left"));
    pid_t readers = processOf(ordinary);
    pool.prerenderMessage("held", "<p>held</p>" + heldProcessBody(), false);
    pid_t prerenders = 0;
    ASSERT_TRUE(prerenderLoadsIn("held", prerenders));
    prerenderClock.advance(std::chrono::seconds(11));
    ASSERT_TRUE(waitFor([&] { return recovery().needsOwnProcess("held") || memory.ranAway(); },
                        [] { return std::string(); }))
        << "the end of the pre-renders' process blamed nothing";
    ASSERT_FALSE(memory.ranAway());
    EXPECT_FALSE(pool.isPrerenderInFlight("held"));

    HTMLMessageView& held = showHeld("held");
    EXPECT_TRUE(ownsProcess(held)) << "opened where the readers' pages are";
    EXPECT_TRUE(waitLong([&] { return held.showsStoredText() || memory.ranAway(); }, std::chrono::seconds(600)));
    EXPECT_FALSE(memory.ranAway()) << "a process ran past " << memory.peakMB() << " MB";
    EXPECT_EQ(recovery().endsCounted("held"), WebProcessRecovery::kEndsBeforeGivingUp);
    EXPECT_TRUE(showsWords(ordinary, "table aligned left"));
    EXPECT_EQ(processOf(ordinary), readers);
}

// "Try Again" on a given-up message whose body was made again loads the message again, in a
// process of its own, and an end of that process counts: it is given up again at once.
TEST_F(ProcessIsolationTest, TryAgainOnABodyMadeAgainLoadsTheMessageAlone) {
    const std::string words = "hotel honeydew";
    HTMLMessageView* view = &show(words);
    ASSERT_TRUE(showsWords(*view, words));
    settle();
    // Its shared process ends while it is quietly shown: it is shown alone; then its own ends twice.
    for (int end = 0; !view->showsStoredText(); ++end) {
        ASSERT_LT(end, 3) << "not given up";
        endProcessOf(*view, SIGKILL);
        ASSERT_TRUE(sawTheEnd());
        ASSERT_TRUE(waitFor(spacingPassed([&] { return view->showsStoredText() || view->showsPicture(); }),
                            [&] { return endedOrGivenUp(*view); }));
    }
    ASSERT_EQ(recovery().endsCounted(words), WebProcessRecovery::kEndsBeforeGivingUp);
    view = &showAgain(*view, words);
    ASSERT_TRUE(view->showsStoredText());

    g_signal_emit_by_name(view->tryAgainButton().gobj(), "clicked");
    EXPECT_FALSE(view->showsStoredText());
    EXPECT_TRUE(showsWords(*view, words));
    EXPECT_TRUE(ownsProcess(*view));
    EXPECT_EQ(recovery().endsCounted(words), WebProcessRecovery::kEndsBeforeGivingUp);
    endProcessOf(*view, SIGKILL);
    EXPECT_TRUE(waitFor([&] { return view->showsStoredText(); }, [] { return std::string(); }))
        << "the end after Try Again did not count";
    EXPECT_EQ(recovery().endsCounted(words), WebProcessRecovery::kEndsBeforeGivingUp + 1);
}

// A conversation of eight messages that each hold their process, at the application's own
// bounds: the readers' process is ended, each message is shown alone and given up there, and the
// message views' processes together never take more than the readers' and the pre-renders'
// processes and two processes loading alone, each at its memory limit: well under 4.5 GB. (Each
// shown alone at once, eight processes would each take the limit.)
TEST_F(ProcessIsolationTest, EightHostileMessagesStayWithinTheViewsMemoryBound) {
    constexpr int kHostile = 8;
    constexpr std::uint64_t kBoundMB = 4500;
    auto limitMB = MessageWebViewFactory::shared().limits().memoryLimit >> 20;
    ASSERT_EQ(limitMB, 1536u);
    // A failing run is cut short of the machine's memory.
    PeakMemory memory(limitMB + 1024, kBoundMB + 1536);
    for (int i = 0; i < kHostile; ++i) showHeld("hostile " + std::to_string(i));
    EXPECT_TRUE(waitLong(
        [&] {
            return memory.ranAway() ||
                   std::all_of(views.begin(), views.end(), [](const auto& view) { return view->showsStoredText(); });
        },
        std::chrono::seconds(900)));
    EXPECT_FALSE(memory.ranAway()) << "together past " << kBoundMB + 1536 << " MB";
    EXPECT_LT(memory.peakTotalMB(), kBoundMB);
    std::printf("the message views' processes together peaked at %llu MB resident\n",
                static_cast<unsigned long long>(memory.peakTotalMB()));
    for (int i = 0; i < kHostile; ++i) {
        EXPECT_TRUE(ownsProcess(*views[i])) << i;
        EXPECT_EQ(recovery().endsCounted("hostile " + std::to_string(i)), WebProcessRecovery::kEndsBeforeGivingUp) << i;
    }
}

}  // namespace
}  // namespace quill
