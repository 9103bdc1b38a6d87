// Showing a pre-rendered newsletter body against loading it cold in a fresh view, and the
// memory of the pool at rest (five warm views) beside one view's. Needs a display (the
// headless session of scripts/test provides one).

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "BenchSupport.hpp"
#include "Platform/Concurrency/Executor.hpp"
#include "ThreadDetail/HTMLMessageView.hpp"
#include "ThreadDetail/WebViewPool.hpp"
#include "support/GtkTestSupport.hpp"

#include <gtkmm/widgetpaintable.h>

namespace {

using namespace quill;

std::string newsletter(std::size_t size) {
    std::string row =
        "<tr><td style='padding:12px;font:14px sans-serif'><h2>Weekly digest</h2><p>Lorem ipsum dolor sit amet, "
        "consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore et dolore magna aliqua. "
        "<a href='https://example.com/article'>Read more</a></p></td></tr>\n";
    return "<html><body><table width='100%'>" + bench::repeatedTo(row, size) + "</table></body></html>";
}

struct Window {
    Window() {
        test::ensureGtk();
        window.set_default_size(800, 600);
        scroll.set_child(column);
        window.set_child(scroll);
        window.present();
    }
    Gtk::Window window;
    Gtk::ScrolledWindow scroll;
    Gtk::Box column{Gtk::Orientation::VERTICAL};
};

// The height of the tallest picture in a frame's tree; a frame the view leaves out has none.
float tallestPicture(GskRenderNode* node) {
    if (!HTMLMessageView::fitsRenderer(node)) return 0;
    float tallest = 0;
    HTMLMessageView::forEachPicture(node, [&](GskRenderNode* picture) {
        graphene_rect_t bounds;
        gsk_render_node_get_bounds(picture, &bounds);
        tallest = std::max(tallest, bounds.size.height);
    });
    return tallest;
}

// Shows the body as the reader does, framed at the last height known for the message, and
// times it until it is displayed: a frame painted with the body at its full height and the
// engine's picture of the page covering the whole web view.
double show(Window& w, WebViewPool& pool, const std::string& html, const std::string& id,
            std::shared_ptr<ScrollTransparentWebView> prerendered) {
    HTMLMessageViewInput input;
    input.html = html;
    input.messageId = id;
    input.prerenderedWebView = std::move(prerendered);
    input.initialHeight = pool.cachedHeight(id);
    auto start = std::chrono::steady_clock::now();
    auto view = std::make_unique<HTMLMessageView>(std::move(input), &pool);
    w.column.append(*view);
    bool shown = false;
    std::function<void()> painted = [&] {
        if (shown || view->get_height() <= HTMLMessageCoordinator::kMinimumHeight) return;
        Gtk::Widget& page = view->webView()->widget();
        auto paintable = Gtk::WidgetPaintable::create(page);
        GtkSnapshot* snapshot = gtk_snapshot_new();
        gdk_paintable_snapshot(GDK_PAINTABLE(paintable->gobj()), snapshot, page.get_width(), page.get_height());
        GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
        float tallest = tallestPicture(node);
        if (node) gsk_render_node_unref(node);
        shown = tallest >= page.get_height();
    };
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(w.window.gobj()));
    gulong handler = g_signal_connect(clock, "after-paint",
                                      G_CALLBACK(+[](GdkFrameClock*, gpointer fn) { (*static_cast<std::function<void()>*>(fn))(); }),
                                      &painted);
    test::runMainLoopUntil([&] { return shown; }, nullptr, std::chrono::seconds(60));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    g_signal_handler_disconnect(clock, handler);
    w.column.remove(*view);
    return seconds;
}

std::size_t bodySize() { return bench::smoke() ? 20 * 1024 : 200 * 1024; }

void BM_ShowPrerendered(benchmark::State& state) {
    static Window w;
    static WebViewPool pool;
    std::string html = newsletter(bodySize());
    static int n = 0;  // ids stay distinct across repetitions
    for (auto _ : state) {
        state.PauseTiming();
        std::string id = "pre" + std::to_string(++n);
        // The pool makes its warm views in idle turns; none is made while a display is timed.
        test::runMainLoopUntil([&] { return !pool.isWarmingUp(); });
        pool.prerenderMessage(id, html, true);
        test::runMainLoopUntil([&] { return !pool.isPrerenderInFlight(id); }, nullptr, std::chrono::seconds(60));
        auto taken = pool.takePrerendered(id);
        state.ResumeTiming();
        state.SetIterationTime(show(w, pool, html, id, taken ? taken->webView : nullptr));
    }
}
// One display per repetition, judged by the median: now and then the web process takes a
// tenth of a second or more over the first picture of a view that comes on screen (the
// window waits for it), and one such display would decide a mean of a few.
constexpr int kRepetitions = 9;

BENCHMARK(BM_ShowPrerendered)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

void BM_ShowCold(benchmark::State& state) {
    static Window w;
    static WebViewPool pool;
    std::string html = newsletter(bodySize());
    static int n = 0;  // ids stay distinct across repetitions
    for (auto _ : state) {
        state.PauseTiming();
        // A fresh view each time: the pool has none warm, nor makes any while the display is timed.
        test::runMainLoopUntil([&] { return !pool.isWarmingUp(); });
        while (pool.warmViewCount() > 0) pool.dequeueWebView();
        state.ResumeTiming();
        state.SetIterationTime(show(w, pool, html, "cold" + std::to_string(++n), nullptr));
    }
}
BENCHMARK(BM_ShowCold)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

// Resident memory of this process and every process it started (the web and network
// processes), in kB.
long treeRSS(pid_t pid) {
    long total = 0;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) total += std::stol(line.substr(6));
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* dir = opendir(tasks.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            std::ifstream children(tasks + "/" + entry->d_name + "/children");
            for (pid_t child; children >> child;) total += treeRSS(child);
        }
        closedir(dir);
    }
    return total;
}

void settle() {
    for (int i = 0; i < 50; ++i) test::drainMainLoop();
}

}  // namespace

int main(int argc, char** argv) {
    initMainActor();
    benchmark::Initialize(&argc, argv);
    // Memory: the first view of a family (it starts the family's web process), then four
    // more related views: together the pool's five warm views, each showing the empty page.
    test::ensureGtk();
    long before = treeRSS(getpid());
    std::vector<std::shared_ptr<ScrollTransparentWebView>> views;
    auto addView = [&] {
        views.push_back(ScrollTransparentWebView::create(MessageViewNetwork::images));
        views.back()->loadEmpty();
        test::runMainLoopUntil([&] { return !views.back()->isLoading(); });
        settle();
    };
    addView();
    long withOne = treeRSS(getpid());
    for (int i = 0; i < 4; ++i) addView();
    long withFive = treeRSS(getpid());
    std::printf("memory: one view %ld kB (its web process included); five warm views %ld kB (%.2fx one view)\n",
                withOne - before, withFive - before,
                withOne > before ? double(withFive - before) / double(withOne - before) : 0.0);
    views.clear();

    quill::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* statistic) {
        std::string suffix = "/iterations:1/repeats:" + std::to_string(kRepetitions) + "/manual_time_" + statistic;
        double pre = reporter.times["BM_ShowPrerendered" + suffix];
        double cold = reporter.times["BM_ShowCold" + suffix];
        return cold > 0 ? pre / cold : 0.0;
    };
    std::printf("pre-rendered / cold display, median: %.3f (goal <= 0.2); mean: %.3f\n", ratio("median"),
                ratio("mean"));

    benchmark::Shutdown();
    return 0;
}
