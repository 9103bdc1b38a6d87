#pragma once

// What the message views do when a web process that draws them ends (a crash, its memory
// limit, or the application ending it for holding its pages: see WebProcessLimits).
//
// Blame is by isolation, not by timing. The views of a family share one process, and its
// pre-renders another; when one ends every page of it is lost, but only some can have ended it:
// the pages loading when it came, and those loaded since the process was last quiet (or, when
// it was quiet, every page). Each of those is a suspect: shown again in a web process of its
// own (a pre-render, once its message is opened); the others go back to the shared process.
// Suspicion belongs to the message, and lasts until its page has loaded in a process of its
// own. Only an end of a page's own process counts against it, and the counts belong to the
// message, not to the view that shows it: a message whose own process ended twice is given up
// (its stored text is shown with "Try Again"), and stays given up when its body is made again.
// "Try Again" loads it again in a process of its own, forgetting nothing: one more end gives it
// up again. A page is never given up for another page's ends.
//
// Pages load again nearest to the visible area first; one farther than a body is made from the
// visible area, or not shown at all, waits until it comes near. Those going back to a shared
// process load one after another, each once the one before has loaded. Those shown in
// processes of their own (suspects, messages with ends counted, "Try Again") load a few at a
// time: each process may take the memory limit while its page loads, so the next starts once
// one has loaded, been given up, ended or gone with its view. The first reload after an end
// waits a short while, longer with each end of the process's run (ends each within a window
// of the one before), so that a process being launched is not cut by the next end (the engine
// aborts the application then). A run of ends of a shared process is bounded: from its last
// end on, every page it loses is shown in a process of its own, whose ends count.
//
// An end the application asked for without a fault is no fault: it is not answered. Toolkit
// free: the views report their loads, places and processes, the pool its pre-renders; time
// comes from the queue's clock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ThreadDetail/GLib/MainQueue.hpp"

namespace quill {

enum class WebProcessEnd { crashed, exceededMemoryLimit, unresponsive, endedByApplication };

class WebProcessRecovery {
public:
    // Ends of its own process counted against a message: its page is given up.
    static constexpr int kEndsBeforeGivingUp = 2;
    // A process none of whose pages has loaded for this long is quiet: a page loaded before
    // then has shown it can be shown without ending it.
    static constexpr std::chrono::seconds kQuiet{10};
    // The ends a run of a shared process may have; at the last, each page it loses is shown in
    // a process of its own.
    static constexpr int kEndsInRun = 4;
    // Ends within this window of the one before are one run.
    static constexpr std::chrono::seconds kRunWindow{60};
    // The wait before the first reload after an end, doubled with each end of the run.
    static constexpr std::chrono::milliseconds kFirstSpacing{1000};
    // How near the visible area, in its heights, a view is loaded again (as near as a body of
    // the conversation is made).
    static constexpr double kNearScreens = 1;
    // Pages loading in processes of their own at once: with the shared processes, what bounds
    // the memory the message views take together.
    static constexpr int kOwnLoadsAtOnce = 2;

    using MemberId = std::uint64_t;
    // A web process as the views know it: a family's shared one keeps its id across ends.
    using ProcessId = std::uint64_t;
    enum class State { shown, loading, waiting, givenUp };

    struct Member {
        // The message the view shows: what counts against it is the message's.
        std::string messageId;
        // The process the view's page is shown in now, and whether it serves that view alone.
        std::function<ProcessId()> process;
        std::function<bool()> ownsProcess;
        // How far the view lies from the visible area, in the area's heights (0: in sight);
        // none when it is not shown.
        std::function<std::optional<double>()> place;
        // Whether the view's page is loading now.
        std::function<bool()> loading;
        // Load the page again through the view's own load path; in a process of its own when
        // asked (a view sharing one is swapped for one that does not).
        std::function<void(bool ownProcess)> reload;
        // Show the stored text and "Try Again".
        std::function<void()> giveUp;
    };

    explicit WebProcessRecovery(MainQueue queue = MainQueue());
    ~WebProcessRecovery();
    WebProcessRecovery(const WebProcessRecovery&) = delete;
    WebProcessRecovery& operator=(const WebProcessRecovery&) = delete;

    // Told when the spacing after an end has passed: a process may be started again.
    std::function<void()> onSpacingPassed;

    // A view joins; one whose message is given up starts given up (nothing is called: the view
    // asks state()).
    MemberId join(Member member);
    void leave(MemberId id);

    // The view's page started or finished loading (its process's activity).
    void loadStarted(MemberId id);
    void loadFinished(MemberId id);
    // A pre-render of `messageId` (a page that is no member) started or finished loading in
    // `process`, or is no longer there; one given up while it loads is still loading there.
    void prerenderStarted(ProcessId process, const std::string& messageId);
    void prerenderFinished(ProcessId process, const std::string& messageId);
    void prerenderGone(const std::string& messageId);
    // The view shows the pre-render of its message: what is known of that page is the view's.
    void adoptPrerender(MemberId id);
    // `process` has left a ping unanswered a while: a page holds it, so it is not quiet. Held
    // while it was quiet, any page it shows may be the one.
    void processHeld(ProcessId process);
    // `process` ended: told by each view it served, members or not, in the same turn.
    void processEnded(ProcessId process, WebProcessEnd how);
    // The view was shown, hidden or moved: one waiting for its place may be due.
    void placeChanged(MemberId id);
    // The view's page is to be shown in a process of its own: it loads (reload) in its turn,
    // not before. A view of a message that needs one starts so.
    void loadAlone(MemberId id);
    // The user asked to see a given-up view's message again: it is loaded again in a process of
    // its own, in its turn; what counted against the message still does.
    void tryAgain(MemberId id);

    State state(MemberId id) const;
    // Ends of its own process counted against the message.
    int endsCounted(const std::string& messageId) const;
    bool isGivenUp(const std::string& messageId) const;
    // The message's page is shown in a process of its own from the start: an end counted
    // against it, or it is a suspect not shown alone since.
    bool needsOwnProcess(const std::string& messageId) const;
    // Pages loading in processes of their own now.
    int ownLoadsUnderWay() const;
    // A page is loading again into a shared process, and the next waits for it.
    bool isReloading() const;
    // Ends in the current run of `process`.
    int endsInRun(ProcessId process) const;
    // The first reload after an end waits for the spacing: how long from now (the longest of
    // any process, or of `process`); none when nothing waits.
    std::optional<std::chrono::nanoseconds> spacingLeft() const;
    std::optional<std::chrono::nanoseconds> spacingLeft(ProcessId process) const;
    // The spacing before the first reload after the `n`th end of a run.
    static std::chrono::milliseconds spacingAfter(int n);

private:
    struct Entry {
        Member member;
        State state = State::shown;
        std::optional<Clock::Duration> finishedAt;
        bool wantsOwnProcess = false;      // to be shown again in a process of its own
        bool ownLoad = false;              // told to load in a process of its own
        std::optional<ProcessId> waitsOn;  // the process whose spacing its reload waits for
    };
    struct Process {
        int runEnds = 0;
        std::optional<Clock::Duration> lastEnd;
        std::optional<Clock::Duration> lastActive;  // a page of it last started or finished loading, or held it
        std::optional<Clock::Duration> busySince;   // a load began in it, quiet before
        std::optional<Clock::Duration> spacingUntil;
        std::optional<MemberId> reloading;  // the page loading again into it (shared ones)
        std::unique_ptr<PendingBlock> spacing = std::make_unique<PendingBlock>();
    };
    struct Message {
        int counted = 0;
        bool givenUp = false;
        bool suspect = false;  // may have ended a shared process; not loaded alone since
    };
    // A pre-render's page, as its process's end may blame it.
    struct Prerender {
        ProcessId process = 0;
        bool loading = true;
        std::optional<Clock::Duration> finishedAt;
    };
    // A page an end of its process lost: a member's, or a pre-render's.
    struct LostPage {
        std::optional<MemberId> member;
        std::string messageId;
        bool loading = false;
        std::optional<Clock::Duration> finishedAt;
    };

    // A page of `process` started or finished loading; one starting while none loads may begin
    // a busy time.
    void noteActivity(ProcessId process, bool mayBeginBusyTime);
    void endOnce(ProcessId process, WebProcessEnd how);
    // Whether each of the pages `process` lost may have ended it.
    std::vector<bool> suspects(ProcessId process, const std::vector<LostPage>& lost) const;
    void giveUp(MemberId id);
    // The page loading again into a shared process is no longer waited for; whether one was.
    bool stopReloading(MemberId id);
    // Starts the reloads that are due: in a process of their own at once, into a shared one
    // when nothing else loads into it.
    void advance();

    MainQueue queue_;
    std::map<MemberId, Entry> members_;
    std::map<ProcessId, Process> processes_;
    std::map<std::string, Message> messages_;
    std::map<std::string, Prerender> prerenders_;
    MemberId nextId_ = 1;
    std::set<ProcessId> heardThisTurn_;  // this turn's reports of an end are one end
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quill
