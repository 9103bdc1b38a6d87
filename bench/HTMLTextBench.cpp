// Hostile message bodies against ordinary ones of the same size: the ratio of their times
// stays near 1 when the text helpers are linear in their input.

#include <benchmark/benchmark.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include "BenchSupport.hpp"
#include "Shared/HTMLText.hpp"

namespace {

using quill::bench::RatioReporter;
using quill::bench::repeatedTo;

// 5 MiB (5,242,880 bytes) in a full run and 200 KiB in a smoke run. Both kinds of body are built
// from this one size, so their times can be compared directly.
std::size_t bodySize() { return quill::bench::smoke() ? 200 * 1024 : 5 * 1024 * 1024; }

// Built on the first call and kept for the life of the process, so the address main registers with
// the benchmarks stays valid while they run.
const std::string& newsletter() {
    static const std::string body = repeatedTo(
        "<table role=\"presentation\"><tr><td style=\"padding:12px;font-family:Helvetica\">\n"
        "<h2>This week&rsquo;s news</h2><p>Hello &amp; welcome to our <a href=\"https://example.com/n?id=1&amp;u=2\">"
        "newsletter</a>&nbsp;&mdash; read the story at https://example.com/story or write to news@example.com."
        "&#8203;&#x2019;</p><img src=\"https://cdn.example.com/i.png\" alt=\"\"></td></tr></table>\n",
        bodySize());
    return body;
}

// Thousands of "<" that never close, numeric references that never end, and addresses and
// links that never complete: each defeats a backtracking pattern or a naive rescan.
std::string hostileOfSize(std::size_t size) {
    return repeatedTo(
        "<div class=x &#1234567890123 &amp &#x <<<< a@b@c@d www.www.www http:// mailto:x@ (((( "
        "&lt &#0000000000000000000000000000000000000000 http://a/)))))..... ",
        size);
}

const std::string& hostile() {
    static const std::string body = hostileOfSize(bodySize());
    return body;
}

// The same hostile pattern at a quarter of the length, to show how time grows with size. A linear
// helper takes about four times as long on the full body, so full / (4 x quarter) is near 1; a
// quadratic one takes about sixteen times as long, which gives 4.
const std::string& hostileQuarter() {
    static const std::string body = hostileOfSize(bodySize() / 4);
    return body;
}

void strip(benchmark::State& state, const std::string* body) {
    // DoNotOptimize keeps the compiler from dropping a call whose result is otherwise unused.
    for (auto _ : state) benchmark::DoNotOptimize(quill::strippingHTML(*body));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body->size()));
}

void decode(benchmark::State& state, const std::string* body) {
    for (auto _ : state) benchmark::DoNotOptimize(quill::decodingHTMLEntities(*body));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body->size()));
}

void links(benchmark::State& state, const std::string* body) {
    for (auto _ : state) benchmark::DoNotOptimize(quill::detectedLinksHTML(*body));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body->size()));
}

// The hostile body once more on a thread with a small stack: recursion in proportion to
// the input would overflow it.
bool runsOnSmallStack() {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    // Captures nothing, so it converts to the plain function pointer pthread_create takes. main
    // has already built the hostile body by then, so this thread runs only the helpers on it.
    auto body = [](void*) -> void* {
        benchmark::DoNotOptimize(quill::strippingHTML(hostile()));
        benchmark::DoNotOptimize(quill::detectedLinksHTML(hostile()));
        return nullptr;
    };
    // The join runs only if the thread was created. False means that one of these two calls
    // failed; a stack overflow would end the whole process instead of returning here.
    bool ok = pthread_create(&thread, &attributes, body, nullptr) == 0 && pthread_join(thread, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    // Each name is also the first half of a benchmark's name, and the ratios below look times up
    // by the same strings, so the suffixes must match in both loops.
    const std::pair<const char*, void (*)(benchmark::State&, const std::string*)> operations[] = {
        {"strippingHTML", strip}, {"decodingHTMLEntities", decode}, {"detectedLinksHTML", links}};
    for (const auto& [name, fn] : operations) {
        benchmark::RegisterBenchmark((std::string(name) + "/newsletter").c_str(), fn, &newsletter())
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string(name) + "/hostile").c_str(), fn, &hostile())
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("strippingHTML/hostile-quarter", strip, &hostileQuarter())->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nbody size %zu bytes; hostile body on a 256 KiB stack: %s\n", bodySize(),
                runsOnSmallStack() ? "ok" : "failed");
    for (const auto& [name, fn] : operations) {
        double ordinary = reporter.times[std::string(name) + "/newsletter"];
        double hostileTime = reporter.times[std::string(name) + "/hostile"];
        // The check avoids dividing by zero when there is no newsletter time, as when a filter on
        // the command line leaves that benchmark out.
        if (ordinary > 0) std::printf("%-22s hostile / newsletter time ratio: %.2f\n", name, hostileTime / ordinary);
    }
    if (double quarter = reporter.times["strippingHTML/hostile-quarter"]; quarter > 0)
        std::printf("strippingHTML          hostile full / (4 x quarter size) time ratio: %.2f\n",
                    reporter.times["strippingHTML/hostile"] / (4 * quarter));
    benchmark::Shutdown();
    return 0;
}
