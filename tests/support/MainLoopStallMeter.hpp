#pragma once

// Ticks on the default main context every millisecond and keeps the longest gap between two
// ticks: how long the main loop was kept from running anything else. Beside it, the main
// thread's CPU time: within that longest gap (the rest of it the thread waited, on the X
// server, the GL driver, or for a CPU on a busy machine), and the longest between any two
// ticks (a stall that is the thread's own work, whatever else the machine runs).

#include <glib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace quill::test {

class MainLoopStallMeter {
public:
    using Clock = std::chrono::steady_clock;

    MainLoopStallMeter() {
        reset();
        id_ = g_timeout_add(1, &MainLoopStallMeter::tick, this);
    }
    ~MainLoopStallMeter() { stop(); }
    MainLoopStallMeter(const MainLoopStallMeter&) = delete;
    MainLoopStallMeter& operator=(const MainLoopStallMeter&) = delete;

    // Stops ticking; what was measured stays.
    void stop() {
        if (id_) g_source_remove(std::exchange(id_, 0));
    }
    // Forgets the gaps so far; the next gap is counted from now.
    void reset() {
        last_ = Clock::now();
        lastBusy_ = threadTime();
        longest_ = {};
        longestBusy_ = {};
        longestStall_ = {};
        ticks_ = 0;
    }
    // Turns the main loop until the next tick: a gap counts once a tick ends it, and the work
    // measured may have held the last turn.
    void awaitNextTick() {
        for (int ticks = ticks_; id_ && ticks_ == ticks;) g_main_context_iteration(nullptr, TRUE);
    }
    double longestMilliseconds() const { return milliseconds(longest_); }
    // The main thread's CPU time within the longest gap.
    double longestBusyMilliseconds() const { return milliseconds(longestBusy_); }
    // The most CPU time the main thread spent between two ticks.
    double longestStallMilliseconds() const { return milliseconds(longestStall_); }
    int ticks() const { return ticks_; }

private:
    template <class Duration>
    static double milliseconds(Duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    }
    // CPU time of the calling thread; the meter ticks on the main thread.
    static std::chrono::nanoseconds threadTime() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    }
    static gboolean tick(gpointer self) {
        auto* meter = static_cast<MainLoopStallMeter*>(self);
        auto now = Clock::now();
        auto busy = threadTime();
        if (now - meter->last_ > meter->longest_) {
            meter->longest_ = now - meter->last_;
            meter->longestBusy_ = busy - meter->lastBusy_;
        }
        meter->longestStall_ = std::max(meter->longestStall_, busy - meter->lastBusy_);
        meter->last_ = now;
        meter->lastBusy_ = busy;
        ++meter->ticks_;
        return G_SOURCE_CONTINUE;
    }
    guint id_ = 0;
    Clock::time_point last_;
    std::chrono::nanoseconds lastBusy_{};
    Clock::duration longest_{};
    std::chrono::nanoseconds longestBusy_{};
    std::chrono::nanoseconds longestStall_{};
    int ticks_ = 0;
};

}  // namespace quill::test
