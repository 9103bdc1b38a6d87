// Showing a pre-rendered newsletter body against loading it cold in a fresh view; the memory
// of the pool at rest (five warm views) beside one view's; and large bodies (newsletters, one
// of the shape real senders' tools write, and plain text, of 1 and 5 MB) opened in the reader
// against the same page in a bare WebKit view, taking turns in one run, both timed to the
// frame that shows the body painted, with what the engine's processes spent on each. The
// senders' newsletter carries remote pictures, served over HTTPS on the loopback and loaded by
// both. The reader opens each body as a click in the list does, the pool having begun to
// render it ahead as its row came on screen. Needs a display (the headless session
// of scripts/test provides one). GTK draws with its cairo renderer and the web views without
// compositing, as on a machine without a GPU, unless GSK_RENDERER or
// WEBKIT_DISABLE_COMPOSITING_MODE is set beforehand.

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "BenchSupport.hpp"
#include "PictureServer.hpp"
#include "Platform/Concurrency/Executor.hpp"
#include "ThreadDetail/MessagePage/EmailHTMLDocumentEnvelope.hpp"
#include "ThreadDetail/MessagePage/HTMLMessageView.hpp"
#include "ThreadDetail/WebProcesses/MessageWebViewFactory.hpp"
#include "ThreadDetail/Conversation/MessageBubbleContent.hpp"
#include "ThreadDetail/MessagePage/MessagePageScripts.hpp"
#include "ThreadDetail/StoredText/StoredBodyText.hpp"
#include "ThreadDetail/WebProcesses/WebViewPool.hpp"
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

// Whether the frame just painted shows `page` (a web view) covered by a picture of the engine's.
bool coveredByPicture(Gtk::Widget& page) {
    auto paintable = Gtk::WidgetPaintable::create(page);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(GDK_PAINTABLE(paintable->gobj()), snapshot, page.get_width(), page.get_height());
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    float tallest = tallestPicture(node);
    if (node) gsk_render_node_unref(node);
    return page.get_height() > 0 && tallest >= page.get_height();
}

using SteadyClock = std::chrono::steady_clock;

double secondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// Runs the main loop until a frame of `window` painted once `ready()` holds shows `page`
// covered by the engine's picture; the time from `start`.
double untilPainted(Gtk::Window& window, Gtk::Widget& page, const std::function<bool()>& ready,
                    SteadyClock::time_point start) {
    bool shown = false;
    // Once ready, each frame asks for the next until one shows the page: a window draws no
    // frame while nothing in it changes.
    std::function<void()> painted = [&] {
        if (shown || !ready()) return;
        shown = coveredByPicture(page);
        if (!shown) page.queue_draw();
    };
    page.queue_draw();
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
    gulong handler = g_signal_connect(clock, "after-paint",
                                      G_CALLBACK(+[](GdkFrameClock*, gpointer fn) { (*static_cast<std::function<void()>*>(fn))(); }),
                                      &painted);
    test::runMainLoopUntil([&] { return shown; }, nullptr, std::chrono::seconds(300));
    double seconds = secondsSince(start);
    g_signal_handler_disconnect(clock, handler);
    return seconds;
}

// When the steps of one display were reached, in seconds from its start (0: not seen).
struct Steps {
    double loaded = 0;    // the engine reported the document loaded
    double measured = 0;  // the body's height was published
    double revealed = 0;  // the view has drawn the document and shows its picture
    int heights = 0;      // heights published
};

// Shows the body as the reader does, framed at the last height known for the message, and
// times it until it is displayed: a frame painted with the body at its full height, the view
// showing the engine's picture of its document, covering the whole web view.
double show(Window& w, WebViewPool& pool, const std::string& html, const std::string& id,
            std::shared_ptr<ScrollTransparentWebView> prerendered, Steps* steps = nullptr,
            std::optional<double> estimate = std::nullopt, const std::function<void()>& whenPainted = nullptr) {
    HTMLMessageViewInput input;
    input.html = html;
    input.messageId = id;
    input.prerenderedWebView = std::move(prerendered);
    input.initialHeight = pool.cachedHeight(id);
    if (!input.initialHeight) input.initialHeight = estimate;
    auto start = SteadyClock::now();
    if (steps) {
        input.contentHeight = [steps, start](double) {
            steps->measured = secondsSince(start);
            ++steps->heights;
        };
        input.onPictureShown = [steps, start] { steps->revealed = secondsSince(start); };
    }
    auto view = std::make_unique<HTMLMessageView>(std::move(input), &pool);
    struct Loaded {
        Steps* steps;
        SteadyClock::time_point start;
    } loaded{steps, start};
    gulong loadWatch = 0;
    if (steps)
        loadWatch = g_signal_connect(view->webView()->webView(), "load-changed",
                                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                                         auto* l = static_cast<Loaded*>(data);
                                         if (event == WEBKIT_LOAD_FINISHED) l->steps->loaded = secondsSince(l->start);
                                     }),
                                     &loaded);
    w.column.append(*view);
    double seconds = untilPainted(
        w.window, view->webView()->widget(),
        [&] { return view->showsPicture() && view->get_height() > HTMLMessageCoordinator::kMinimumHeight; }, start);
    if (whenPainted) whenPainted();
    if (loadWatch) g_signal_handler_disconnect(view->webView()->webView(), loadWatch);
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

void settle() {
    for (int i = 0; i < 50; ++i) test::drainMainLoop();
}

// MARK: large bodies, the reader against a bare WebKit view

// The same bodies on every run.
class Sequence {
public:
    unsigned next() {
        state_ = state_ * 1103515245u + 12345u;
        return state_ >> 8;
    }
    int below(int n) { return static_cast<int>(next() % static_cast<unsigned>(n)); }

private:
    unsigned state_ = 20261217u;
};

std::string prose(Sequence& random, int count) {
    static const char* vocabulary[] = {"market", "update",  "our",    "weekly", "readers", "report", "team",
                                       "new",    "release", "prices", "season", "offer",   "city",   "garden",
                                       "travel", "notes",   "and",    "the",    "for",     "with",   "review"};
    std::string out;
    for (int i = 0; i < count; ++i) {
        if (i) out += ' ';
        out += vocabulary[random.below(static_cast<int>(std::size(vocabulary)))];
    }
    return out;
}

// A newsletter of about `bytes`, as mailing tools write them: layout tables three deep with
// inline styles on every cell, pictures with data sources or none at all (the remote ones
// this reader leaves out), links on each story.
std::string largeNewsletter(std::size_t bytes) {
    Sequence random;
    const std::string text = "font-family:Arial,Helvetica,sans-serif;font-size:14px;line-height:21px;color:#3c3c3c";
    const std::string gif = "data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==";
    std::string html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Digest</title></head>"
                       "<body style=\"margin:0;background:#eceff1\"><table width=\"100%\" cellpadding=\"0\" "
                       "cellspacing=\"0\" border=\"0\" style=\"background:#eceff1\"><tr><td align=\"center\">"
                       "<table width=\"600\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" "
                       "style=\"width:600px;background:#ffffff;border:1px solid #dddddd\">";
    for (int story = 0; html.size() < bytes; ++story) {
        std::string href = "https://news.example.org/r/" + std::to_string(random.next()) + "?utm_source=digest&amp;s=" +
                           std::to_string(story);
        std::string picture = story % 3 == 0
                                  ? "<img width=\"160\" height=\"100\" alt=\"\" style=\"display:block;border:0\">"
                                  : "<img src=\"" + gif + "\" width=\"160\" height=\"100\" alt=\"Story " +
                                        std::to_string(story) + "\" style=\"display:block;border:0;background:#c8d3dc\">";
        html += "<tr><td style=\"padding:16px 20px;border-bottom:1px solid #eeeeee\"><table width=\"100%\" "
                "cellpadding=\"0\" cellspacing=\"0\" border=\"0\"><tr><td width=\"170\" valign=\"top\" "
                "style=\"padding-right:12px\"><a href=\"" + href + "\">" + picture +
                "</a></td><td valign=\"top\" style=\"" + text + "\"><h3 style=\"margin:0 0 6px;font-size:18px;"
                "color:#1b1b1b\"><a href=\"" + href + "\" style=\"color:#1b1b1b;text-decoration:none\">" +
                prose(random, 5) + "</a></h3><p style=\"margin:0 0 8px;" + text + "\">" + prose(random, 40 + random.below(30)) +
                "</p><table cellpadding=\"0\" cellspacing=\"0\" border=\"0\"><tr><td style=\"background:#00796b;"
                "border-radius:3px;padding:6px 14px\"><a href=\"" + href +
                "\" style=\"color:#ffffff;font-weight:bold;text-decoration:none;" + text +
                "\">Continue reading</a></td></tr></table></td></tr></table></td></tr>\n";
    }
    return html + "</table></td></tr></table></body></html>";
}

// Remote pictures are served here; a body names them under a path that starts with this
// mark, which each display replaces with its own (see forDisplay): every display loads
// pictures it has not loaded before, as a newsletter opened for the first time does.
bench::PictureServer& pictureServer() {
    static bench::PictureServer server;
    return server;
}
const std::string kDisplayMark = "/d00000/";

// A newsletter of about `bytes` as real senders' mailing tools write them: layout tables
// nested five deep (a wrapper, the column, a story's two columns, the text's rows, the
// button), a remote picture in every row (a local server's, thumbnails of a few kB), spacer
// cells, conditional comments for one desktop client, and styles inline on every cell:
// about 90,000 elements and 4,000 pictures in 5 MB.
std::string sendersNewsletter(std::size_t bytes) {
    Sequence random;
    const std::string font = "font-family:Helvetica,Arial,sans-serif;";
    const std::string pictures = pictureServer().origin() + kDisplayMark;
    std::string html =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>This week</title><style>"
        "body{margin:0;padding:0}table{border-collapse:collapse}img{border:0;outline:none}"
        "@media only screen and (max-width:600px){.column{width:100%!important;display:block!important}}"
        "</style></head><body style=\"margin:0;padding:0;background:#f4f4f4\">"
        "<table role=\"presentation\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" "
        "bgcolor=\"#f4f4f4\"><tr><td align=\"center\" valign=\"top\"><!--[if mso]><table width=\"600\"><tr><td>"
        "<![endif]--><table role=\"presentation\" width=\"600\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" "
        "style=\"max-width:600px;background:#ffffff\">";
    for (int row = 0; html.size() < bytes; ++row) {
        std::string href = "https://click.news.example.com/?qs=" + std::to_string(random.next()) + "&amp;r=" +
                           std::to_string(row);
        html += "<tr><td class=\"section\" style=\"padding:10px 16px\"><table role=\"presentation\" width=\"100%\" "
                "cellpadding=\"0\" cellspacing=\"0\" border=\"0\"><tr><td class=\"column\" width=\"180\" "
                "valign=\"top\"><div class=\"picture\"><a href=\"" + href + "\" target=\"_blank\"><img src=\"" + pictures + "story/" +
                std::to_string(row) + (row % 2 ? ".jpg" : ".png") + "?u=" + std::to_string(random.next()) +
                "\" width=\"170\" height=\"96\" alt=\"\" style=\"display:block;width:170px;height:96px\"></a></div></td>"
                "<td class=\"column\" valign=\"top\"><table role=\"presentation\" width=\"100%\" cellpadding=\"0\" "
                "cellspacing=\"0\"><tr><td style=\"" + font + "font-size:17px;color:#111111;padding-bottom:4px\">"
                "<a href=\"" + href + "\" style=\"color:#111111;text-decoration:none\">" + prose(random, 3) + "<br>" +
                prose(random, 3) + "</a></td></tr><tr><td style=\"" + font + "font-size:12px;color:#888888\"><span>" +
                prose(random, 2) + "</span> &middot; <span>" + prose(random, 2) + "</span></td></tr><tr><td style=\"" +
                font + "font-size:14px;line-height:20px;color:#444444\"><b>" + prose(random, 2) + "</b> " +
                prose(random, 10 + random.below(8)) + " <span style=\"color:#888888\">" + prose(random, 3) +
                "</span></td></tr><tr><td height=\"6\" style=\"font-size:0;line-height:0\">&nbsp;</td></tr>"
                "<tr><td style=\"padding-top:6px\"><!--[if mso]><v:roundrect href=\"" + href +
                "\"></v:roundrect><![endif]--><table role=\"presentation\" cellpadding=\"0\" cellspacing=\"0\">"
                "<tr><td bgcolor=\"#0b6e4f\" style=\"border-radius:3px\"><a href=\"" + href +
                "\" style=\"" + font + "font-size:13px;color:#ffffff;text-decoration:none;padding:5px 12px;"
                "display:inline-block\">Read</a></td></tr></table></td></tr></table></td></tr></table></td></tr>\n";
    }
    return html + "</table><!--[if mso]></td></tr></table><![endif]--></td></tr></table></body></html>";
}

// How many elements a body holds: its start tags.
std::size_t elementCount(const std::string& html) {
    std::size_t count = 0;
    for (std::size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1))
        if (at + 1 < html.size() && std::isalpha(static_cast<unsigned char>(html[at + 1]))) ++count;
    return count;
}

// A plain-text body of about `bytes` (wrapped lines, paragraphs, now and then a link), as the
// reader shows it.
std::string largePlainText(std::size_t bytes) {
    Sequence random;
    std::string text;
    text.reserve(bytes + 200);
    while (text.size() < bytes) {
        for (int line = 2 + random.below(6); line > 0; --line) {
            text += prose(random, 10 + random.below(4));
            if (random.below(12) == 0) text += " https://www.example.net/item/" + std::to_string(random.next());
            text += "\n";
        }
        text += "\n";
    }
    return MessageBubbleContent::plainTextBodyHTML(text, false, 14);
}

enum class Kind { newsletter, sendersNewsletter, plain };
struct LargeBody {
    const char* name;
    Kind kind;
    std::size_t megabytes;
};
const LargeBody kLargeBodies[] = {{"newsletter 1 MB", Kind::newsletter, 1},
                                  {"newsletter 5 MB", Kind::newsletter, 5},
                                  {"plain text 1 MB", Kind::plain, 1},
                                  {"plain text 5 MB", Kind::plain, 5},
                                  {"senders' newsletter 1 MB", Kind::sendersNewsletter, 1},
                                  {"senders' newsletter 5 MB", Kind::sendersNewsletter, 5}};

const std::string& largeBody(int index) {
    static std::map<int, std::string> made;
    auto& body = made[index];
    if (body.empty()) {
        const LargeBody& kind = kLargeBodies[index];
        // A brief run shows small bodies.
        std::size_t bytes = bench::smoke() ? kind.megabytes * 16 * 1024 : kind.megabytes * 1024 * 1024;
        switch (kind.kind) {
        case Kind::newsletter: body = largeNewsletter(bytes); break;
        case Kind::sendersNewsletter: body = sendersNewsletter(bytes); break;
        case Kind::plain: body = largePlainText(bytes); break;
        }
    }
    return body;
}

// Body `index` as display `display` shows it: its remote pictures under paths of its own.
std::string forDisplay(int index, int display) {
    std::string body = largeBody(index);
    char mark[16];
    std::snprintf(mark, sizeof mark, "/d%05d/", display % 100000);
    for (std::size_t at = body.find(kDisplayMark); at != std::string::npos; at = body.find(kDisplayMark, at + 1))
        body.replace(at, kDisplayMark.size(), mark);
    return body;
}

// The web processes (and the network process) this process started, with the processor
// time each has spent and its resident memory.
struct Process {
    std::string name;
    long ticks = 0;  // user and system time, in clock ticks
    long rssKB = 0;
};
using Processes = std::map<pid_t, Process>;

void collectProcesses(pid_t pid, Processes& out) {
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir) return;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream children(tasks + "/" + entry->d_name + "/children");
        for (pid_t child; children >> child;) {
            std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
            std::string line;
            std::getline(stat, line);
            std::size_t open = line.find('('), close = line.rfind(')');
            if (open != std::string::npos && close != std::string::npos) {
                Process process;
                process.name = line.substr(open + 1, close - open - 1);
                // After the name: state, then fields 4..; utime and stime are fields 14 and 15.
                std::istringstream fields(line.substr(close + 2));
                std::string field;
                for (int i = 3; i <= 15 && fields >> field; ++i)
                    if (i == 14 || i == 15) process.ticks += std::stol(field);
                std::ifstream status("/proc/" + std::to_string(child) + "/status");
                for (std::string row; std::getline(status, row);)
                    if (row.rfind("VmRSS:", 0) == 0) process.rssKB = std::stol(row.substr(6));
                if (process.name.rfind("WebKit", 0) == 0) out[child] = process;
            }
            collectProcesses(child, out);
        }
    }
    closedir(dir);
}

Processes webKitProcesses() {
    Processes out;
    collectProcesses(getpid(), out);
    return out;
}

// What the engine's processes spent between two readings: processor seconds of the web
// processes and of the network process, and the resident memory of the web processes that
// worked meanwhile, at the end.
struct Usage {
    double webSeconds = 0;
    double networkSeconds = 0;
    double webMB = 0;
    long pictures = 0;  // pictures the server answered

    static Usage between(const Processes& before, const Processes& after) {
        Usage usage;
        double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
        for (const auto& [pid, process] : after) {
            auto earlier = before.find(pid);
            long spent = process.ticks - (earlier != before.end() ? earlier->second.ticks : 0);
            if (process.name.find("WebProces") != std::string::npos) {
                usage.webSeconds += spent / tick;
                if (spent > 0) usage.webMB += process.rssKB / 1024.0;
            } else if (process.name.find("NetworkPr") != std::string::npos) {
                usage.networkSeconds += spent / tick;
            }
        }
        return usage;
    }
    void add(const Usage& other, int of) {
        webSeconds += other.webSeconds / of;
        networkSeconds += other.networkSeconds / of;
        webMB += other.webMB / of;
        pictures += other.pictures / of;
    }
};

// Reads the engine's processes and the server's count when made, and the difference when
// asked.
class UsageMeter {
public:
    UsageMeter() : before_(webKitProcesses()), served_(pictureServer().served()) {}
    Usage read() const {
        Usage usage = Usage::between(before_, webKitProcesses());
        usage.pictures = pictureServer().served() - served_;
        return usage;
    }

private:
    Processes before_;
    long served_;
};

// A brief run shows each body once. The reader and the bare view take turns, which of them
// goes first changing each repetition: both see the same load of the machine.
const int kLargeRepetitions = bench::smoke() ? 1 : 5;
// Each body's displays in the reader and in the bare view, in seconds; each step of the
// reader's, and the bare view's load, and what the engine spent on each side, averaged over
// the repetitions.
struct SideBySide {
    std::vector<double> reader, bare;
    Steps readerSteps;
    double bareLoaded = 0;
    Usage readerUsage, bareUsage;
};
std::map<int, SideBySide> largeDisplays;

// A WebKit view as it comes, in a window of the reader's size, given the page the reader
// makes for the body (its parts carried, the scripts that put them in place included) and
// scrolling it itself; its network session trusts the picture server, as the reader's does.
// Each display has a view of its own (and its own web process, started before the display
// is timed), that has shown an empty page first.
struct BareViews {
    BareViews() {
        test::ensureGtk();
        window.set_default_size(800, 600);
        window.present();
        pictureServer().trust(webkit_network_session_get_default());
        manager = webkit_user_content_manager_new();
        auto add = [this](const std::string& source, WebKitUserScriptInjectionTime when) {
            WebKitUserScript* script =
                webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, when,
                                                 MessagePageScripts::kWorldName, nullptr, nullptr);
            webkit_user_content_manager_add_script(manager, script);
            webkit_user_script_unref(script);
        };
        // The parts script works through the page's tools, taken at the document's start.
        add(MessagePageScripts::pageTools(), WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
        add(MessagePageScripts::shownParts(), WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END);
    }
    WebKitWebView* fresh() {
        auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
        window.set_child(*Glib::wrap(GTK_WIDGET(view)));
        load(view, nullptr, "<!DOCTYPE html><html><body></body></html>");
        return view;
    }
    // Loads `page` and returns once the engine reports it loaded.
    static void load(WebKitWebView* view, GBytes* bytes, const char* html) {
        bool finished = false;
        gulong watch = g_signal_connect(view, "load-changed",
                                        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                                            if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                                        }),
                                        &finished);
        if (bytes) webkit_web_view_load_bytes(view, bytes, "text/html", "UTF-8", "about:blank");
        else webkit_web_view_load_html(view, html, "about:blank");
        test::runMainLoopUntil([&] { return finished; }, nullptr, std::chrono::seconds(300));
        g_signal_handler_disconnect(view, watch);
    }
    Gtk::Window window;
    WebKitUserContentManager* manager;
};

// Whether a frame of the document `view` shows has been drawn (two animation frames of it).
bool awaitFrameOfDocument(WebKitWebView* view) {
    bool answered = false;
    webkit_web_view_call_async_javascript_function(
        view, "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true;", -1, nullptr,
        MessagePageScripts::kWorldName, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer done) {
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            if (value) g_object_unref(value);
            *static_cast<bool*>(done) = true;
        },
        &answered);
    test::runMainLoopUntil([&] { return answered; }, nullptr, std::chrono::seconds(300));
    return answered;
}

int nextDisplay() {
    static int displays = 0;
    return ++displays;
}

// Shows large body `index` in the reader as a click on its conversation in the list does:
// the list has asked the pool to render it ahead as its row came on screen (the click comes
// as that has begun), and the conversation takes the pre-render if the pool hands it over,
// else frames the body as one it has not laid out (at the height its stored text is estimated
// to take), remote pictures allowed. The time from the click until it is painted (its
// pictures loaded); the engine's use from the row's showing.
double showInReader(int index, Steps& steps, Usage& usage) {
    static Window w;
    static WebViewPool pool;
    static bool trusted = false;
    if (!std::exchange(trusted, true))
        pictureServer().trust(MessageWebViewFactory::shared().session(MessageViewNetwork::images));
    int display = nextDisplay();
    std::string html = forDisplay(index, display);
    test::runMainLoopUntil([&] { return !pool.isWarmingUp(); }, nullptr, std::chrono::seconds(300));
    settle();
    double estimate = StoredBodyText(html).estimatedHeight(800);
    std::string id = "large" + std::to_string(display);
    UsageMeter meter;
    pool.prerenderMessage(id, html, true);
    settle();
    auto taken = pool.takePrerendered(id);
    double seconds =
        show(w, pool, html, id, taken ? taken->webView : nullptr, &steps, estimate, [&] { usage = meter.read(); });
    // A pre-render left loading beside the reader ends before the next display begins.
    test::runMainLoopUntil([&] { return !pool.isPrerenderInFlight(id); }, nullptr, std::chrono::seconds(300));
    return seconds;
}

// Shows large body `index` in a fresh bare view; the time until it is painted (its pictures
// loaded), and until the engine reported it loaded.
double showInBareView(int index, double& loaded, Usage& usage) {
    static BareViews bare;
    std::string page = EmailHTMLDocumentEnvelope::wrappedHTML(forDisplay(index, nextDisplay()), true);
    WebKitWebView* view = bare.fresh();
    settle();
    GBytes* bytes = g_bytes_new(page.data(), page.size());
    UsageMeter meter;
    auto start = SteadyClock::now();
    BareViews::load(view, bytes, nullptr);
    loaded = secondsSince(start);
    // The body is painted once a frame of its document has been drawn and shown.
    awaitFrameOfDocument(view);
    double seconds = untilPainted(bare.window, *Glib::wrap(GTK_WIDGET(view)), [] { return true; }, start);
    usage = meter.read();
    g_bytes_unref(bytes);
    bare.window.unset_child();
    return seconds;
}

// One display of a large body in the reader and one in a bare view per repetition; the
// reader's is the time reported.
void BM_LargeBody(benchmark::State& state) {
    int index = static_cast<int>(state.range(0));
    SideBySide& runs = largeDisplays[index];
    for (auto _ : state) {
        Steps steps;
        Usage readerUsage, bareUsage;
        double reader = 0, bare = 0, bareLoaded = 0;
        if (runs.reader.size() % 2 == 0) {
            reader = showInReader(index, steps, readerUsage);
            bare = showInBareView(index, bareLoaded, bareUsage);
        } else {
            bare = showInBareView(index, bareLoaded, bareUsage);
            reader = showInReader(index, steps, readerUsage);
        }
        state.SetIterationTime(reader);
        // Each display as it comes: a run cut short still tells what it saw.
        std::fprintf(stderr, "%s: reader %.0f ms (web process %.2f s), bare view %.0f ms (web process %.2f s)\n",
                     kLargeBodies[index].name, reader * 1000, readerUsage.webSeconds, bare * 1000, bareUsage.webSeconds);
        runs.reader.push_back(reader);
        runs.bare.push_back(bare);
        runs.readerSteps.loaded += steps.loaded / kLargeRepetitions;
        runs.readerSteps.measured += steps.measured / kLargeRepetitions;
        runs.readerSteps.revealed += steps.revealed / kLargeRepetitions;
        runs.readerSteps.heights += steps.heights;
        runs.bareLoaded += bareLoaded / kLargeRepetitions;
        runs.readerUsage.add(readerUsage, kLargeRepetitions);
        runs.bareUsage.add(bareUsage, kLargeRepetitions);
    }
    state.SetLabel(kLargeBodies[index].name);
}
BENCHMARK(BM_LargeBody)
    ->DenseRange(0, static_cast<int>(std::size(kLargeBodies)) - 1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kLargeRepetitions)
    ->ReportAggregatesOnly(true);

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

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

}  // namespace

int main(int argc, char** argv) {
    // As on a machine without a GPU, unless chosen otherwise.
    ::setenv("GSK_RENDERER", "cairo", 0);
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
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
    if (ratio("median") > 0)
        std::printf("pre-rendered / cold display, median: %.3f (goal <= 0.2); mean: %.3f\n", ratio("median"),
                    ratio("mean"));
    std::printf("renderer: GSK_RENDERER=%s, WEBKIT_DISABLE_COMPOSITING_MODE=%s\n", std::getenv("GSK_RENDERER"),
                std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"));
    for (const auto& [i, runs] : largeDisplays) {
        double reader = median(runs.reader), bare = median(runs.bare);
        if (reader <= 0 || bare <= 0) continue;
        const Steps& steps = runs.readerSteps;
        std::printf("ratio: %s (%zu elements) opened in the reader / in a bare WebKit view, to the body painted, "
                    "medians of %zu taking turns = %.2f (goal <= 1.5; %.0f ms / %.0f ms)\n",
                    kLargeBodies[i].name, elementCount(largeBody(i)), runs.reader.size(), reader / bare,
                    reader * 1000, bare * 1000);
        std::printf("  mean steps: reader loaded %.0f ms, height published %.0f ms (%.1f heights), picture shown "
                    "%.0f ms; bare view loaded %.0f ms\n",
                    steps.loaded * 1000, steps.measured * 1000, double(steps.heights) / double(runs.reader.size()),
                    steps.revealed * 1000, runs.bareLoaded * 1000);
        const Usage &r = runs.readerUsage, &b = runs.bareUsage;
        std::printf("  mean use: web process %.2f s / %.2f s processor (%.2fx), %.0f MB / %.0f MB resident; "
                    "network process %.2f s / %.2f s; remote pictures served %ld / %ld\n",
                    r.webSeconds, b.webSeconds, b.webSeconds > 0 ? r.webSeconds / b.webSeconds : 0.0, r.webMB, b.webMB,
                    r.networkSeconds, b.networkSeconds, r.pictures, b.pictures);
    }
    if (!largeDisplays.empty()) std::printf("load average at the end: %s\n", loadAverage().c_str());

    benchmark::Shutdown();
    return 0;
}
