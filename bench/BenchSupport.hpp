#pragma once

// Helpers shared by the benchmark programs.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace quill::bench {

// CTest's brief run (QUILLPOST_BENCH_SMOKE=1) uses small inputs; a real run uses full sizes.
inline bool smoke() {
    const char* v = std::getenv("QUILLPOST_BENCH_SMOKE");
    return v && std::string(v) == "1";
}

// `piece` repeated until the text holds at least `size` bytes.
inline std::string repeatedTo(const std::string& piece, std::size_t size) {
    std::string out;
    out.reserve(size + piece.size());
    while (out.size() < size) out += piece;
    return out;
}

// The console report, keeping each benchmark's adjusted real time for the ratios printed after.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs)
            if (!run.error_occurred) times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    // Prints "ratio: <what> = <a / b>" when both benchmarks ran.
    void printRatio(const std::string& a, const std::string& b, const char* what) const {
        if (times.count(a) && times.count(b)) std::printf("ratio: %s = %.2f\n", what, times.at(a) / times.at(b));
    }

    std::map<std::string, double> times;
};

}  // namespace quill::bench
