// Message views and the in-app browser when the engine's web process ends: killed, or
// aborted as the engine's own allocator sometimes does. The processes are found among this
// test's own descendants and sent a signal, as the system or a crash would end them.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include "MessageViewTestSupport.hpp"
#include "support/ChildProcesses.hpp"
#include "RecordingLinkRouting.hpp"
#include "ThreadDetail/InAppBrowserPresentation.hpp"
#include "ThreadDetail/StoredBodyText.hpp"
#include "support/CountingHTTPServer.hpp"

namespace quill {
namespace {

// Runs the main loop until `done` holds, for at most kPageWait, or until `failed` names what
// went wrong (a web process ending when it should not have): then fails at once.
template <class Done, class Failed>
::testing::AssertionResult waitFor(Done done, Failed failed) {
    std::string why;
    test::waitUpToPageWait([&] {
        if (done()) return true;
        why = failed();
        return !why.empty();
    });
    if (done()) return ::testing::AssertionSuccess();
    if (!why.empty()) return ::testing::AssertionFailure() << why;
    return ::testing::AssertionFailure() << "not within " << test::kPageWait.count() << " s";
}

std::string pageText(ScrollTransparentWebView& page) {
    return test::evaluateInPage(page, "document.body ? document.body.innerText : ''").value_or("");
}

class WebProcessEndTest : public testing::Test {
protected:
    // The ends here are the test's own; its waits say what each expects after one.
    test::WebProcessEndsExpected endsExpected;

    void SetUp() override { test::runMainLoopUntil([&] { return !pool.isWarmingUp(); }, nullptr, test::kPageWait); }

    WebProcessRecovery& recovery() { return pool.recovery(MessageViewNetwork::offline); }

    // Waits until no web process is being started (every view has loaded its page, the pool
    // makes no view and no pre-render waits for its turn): the engine aborts the application
    // when a process it is launching ends. Then lets time pass, so that no page counts as
    // just loaded: the process ends next while every page is shown quietly.
    void settle() {
        ASSERT_TRUE(waitFor(
            [&] {
                if (pool.isWarmingUp() || recovery().spacingLeft() || recovery().isReloading()) return false;
                for (auto& view : views)
                    if (loadsNow(*view)) return false;
                return true;
            },
            [] { return std::string(); }));
        recoveryClock.advance(std::chrono::seconds(10));
    }

    // The reloads after an end wait their spacing: no view loads again before it has passed.
    ::testing::AssertionResult passSpacing() {
        auto spaced = waitFor([&] { return recovery().spacingLeft().has_value(); }, [] { return std::string(); });
        if (!spaced) return spaced << " (no reload was spaced)";
        test::drainMainLoop();
        if (recovery().isReloading()) return ::testing::AssertionFailure() << "a view loaded again before the spacing passed";
        recoveryClock.advance(*recovery().spacingLeft());
        return waitFor([&] { return !recovery().spacingLeft(); }, [] { return std::string(); });
    }

    // Shows `words` again in `view`, in a page large enough that it loads for a while.
    void loadAgainSlowly(HTMLMessageView& view, const std::string& words) {
        HTMLMessageViewInput input = inputFor(words);
        input.html += largeFiller();
        view.update(std::move(input));
    }

    static std::string largeFiller() {
        std::string filler;
        for (int i = 0; i < 5000; ++i) filler += "<p>filler paragraph " + std::to_string(i) + "</p>";
        return filler;
    }

    // Pre-renders `words` as `id`; fails at once when the pool gave the pre-render up (its
    // process ended while it loaded).
    ::testing::AssertionResult prerender(const std::string& id, const std::string& words) {
        pool.prerenderMessage(id, "<p>" + words + "</p>", false);
        return waitFor([&] { return pool.hasPrerendered(id); },
                       [&] { return pool.isPrerenderInFlight(id) ? "" : "the pre-render was given up"; });
    }

    HTMLMessageViewInput inputFor(const std::string& words) {
        HTMLMessageViewInput input;
        input.html = "<p>" + words + "</p>";
        input.messageId = words;
        input.loadExternalImages = false;
        input.linkRouting = &links;
        input.storedText = [](const std::string& html) { return StoredBodyText::readableText(html); };
        return input;
    }

    HTMLMessageView& show(const std::string& words, std::shared_ptr<ScrollTransparentWebView> prerendered = nullptr,
                          const std::string& style = "") {
        HTMLMessageViewInput input = inputFor(words);
        if (!style.empty()) input.html = "<p style=\"" + style + "\">" + words + "</p>";
        input.prerenderedWebView = std::move(prerendered);
        auto& view = *views.emplace_back(std::make_unique<HTMLMessageView>(std::move(input), &pool));
        conversation.column.append(view);
        return view;
    }

    // Loading in a live process (a load cut by an end never finishes).
    static bool loadsNow(HTMLMessageView& view) {
        return !view.showsStoredText() && view.webView()->isLoading() && !view.webView()->hasProcessEnded();
    }

    // Why the view will not show its page: its process ended and nothing loads it again (no
    // reload waits for its spacing, none loads before it), or it gave up; empty when neither.
    std::string endedOrGivenUp(HTMLMessageView& view) {
        if (view.showsStoredText()) return "it shows its stored text";
        if (!view.webView()->hasProcessEnded() || recovery().spacingLeft() || recovery().isReloading()) return "";
        for (auto& other : views)
            if (loadsNow(*other)) return "";
        return "its web process ended";
    }

    // The view shows `words` in its page, drawn.
    ::testing::AssertionResult showsWords(HTMLMessageView& view, const std::string& words) {
        return waitFor(
            [&] {
                return view.showsPicture() && !view.webView()->isLoading() &&
                       pageText(*view.webView()).find(words) != std::string::npos;
            },
            [&] { return endedOrGivenUp(view); });
    }

    // Every view has seen its process end: it draws nothing until its page is loaded again.
    ::testing::AssertionResult sawTheEnd() {
        return waitFor(
            [&] {
                for (auto& view : views)
                    if (view->showsPicture()) return false;
                return true;
            },
            [] { return std::string(); });
    }

    test::ConversationWindow conversation{800, 880};
    FakeClock prerenderClock;
    FakeClock recoveryClock;
    WebViewPool pool{MainQueue(prerenderClock), MainQueue(recoveryClock)};
    test::RecordingLinkRouting links;
    std::vector<std::unique_ptr<HTMLMessageView>> views;
};

// Killed or aborted, the process of the bodies shown ends; each loads its page again through
// its own load path in the same view, all of them in one new process (the engine's reload
// starts a process for each view and shows nothing).
TEST_F(WebProcessEndTest, ShownBodiesAreShownAgainInTheSameViewsInOneProcess) {
    for (int signal : {SIGKILL, SIGABRT}) {
        SCOPED_TRACE(signal);
        views.clear();
        std::vector<std::string> words = {"alpha apples", "bravo bananas", "charlie cherries"};
        std::vector<ScrollTransparentWebView*> pages;
        for (const auto& w : words) pages.push_back(show(w).webView().get());
        for (std::size_t i = 0; i < words.size(); ++i) ASSERT_TRUE(showsWords(*views[i], words[i]));
        settle();
        std::size_t before = test::webProcesses().size();
        test::endWebProcesses(signal);
        ASSERT_TRUE(sawTheEnd());
        ASSERT_TRUE(passSpacing());
        for (std::size_t i = 0; i < words.size(); ++i) {
            EXPECT_TRUE(showsWords(*views[i], words[i])) << words[i];
            EXPECT_EQ(views[i]->webView().get(), pages[i]);
            EXPECT_FALSE(views[i]->showsStoredText());
        }
        // As many processes as before, once the pool's warm views of the other family (whose
        // process was ended too) have theirs again: the engine starts it a while after.
        settle();
        EXPECT_TRUE(waitFor([&] { return test::webProcesses().size() >= before; }, [] { return std::string(); }));
        EXPECT_EQ(test::webProcesses().size(), before);
    }
}

// A body out of sight (not mapped) when its process ended is loaded again once it is shown,
// not before.
TEST_F(WebProcessEndTest, ABodyOutOfSightIsLoadedAgainOnceShown) {
    HTMLMessageView& away = show("india ices");
    ASSERT_TRUE(showsWords(away, "india ices"));
    auto* page = away.webView().get();
    away.set_visible(false);
    ASSERT_FALSE(away.get_mapped());
    settle();
    test::endWebProcesses(SIGKILL);
    ASSERT_TRUE(waitFor([&] { return away.webView()->hasProcessEnded(); }, [] { return std::string(); }));
    ASSERT_TRUE(passSpacing());
    test::drainMainLoop();
    EXPECT_FALSE(away.webView()->isLoading());
    EXPECT_FALSE(away.showsStoredText());
    away.set_visible(true);
    EXPECT_FALSE(away.showsPicture());
    EXPECT_TRUE(showsWords(away, "india ices"));
    EXPECT_EQ(away.webView().get(), page);
}

// A pre-rendered view taken and shown is loaded again like any; one still in the pool when
// its process ends is let go, never handed out, and the body is loaded in a new view.
TEST_F(WebProcessEndTest, PrerenderedViewsAreShownAgainOrLetGo) {
    ASSERT_TRUE(prerender("kept", "delta dates"));
    auto taken = pool.takePrerendered("kept");
    ASSERT_TRUE(taken);
    auto* page = taken->webView.get();
    HTMLMessageView& shown = show("delta dates", taken->webView);
    ASSERT_TRUE(shown.isShowingPrerenderedPage());
    ASSERT_TRUE(showsWords(shown, "delta dates"));

    ASSERT_TRUE(prerender("waiting", "echo elderberries"));
    settle();
    test::endWebProcesses(SIGKILL);
    ASSERT_TRUE(sawTheEnd());
    ASSERT_TRUE(passSpacing());
    EXPECT_TRUE(showsWords(shown, "delta dates"));
    EXPECT_EQ(shown.webView().get(), page);

    EXPECT_TRUE(waitFor([&] { return !pool.hasPrerendered("waiting"); }, [] { return std::string(); }));
    auto waiting = pool.takePrerendered("waiting");
    EXPECT_FALSE(waiting && waiting->webView->hasProcessEnded());
    HTMLMessageView& opened = show("echo elderberries", waiting ? waiting->webView : nullptr);
    EXPECT_TRUE(showsWords(opened, "echo elderberries"));
    // Nor does the pool hand out a warm view of the ended process.
    test::runMainLoopUntil([&] { return !pool.isWarmingUp(); }, nullptr, test::kPageWait);
    for (int i = 0; i < 2 * static_cast<int>(WebViewPool::kMaxWarmViews); ++i) {
        auto view = pool.takeWarmWebView(MessageViewNetwork::images);
        if (!view) break;
        EXPECT_FALSE(view->hasProcessEnded());
    }
}

// The application ending the process is no fault: nothing is loaded again, nothing given up;
// but the pool hands out none of the views it kept in it.
TEST_F(WebProcessEndTest, AnEndTheApplicationAskedForIsNotRetried) {
    HTMLMessageView& view = show("foxtrot figs");
    ASSERT_TRUE(showsWords(view, "foxtrot figs"));
    ASSERT_TRUE(prerender("p", "golf grapes"));
    settle();
    webkit_web_view_terminate_web_process(view.webView()->webView());
    ASSERT_TRUE(waitFor([&] { return view.webView()->hasProcessEnded(); }, [] { return std::string(); }));
    test::drainMainLoop();
    EXPECT_FALSE(recovery().spacingLeft());
    EXPECT_TRUE(view.webView()->hasProcessEnded()) << "loaded again";
    EXPECT_FALSE(view.webView()->isLoading());
    EXPECT_FALSE(view.showsStoredText());
    auto prerendered = pool.takePrerendered("p");
    EXPECT_FALSE(prerendered && prerendered->webView->hasProcessEnded());
    auto warm = pool.takeWarmWebView(MessageViewNetwork::images);
    EXPECT_FALSE(warm && warm->hasProcessEnded());
}

// A page whose process ends as it loads, twice within a short while, is found by itself and
// given up: its stored text is shown with a notice and "Try Again", which shows the message
// again. The message beside it, quietly shown when the process ended, is shown again each time
// (the views load again one after another, the first after a short wait).
TEST_F(WebProcessEndTest, APageThatEndsTheProcessAsItLoadsIsGivenUpAloneAndTryAgainShowsIt) {
    HTMLMessageView& other = show("india <i>innocent</i> ices");
    HTMLMessageView& view = show("hotel <b>Honeydew</b> &amp; kiwis");
    auto* page = view.webView().get();
    ASSERT_TRUE(showsWords(other, "india innocent ices"));
    ASSERT_TRUE(showsWords(view, "hotel Honeydew & kiwis"));
    settle();
    // The process ends while the page loads, and once more when it loads again alone.
    loadAgainSlowly(view, "hotel <b>Honeydew</b> &amp; kiwis");
    ASSERT_TRUE(view.webView()->isLoading());
    test::endWebProcesses(SIGKILL);
    ASSERT_TRUE(sawTheEnd());
    ASSERT_TRUE(passSpacing());
    // The other, in sight above it, loads first (it starts the new process); then this one.
    ASSERT_TRUE(waitFor([&] { return loadsNow(view); }, [&] { return endedOrGivenUp(view); }));
    ASSERT_FALSE(loadsNow(other));
    ASSERT_FALSE(other.webView()->hasProcessEnded());
    test::endWebProcesses(SIGABRT);
    ASSERT_TRUE(waitFor([&] { return view.showsStoredText(); }, [] { return std::string(); }));
    EXPECT_TRUE(waitFor([&] { return view.storedTextView().text().rfind("hotel Honeydew & kiwis", 0) == 0; },
                        [] { return std::string(); }));
    test::waitForFrames(view, 2);
    EXPECT_TRUE(view.tryAgainButton().get_mapped());
    EXPECT_GT(view.get_height(), view.storedTextView().get_height());
    // The message that never failed is shown again.
    ASSERT_TRUE(passSpacing());
    EXPECT_TRUE(showsWords(other, "india innocent ices"));
    EXPECT_FALSE(other.showsStoredText());
    settle();
    g_signal_emit_by_name(view.tryAgainButton().gobj(), "clicked");
    EXPECT_FALSE(view.showsStoredText());
    EXPECT_TRUE(showsWords(view, "hotel Honeydew & kiwis"));
    EXPECT_EQ(view.webView().get(), page);
}

// After an end, the bodies within the visible part load again first, one after another; one
// farther away than a body is made loads again once it is scrolled near, not before.
TEST_F(WebProcessEndTest, BodiesInSightLoadAgainFirstAndTheOthersOnceScrolledNear) {
    constexpr int kBodies = 5;
    constexpr const char* kTall = "height: 700px; margin: 0";
    std::vector<std::string> words;
    for (int i = 0; i < kBodies; ++i) words.push_back("body number " + std::to_string(i));
    for (const auto& w : words) show(w, nullptr, kTall);
    for (int i = 0; i < kBodies; ++i) ASSERT_TRUE(showsWords(*views[i], words[i]));
    ASSERT_TRUE(waitFor([&] { return views.back()->publishedHeight() >= 700; }, [] { return std::string(); }));
    // The order in which the views start to load.
    struct Watch {
        std::vector<int>* started;
        int index;
    };
    std::vector<int> started;
    std::vector<std::unique_ptr<Watch>> watched;
    for (int i = 0; i < kBodies; ++i) {
        watched.push_back(std::make_unique<Watch>(Watch{&started, i}));
        g_signal_connect(views[i]->webView()->webView(), "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, Watch* watch) {
                             if (event == WEBKIT_LOAD_STARTED) watch->started->push_back(watch->index);
                         }),
                         watched.back().get());
    }
    // The views go back to the pool and live on: their watches go first, however the test ends.
    std::shared_ptr<void> unwatch(nullptr, [&](void*) {
        for (int i = 0; i < kBodies; ++i)
            g_signal_handlers_disconnect_by_data(views[i]->webView()->webView(), watched[i].get());
    });
    settle();
    started.clear();
    test::endWebProcesses(SIGKILL);
    ASSERT_TRUE(sawTheEnd());
    ASSERT_TRUE(passSpacing());
    // In sight: the first two (the window is 880 high); near: the third.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(showsWords(*views[i], words[i])) << i;
    settle();
    EXPECT_EQ(started, (std::vector<int>{0, 1, 2}));
    for (int i = 3; i < kBodies; ++i) EXPECT_TRUE(views[i]->webView()->hasProcessEnded()) << i;
    auto adjustment = conversation.scroll.get_vadjustment();
    adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
    // Laid out again in their new places, they are near.
    test::waitForFrames(*views.back(), 2);
    for (int i = 3; i < kBodies; ++i) EXPECT_TRUE(showsWords(*views[i], words[i])) << i;
    ASSERT_EQ(started.size(), 5u);
    std::sort(started.begin() + 3, started.end());
    EXPECT_EQ(started, (std::vector<int>{0, 1, 2, 3, 4}));
}

// A pre-render whose process ended as it loaded is not started again when asked for again (as
// each bind of its row asks); the message opened is shown through its own view.
TEST_F(WebProcessEndTest, APrerenderWhoseProcessEndedIsNotStartedAgain) {
    HTMLMessageView& shown = show("juliet jams");
    ASSERT_TRUE(showsWords(shown, "juliet jams"));
    settle();
    pool.prerenderMessage("slow", "<p>kilo kumquats</p>" + largeFiller(), false);
    ASSERT_TRUE(waitFor(
        [&] {
            auto view = pool.prerenderingView("slow");
            return view && webkit_web_view_is_loading(view->webView());
        },
        [&] { return pool.isPrerenderInFlight("slow") ? "" : "the pre-render was done or given up"; }));
    test::endWebProcesses(SIGKILL);
    ASSERT_TRUE(waitFor([&] { return !pool.isPrerenderInFlight("slow"); }, [] { return std::string(); }));
    EXPECT_FALSE(pool.hasPrerendered("slow"));
    // Nor does another pre-render start the process again before the views' spacing passed.
    pool.prerenderMessage("next", "<p>lima limes</p>", false);
    test::drainMainLoop();
    EXPECT_FALSE(pool.prerenderingView("next"));
    ASSERT_TRUE(passSpacing());
    EXPECT_TRUE(waitFor([&] { return pool.hasPrerendered("next"); }, [] { return std::string(); }));
    EXPECT_TRUE(showsWords(shown, "juliet jams"));
    for (int ask = 0; ask < 4; ++ask) {
        pool.prerenderMessage("slow", "<p>kilo kumquats</p>" + largeFiller(), false);
        test::drainMainLoop();
        EXPECT_FALSE(pool.isPrerenderInFlight("slow")) << "started again at request " << ask;
    }
    EXPECT_FALSE(pool.takePrerendered("slow"));
    HTMLMessageView& opened = show("kilo kumquats");
    EXPECT_TRUE(showsWords(opened, "kilo kumquats"));
}

// The bytes of text the labels under `widget` that are shown hold: what GTK lays out.
std::size_t textLaidOut(Gtk::Widget& widget) {
    std::size_t bytes = 0;
    if (auto* label = dynamic_cast<Gtk::Label*>(&widget); label && label->get_mapped()) bytes += label->get_text().bytes();
    for (Gtk::Widget* child = widget.get_first_child(); child; child = child->get_next_sibling()) bytes += textLaidOut(*child);
    return bytes;
}

// A long body given up (4,000 paragraphs) shows its text a few screens at a time: the window
// lays out what is in sight, not the whole text, when it is shown and at each width.
TEST_F(WebProcessEndTest, ALongBodyGivenUpLaysOutOnlyTheTextInSight) {
    std::string words = "india";
    for (int i = 0; i < 4000; ++i) words += "</p><p>Paragraph " + std::to_string(i) + " of a long message, with a needle";
    HTMLMessageView& view = show(words);
    ASSERT_TRUE(showsWords(view, "Paragraph 3999 of a long message"));
    // The loads of its page that reached a web process.
    int committed = 0;
    auto* webView = view.webView()->webView();
    g_signal_connect(webView, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, int* count) {
                         if (event == WEBKIT_LOAD_COMMITTED) ++*count;
                     }),
                     &committed);
    // The view goes back to the pool and lives on.
    std::shared_ptr<void> unwatch(nullptr, [&](void*) { g_signal_handlers_disconnect_by_data(webView, &committed); });
    settle();
    // Its process ended each time it loads again, it is given up, by the end of the run of
    // ends at the latest.
    for (int end = 0; !view.showsStoredText(); ++end) {
        ASSERT_LT(end, 6) << "not given up";
        // Once the page loads in a process: the engine starts the view's new one a while after
        // the view asks to load again (ended before, only the other family's would end).
        if (end > 0)
            ASSERT_TRUE(waitFor([&] { return view.showsStoredText() || committed > 0; }, [] { return std::string(); }));
        if (view.showsStoredText()) break;
        committed = 0;
        test::endWebProcesses(SIGKILL);
        ASSERT_TRUE(sawTheEnd());
        // Given up, or loaded again once the spacing after this end has passed.
        ASSERT_TRUE(waitFor([&] { return view.showsStoredText() || recovery().spacingLeft().has_value(); },
                            [] { return std::string(); }));
        if (view.showsStoredText()) break;
        recoveryClock.advance(*recovery().spacingLeft());
    }
    std::size_t whole = StoredBodyText::readableText("<p>" + words + "</p>").size();
    ASSERT_TRUE(waitFor([&] { return textLaidOut(view) > 1000; }, [] { return std::string(); }));
    test::waitForFrames(view, 3);
    EXPECT_LT(textLaidOut(view), whole / 10);
    EXPECT_LE(view.get_height(), conversation.scroll.get_height() + 100);
    conversation.column.set_margin_end(200);
    test::waitForFrames(view, 3);
    EXPECT_LT(textLaidOut(view), whole / 10);
}

// The in-app browser whose page's process ended shows its error banner; Retry loads the page.
TEST(InAppBrowserProcessEnd, ShowsTheBannerAndRetryLoadsThePage) {
    test::ensureGtk();
    test::WebProcessEndsExpected endsExpected;
    Gtk::Window window;
    Gtk::Label content{"Main content"};
    test::RecordingLinkRouting links;
    InAppBrowserPresentation presentation{content, links};
    test::CountingHTTPServer server;
    window.set_default_size(1000, 700);
    window.set_child(presentation);
    window.present();
    presentation.open(server.origin() + "/page/one");
    auto& browser = *presentation.browser();
    auto loaded = [&] {
        const char* title = webkit_web_view_get_title(browser.webView());
        return !webkit_web_view_is_loading(browser.webView()) && !browser.errorBanner().get_visible() && title &&
               std::string(title) == "Page";
    };
    ASSERT_TRUE(waitFor(loaded, [] { return std::string(); }));
    test::endWebProcesses(SIGKILL);
    ASSERT_TRUE(waitFor([&] { return browser.errorBanner().get_visible(); }, [] { return std::string(); }));
    EXPECT_EQ(browser.navigationError(), std::optional<std::string>(InAppBrowserView::kGenericError));
    g_signal_emit_by_name(browser.retryButton().gobj(), "clicked");
    EXPECT_TRUE(waitFor(loaded, [] { return std::string(); }));
    EXPECT_EQ(browser.lastRequestedURL(), server.origin() + "/page/one");
    // The toolbar's Reload does as much.
    test::endWebProcesses(SIGKILL);
    ASSERT_TRUE(waitFor([&] { return browser.errorBanner().get_visible(); }, [] { return std::string(); }));
    EXPECT_EQ(std::string(browser.stopOrReloadButton().get_tooltip_text()), "Reload");
    g_signal_emit_by_name(browser.stopOrReloadButton().gobj(), "clicked");
    EXPECT_TRUE(waitFor(loaded, [] { return std::string(); }));
}

}  // namespace
}  // namespace quill
