#pragma once

// What is known of one web process that message views share, and what its views do when it
// ends. The views of a family share one process: when it ends (a crash or its memory limit)
// every one of them loses its page, but only the pages that were loading, or had just loaded,
// can have ended it. Each end is counted against those views alone, never against a view
// quietly showing its page; a view counted against twice within a short window has its page
// given up (its stored text is shown with "Try Again").
//
// The others load their pages again one after another, so that a page that ends the process
// does it by itself: the nearest to the visible area first, each once the one before has
// loaded; a view farther than a body is made from the visible area, or not shown at all,
// waits until it comes near. The first reload after an end waits a short while, longer with
// each end of a run (ends each within a window of the one before), so that a process being
// launched is not cut by the next end (the engine aborts the application then). A run is
// bounded: at its last end, the views not yet shown again give up instead of looping.
//
// An end the application asked for is no fault: it is not answered. Toolkit free: the views
// report their loads and places; time comes from the queue's clock.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>

#include "ThreadDetail/MainQueue.hpp"

namespace quill {

enum class WebProcessEnd { crashed, exceededMemoryLimit, endedByApplication };

class WebProcessRecovery {
public:
    // Two ends counted against a view within a minute: its page is given up.
    static constexpr int kEndsBeforeGivingUp = 2;
    static constexpr std::chrono::seconds kWindow{60};
    // A page that finished loading this recently may still be what ended the process.
    static constexpr std::chrono::seconds kJustLoaded{2};
    // The ends a run may have: at the last, the views not yet back give up.
    static constexpr int kEndsInRun = 4;
    // The wait before the first reload after an end, doubled with each end of the run.
    static constexpr std::chrono::milliseconds kFirstSpacing{1000};
    // How near the visible area, in its heights, a view is loaded again (as near as a body of
    // the conversation is made).
    static constexpr double kNearScreens = 1;

    using MemberId = std::uint64_t;
    enum class State { shown, loading, waiting, givenUp };

    struct Member {
        // How far the view lies from the visible area, in the area's heights (0: in sight);
        // none when it is not shown.
        std::function<std::optional<double>()> place;
        // Whether the view's page is loading now.
        std::function<bool()> loading;
        // Load the page again through the view's own load path.
        std::function<void()> reload;
        // Show the stored text and "Try Again".
        std::function<void()> giveUp;
    };

    explicit WebProcessRecovery(MainQueue queue = MainQueue());
    ~WebProcessRecovery();
    WebProcessRecovery(const WebProcessRecovery&) = delete;
    WebProcessRecovery& operator=(const WebProcessRecovery&) = delete;

    // Told when the spacing after an end has passed: a process may be started again.
    std::function<void()> onSpacingPassed;

    MemberId join(Member member);
    void leave(MemberId id);

    // The view's page finished loading.
    void loadFinished(MemberId id);
    // The view's process ended (told by each view it served, in the same turn).
    void processEnded(MemberId id, WebProcessEnd how);
    // The view was shown, hidden or moved: one waiting for its place may be due.
    void placeChanged(MemberId id);
    // The user asked to see a given-up view's message again: the ends counted against it are
    // forgotten and it is loaded in its turn.
    void tryAgain(MemberId id);

    State state(MemberId id) const;
    // A view is loading again, and the next waits for it.
    bool isReloading() const { return reloading_.has_value(); }
    // Ends in the current run.
    int endsInRun() const { return runEnds_; }
    // The first reload waits for the spacing after an end: how long from now; none when it does not.
    std::optional<std::chrono::nanoseconds> spacingLeft() const;
    // The spacing before the first reload after the `n`th end of a run.
    static std::chrono::milliseconds spacingAfter(int n);

private:
    struct Entry {
        Member member;
        State state = State::shown;
        std::optional<Clock::Duration> finishedAt;
        std::deque<Clock::Duration> counted;  // ends counted against it, within the window
    };

    void endOnce(WebProcessEnd how);
    void giveUp(Entry& entry);
    // Starts the next reload when nothing loads and the spacing has passed.
    void advance();

    MainQueue queue_;
    std::map<MemberId, Entry> members_;
    MemberId nextId_ = 1;
    bool endHeard_ = false;  // this turn's reports of an end are one end
    int runEnds_ = 0;
    std::optional<Clock::Duration> lastEnd_;
    std::optional<Clock::Duration> spacingUntil_;
    std::optional<MemberId> reloading_;
    PendingBlock spacing_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quill
