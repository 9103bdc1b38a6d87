// The main window at scale: the application itself, in this process, signed in to the local
// fake Gmail server, over a store of 10,000 threads that also sit on the server, which holds
// 23 newer ones besides, archived as they came while the program was closed. It is driven
// as a user drives it — sidebar rows chosen (All Mail first listed, storing the 23), the
// paging bar's chevrons pressed, letters typed into the search field and the search
// submitted, rows opened and closed again, inbox rows archived — and a 1 ms main-loop timer
// measures the longest gap of the main loop during each action, until the window and the
// server have come to rest. Each action's longest gap is printed against one frame at 60 Hz
// (16 ms). Goals: under one frame while switching lists, turning pages, typing, receiving
// search results and archiving; under 50 ms while opening a conversation. The longest gap of
// the window at rest over the same time is printed beside them: what the machine itself (its
// load, the X server) costs the main loop. Each gap is printed with the main thread's CPU time
// within it; the rest of it the thread waited.
//
// Under the GL renderer without a GPU, Mesa compiles shaders as the window first draws each
// kind of content, and keeps them in its cache (XDG_CACHE_HOME, or MESA_SHADER_CACHE_DIR);
// scripts/test's session starts with an empty one, as a first start does.
//
// Needs an X display and a session bus with a Secret Service (scripts/test's headless
// session). QUILLPOST_BENCH_SMOKE=1 shrinks the store to 1,000 threads and the actions to a
// few of each.

#include <gtkmm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "App/AppState.hpp"
#include "App/MainWindow.hpp"
#include "BenchSupport.hpp"
#include "Inbox/MailboxSidebarView.hpp"
#include "Inbox/SearchResultsView.hpp"
#include "Inbox/ThreadRowWithHoverButtons.hpp"
#include "MainWindowSession.hpp"
#include "Sync/SyncEngine.hpp"
#include "ThreadDetail/MessagePage/HTMLMessageView.hpp"
#include "ThreadDetail/Conversation/MessageBubbleView.hpp"
#include "ThreadDetail/WebProcesses/WebViewPool.hpp"
#include "support/GtkTestSupport.hpp"
#include "support/MainLoopStallMeter.hpp"
#include "support/TempDir.hpp"

namespace {

using namespace quill;
using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr double kFrameMilliseconds = 16.0;
constexpr const char* kWorkLabel = "Label_work";
// Threads on the server alone, newer than every stored one and in no list but All Mail.
constexpr int kArrivedArchivedThreads = 23;

bool smoke() { return bench::smoke(); }
int threadCount() { return smoke() ? 1'000 : 10'000; }

std::string newsletter(int n) {
    return "<html><body><table width=\"100%\">" +
           bench::repeatedTo("<tr><td style=\"padding:12px;font:14px sans-serif\"><h2>Issue " + std::to_string(n) +
                                 "</h2><p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod "
                                 "tempor incididunt ut labore. <a href=\"https://example.com/a\">Read more</a></p>"
                                 "</td></tr>",
                             3000) +
           "</table></body></html>";
}

// Thread n of the mailbox: newest first, mostly in the inbox, some in a user label or sent,
// some starred or unread; every seventh a conversation of three messages. The threads after
// the stored ones came in the last half hour and were archived on arrival.
std::vector<test::GmailMessageSpec> threadMessages(int n, long long nowMillis) {
    std::vector<std::string> labels;
    long long newestMillis = nowMillis - 3'600'000;
    if (n >= threadCount()) {
        int arrived = n - threadCount();
        newestMillis = nowMillis + static_cast<long long>(n) * 600'000 - arrived * 60'000;
    } else {
        int kind = n % 10;
        if (kind <= 6) labels.push_back("INBOX");
        else if (kind <= 8) labels.push_back(kWorkLabel);
        else labels.push_back("SENT");
        if (n % 13 == 0) labels.push_back("STARRED");
    }
    if (n % 3 == 0) labels.push_back("UNREAD");
    int count = n % 7 == 0 ? 3 : 1;
    std::vector<test::GmailMessageSpec> messages;
    for (int m = 0; m < count; ++m) {
        test::GmailMessageSpec spec;
        spec.id = "m" + std::to_string(n) + "-" + std::to_string(m);
        spec.threadId = "t" + std::to_string(n);
        spec.labelIds = labels;
        spec.internalDate = std::to_string(newestMillis - static_cast<long long>(n) * 600'000 - (count - 1 - m) * 60'000);
        spec.headers = {{"From", "\"Sender " + std::to_string(n % 97 + m) + "\" <sender" + std::to_string(n % 97) +
                                     "@example.net>"},
                        {"To", "bench@example.com"},
                        {"Subject", "Weekly digest " + std::to_string(n)},
                        {"Message-ID", "<" + spec.id + "@example.net>"}};
        spec.plain = "Weekly digest " + std::to_string(n) + ": the news of the week.";
        spec.html = newsletter(n);
        messages.push_back(std::move(spec));
    }
    return messages;
}

// MARK: the window

struct Window : bench::MainWindowParts {
    // The conversation on screen with every body made drawn.
    bool readerShowsBodies() const {
        auto* r = reader();
        if (!r || !r->get_mapped()) return false;
        auto bubbles = r->bubbles();
        if (bubbles.empty() || !bubbles[0]->bodyView()) return false;
        for (auto* bubble : bubbles) {
            auto* body = bubble->bodyView();
            if (body && !body->showsPicture()) return false;
        }
        return true;
    }
};

// MARK: measuring

struct Measured {
    std::vector<double> gaps;
    std::vector<double> busy;  // the main thread's CPU time within each gap
    // The most CPU time the main thread spent between two ticks in each action: its own
    // longest stall, whatever else the machine runs.
    std::vector<double> stalls;
    double longest() const { return gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end()); }
    double longestStall() const { return stalls.empty() ? 0 : *std::max_element(stalls.begin(), stalls.end()); }
    double busyInLongest() const {
        return gaps.empty() ? 0 : busy[std::max_element(gaps.begin(), gaps.end()) - gaps.begin()];
    }
    double median() const {
        if (gaps.empty()) return 0;
        auto sorted = gaps;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
};

// Runs the main loop until `done` holds and then until the server has had no request running
// for `quiet`; answers the longest main-loop gap since `meter` was reset.
double settle(test::MainLoopStallMeter& meter, test::FakeGmailServer& server, const std::function<bool()>& done,
              milliseconds quiet) {
    test::runMainLoopUntil(done, nullptr, std::chrono::seconds(120));
    auto restSince = SteadyClock::now();
    test::runMainLoopUntil([&] {
        if (server.inFlight() > 0) restSince = SteadyClock::now();
        return SteadyClock::now() - restSince >= quiet;
    }, nullptr, std::chrono::seconds(120));
    return meter.longestMilliseconds();
}

class Driver {
public:
    Driver(Window& window, test::FakeGmailServer& server) : w_(window), server_(server) {}

    // `act` starts the action; the gap is measured from then until it has come to rest.
    double measure(const char* action, const std::string& what, const std::function<void()>& act,
                   const std::function<bool()>& done, milliseconds quiet) {
        meter_.reset();
        act();
        double gap = settle(meter_, server_, done, quiet);
        double busy = meter_.longestBusyMilliseconds();
        double stall = meter_.longestStallMilliseconds();
        results_[action].gaps.push_back(gap);
        results_[action].busy.push_back(busy);
        results_[action].stalls.push_back(stall);
        std::printf("  %-24s %-28s %7.1f ms (main thread busy %.1f ms; its longest stall %.1f ms)\n", action,
                    what.c_str(), gap, busy, stall);
        std::fflush(stdout);
        return gap;
    }

    void chooseList(const SidebarDestination& destination, const std::string& title) {
        auto* row = w_.tab()->sidebar().rowFor(destination);
        if (!row) throw std::runtime_error("no sidebar row for " + title);
        auto before = w_.tab()->detailIdentity();
        measure("list switch", title, [&] { dynamic_cast<Gtk::ListBox*>(row->get_parent())->select_row(*row); },
                [&] { return w_.tab()->detailIdentity() != before && w_.listShowsRows(0); }, quiet());
    }

    void turnPage(bool forward) {
        auto* list = w_.list();
        int target = static_cast<int>(list->model().currentPageIndex()) + (forward ? 1 : -1);
        measure("page turn", "to page " + std::to_string(target + 1),
                [&] { test::click(forward ? list->nextPageButton() : list->previousPageButton()); },
                [&] { return w_.listShowsRows(target); }, quiet());
    }

    // The first listing of All Mail this session: it fetches and stores the threads that came
    // while the program was closed, and its page shows them.
    void listAllMailFirst() {
        auto destination = SidebarDestination::archive();
        test::runMainLoopUntil([&] { return w_.tab()->sidebar().rowFor(destination) != nullptr; });
        auto* row = w_.tab()->sidebar().rowFor(destination);
        auto* engine = w_.app->appState()->syncEngine();
        std::string newest = "t" + std::to_string(threadCount());
        measure("first All Mail listing", std::to_string(kArrivedArchivedThreads) + " new threads stored",
                [&] { dynamic_cast<Gtk::ListBox*>(row->get_parent())->select_row(*row); }, [&] {
                    return engine->syncedLabels().contains(SyncEngine::kAllMailKey) && !engine->isSyncing() &&
                           w_.listShowsRows(0) && w_.list()->model().displayedThreads().front().threadId == newest;
                }, quiet());
    }

    // Types the query, letter by letter, and submits it; the search field is cleared after.
    void search(const std::string& text) {
        auto& entry = w_.tab()->searchEntry();
        entry.grab_focus();
        settle(meter_, server_, [] { return true; }, quiet());
        for (char c : text) {
            measure("search keystroke", std::string("'") + c + "'", [&] {
                int position = static_cast<int>(entry.get_text().size());
                gtk_editable_insert_text(GTK_EDITABLE(entry.gobj()), &c, 1, &position);
            }, [] { return true; }, milliseconds(smoke() ? 100 : 200));
        }
        measure("search results", "'" + text + "'", [&] { g_signal_emit_by_name(entry.gobj(), "activate"); }, [&] {
            auto* results = dynamic_cast<SearchResultsView*>(w_.tab()->detailRoot());
            return results && results->get_mapped() && !results->model().isSearching() && !results->rows().empty();
        }, quiet());
        entry.set_text("");
        settle(meter_, server_, [&] { return w_.listShowsRows(); }, quiet());
    }

    // The first row of the list archived with its hover button, until it has left the list.
    void archiveFirstRow() {
        auto rows = w_.list()->boundRows();
        if (rows.empty()) throw std::runtime_error("no row to archive");
        auto* row = rows.front();
        std::string id = row->threadId();
        measure("archive", "thread " + id, [&] {
            row->setHovered(true);
            test::click(row->archiveButton());
        }, [&] {
            const auto& shown = w_.list()->model().displayedThreads();
            return w_.listShowsRows(0) && std::none_of(shown.begin(), shown.end(), [&](const GmailThread& thread) {
                return thread.threadId == id;
            });
        }, quiet());
    }

    void openAndClose(std::size_t position) {
        auto rows = w_.list()->boundRows();
        if (position >= rows.size()) throw std::runtime_error("no row to open");
        auto* row = rows[position];
        std::string id = row->threadId();
        measure("opening a conversation", "row " + std::to_string(position + 1), [&] { row->onClick(false); },
                [&] { return w_.readerShowsBodies(); }, quiet());
        auto bubbles = w_.reader()->bubbles();
        if (std::any_of(bubbles.begin(), bubbles.end(), [](MessageBubbleView* bubble) {
                return bubble->bodyView() && bubble->bodyView()->isShowingPrerenderedPage();
            }))
            ++prerenderedShown_;
        measure("back to the list", "from row " + std::to_string(position + 1),
                [&] { test::click(w_.tab()->backButton()); },
                [&] { return !w_.reader() && w_.listShowsRows(); }, quiet());
    }

    const std::map<std::string, Measured>& results() const { return results_; }
    int prerenderedShown() const { return prerenderedShown_; }

    static milliseconds quiet() { return milliseconds(smoke() ? 200 : 400); }

private:
    Window& w_;
    test::FakeGmailServer& server_;
    test::MainLoopStallMeter meter_;
    std::map<std::string, Measured> results_;
    int prerenderedShown_ = 0;
};

void printRatio(const Driver& driver, const char* action, double goalMilliseconds) {
    auto found = driver.results().find(action);
    if (found == driver.results().end()) return;
    double longest = found->second.longest();
    std::printf("ratio: longest main-loop gap %s / one frame (16 ms) = %.2f (goal < %.2f: %.0f ms), over %zu; "
                "main thread busy %.1f ms of it; median action %.1f ms\n",
                action, longest / kFrameMilliseconds, goalMilliseconds / kFrameMilliseconds, goalMilliseconds,
                found->second.gaps.size(), found->second.busyInLongest(), found->second.median());
    // What the main thread itself held the loop for: the figure a loaded machine does not move.
    std::printf("ratio: longest main-thread stall %s / one frame (16 ms) = %.2f (goal < %.2f)\n", action,
                found->second.longestStall() / kFrameMilliseconds, goalMilliseconds / kFrameMilliseconds);
}

}  // namespace

int main() {
    initMainActor();
    test::ensureGtk();
    test::TempDir dir;
    test::FakeGmailServer server;
    std::string email = "stall.bench." + std::to_string(getpid()) + "@example.com";
    AppInfo appInfo = server.appInfo();
    UserDefaults defaults(dir / "defaults.ini");
    int status = 0;
    try {
        auto started = SteadyClock::now();
        long long now =
            std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        bench::seedMailbox(server, email, dir / "Mail.store", threadCount(),
                           [now](int n) { return threadMessages(n, now); },
                           {{{"id", kWorkLabel}, {"name", "Work"}, {"type", "user"}}}, kArrivedArchivedThreads);
        bench::storeTokens(server, defaults, appInfo, email);
        std::printf("Prepared %d threads on the server and in the store in %.1f s\n", threadCount(),
                    std::chrono::duration<double>(SteadyClock::now() - started).count());

        Window w{{bench::makeApplication(defaults, appInfo, dir / "Mail.store")}};
        Driver driver(w, server);
        std::printf("Longest main-loop gap per action (1 ms timer; one frame = %.0f ms):\n", kFrameMilliseconds);
        // The stored rows come first; the first sync's listing, fetches and store write follow.
        driver.measure("start", "until the inbox's rows", [&] { w.app->activate(); }, [&] { return w.listShowsRows(0); },
                       milliseconds(0));
        driver.measure("first sync", "listing, fetches, store write", [] {}, [&] {
            auto* engine = w.app->appState()->syncEngine();
            return engine && !engine->isSyncing() && w.listShowsRows(0);
        }, milliseconds(smoke() ? 500 : 1000));

        const std::size_t opens = smoke() ? 2 : 7;
        for (std::size_t i = 0; i < opens; ++i) driver.openAndClose(i);

        const int pages = smoke() ? 1 : 3;
        for (int i = 0; i < pages; ++i) driver.turnPage(true);
        for (int i = 0; i < pages; ++i) driver.turnPage(false);

        driver.listAllMailFirst();

        std::vector<std::pair<SidebarDestination, std::string>> lists = {
            {SidebarDestination::label("SENT", "Sent"), "Sent"},
            {SidebarDestination::label(kWorkLabel, "Work"), "Work"},
            {SidebarDestination::label("STARRED", "Starred"), "Starred"},
            {SidebarDestination::archive(), "All Mail"},
            {SidebarDestination::inbox(), "Inbox"},
        };
        if (smoke()) lists = {lists[0], lists.back()};
        for (int round = 0; round < (smoke() ? 1 : 2); ++round)
            for (const auto& [destination, title] : lists) {
                test::runMainLoopUntil([&, &d = destination] { return w.tab()->sidebar().rowFor(d) != nullptr; });
                driver.chooseList(destination, title);
            }

        driver.search(smoke() ? "dig" : "weekly digest");
        for (const char* query : {"digest 12", "news"})
            if (!smoke()) driver.search(query);

        // Back in the inbox the search began in: its first rows archived, one at a time.
        for (int i = 0; i < (smoke() ? 1 : 5); ++i) driver.archiveFirstRow();

        // The floor on this machine: the window shown, nothing done, as long as an action waits
        // to come to rest.
        for (int i = 0; i < (smoke() ? 2 : 5); ++i)
            driver.measure("nothing done", "window at rest", [] {}, [] { return true; }, Driver::quiet());

        printRatio(driver, "list switch", kFrameMilliseconds);
        printRatio(driver, "page turn", kFrameMilliseconds);
        printRatio(driver, "first All Mail listing", kFrameMilliseconds);
        printRatio(driver, "search keystroke", kFrameMilliseconds);
        printRatio(driver, "search results", kFrameMilliseconds);
        printRatio(driver, "archive", kFrameMilliseconds);
        printRatio(driver, "opening a conversation", 50);
        printRatio(driver, "back to the list", kFrameMilliseconds);
        if (auto floor = driver.results().find("nothing done"); floor != driver.results().end())
            std::printf("floor: longest main-loop gap with nothing done = %.1f ms (main thread busy %.1f ms of it; "
                        "median %.1f ms), over %zu\n",
                        floor->second.longest(), floor->second.busyInLongest(), floor->second.median(),
                        floor->second.gaps.size());
        std::printf("conversations opened on a pre-rendered body: %d of %zu\n", driver.prerenderedShown(), opens);
        // Each made in an idle turn of the main loop; fewer is less of it taken.
        std::printf("web views made over the run: %zu\n", WebViewPool::shared().madeViewCount());

        bench::closeApplication(w.app);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "main window stall bench: %s\n", error.what());
        status = 1;
    }
    bench::removeTokens(email);
    return status;
}
