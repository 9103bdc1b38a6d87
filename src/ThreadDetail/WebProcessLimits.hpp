#pragma once

// When the application ends one web process of its message views itself. The engine holds each
// process to a memory limit, but checks it on the process's main thread: a page that holds that
// thread (a parser re-creating a thousand open elements in each of twenty thousand paragraphs)
// grows past any limit, and every other page of the process waits on it. So the application
// bounds each process itself: one that stays unresponsive past a bound while a page of it loads,
// or whose memory passes the limit, is ended, and the end is the page's fault.
//
// Whether the process answers is asked by a ping (answered once its main thread is free), and
// the engine may say so too; its memory and the processor time it has used are read from the
// system. Both are asked once a check interval while a page of the process loads, or while it
// does not answer, and never otherwise: a quiet process costs nothing, and the engine's own
// limit holds it then.
//
// Unresponsive is judged by the work done without answering, not by the clock alone: a process
// is ended once it has left its ping unanswered for the bound and used the bound's worth of
// processor time meanwhile. A page that holds the process runs it flat out and is ended at the
// bound; an ordinary page on a machine so busy that its process gets little of a processor is
// slow to answer, but has not worked that long, and is left to load. One that answers nothing
// for several bounds while using no processor (hung) is ended all the same. Toolkit free: the
// process is reached through the three hooks; time comes from the queue's clock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "ThreadDetail/MainQueue.hpp"
#include "ThreadDetail/WebProcessRecovery.hpp"

namespace quill {

class WebProcessLimits {
public:
    struct Settings {
        // Memory of the process's own (not shared with other processes), in bytes.
        std::uint64_t memoryLimit = 1536ull << 20;
        // How long a process may leave a ping unanswered while a page of it loads, working: as
        // long on the clock, and as much processor time. Six times as long on the clock, whatever
        // it did.
        std::chrono::milliseconds unresponsiveBound{10000};
        // How often a busy process is asked.
        std::chrono::milliseconds checkEvery{1000};
    };

    // Both are read at each check: a change applies from the next one on.
    WebProcessLimits(const Settings& settings, const MainQueue& queue);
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

    // Whether a page of the process is loading.
    void setLoading(bool loading);
    void answered();
    // The engine's own view of whether the process answers.
    void setEngineResponsive(bool responsive);
    // The process's own memory, and the processor time its threads have used since it started
    // (none when it cannot be read).
    void usageRead(std::uint64_t memory, std::optional<Clock::Duration> processorTime);
    // The process ended (whoever ended it): what was asked of it is forgotten.
    void processEnded();

    bool isChecking() const { return check_.isPending(); }
    // Since when the process has not answered; none when it answers.
    std::optional<Clock::Duration> unansweredSince() const;

private:
    bool busy() const;
    // Whether it has left a ping unanswered, while a page of it loads, past the bound.
    bool pastUnresponsiveBound() const;
    // Once the process answers, the processor time read as it stopped answering is forgotten.
    void answeringChanged();
    void scheduleCheck();
    void checkNow();
    void endFor(WebProcessEnd why);

    const Settings& settings_;
    const MainQueue& queue_;
    bool loading_ = false;
    bool ended_ = false;  // ended for a fault, and not started again since
    std::optional<Clock::Duration> pingSentAt_;
    std::optional<Clock::Duration> engineUnresponsiveSince_;
    std::optional<Clock::Duration> processorTime_;        // as last read
    std::optional<Clock::Duration> processorAtUnanswered_;  // as first read after it stopped answering
    PendingBlock check_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quill
