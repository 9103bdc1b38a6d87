// Preloaded into a program the start-up benchmark starts (LD_PRELOAD), so that the program
// itself is not changed for measuring: from the moment it is loaded, a 1 ms timer on the
// default main context notes every gap between two of its ticks of at least 5 ms, with the
// main thread's CPU time within it, as a line "<from ns> <to ns> <cpu ns>" (CLOCK_MONOTONIC)
// in the file QUILLPOST_BENCH_GAP_LOG names. The first gap runs from the load to the main
// loop's first turn: everything the program does before its loop runs. Programs the probed
// one starts are not probed.

#include <glib.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr long long kNoted = 5'000'000;  // ns

FILE* out = nullptr;
long long last = 0;
long long lastBusy = 0;

long long nanoseconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

gboolean tick(gpointer) {
    long long now = nanoseconds(CLOCK_MONOTONIC);
    long long busy = nanoseconds(CLOCK_THREAD_CPUTIME_ID);
    if (now - last >= kNoted) {
        std::fprintf(out, "%lld %lld %lld\n", last, now, busy - lastBusy);
        std::fflush(out);
    }
    last = now;
    lastBusy = busy;
    return G_SOURCE_CONTINUE;
}

__attribute__((constructor)) void start() {
    const char* path = std::getenv("QUILLPOST_BENCH_GAP_LOG");
    if (!path) return;
    out = std::fopen(path, "w");
    unsetenv("QUILLPOST_BENCH_GAP_LOG");
    unsetenv("LD_PRELOAD");
    if (!out) return;
    last = nanoseconds(CLOCK_MONOTONIC);
    lastBusy = nanoseconds(CLOCK_THREAD_CPUTIME_ID);
    g_timeout_add(1, &tick, nullptr);
}

}  // namespace
