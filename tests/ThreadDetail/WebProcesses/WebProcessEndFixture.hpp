#pragma once

// The message views of a conversation whose web processes end, as the process-end tests see
// them: a window of bodies over a pool of their own, with the pre-renders' and the recovery's
// clocks in the test's hands; the system processes behind the views, found among the test's
// own descendants and sent signals; what the application bounds them to, and the memory they
// took.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "ThreadDetail/MessagePage/MessageViewTestSupport.hpp"
#include "ThreadDetail/MessagePage/RecordingLinkRouting.hpp"
#include "ThreadDetail/WebProcesses/MessageWebViewFactory.hpp"
#include "ThreadDetail/StoredText/StoredBodyText.hpp"
#include "ThreadDetail/WebProcesses/WebProcessIdentity.hpp"
#include "support/ChildProcesses.hpp"

namespace quill::test {

// Runs the main loop until `done` holds, for at most kPageWait, or until `failed` names what
// went wrong (a web process ending when it should not have): then fails at once.
template <class Done, class Failed>
::testing::AssertionResult waitFor(Done done, Failed failed) {
    std::string why;
    test::waitUpToPageWait([&] {
        if (done()) return true;
        why = failed();
        return !why.empty();
    });
    if (done()) return ::testing::AssertionSuccess();
    if (!why.empty()) return ::testing::AssertionFailure() << why;
    return ::testing::AssertionFailure() << "not within " << test::kPageWait.count() << " s";
}

inline std::string pageText(ScrollTransparentWebView& page) {
    return test::evaluateInPage(page, "document.body ? document.body.innerText : ''").value_or("");
}

class WebProcessEndTest : public testing::Test {
protected:
    // The ends here are the test's own; its waits say what each expects after one.
    test::WebProcessEndsExpected endsExpected;

    void SetUp() override { test::runMainLoopUntil([&] { return !pool.isWarmingUp(); }, nullptr, test::kPageWait); }

    WebProcessRecovery& recovery() { return pool.recovery(); }

    // Waits until no web process is being started (every view has loaded its page, the pool
    // makes no view and no pre-render waits for its turn): the engine aborts the application
    // when a process it is launching ends. Then lets time pass, so that no page counts as
    // just loaded: the process ends next while every page is shown quietly.
    void settle() {
        ASSERT_TRUE(waitFor(
            [&] {
                if (pool.isWarmingUp() || recovery().spacingLeft() || recovery().isReloading()) return false;
                for (auto& view : views)
                    if (loadsNow(*view)) return false;
                return true;
            },
            [] { return std::string(); }));
        recoveryClock.advance(std::chrono::seconds(10));
    }

    // The reloads after an end wait their spacing: no view loads again before it has passed.
    ::testing::AssertionResult passSpacing() {
        auto spaced = waitFor([&] { return recovery().spacingLeft().has_value(); }, [] { return std::string(); });
        if (!spaced) return spaced << " (no reload was spaced)";
        test::drainMainLoop();
        if (recovery().isReloading()) return ::testing::AssertionFailure() << "a view loaded again before the spacing passed";
        recoveryClock.advance(*recovery().spacingLeft());
        return waitFor([&] { return !recovery().spacingLeft(); }, [] { return std::string(); });
    }

    // Shows `words` again in `view`, in a page large enough that it loads for a while.
    void loadAgainSlowly(HTMLMessageView& view, const std::string& words) {
        HTMLMessageViewInput input = inputFor(words);
        input.html += largeFiller();
        view.update(std::move(input));
    }

    static std::string largeFiller() {
        std::string filler;
        for (int i = 0; i < 5000; ++i) filler += "<p>filler paragraph " + std::to_string(i) + "</p>";
        return filler;
    }

    // Pre-renders `words` as `id`; fails at once when the pool gave the pre-render up (its
    // process ended while it loaded).
    ::testing::AssertionResult prerender(const std::string& id, const std::string& words) {
        pool.prerenderMessage(id, "<p>" + words + "</p>", false);
        return waitFor([&] { return pool.hasPrerendered(id); },
                       [&] { return pool.isPrerenderInFlight(id) ? "" : "the pre-render was given up"; });
    }

    // The system process the pre-render `id` is loading in, once the process told its id (ending
    // it then cannot cut its start); fails when the pre-render was done or given up first.
    ::testing::AssertionResult prerenderLoadsIn(const std::string& id, pid_t& pid) {
        std::optional<pid_t> found;
        auto loading = waitFor(
            [&] {
                auto view = pool.prerenderingView(id);
                if (!view || !webkit_web_view_is_loading(view->webView())) return false;
                found = view->process().pid();
                return found && !test::webProcessStarting(*found);
            },
            [&] { return pool.isPrerenderInFlight(id) ? "" : "the pre-render was done or given up"; });
        if (loading) pid = *found;
        return loading;
    }

    HTMLMessageViewInput inputFor(const std::string& words) {
        HTMLMessageViewInput input;
        input.html = "<p>" + words + "</p>";
        input.messageId = words;
        input.loadExternalImages = false;
        input.linkRouting = &links;
        input.storedText = [](const std::string& html) { return StoredBodyText::readableText(html); };
        return input;
    }

    HTMLMessageView& show(const std::string& words, std::shared_ptr<ScrollTransparentWebView> prerendered = nullptr,
                          const std::string& style = "") {
        HTMLMessageViewInput input = inputFor(words);
        if (!style.empty()) input.html = "<p style=\"" + style + "\">" + words + "</p>";
        input.prerenderedWebView = std::move(prerendered);
        auto& view = *views.emplace_back(std::make_unique<HTMLMessageView>(std::move(input), &pool));
        conversation.column.append(view);
        return view;
    }

    // Loading in a live process (a load cut by an end never finishes).
    static bool loadsNow(HTMLMessageView& view) {
        return !view.showsStoredText() && view.webView()->isLoading() && !view.webView()->hasProcessEnded();
    }

    // Why the view will not show its page: its process ended and nothing loads it again (no
    // reload waits for its spacing, none loads before it), or it gave up; empty when neither.
    std::string endedOrGivenUp(HTMLMessageView& view) {
        if (view.showsStoredText()) return "it shows its stored text";
        if (!view.webView()->hasProcessEnded() || recovery().spacingLeft() || recovery().isReloading() ||
            view.recoveryState() == WebProcessRecovery::State::loading)
            return "";
        for (auto& other : views)
            if (loadsNow(*other)) return "";
        return "its web process ended";
    }

    // The view shows `words` in its page, drawn.
    ::testing::AssertionResult showsWords(HTMLMessageView& view, const std::string& words) {
        return waitFor(
            [&] {
                return view.showsPicture() && !view.webView()->isLoading() &&
                       pageText(*view.webView()).find(words) != std::string::npos;
            },
            [&] { return endedOrGivenUp(view); });
    }

    // The system process drawing the view's page, once its page is in it: the process told the
    // view its id, so that ending it cannot cut its start (the engine aborts the application then).
    pid_t processOf(HTMLMessageView& view) {
        std::optional<pid_t> pid;
        bool found = waitFor(
            [&] {
                pid = view.webView()->process().pid();
                return pid && !test::webProcessStarting(*pid);
            },
            [&] { return endedOrGivenUp(view); });
        EXPECT_TRUE(found) << "no process draws the view's page";
        return found ? *pid : 0;
    }

    // Ends the process drawing the view's page (and the pages beside it there), as a crash would.
    void endProcessOf(HTMLMessageView& view, int signal) {
        pid_t pid = processOf(view);
        ASSERT_GT(pid, 0);
        ASSERT_EQ(kill(pid, signal), 0);
    }

    static bool ownsProcess(HTMLMessageView& view) {
        return view.webView()->processKind() == MessageViewProcess::own;
    }

    // `done`, with the spacing before the reloads after each end let pass as it comes.
    template <class Done>
    auto spacingPassed(Done done) {
        return [this, done] {
            if (auto left = recovery().spacingLeft()) recoveryClock.advance(*left);
            return done();
        };
    }

    // Every view has seen its process end: it draws nothing until its page is loaded again.
    ::testing::AssertionResult sawTheEnd() {
        return waitFor(
            [&] {
                for (auto& view : views)
                    if (view->showsPicture()) return false;
                return true;
            },
            [] { return std::string(); });
    }

    test::ConversationWindow conversation{800, 880};
    FakeClock prerenderClock;
    FakeClock recoveryClock;
    WebViewPool pool{MainQueue(prerenderClock), MainQueue(recoveryClock)};
    test::RecordingLinkRouting links;
    std::vector<std::unique_ptr<HTMLMessageView>> views;
};

// What the application bounds the message views' processes to, for one test.
class ProcessLimits {
public:
    ProcessLimits(std::uint64_t memoryLimitMB, std::chrono::seconds unresponsiveBound)
        : saved_(MessageWebViewFactory::shared().limits()) {
        MessageWebViewFactory::shared().limits().memoryLimit = memoryLimitMB << 20;
        MessageWebViewFactory::shared().limits().unresponsiveBound = unresponsiveBound;
        // A page that holds its process holds one of its own as long: only such a page works so.
        MessageWebViewFactory::shared().limits().ownUnresponsiveBound = unresponsiveBound;
    }
    ~ProcessLimits() { MessageWebViewFactory::shared().limits() = saved_; }

private:
    WebProcessLimits::Settings saved_;
};

// The resident memory of the web process `pid` (all it has in memory, shared pages too); none
// once it is gone.
inline std::optional<std::uint64_t> residentMemory(pid_t pid) {
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    std::uint64_t size = 0, resident = 0;
    if (!(statm >> size >> resident)) return std::nullopt;
    return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// The most memory of its own any web process of this test has had, and the most resident memory
// its web processes have had together, sampled ten times a second. One that runs away (past
// `runaway`), or all of them together (past `totalRunaway`), is ended, the largest first, so that
// a failing test does not take the machine.
class PeakMemory {
public:
    explicit PeakMemory(std::uint64_t runawayMB, std::uint64_t totalRunawayMB = UINT64_MAX >> 20)
        : runaway_(runawayMB << 20), totalRunaway_(totalRunawayMB << 20) {
        timer_ = g_timeout_add(100, &PeakMemory::sample, this);
    }
    ~PeakMemory() { g_source_remove(timer_); }
    std::uint64_t peakMB() const { return peak_ >> 20; }
    std::uint64_t peakTotalMB() const { return peakTotal_ >> 20; }
    bool ranAway() const { return ranAway_; }
    // Waits until the web process `pid` is gone, or one ran away: whether it went.
    ::testing::AssertionResult waitUntilGone(pid_t pid) const {
        return waitFor(
            [&] {
                auto running = test::webProcesses();
                return ranAway_ || std::find(running.begin(), running.end(), pid) == running.end();
            },
            [] { return std::string(); });
    }

private:
    static gboolean sample(gpointer self) {
        auto* me = static_cast<PeakMemory*>(self);
        std::uint64_t total = 0, largest = 0;
        pid_t largestPid = 0;
        for (pid_t pid : test::webProcesses()) {
            std::uint64_t resident = residentMemory(pid).value_or(0);
            total += resident;
            if (resident > largest) {
                largest = resident;
                largestPid = pid;
            }
            std::uint64_t bytes = WebProcessIdentity::privateMemory(pid).value_or(0);
            me->peak_ = std::max(me->peak_, bytes);
            if (bytes <= me->runaway_) continue;
            me->ranAway_ = true;
            kill(pid, SIGKILL);
        }
        me->peakTotal_ = std::max(me->peakTotal_, total);
        if (total > me->totalRunaway_ && largestPid > 0) {
            me->ranAway_ = true;
            kill(largestPid, SIGKILL);
        }
        return G_SOURCE_CONTINUE;
    }
    std::uint64_t runaway_;
    std::uint64_t totalRunaway_;
    std::uint64_t peak_ = 0;
    std::uint64_t peakTotal_ = 0;
    bool ranAway_ = false;
    guint timer_ = 0;
};

}  // namespace quill::test
