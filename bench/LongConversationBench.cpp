// Long conversations opened in the main window, as a user opens them: the application itself,
// in this process, signed in to the local fake Gmail server, over a store that holds the same
// mailbox. The conversations hold 12 and 40 messages of real-size HTML (newsletters of 5 to
// 300 KB laid out in tables with pictures, replies quoting the conversation before them);
// one-message conversations holding the very body a long conversation shows first are the
// baseline opened in the same run. The first rows of the list are pre-rendered by the list
// itself before they are opened; the later ones open cold.
//
// For each opening it prints:
// - the longest main-loop gap from the click until the conversation has come to rest (every
//   body that was made has painted, then 300 ms without a new one);
// - the time from the click to the frame that shows the newest body's first screen (the
//   body's own page drawn over the part of it that is in sight, not its whole height);
// - the longest main-loop gap while the whole conversation is scrolled from top to bottom at
//   4,000 px/s, leaving out the gaps in which a body was first drawn (and, beside it, the
//   longest of those);
// - what the application's process and its web processes add to their resident memory (RSS,
//   the most from just before the click to the end of the scroll, sampled every 50 ms) and
//   to their proportional share (PSS, the larger of the one once the conversation is at
//   rest and the one after the scroll, read between the measured stretches).
// Then the ratios against the goals: no gap over 50 ms while opening and over 16 ms while
// scrolling; the newest body drawn within 100 ms when it was pre-rendered, and otherwise no
// later than 1.2 times the one-message conversation holding the same body; a 40-message
// conversation adding under 150 MB (PSS of both processes).
//
// GTK draws with its cairo renderer and the web views without compositing, as on a machine
// without a GPU (set GSK_RENDERER or WEBKIT_DISABLE_COMPOSITING_MODE beforehand to choose
// otherwise). Needs an X display and a session bus with a Secret Service: run it under
// xvfb-run inside a D-Bus session, as scripts/test does, e.g.
//   dbus-run-session -- bash scripts/lib/headless-session build/bench/bench_long_conversation
// QUILLPOST_BENCH_ROUNDS=n opens each cold conversation n times (default 2);
// QUILLPOST_BENCH_SMOKE=1 (scripts/test) opens conversations of 3 and 6 small messages once.

#include <gtkmm.h>
#include <gtkmm/widgetpaintable.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <unistd.h>

#include "App/MainWindow.hpp"
#include "BenchSupport.hpp"
#include "Inbox/ThreadRowWithHoverButtons.hpp"
#include "MainWindowSession.hpp"
#include "ThreadDetail/MessagePage/HTMLMessageView.hpp"
#include "ThreadDetail/Conversation/MessageBubbleView.hpp"
#include "ThreadDetail/WebProcesses/WebViewPool.hpp"
#include "support/GtkTestSupport.hpp"
#include "support/TempDir.hpp"

namespace {

using namespace quill;
using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr double kOpeningGoal = 50;       // ms, longest gap while opening
constexpr double kScrollingGoal = 16;     // ms, longest gap while scrolling
constexpr double kPrerenderedGoal = 100;  // ms, click to the newest body's first screen
constexpr double kColdGoal = 1.2;         // times the one-message conversation's
constexpr double kMemoryGoal = 150;       // MB added by a 40-message conversation
constexpr double kScrollSpeed = 4000;     // px/s

bool smoke() { return bench::smoke(); }

int rounds() {
    if (smoke()) return 1;
    const char* chosen = std::getenv("QUILLPOST_BENCH_ROUNDS");
    return chosen && std::atoi(chosen) > 0 ? std::atoi(chosen) : 2;
}

// MARK: bodies

// The same bodies on every run.
class Random {
public:
    explicit Random(unsigned seed) : state_(seed * 2654435761u + 1) {}
    unsigned next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    int below(int n) { return static_cast<int>(next() % static_cast<unsigned>(n)); }

private:
    unsigned state_;
};

const std::vector<std::string>& words() {
    static const std::vector<std::string> list = {
        "the",     "quarterly", "report",   "shows",   "that",     "our",      "team",     "delivered", "new",
        "features", "ahead",    "of",       "plan",    "while",    "costs",    "stayed",   "within",    "budget",
        "please",  "review",    "attached", "figures", "before",   "Friday",   "meeting",  "and",       "send",
        "comments", "about",    "pricing",  "design",  "customer", "feedback", "release",  "schedule",  "weekly",
        "digest",  "update",    "article",  "market",  "product",  "launch",   "support",  "question",  "answer"};
    return list;
}

std::string sentence(Random& random, int length) {
    std::string out;
    for (int i = 0; i < length; ++i) {
        if (i) out += ' ';
        out += words()[random.below(static_cast<int>(words().size()))];
    }
    out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    return out + ".";
}

std::string paragraph(Random& random, int sentences) {
    std::string out;
    for (int i = 0; i < sentences; ++i) out += (i ? " " : "") + sentence(random, 8 + random.below(12));
    return out;
}

// A small picture (a PNG of one colour), shown at the size its tag gives it.
std::string picture(Random& random, int width, int height) {
    static const char* pngs[] = {
        "iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAIAAAAmkwkpAAAAEElEQVR4nGOQKn4BRwzEcQBRkhdRPaw3mQAAAABJRU5ErkJggg==",
        "iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAIAAAAmkwkpAAAAEElEQVR4nGN4VmMERwzEcQCcEhlBjRuF8QAAAABJRU5ErkJggg==",
        "iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAIAAAAmkwkpAAAAEElEQVR4nGOwWZUHRwzEcQAlshVBJ514AQAAAABJRU5ErkJggg=="};
    return "<img src=\"data:image/png;base64," + std::string(pngs[random.below(3)]) + "\" width=\"" +
           std::to_string(width) + "\" height=\"" + std::to_string(height) +
           "\" alt=\"\" style=\"display:block;border:0;outline:none;text-decoration:none\">";
}

// A newsletter of about `bytes`: nested layout tables, inline styles, conditional comments,
// tracking links and pictures, as mailing tools write them.
std::string newsletter(unsigned seed, std::size_t bytes) {
    Random random(seed);
    const std::string cell = "font-family:Helvetica,Arial,sans-serif;font-size:15px;line-height:22px;color:#333333;"
                             "mso-line-height-rule:exactly;-webkit-text-size-adjust:100%;-ms-text-size-adjust:100%";
    std::string html =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>"
        "body{margin:0;padding:0}table{border-collapse:collapse}img{-ms-interpolation-mode:bicubic}"
        "@media only screen and (max-width:620px){.wrap{width:100%!important}.col{display:block!important;"
        "width:100%!important}}</style></head><body style=\"margin:0;background:#f2f3f5\">"
        "<table role=\"presentation\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" style=\"background:#f2f3f5\">"
        "<tr><td align=\"center\" style=\"padding:24px 0\"><!--[if mso]><table width=\"640\"><tr><td><![endif]-->"
        "<table class=\"wrap\" role=\"presentation\" width=\"640\" cellpadding=\"0\" cellspacing=\"0\" "
        "style=\"background:#ffffff;width:640px\"><tr><td>" +
        picture(random, 640, 160) + "</td></tr>";
    for (int block = 0; html.size() < bytes; ++block) {
        std::string link = "https://links.example.com/ls/click?upn=" + std::to_string(random.next()) +
                           std::string(180, 'a' + static_cast<char>(random.below(26))) + "-" + std::to_string(block);
        html += "<tr><td style=\"padding:18px 24px;" + cell +
                "\"><table role=\"presentation\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\"><tr>"
                "<td class=\"col\" width=\"190\" valign=\"top\" style=\"padding-right:16px\"><a href=\"" +
                link + "\" target=\"_blank\">" + picture(random, 180, 120) +
                "</a></td><td class=\"col\" valign=\"top\" style=\"" + cell + "\"><h2 style=\"margin:0 0 8px;"
                "font-family:Georgia,serif;font-size:20px;line-height:26px;color:#111111\"><a href=\"" + link +
                "\" style=\"color:#111111;text-decoration:none\">" + sentence(random, 6) + "</a></h2><p style=\"margin:0 0 "
                "10px;" + cell + "\">" + paragraph(random, 2 + random.below(2)) +
                "</p><table role=\"presentation\" cellpadding=\"0\" cellspacing=\"0\"><tr><td style=\"border-radius:4px;"
                "background:#1a73e8\"><a href=\"" + link +
                "\" style=\"display:inline-block;padding:8px 16px;color:#ffffff;font-weight:bold;"
                "text-decoration:none;" + cell + "\">Read more</a></td></tr></table></td></tr></table></td></tr>";
    }
    return html + "<tr><td style=\"padding:24px;" + cell + ";font-size:12px;color:#888888\">" + paragraph(random, 3) +
           "</td></tr></table><!--[if mso]></td></tr></table><![endif]--></td></tr></table></body></html>";
}

// A reply of a few paragraphs over the quoted conversation before it (`quoted`), cut to about
// `bytes` as a mail program's quote does not grow without end.
std::string reply(unsigned seed, const std::string& quoted, std::size_t bytes) {
    Random random(seed);
    std::string html = "<div dir=\"ltr\">";
    for (int i = 0, n = 1 + random.below(4); i < n; ++i) html += "<div>" + paragraph(random, 2 + random.below(4)) + "</div><br>";
    html += "<div>Thanks,<br>Sender " + std::to_string(seed % 17) + "</div></div><br><div class=\"gmail_quote\">"
            "<div dir=\"ltr\" class=\"gmail_attr\">On Mon, 3 Mar 2025 at 10:" + std::to_string(10 + seed % 50) +
            ", Sender " + std::to_string(seed % 13) + " &lt;sender@example.net&gt; wrote:<br></div>"
            "<blockquote class=\"gmail_quote\" style=\"margin:0px 0px 0px 0.8ex;border-left:1px solid "
            "rgb(204,204,204);padding-left:1ex\">";
    std::string quote = quoted;
    if (html.size() + quote.size() > bytes) quote = quote.substr(0, bytes > html.size() ? bytes - html.size() : 0);
    // Cut at a tag's start, so the quote stays well formed enough for a browser.
    if (auto cut = quote.rfind('<'); cut != std::string::npos && quote.size() < quoted.size()) quote.resize(cut);
    while (html.size() + quote.size() < bytes / 2) quote += "<p>" + paragraph(random, 6) + "</p>";
    return html + quote + "</blockquote></div>";
}

// MARK: the mailbox

struct Conversation {
    std::string label;   // what the report calls it
    int messages = 0;
    bool prerendered = false;
    std::vector<std::string> bodies;  // oldest first; the last is shown first
    std::size_t bytes() const {
        std::size_t total = 0;
        for (const auto& b : bodies) total += b.size();
        return total;
    }
};

std::size_t kb(std::size_t bytes) { return smoke() ? bytes / 20 : bytes; }

// The newest body of the 12-message conversations (a newsletter) and of the 40-message ones
// (a reply quoting a long conversation); the one-message conversations hold them alone.
std::string newestOfTwelve() { return newsletter(7, kb(150'000)); }
std::string newestOfForty() {
    return reply(41, newsletter(43, kb(60'000)), kb(45'000));
}

// Oldest first: a newsletter that starts the conversation, replies quoting what came before,
// and now and then another newsletter forwarded into it.
Conversation longConversation(int messages, unsigned seed, bool prerendered) {
    static const std::size_t newsletterSizes[] = {300'000, 40'000, 150'000, 5'000, 220'000, 80'000, 120'000};
    Conversation c;
    c.messages = messages;
    c.prerendered = prerendered;
    std::string conversation;
    for (int m = 0; m + 1 < messages; ++m) {
        unsigned s = seed * 100 + static_cast<unsigned>(m);
        if (m % 5 == 0) {
            c.bodies.push_back(newsletter(s, kb(newsletterSizes[(seed + m / 5) % 7])));
        } else {
            c.bodies.push_back(reply(s, conversation, kb(5'000 + (s * 7919u) % 55'000)));
        }
        conversation = c.bodies.back();
    }
    c.bodies.push_back(messages >= (smoke() ? 6 : 40) ? newestOfForty() : newestOfTwelve());
    return c;
}

Conversation oneMessage(const std::string& body) {
    Conversation c;
    c.messages = 1;
    c.bodies = {body};
    return c;
}

// The list, newest first: pre-rendered long conversations in the first rows, a pre-rendered
// one-message conversation, then per round the cold ones, each beside the one-message
// conversation holding its newest body.
std::vector<Conversation> mailbox() {
    int twelve = smoke() ? 3 : 12, forty = smoke() ? 6 : 40;
    std::vector<Conversation> list;
    auto add = [&](Conversation c, std::string label) {
        c.label = std::move(label);
        list.push_back(std::move(c));
    };
    for (int r = 0; r < (smoke() ? 1 : 2); ++r) {
        add(longConversation(twelve, 10 + r * 2, true), std::to_string(twelve) + " messages");
        add(longConversation(forty, 11 + r * 2, true), std::to_string(forty) + " messages");
    }
    Conversation alone = oneMessage(newestOfTwelve());
    alone.prerendered = true;
    add(std::move(alone), "1 message");
    for (int r = 0; r < rounds(); ++r) {
        add(oneMessage(newestOfTwelve()), "1 message (newest of " + std::to_string(twelve) + ")");
        add(longConversation(twelve, 20 + r * 2, false), std::to_string(twelve) + " messages");
        add(oneMessage(newestOfForty()), "1 message (newest of " + std::to_string(forty) + ")");
        add(longConversation(forty, 21 + r * 2, false), std::to_string(forty) + " messages");
    }
    return list;
}

std::vector<test::GmailMessageSpec> threadMessages(const Conversation& c, int n, long long newestMillis) {
    std::vector<test::GmailMessageSpec> messages;
    for (int m = 0; m < c.messages; ++m) {
        test::GmailMessageSpec spec;
        spec.id = "m" + std::to_string(n) + "-" + std::to_string(m);
        spec.threadId = "t" + std::to_string(n);
        spec.labelIds = {"INBOX"};
        spec.internalDate =
            std::to_string(newestMillis - static_cast<long long>(n) * 3'600'000 - (c.messages - 1 - m) * 60'000);
        spec.headers = {{"From", "\"Sender " + std::to_string(m % 7) + "\" <sender" + std::to_string(m % 7) +
                                     "@example.net>"},
                        {"To", "bench@example.com"},
                        {"Subject", "Conversation " + std::to_string(n) + ": " + c.label},
                        {"Message-ID", "<" + spec.id + "@example.net>"}};
        spec.plain = "Message " + std::to_string(m) + " of conversation " + std::to_string(n);
        spec.html = c.bodies[static_cast<std::size_t>(m)];
        messages.push_back(std::move(spec));
    }
    return messages;
}

// MARK: memory

struct Memory {
    double rss = 0, pss = 0;  // MB
};

// Resident memory from the process's counters; with `proportional`, also its proportional
// share, which walks its whole memory map (and holds the lock on it meanwhile).
Memory readMemory(pid_t pid, bool proportional) {
    Memory m;
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    m.rss = double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024 * 1024);
    if (!proportional) return m;
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
        std::istringstream fields(line);
        std::string name;
        double kB = 0;
        fields >> name >> kB;
        if (name == "Pss:") m.pss = kB / 1024;
    }
    return m;
}

std::string processName(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

void descendants(pid_t pid, std::vector<pid_t>& out) {
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* dir = opendir(tasks.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            std::ifstream children(tasks + "/" + entry->d_name + "/children");
            for (pid_t child; children >> child;) {
                out.push_back(child);
                descendants(child, out);
            }
        }
        closedir(dir);
    }
}

// This process, and its web processes (wherever they sit below it, a sandbox between).
struct Footprint {
    Memory app, web;
    double totalPSS() const { return app.pss + web.pss; }
};

Footprint footprint(bool proportional) {
    Footprint f;
    f.app = readMemory(getpid(), proportional);
    std::vector<pid_t> children;
    descendants(getpid(), children);
    for (pid_t child : children) {
        if (processName(child).rfind("WebKitWebProces", 0) != 0) continue;
        Memory m = readMemory(child, proportional);
        f.web.rss += m.rss;
        f.web.pss += m.pss;
    }
    return f;
}

// The most resident memory, sampled on a thread of its own from the processes' counters
// (reading a memory map would hold the lock on it, and stall the main loop of this process
// whenever it maps or unmaps memory meanwhile).
class MemorySampler {
public:
    MemorySampler() : thread_([this] { run(); }) {}
    ~MemorySampler() {
        stop_ = true;
        thread_.join();
    }
    Footprint peak() {
        std::lock_guard lock(mutex_);
        return peak_;
    }
    void reset() {
        std::lock_guard lock(mutex_);
        peak_ = {};
    }

private:
    void run() {
        while (!stop_) {
            Footprint now = footprint(false);
            {
                std::lock_guard lock(mutex_);
                peak_.app.rss = std::max(peak_.app.rss, now.app.rss);
                peak_.web.rss = std::max(peak_.web.rss, now.web.rss);
            }
            std::this_thread::sleep_for(milliseconds(50));
        }
    }
    std::mutex mutex_;
    Footprint peak_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// MARK: the main loop and frames

// Every main-loop gap over 4 ms, from a 1 ms timer: when it started and ended, and the main
// thread's CPU time within it (the rest of it the thread waited: for a CPU on a busy machine,
// or on the X server).
class GapRecorder {
public:
    GapRecorder() { id_ = g_timeout_add(1, &GapRecorder::tick, this); }
    ~GapRecorder() { g_source_remove(id_); }
    void reset() {
        gaps_.clear();
        last_ = SteadyClock::now();
        lastBusy_ = threadTime();
    }
    struct Gap {
        SteadyClock::time_point start, end;
        double busy = 0;  // ms
        double milliseconds() const { return std::chrono::duration<double, std::milli>(end - start).count(); }
    };
    const std::vector<Gap>& gaps() const { return gaps_; }

private:
    static double threadTime() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
    }
    static gboolean tick(gpointer self) {
        auto* me = static_cast<GapRecorder*>(self);
        auto now = SteadyClock::now();
        double busy = threadTime();
        if (now - me->last_ > milliseconds(4)) me->gaps_.push_back({me->last_, now, busy - me->lastBusy_});
        me->last_ = now;
        me->lastBusy_ = busy;
        return G_SOURCE_CONTINUE;
    }
    guint id_ = 0;
    SteadyClock::time_point last_ = SteadyClock::now();
    double lastBusy_ = threadTime();
    std::vector<Gap> gaps_;
};

// The longest gap between `from` and `to`, leaving out those in which one of `leftOut` fell.
GapRecorder::Gap longest(const std::vector<GapRecorder::Gap>& gaps, SteadyClock::time_point from,
                         SteadyClock::time_point to, const std::vector<SteadyClock::time_point>& leftOut = {}) {
    GapRecorder::Gap most{from, from, 0};
    for (const auto& gap : gaps) {
        if (gap.end < from || gap.start > to) continue;
        bool excluded = std::any_of(leftOut.begin(), leftOut.end(),
                                    [&](auto t) { return t >= gap.start && t <= gap.end; });
        if (!excluded && gap.milliseconds() > most.milliseconds()) most = gap;
    }
    return most;
}

// Whether the engine's picture of the page covers the part of `body`'s web view that lies in
// the scroll view's visible area.
bool firstScreenDrawn(HTMLMessageView& body, Gtk::ScrolledWindow& scroll) {
    if (!body.showsPicture() || !body.webView()) return false;
    Gtk::Widget& page = body.webView()->widget();
    if (page.get_height() <= 0) return false;
    graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0), inScroll;
    if (!gtk_widget_compute_point(page.gobj(), GTK_WIDGET(scroll.gobj()), &origin, &inScroll)) return false;
    double top = std::max(0.0, -static_cast<double>(inScroll.y));
    double bottom = std::min<double>(page.get_height(), scroll.get_height() - inScroll.y);
    if (bottom <= top) return false;
    auto paintable = Gtk::WidgetPaintable::create(page);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(GDK_PAINTABLE(paintable->gobj()), snapshot, page.get_width(), page.get_height());
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    bool covered = false;
    if (node && HTMLMessageView::fitsRenderer(node)) {
        HTMLMessageView::forEachPicture(node, [&](GskRenderNode* picture) {
            graphene_rect_t bounds;
            gsk_render_node_get_bounds(picture, &bounds);
            covered = covered || (bounds.origin.y <= top + 1 && bounds.origin.y + bounds.size.height >= bottom - 1);
        });
    }
    if (node) gsk_render_node_unref(node);
    return covered;
}

// Watches the window's frames: the time the newest body's first screen was first drawn, and
// the frames in which any body was first drawn.
class FrameWatch {
public:
    FrameWatch(bench::MainWindowParts& w, Gtk::Window& window) : w_(w) {
        // Kept: the window's clock goes with the window, which may close first.
        clock_ = GDK_FRAME_CLOCK(g_object_ref(gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()))));
        handler_ = g_signal_connect(clock_, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer self) {
                                        static_cast<FrameWatch*>(self)->painted();
                                    }),
                                    this);
    }
    ~FrameWatch() {
        // A clock that went with its window has dropped its handlers.
        if (g_signal_handler_is_connected(clock_, handler_)) g_signal_handler_disconnect(clock_, handler_);
        g_object_unref(clock_);
    }
    void reset() {
        newestDrawn_.reset();
        firstDrawn_.clear();
        seen_.clear();
    }
    const std::optional<SteadyClock::time_point>& newestDrawn() const { return newestDrawn_; }
    const std::vector<SteadyClock::time_point>& firstDrawn() const { return firstDrawn_; }

private:
    void painted() {
        auto* reader = w_.reader();
        if (!reader || !reader->get_mapped()) return;
        auto bubbles = reader->bubbles();
        auto now = SteadyClock::now();
        for (auto* bubble : bubbles) {
            auto* body = bubble->bodyView();
            if (!body || !body->showsPicture()) continue;
            if (seen_.insert(body).second) firstDrawn_.push_back(now);
        }
        if (!newestDrawn_ && !bubbles.empty() && bubbles[0]->bodyView() &&
            firstScreenDrawn(*bubbles[0]->bodyView(), reader->scrollView()))
            newestDrawn_ = now;
    }
    bench::MainWindowParts& w_;
    GdkFrameClock* clock_;
    gulong handler_;
    std::optional<SteadyClock::time_point> newestDrawn_;
    std::vector<SteadyClock::time_point> firstDrawn_;
    std::set<const HTMLMessageView*> seen_;
};

// MARK: openings

struct Opening {
    std::string label;
    bool prerendered = false;
    int messages = 0;
    double openingGap = 0, openingBusy = 0, toNewestBody = 0, scrollingGap = 0, scrollingBusy = 0,
           scrollingGapWithFirstDraws = 0, scrollSeconds = 0;
    std::size_t viewsMade = 0;
    Footprint added;
};

std::vector<Opening> openings;

double since(SteadyClock::time_point start, SteadyClock::time_point end) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// Every body made so far has drawn its page.
bool bodiesAtRest(ThreadDetailView& reader) {
    for (auto* bubble : reader.bubbles())
        if (auto* body = bubble->bodyView(); body && !body->showsPicture()) return false;
    return !reader.bubbles().empty();
}

void waitUntilQuiet(const std::function<bool()>& atRest, milliseconds quiet) {
    auto restSince = SteadyClock::now();
    test::runMainLoopUntil([&] {
        if (!atRest()) restSince = SteadyClock::now();
        return SteadyClock::now() - restSince >= quiet;
    }, nullptr, std::chrono::seconds(300));
}

// Scrolls the conversation from its top to its end at kScrollSpeed, a step a frame as wheel
// and touchpad deltas do (relative to where the conversation is, so that it keeps any
// correction the conversation makes meanwhile), until the end has stayed where it is for half
// a second.
double scrollThrough(ThreadDetailView& reader) {
    auto adjustment = reader.scrollView().get_vadjustment();
    struct State {
        Glib::RefPtr<Gtk::Adjustment> adjustment;
        gint64 last = 0;
        double end = -1;
        gint64 endSince = 0;
        bool done = false;
    } state{adjustment};
    auto started = SteadyClock::now();
    reader.scrollView().add_tick_callback([&state](const Glib::RefPtr<Gdk::FrameClock>& clock) {
        gint64 now = clock->get_frame_time();
        if (!state.last) state.last = now;
        double bottom = std::max(0.0, state.adjustment->get_upper() - state.adjustment->get_page_size());
        double target = std::min(bottom, state.adjustment->get_value() + kScrollSpeed * double(now - state.last) / 1e6);
        state.last = now;
        state.adjustment->set_value(target);
        if (target < bottom || bottom != state.end) {
            state.end = target >= bottom ? bottom : -1;
            state.endSince = now;
        } else if (now - state.endSince > 500'000) {
            state.done = true;
            return false;
        }
        return true;
    });
    test::runMainLoopUntil([&] { return state.done; }, nullptr, std::chrono::seconds(600));
    return std::chrono::duration<double>(SteadyClock::now() - started).count();
}

ThreadRowWithHoverButtons* rowFor(bench::MainWindowParts& w, const std::string& threadId) {
    auto* list = w.list();
    auto adjustment = list->scrollView().get_vadjustment();
    adjustment->set_value(0);
    for (int step = 0; step < 200; ++step) {
        test::waitForFrames(*list, 2);
        for (auto* row : list->boundRows())
            if (row->threadId() == threadId && row->get_mapped()) return row;
        adjustment->set_value(adjustment->get_value() + adjustment->get_page_size() / 2);
    }
    throw std::runtime_error("no row for " + threadId);
}

void open(bench::MainWindowParts& w, FrameWatch& frames, GapRecorder& gaps, MemorySampler& memory,
          const Conversation& c, int n) {
    auto* row = rowFor(w, "t" + std::to_string(n));
    waitUntilQuiet([] { return true; }, milliseconds(300));
    Opening o{c.label, c.prerendered, c.messages};
    std::size_t madeBefore = WebViewPool::shared().madeViewCount();
    Footprint before = footprint(true);
    memory.reset();
    frames.reset();
    gaps.reset();
    auto clicked = SteadyClock::now();
    row->onClick(false);
    test::runMainLoopUntil([&] { return frames.newestDrawn().has_value(); }, nullptr, std::chrono::seconds(300));
    o.toNewestBody = since(clicked, *frames.newestDrawn());
    auto* reader = w.reader();
    waitUntilQuiet([&] { return bodiesAtRest(*reader); }, milliseconds(300));
    auto atRest = SteadyClock::now();
    auto openingGap = longest(gaps.gaps(), clicked, atRest);
    o.openingGap = openingGap.milliseconds();
    o.openingBusy = openingGap.busy;
    // Proportional shares between the measured stretches, never within them.
    Footprint opened = footprint(true);
    Footprint scrolled = opened;
    if (c.messages > 1) {
        frames.reset();
        auto scrollStart = SteadyClock::now();
        o.scrollSeconds = scrollThrough(*reader);
        auto scrollEnd = SteadyClock::now();
        auto scrollingGap = longest(gaps.gaps(), scrollStart, scrollEnd, frames.firstDrawn());
        o.scrollingGap = scrollingGap.milliseconds();
        o.scrollingBusy = scrollingGap.busy;
        o.scrollingGapWithFirstDraws = longest(gaps.gaps(), scrollStart, scrollEnd).milliseconds();
        scrolled = footprint(true);
    }
    Footprint peak = memory.peak();
    o.added.app = {peak.app.rss - before.app.rss, std::max(opened.app.pss, scrolled.app.pss) - before.app.pss};
    o.added.web = {peak.web.rss - before.web.rss, std::max(opened.web.pss, scrolled.web.pss) - before.web.pss};
    o.viewsMade = WebViewPool::shared().madeViewCount() - madeBefore;
    std::printf("  %-3s %-30s %4d %6zu KB %7.1f (%5.1f) ms %8.1f ms %7.1f (%5.1f) ms %7.1f ms %5.1f s %3zu "
                "%6.1f/%-6.1f %6.1f/%-6.1f\n",
                c.prerendered ? "pre" : "", c.label.c_str(), c.messages, c.bytes() / 1024, o.openingGap, o.openingBusy,
                o.toNewestBody, o.scrollingGap, o.scrollingBusy, o.scrollingGapWithFirstDraws, o.scrollSeconds,
                o.viewsMade, o.added.app.rss, o.added.web.rss, o.added.app.pss, o.added.web.pss);
    std::fflush(stdout);
    openings.push_back(o);

    test::click(w.tab()->backButton());
    test::runMainLoopUntil([&] { return !w.reader() && w.listShowsRows(); }, nullptr, std::chrono::seconds(120));
    waitUntilQuiet([] { return !WebViewPool::shared().isWarmingUp(); }, milliseconds(500));
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

void report() {
    auto select = [](const std::function<bool(const Opening&)>& which, double Opening::*field) {
        std::vector<double> out;
        for (const auto& o : openings)
            if (which(o)) out.push_back(o.*field);
        return out;
    };
    auto maxOf = [](const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); };
    auto all = [](const Opening&) { return true; };
    auto many = [](const Opening& o) { return o.messages > 1; };
    double opening = maxOf(select(all, &Opening::openingGap));
    double scrolling = maxOf(select(many, &Opening::scrollingGap));
    std::printf("ratio: longest main-loop gap while opening / %.0f ms = %.2f (goal <= 1; %.1f ms, median opening "
                "%.1f ms)\n",
                kOpeningGoal, opening / kOpeningGoal, opening, median(select(all, &Opening::openingGap)));
    std::printf("ratio: longest main-loop gap while scrolling, frames of a first drawing left out / %.0f ms = %.2f "
                "(goal <= 1; %.1f ms, median scroll %.1f ms)\n",
                kScrollingGoal, scrolling / kScrollingGoal, scrolling, median(select(many, &Opening::scrollingGap)));
    auto pre = select([](const Opening& o) { return o.prerendered && o.messages > 1; }, &Opening::toNewestBody);
    if (!pre.empty())
        std::printf("ratio: pre-rendered newest body drawn / %.0f ms = %.2f (goal <= 1; median %.1f ms, most %.1f ms)\n",
                    kPrerenderedGoal, median(pre) / kPrerenderedGoal, median(pre), maxOf(pre));
    int twelve = smoke() ? 3 : 12, forty = smoke() ? 6 : 40;
    for (int messages : {twelve, forty}) {
        std::string alone = "1 message (newest of " + std::to_string(messages) + ")";
        auto base = select([&](const Opening& o) { return o.label == alone; }, &Opening::toNewestBody);
        auto cold = select([&](const Opening& o) { return !o.prerendered && o.messages == messages; },
                           &Opening::toNewestBody);
        if (base.empty() || cold.empty()) continue;
        std::printf("ratio: %d-message conversation's newest body drawn / the same body alone = %.2f (goal <= %.1f; "
                    "medians %.1f ms and %.1f ms)\n",
                    messages, median(cold) / median(base), kColdGoal, median(cold), median(base));
    }
    std::vector<double> memory;
    for (const auto& o : openings)
        if (o.messages == forty) memory.push_back(o.added.totalPSS());
    if (!memory.empty())
        std::printf("ratio: memory a %d-message conversation adds (PSS of the application and its web processes) "
                    "/ %.0f MB = %.2f (goal < 1; %.1f MB)\n",
                    forty, kMemoryGoal, maxOf(memory) / kMemoryGoal, maxOf(memory));
}

}  // namespace

int main() {
    // As on a machine without a GPU, unless chosen otherwise.
    ::setenv("GSK_RENDERER", "cairo", 0);
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    initMainActor();
    test::ensureGtk();
    test::TempDir dir;
    test::FakeGmailServer server;
    std::string email = "conversation.bench." + std::to_string(getpid()) + "@example.com";
    AppInfo appInfo = server.appInfo();
    UserDefaults defaults(dir / "defaults.ini");
    defaults.set("mainWindowWidth", 1280);
    defaults.set("mainWindowHeight", 860);
    int status = 0;
    try {
        auto conversations = mailbox();
        long long now =
            std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        bench::seedMailbox(server, email, dir / "Mail.store", static_cast<int>(conversations.size()),
                           [&](int n) { return threadMessages(conversations[static_cast<std::size_t>(n)], n, now); });
        bench::storeTokens(server, defaults, appInfo, email);
        std::printf("renderer: GSK_RENDERER=%s, WEBKIT_DISABLE_COMPOSITING_MODE=%s; load average %s\n",
                    std::getenv("GSK_RENDERER"), std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), loadAverage().c_str());

        bench::MainWindowParts w{bench::makeApplication(defaults, appInfo, dir / "Mail.store")};
        w.app->activate();
        test::runMainLoopUntil([&] { return w.listShowsRows(0); }, nullptr, std::chrono::seconds(120));
        // The first rows are pre-rendered by the list; the pool is warm.
        test::runMainLoopUntil([&] {
            for (std::size_t n = 0; n < conversations.size(); ++n)
                if (conversations[n].prerendered &&
                    !WebViewPool::shared().hasPrerendered("m" + std::to_string(n) + "-" +
                                                          std::to_string(conversations[n].messages - 1)))
                    return false;
            return !WebViewPool::shared().isWarmingUp();
        }, nullptr, std::chrono::seconds(300));
        waitUntilQuiet([] { return true; }, milliseconds(1000));

        GapRecorder gaps;
        FrameWatch frames(w, *w.app->mainWindow());
        MemorySampler memory;
        // What the machine itself costs the main loop: the window at rest, nothing done.
        gaps.reset();
        auto restStart = SteadyClock::now();
        test::runMainLoopUntil([&] { return SteadyClock::now() - restStart > std::chrono::seconds(smoke() ? 1 : 5); });
        auto floor = longest(gaps.gaps(), restStart, SteadyClock::now());
        std::printf("floor: longest main-loop gap with nothing done over %d s = %.1f ms (main thread busy %.1f ms of it)\n",
                    smoke() ? 1 : 5, floor.milliseconds(), floor.busy);
        std::printf("Per opening: longest main-loop gap until at rest (main thread busy within it); click to the newest\n"
                    "body's first screen drawn; longest gap while scrolling the whole conversation at %.0f px/s, frames\n"
                    "of a first drawing left out (busy within it), and with them; the scroll's length; web views made;\n"
                    "memory added, RSS (most) and PSS (at rest) of the application / its web processes (MB):\n",
                    kScrollSpeed);
        std::printf("      %-30s %4s %9s %15s %11s %15s %10s %7s %3s %13s %13s\n", "conversation", "msgs", "size",
                    "gap (busy)", "first body", "scroll (busy)", "with first", "scroll", "wv", "RSS app/web",
                    "PSS app/web");
        // The pre-rendered ones first, while their pre-renders are the list's newest.
        for (std::size_t n = 0; n < conversations.size(); ++n)
            if (conversations[n].prerendered) open(w, frames, gaps, memory, conversations[n], static_cast<int>(n));
        for (std::size_t n = 0; n < conversations.size(); ++n)
            if (!conversations[n].prerendered) open(w, frames, gaps, memory, conversations[n], static_cast<int>(n));
        report();
        std::printf("load average at the end: %s\n", loadAverage().c_str());

        bench::closeApplication(w.app);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "long conversation bench: %s\n", error.what());
        status = 1;
    }
    bench::removeTokens(email);
    return status;
}
