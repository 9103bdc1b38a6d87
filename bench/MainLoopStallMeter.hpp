#pragma once

// Ticks on the default main context every millisecond and keeps the longest gap between two
// ticks: how long the main loop was kept from running anything else. Beside it, the CPU time
// the main thread spent in that gap: the rest it waited (on the X server, on the GL driver, or
// for a CPU when the machine is busy).

#include <glib.h>
#include <time.h>

#include <algorithm>
#include <chrono>

namespace quill::bench {

class MainLoopStallMeter {
public:
    using Clock = std::chrono::steady_clock;

    MainLoopStallMeter() : last_(Clock::now()), lastBusy_(threadTime()) {
        id_ = g_timeout_add(1, &MainLoopStallMeter::tick, this);
    }
    ~MainLoopStallMeter() { g_source_remove(id_); }
    MainLoopStallMeter(const MainLoopStallMeter&) = delete;
    MainLoopStallMeter& operator=(const MainLoopStallMeter&) = delete;

    // Forgets the gaps so far; the next gap is counted from now.
    void reset() {
        last_ = Clock::now();
        lastBusy_ = threadTime();
        longest_ = {};
        longestBusy_ = {};
    }
    double longestMilliseconds() const { return std::chrono::duration<double, std::milli>(longest_).count(); }
    // The main thread's CPU time within the longest gap.
    double longestBusyMilliseconds() const { return std::chrono::duration<double, std::milli>(longestBusy_).count(); }

private:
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
        meter->last_ = now;
        meter->lastBusy_ = busy;
        return G_SOURCE_CONTINUE;
    }
    guint id_ = 0;
    Clock::time_point last_;
    std::chrono::nanoseconds lastBusy_;
    Clock::duration longest_{};
    std::chrono::nanoseconds longestBusy_{};
};

}  // namespace quill::bench
