#pragma once

// Ticks on the default main context every millisecond and keeps the longest gap between two
// ticks: how long the main loop was kept from running anything else.

#include <glib.h>

#include <algorithm>
#include <chrono>

namespace quill::bench {

class MainLoopStallMeter {
public:
    using Clock = std::chrono::steady_clock;

    MainLoopStallMeter() : last_(Clock::now()) { id_ = g_timeout_add(1, &MainLoopStallMeter::tick, this); }
    ~MainLoopStallMeter() { g_source_remove(id_); }
    MainLoopStallMeter(const MainLoopStallMeter&) = delete;
    MainLoopStallMeter& operator=(const MainLoopStallMeter&) = delete;

    // Forgets the gaps so far; the next gap is counted from now.
    void reset() {
        last_ = Clock::now();
        longest_ = {};
    }
    double longestMilliseconds() const { return std::chrono::duration<double, std::milli>(longest_).count(); }

private:
    static gboolean tick(gpointer self) {
        auto* meter = static_cast<MainLoopStallMeter*>(self);
        auto now = Clock::now();
        meter->longest_ = std::max(meter->longest_, now - meter->last_);
        meter->last_ = now;
        return G_SOURCE_CONTINUE;
    }
    guint id_ = 0;
    Clock::time_point last_;
    Clock::duration longest_{};
};

}  // namespace quill::bench
