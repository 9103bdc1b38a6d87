// The longest main-loop gap while the stored text of a body given up is shown in a
// conversation (from the moment it is asked for until it has been drawn), and while its width
// changes: a text of 1 MB and of 5 MB in the stored text view, beside the baseline of the same
// window showing a two-line text; and, for comparison, 4,000 short paragraphs (348 KB) in one
// wrapping label, as the text was shown before. The goal is a longest gap under 100 ms on a
// quiet machine. Needs a display (the headless session of scripts/test provides one); GTK
// draws with its cairo renderer unless GSK_RENDERER is set beforehand.
// QUILLPOST_BENCH_SMOKE=1 shows 100 KB texts and 400 paragraphs.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include "BenchSupport.hpp"
#include "Platform/Concurrency/Executor.hpp"
#include "ThreadDetail/StoredText/StoredBodyText.hpp"
#include "ThreadDetail/StoredText/StoredTextView.hpp"
#include "support/GtkTestSupport.hpp"
#include "support/MainLoopStallMeter.hpp"

namespace {

using namespace quill;

// A newsletter's shape: headed sections of paragraphs of a few sentences.
std::string newsletter(std::size_t size) {
    std::string section =
        "<h2>Weekly digest</h2><p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor "
        "incididunt ut labore et dolore magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco "
        "laboris nisi ut aliquip ex ea commodo consequat.</p><p>Duis aute irure dolor in reprehenderit in voluptate "
        "velit esse cillum dolore eu fugiat nulla pariatur. <a href='https://example.com/article'>Read more</a></p>\n";
    return bench::repeatedTo(section, size);
}

std::string shortParagraphs(int count) {
    std::string html;
    for (int i = 0; i < count; ++i)
        html += "<p>Paragraph " + std::to_string(i) + ": a short line of a long message, as lists and logs have.</p>";
    return html;
}

std::size_t megabytes(double n) {
    return static_cast<std::size_t>((bench::smoke() ? 0.1 : n) * (1 << 20));
}

// The conversation: a window with a scrolled column, the notice above the text.
struct Conversation {
    Conversation() {
        test::ensureGtk();
        window.set_default_size(800, 700);
        column.append(notice);
        scroll.set_child(column);
        window.set_child(scroll);
        window.present();
        test::waitForFrames(window, 3);
    }
    Gtk::Window window;
    Gtk::ScrolledWindow scroll;
    Gtk::Box column{Gtk::Orientation::VERTICAL};
    Gtk::Label notice{"This message could not be displayed."};
};

struct Gaps {
    double shown = 0;    // ms, from asking for the text until it has been drawn
    double shownBusy = 0;  // ms of the main thread's CPU time within it
    double resized = 0;  // ms, from a width change until it has been drawn
};

// The longest gaps while `start` shows a text in `shown` until `ready` holds and a few frames
// have been drawn, and then while the column narrows by 200 px.
Gaps measure(Conversation& c, Gtk::Widget& shown, const std::function<void()>& start,
             const std::function<bool()>& ready) {
    Gaps gaps;
    {
        test::MainLoopStallMeter meter;
        start();
        test::runMainLoopUntil(ready, nullptr, std::chrono::minutes(10));
        test::waitForFrames(shown, 3);
        meter.awaitNextTick();
        gaps.shown = meter.longestMilliseconds();
        gaps.shownBusy = meter.longestBusyMilliseconds();
    }
    {
        test::MainLoopStallMeter meter;
        c.column.set_margin_end(200);
        test::waitForFrames(shown, 3);
        meter.awaitNextTick();
        gaps.resized = meter.longestMilliseconds();
    }
    return gaps;
}

std::map<std::string, Gaps> results;

// The stored text view, its text read from `html` on a worker as a body given up reads it.
void showInView(benchmark::State& state, const std::string& name, const std::string& html) {
    for (auto _ : state) {
        Conversation c;
        StoredTextView view;
        c.column.append(view);
        Gaps gaps = measure(
            c, view, [&] { view.show([&html] { return StoredBodyText::readableText(html); }); },
            [&] { return view.rows() && view.laidOutRow(0); });
        results[name] = gaps;
        state.counters["longest_gap_ms"] = gaps.shown;
        state.counters["width_change_gap_ms"] = gaps.resized;
    }
}

// One wrapping, selectable label, as the text was shown before; read on a worker as well.
void showInLabel(benchmark::State& state, const std::string& name, const std::string& html) {
    for (auto _ : state) {
        Conversation c;
        Gtk::Label label;
        label.set_xalign(0);
        label.set_wrap(true);
        label.set_wrap_mode(Pango::WrapMode::WORD_CHAR);
        label.set_selectable(true);
        c.column.append(label);
        bool set = false;
        Gaps gaps = measure(
            c, label,
            [&] {
                workerPool().post([&] {
                    std::string text = StoredBodyText::readableText(html);
                    mainActor().post([&, text = std::move(text)] {
                        label.set_text(text);
                        set = true;
                    });
                });
            },
            [&] { return set; });
        results[name] = gaps;
        state.counters["longest_gap_ms"] = gaps.shown;
        state.counters["width_change_gap_ms"] = gaps.resized;
    }
}

const std::string kBaseline = "baseline: two lines";
const std::string kOneMB = "1 MB newsletter in the view";
const std::string kFiveMB = "5 MB newsletter in the view";
const std::string kParagraphs = "4,000 paragraphs in the view";
const std::string kLabel = "4,000 paragraphs in one label (as before)";

int paragraphCount() { return bench::smoke() ? 400 : 4000; }

void BM_Baseline(benchmark::State& state) {
    showInView(state, kBaseline, "<p>A short message.</p><p>Two lines of it.</p>");
}
void BM_OneMegabyte(benchmark::State& state) { showInView(state, kOneMB, newsletter(megabytes(1))); }
void BM_FiveMegabytes(benchmark::State& state) { showInView(state, kFiveMB, newsletter(megabytes(5))); }
void BM_Paragraphs(benchmark::State& state) { showInView(state, kParagraphs, shortParagraphs(paragraphCount())); }
void BM_ParagraphsInOneLabel(benchmark::State& state) {
    showInLabel(state, kLabel, shortParagraphs(paragraphCount()));
}

BENCHMARK(BM_Baseline)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneMegabyte)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FiveMegabytes)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Paragraphs)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParagraphsInOneLabel)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("GSK_RENDERER", "cairo", 0);
    initMainActor();
    test::ensureGtk();
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto base = results.find(kBaseline);
    for (const auto& [name, gaps] : results) {
        std::printf("longest main-loop gap: %s: shown %.1f ms (%.1f ms of it the main thread's CPU time), width change "
                    "%.1f ms (goal < 100 ms)",
                    name.c_str(), gaps.shown, gaps.shownBusy, gaps.resized);
        if (base != results.end() && base->second.shown > 0 && base->second.resized > 0)
            std::printf("; ratio to the baseline: shown %.2f, width change %.2f", gaps.shown / base->second.shown,
                        gaps.resized / base->second.resized);
        std::printf("\n");
    }
    benchmark::Shutdown();
    return 0;
}
