#pragma once

// When the application ends one web process of its message views itself. The engine holds each
// process to a memory limit, but checks it on the process's main thread: a page that holds that
// thread (a parser re-creating a thousand open elements in each of twenty thousand paragraphs,
// an animation that lays a huge paragraph out again every frame) grows past any limit, and every
// other page of the process waits on it. So the application bounds each process itself: one
// whose memory passes the limit, or that stays unanswered past its bound while it holds a page
// (loading or shown), is ended, and the end is the page's fault.
//
// The bounds protect the pages that share a process, not a page from itself:
// - A shared process (the readers', the pre-renders') is ended once it has left a ping
//   unanswered for the bound and used the bound's worth of processor time meanwhile: a page that
//   holds it runs it flat out and is ended at the bound, while an ordinary page on a machine so
//   busy that its process gets little of a processor has not worked that long. One that answers
//   nothing for several bounds, whatever it did (hung, or starved), is ended all the same: its
//   neighbours wait on it. An end of a shared process counts against none of its pages; the
//   suspects are shown again in processes of their own.
// - A process of its own serves one page, which harms nobody but itself by being slow: it is
//   ended only once it has left a ping unanswered for the own bound (a minute) on the clock and
//   used as much processor time meanwhile, in one stretch. A legitimate page never works that
//   long without answering (the largest newsletters take seconds of processor time in their
//   longest task), however slow or busy the machine: one given little of a processor takes
//   longer on the clock but no more processor time. Only a page that never finishes reaches it.
//   No bound on the clock alone ends it; its memory limit still does.
//
// Whether the process answers is asked by a ping (answered once its main thread is free), and
// the engine may say so too; its memory and the processor time it has used are read from the
// system. While a page of the process loads, both are asked once a check interval. While its
// pages are only shown, it is pinged once every few seconds, and read only once a ping goes
// unanswered past a check interval: a process that answers costs next to nothing. A process
// that holds no page is asked nothing; the engine's own limit holds it then. Toolkit free: the
// process is reached through the three hooks; time comes from the queue's clock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "ThreadDetail/GLib/MainQueue.hpp"
#include "ThreadDetail/WebProcesses/WebProcessRecovery.hpp"

namespace quill {

class WebProcessLimits {
public:
    struct Settings {
        // Memory of the process's own (not shared with other processes), in bytes.
        std::uint64_t memoryLimit = 1536ull << 20;
        // How long a shared process may leave a ping unanswered while it holds a page, working:
        // as long on the clock, and as much processor time. Six times as long on the clock,
        // whatever it did.
        std::chrono::milliseconds unresponsiveBound{10000};
        // How long a process of its own may leave a ping unanswered, working: as long on the
        // clock, and as much processor time. Nothing on the clock alone.
        std::chrono::milliseconds ownUnresponsiveBound{60000};
        // How often a process is asked while a page of it loads, or while it does not answer.
        std::chrono::milliseconds checkEvery{1000};
        // How often a process whose pages are only shown is asked.
        std::chrono::milliseconds askShownEvery{5000};
        // A ping unanswered this long means a page holds the process (told to `held`).
        std::chrono::milliseconds heldAfter{2000};
    };

    // Both are read at each check: a change applies from the next one on. `own`: the process
    // serves one page alone.
    WebProcessLimits(const Settings& settings, const MainQueue& queue, bool own = false);
    ~WebProcessLimits();
    WebProcessLimits(const WebProcessLimits&) = delete;
    WebProcessLimits& operator=(const WebProcessLimits&) = delete;

    // Asks the process to answer: answered() once it does.
    std::function<void()> ping;
    // Reads the process's memory and processor time: usageRead() with them, or nothing when
    // they cannot be read.
    std::function<void()> readUsage;
    // Ends the process for a fault (unresponsive or past its memory limit); told once an end.
    std::function<void(WebProcessEnd)> end;
    // Told at each check while a ping has gone unanswered past `heldAfter`.
    std::function<void()> held;

    // Whether a page of the process is loading.
    void setLoading(bool loading);
    // Whether a page of the process is shown, loaded.
    void setShowing(bool showing);
    void answered();
    // The engine's own view of whether the process answers.
    void setEngineResponsive(bool responsive);
    // The process's own memory, and the processor time its threads have used since it started
    // (none when it cannot be read).
    void usageRead(std::uint64_t memory, std::optional<Clock::Duration> processorTime);
    // The process ended (whoever ended it): what was asked of it is forgotten.
    void processEnded();

    bool isOwn() const { return own_; }
    bool isChecking() const { return check_.isPending(); }
    // Since when the process has not answered; none when it answers.
    std::optional<Clock::Duration> unansweredSince() const;

private:
    bool holdsPage() const { return loading_ || showing_; }
    bool watched() const;
    // Whether it has left a ping unanswered, while it holds a page, past its bound.
    bool pastUnresponsiveBound() const;
    // Once the process answers, the processor time read as it stopped answering is forgotten.
    void answeringChanged();
    // The next check at the pace the process's state asks for; none when nothing is asked.
    void scheduleCheck();
    void checkNow();
    void endFor(WebProcessEnd why);

    const Settings& settings_;
    const MainQueue& queue_;
    const bool own_;
    bool loading_ = false;
    bool showing_ = false;
    bool ended_ = false;  // ended for a fault, and not started again since
    std::optional<Clock::Duration> pingSentAt_;
    std::optional<Clock::Duration> engineUnresponsiveSince_;
    std::optional<Clock::Duration> processorTime_;        // as last read
    std::optional<Clock::Duration> processorAtUnanswered_;  // as first read after it stopped answering
    PendingBlock check_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quill
