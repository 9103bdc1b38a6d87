// Message views and the in-app browser when the engine's web process ends: killed, or
// aborted as the engine's own allocator sometimes does. The processes are found among this
// test's own descendants and sent a signal, as the system or a crash would end them.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <set>

#include "ThreadDetail/InAppBrowser/InAppBrowserPresentation.hpp"
#include "ThreadDetail/WebProcesses/WebProcessEndFixture.hpp"
#include "support/CountingHTTPServer.hpp"

namespace quill {
namespace {

using test::heldProcessBody;
using test::pageText;
using test::PeakMemory;
using test::ProcessLimits;
using test::waitFor;
using test::WebProcessEndTest;

// Killed or aborted when every page was quietly shown, the process of the bodies ends: any of
// them may have ended it, so each is shown again in a web process of its own (the engine's
// reload would show nothing).
TEST_F(WebProcessEndTest, AfterAQuietEndEachBodyIsShownInAProcessOfItsOwn) {
    for (int signal : {SIGKILL, SIGABRT}) {
        SCOPED_TRACE(signal);
        views.clear();
        std::vector<std::string> words = {"alpha apples", "bravo bananas", "charlie cherries"};
        for (const auto& w : words) show(w);
        for (std::size_t i = 0; i < words.size(); ++i) ASSERT_TRUE(showsWords(*views[i], words[i]));
        settle();
        pid_t shared = processOf(*views[0]);
        endProcessOf(*views[0], signal);
        ASSERT_TRUE(sawTheEnd());
        ASSERT_TRUE(passSpacing());
        std::set<pid_t> processes;
        for (std::size_t i = 0; i < words.size(); ++i) {
            EXPECT_TRUE(showsWords(*views[i], words[i])) << words[i];
            EXPECT_TRUE(ownsProcess(*views[i])) << words[i];
            EXPECT_FALSE(views[i]->showsStoredText());
            processes.insert(processOf(*views[i]));
        }
        EXPECT_EQ(processes.size(), words.size());
        EXPECT_FALSE(processes.count(shared));
    }
}

// A page loading when its process ended may have ended it: it is shown again in a process of
// its own. The pages quietly shown beside it go back to one shared process, in the same views.
TEST_F(WebProcessEndTest, APageLoadingAtTheEndIsShownAloneAndTheQuietOnesTogether) {
    std::vector<std::string> words = {"alpha apples", "bravo bananas", "charlie cherries"};
    std::vector<ScrollTransparentWebView*> pages;
    for (const auto& w : words) pages.push_back(show(w).webView().get());
    HTMLMessageView& loading = show("delta dates");
    for (std::size_t i = 0; i < words.size(); ++i) ASSERT_TRUE(showsWords(*views[i], words[i]));
    ASSERT_TRUE(showsWords(loading, "delta dates"));
    settle();
    loadAgainSlowly(loading, "delta dates");
    ASSERT_TRUE(loadsNow(loading));
    endProcessOf(loading, SIGKILL);
    ASSERT_TRUE(sawTheEnd());
    ASSERT_TRUE(passSpacing());
    EXPECT_TRUE(showsWords(loading, "delta dates"));
    EXPECT_TRUE(ownsProcess(loading));
    std::set<pid_t> processes;
    for (std::size_t i = 0; i < words.size(); ++i) {
        EXPECT_TRUE(showsWords(*views[i], words[i])) << words[i];
        EXPECT_EQ(views[i]->webView().get(), pages[i]);
        EXPECT_FALSE(ownsProcess(*views[i]));
        processes.insert(processOf(*views[i]));
    }
    EXPECT_EQ(processes.size(), 1u);
    EXPECT_FALSE(processes.count(processOf(loading)));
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
    EXPECT_NE(away.webView().get(), page) << "not shown in a process of its own after a quiet end";
}

// A pre-rendered view taken and shown is loaded again like any; one still in the pool when
// its process ends is let go, never handed out, and the body is loaded in a new view.
TEST_F(WebProcessEndTest, PrerenderedViewsAreShownAgainOrLetGo) {
    ASSERT_TRUE(prerender("kept", "delta dates"));
    ASSERT_TRUE(prerender("waiting", "echo elderberries"));
    auto taken = pool.takePrerendered("kept");
    ASSERT_TRUE(taken);
    auto* page = taken->webView.get();
    HTMLMessageView& shown = show("delta dates", taken->webView);
    ASSERT_TRUE(shown.isShowingPrerenderedPage());
    ASSERT_TRUE(showsWords(shown, "delta dates"));
    settle();
    test::endWebProcesses(SIGKILL);
    ASSERT_TRUE(sawTheEnd());
    ASSERT_TRUE(passSpacing());
    EXPECT_TRUE(showsWords(shown, "delta dates"));
    EXPECT_NE(shown.webView().get(), page) << "not shown in a process of its own after a quiet end";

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

// Blame is by isolation: a page loading when the shared process ended is shown again in a
// process of its own, and only the ends of that process count against it. The second gives it
// up: its stored text is shown with a notice and "Try Again". The message beside it, quietly
// shown, goes back to the shared process and is never touched again. "Try Again" shows the
// message again, forgetting nothing: one more end gives it up at once, and so does its body made
// again.
TEST_F(WebProcessEndTest, APageWhoseOwnProcessEndsTwiceIsGivenUpAloneAndTryAgainForgetsNothing) {
    HTMLMessageView& other = show("india <i>innocent</i> ices");
    HTMLMessageView* view = &show("hotel <b>Honeydew</b> &amp; kiwis");
    ASSERT_TRUE(showsWords(other, "india innocent ices"));
    ASSERT_TRUE(showsWords(*view, "hotel Honeydew & kiwis"));
    auto* otherPage = other.webView().get();
    settle();
    loadAgainSlowly(*view, "hotel <b>Honeydew</b> &amp; kiwis");
    ASSERT_TRUE(loadsNow(*view));
    endProcessOf(*view, SIGKILL);
    ASSERT_TRUE(sawTheEnd());
    ASSERT_TRUE(passSpacing());
    ASSERT_TRUE(waitFor([&] { return loadsNow(*view) || view->showsPicture(); }, [&] { return endedOrGivenUp(*view); }));
    ASSERT_TRUE(ownsProcess(*view));
    EXPECT_EQ(recovery().endsCounted("hotel Honeydew &amp; kiwis"), 0) << "the shared process's end counted";
    ASSERT_TRUE(showsWords(other, "india innocent ices"));
    pid_t shared = processOf(other);
    // Its own process ends twice.
    for (int end : {1, 2}) {
        SCOPED_TRACE(end);
        endProcessOf(*view, end == 1 ? SIGABRT : SIGKILL);
        if (end == 1) {
            ASSERT_TRUE(passSpacing());
            ASSERT_TRUE(waitFor([&] { return loadsNow(*view) || view->showsPicture(); }, [&] { return endedOrGivenUp(*view); }));
        }
    }
    ASSERT_TRUE(waitFor([&] { return view->showsStoredText(); }, [] { return std::string(); }));
    EXPECT_TRUE(waitFor([&] { return view->storedTextView().text().rfind("hotel Honeydew & kiwis", 0) == 0; },
                        [] { return std::string(); }));
    test::waitForFrames(*view, 2);
    EXPECT_TRUE(view->tryAgainButton().get_mapped());
    EXPECT_GT(view->get_height(), view->storedTextView().get_height());
    // The message beside it was never touched again.
    EXPECT_TRUE(showsWords(other, "india innocent ices"));
    EXPECT_EQ(other.webView().get(), otherPage);
    EXPECT_EQ(processOf(other), shared);
    EXPECT_FALSE(other.showsStoredText());

    g_signal_emit_by_name(view->tryAgainButton().gobj(), "clicked");
    EXPECT_FALSE(view->showsStoredText());
    EXPECT_TRUE(showsWords(*view, "hotel Honeydew & kiwis"));
    EXPECT_TRUE(ownsProcess(*view));
    endProcessOf(*view, SIGKILL);
    EXPECT_TRUE(waitFor([&] { return view->showsStoredText(); }, [] { return std::string(); }))
        << "Try Again forgot the ends before";
    // Its body made again (the conversation opened again) is given up at once, and loads nothing.
    std::erase_if(views, [&](const auto& v) { return v.get() == view; });
    view = &show("hotel <b>Honeydew</b> &amp; kiwis");
    EXPECT_TRUE(view->showsStoredText());
    test::drainMainLoop();
    EXPECT_FALSE(view->webView()->isLoading());
    EXPECT_TRUE(showsWords(other, "india innocent ices"));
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
    // A page loading out of sight when the process ends: it is the one shown again in a process of
    // its own (once shown); the bodies, quiet, go back to the shared one, one after another.
    HTMLMessageView& loading = show("the loading one");
    loading.set_visible(false);
    loadAgainSlowly(loading, "the loading one");
    endProcessOf(*views[0], SIGKILL);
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
    for (int i = 0; i < kBodies; ++i) EXPECT_FALSE(ownsProcess(*views[i])) << i;
    EXPECT_FALSE(loading.webView()->isLoading() && !loading.webView()->hasProcessEnded()) << "loaded out of sight";
}

// A pre-render whose process ended as it loaded is not started again when asked for again (as
// each bind of its row asks); the message opened is shown through its own view. Pre-renders have
// a process of their own: the body shown meanwhile is not touched.
TEST_F(WebProcessEndTest, APrerenderWhoseProcessEndedIsNotStartedAgain) {
    HTMLMessageView& shown = show("juliet jams");
    ASSERT_TRUE(showsWords(shown, "juliet jams"));
    auto* page = shown.webView().get();
    pid_t reader = processOf(shown);
    settle();
    pool.prerenderMessage("slow", "<p>kilo kumquats</p>" + largeFiller(), false);
    pid_t prerenders = 0;
    ASSERT_TRUE(prerenderLoadsIn("slow", prerenders));
    ASSERT_NE(prerenders, reader);
    ASSERT_EQ(kill(prerenders, SIGKILL), 0);
    ASSERT_TRUE(waitFor([&] { return !pool.isPrerenderInFlight("slow"); }, [] { return std::string(); }));
    EXPECT_FALSE(pool.hasPrerendered("slow"));
    // Nor does another pre-render start the process again before the views' spacing passed.
    pool.prerenderMessage("next", "<p>lima limes</p>", false);
    test::drainMainLoop();
    EXPECT_FALSE(pool.prerenderingView("next"));
    ASSERT_TRUE(passSpacing());
    EXPECT_TRUE(waitFor([&] { return pool.hasPrerendered("next"); }, [] { return std::string(); }));
    EXPECT_TRUE(showsWords(shown, "juliet jams"));
    EXPECT_EQ(shown.webView().get(), page);
    EXPECT_EQ(processOf(shown), reader);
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
    settle();
    // Its process ended each time it loads again (the shared one first, then its own), it is
    // given up.
    for (int end = 0; !view.showsStoredText(); ++end) {
        ASSERT_LT(end, 3) << "not given up";
        endProcessOf(view, SIGKILL);
        ASSERT_TRUE(sawTheEnd());
        // Given up, or loaded again once the spacing after this end has passed.
        ASSERT_TRUE(waitFor([&] { return view.showsStoredText() || recovery().spacingLeft().has_value(); },
                            [] { return std::string(); }));
        if (view.showsStoredText()) break;
        recoveryClock.advance(*recovery().spacingLeft());
        ASSERT_TRUE(waitFor([&] { return loadsNow(view) || view.showsPicture(); }, [&] { return endedOrGivenUp(view); }));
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


// A message that holds its process, beside an ordinary one in a conversation: the application
// ends the process (past its memory limit, or once it has not answered for the bound while the
// page loads), the held page is shown again in a process of its own and given up there; the
// ordinary one is shown. The process never passes the memory limit by more than a check's growth.
TEST_F(WebProcessEndTest, AMessageThatHoldsItsProcessIsEndedAndGivenUpAloneBesideAnOrdinaryOne) {
    struct Case {
        const char* name;
        std::uint64_t memoryLimitMB;
        std::chrono::seconds unresponsiveBound;
    };
    for (const Case& c : std::vector<Case>{{"past its memory limit", 600, std::chrono::seconds(600)},
                                           {"not answering while its page loads", 4096, std::chrono::seconds(3)}}) {
        SCOPED_TRACE(c.name);
        views.clear();
        ProcessLimits limits(c.memoryLimitMB, c.unresponsiveBound);
        PeakMemory memory(c.memoryLimitMB + 1024);
        HTMLMessageView& ordinary = show("table aligned left");
        HTMLMessageViewInput input = inputFor("held");
        input.html = heldProcessBody();
        auto& held = *views.emplace_back(std::make_unique<HTMLMessageView>(std::move(input), &pool));
        conversation.column.append(held);
        EXPECT_TRUE(waitFor(spacingPassed([&] { return held.showsStoredText() || memory.ranAway(); }),
                            [] { return std::string(); }));
        EXPECT_FALSE(memory.ranAway()) << "a process ran past " << memory.peakMB() << " MB";
        EXPECT_TRUE(held.showsStoredText());
        EXPECT_TRUE(ownsProcess(held));
        EXPECT_EQ(recovery().endsCounted("held"), WebProcessRecovery::kEndsBeforeGivingUp);
        EXPECT_TRUE(waitFor(spacingPassed([&] { return ordinary.showsPicture() && !ordinary.webView()->isLoading(); }),
                            [&] { return endedOrGivenUp(ordinary); }));
        EXPECT_TRUE(pageText(*ordinary.webView()).find("table aligned left") != std::string::npos);
        EXPECT_FALSE(ordinary.showsStoredText());
        EXPECT_EQ(recovery().endsCounted("table aligned left"), 0);
        if (c.memoryLimitMB < 1024) EXPECT_LE(memory.peakMB(), c.memoryLimitMB + 400);
    }
}

// A held page whose view goes (its conversation closed) holds its own process no longer: it is
// ended all the same.
TEST_F(WebProcessEndTest, AHeldPageWhoseViewGoesIsEndedAllTheSame) {
    ProcessLimits limits(600, std::chrono::seconds(600));
    PeakMemory memory(600 + 1024);
    HTMLMessageViewInput input = inputFor("held");
    input.html = heldProcessBody();
    auto& held = *views.emplace_back(std::make_unique<HTMLMessageView>(std::move(input), &pool));
    conversation.column.append(held);
    // Its shared process is ended past the limit; it holds the process of its own it is shown in.
    std::optional<pid_t> own;
    ASSERT_TRUE(waitFor(spacingPassed([&] {
                            if (!ownsProcess(held) || !loadsNow(held)) return false;
                            own = held.webView()->process().pid();
                            return own && held.webView()->process().limits().unansweredSince().has_value() &&
                                   WebProcessIdentity::privateMemory(*own).value_or(0) < (300ull << 20);
                        }),
                        [&] { return endedOrGivenUp(held); }));
    std::weak_ptr<ScrollTransparentWebView> view = held.webView();
    views.clear();
    ASSERT_TRUE(waitFor([&] { return view.expired(); }, [] { return std::string(); })) << "the pool kept the view";
    EXPECT_TRUE(memory.waitUntilGone(*own));
    EXPECT_FALSE(memory.ranAway()) << "a process ran past " << memory.peakMB() << " MB";
}

// A message that holds its process as a pre-render, while another message is opened: pre-renders
// have a process of their own, so the message opened is shown at once; the pre-render's process
// is ended, the pre-render dropped, and it is not started again when asked for again.
TEST_F(WebProcessEndTest, APrerenderThatHoldsItsProcessHoldsNoMessageOpened) {
    ProcessLimits limits(1536, std::chrono::seconds(30));
    PeakMemory memory(3072);
    pool.prerenderMessage("held", heldProcessBody(), false);
    std::shared_ptr<ScrollTransparentWebView> prerender;
    ASSERT_TRUE(waitFor(
        [&] {
            prerender = pool.prerenderingView("held");
            return prerender && prerender->process().limits().unansweredSince().has_value();
        },
        [&] { return pool.isPrerenderInFlight("held") ? "" : "the pre-render was done or given up"; }));
    HTMLMessageView& opened = show("table aligned left");
    EXPECT_TRUE(showsWords(opened, "table aligned left"));
    EXPECT_TRUE(pool.isPrerenderInFlight("held")) << "the message opened was shown only once the pre-render was ended";
    EXPECT_FALSE(opened.webView()->hasProcessEnded());
    // The pre-render's deadline passes first: its view goes back, and its page, still held, is
    // ended all the same.
    std::optional<pid_t> held = prerender->process().pid();
    ASSERT_TRUE(held);
    prerender.reset();
    prerenderClock.advance(std::chrono::seconds(11));
    EXPECT_TRUE(memory.waitUntilGone(*held));
    EXPECT_FALSE(memory.ranAway()) << "a process ran past " << memory.peakMB() << " MB";
    EXPECT_FALSE(pool.isPrerenderInFlight("held"));
    EXPECT_FALSE(pool.hasPrerendered("held"));
    pool.prerenderMessage("held", heldProcessBody(), false);
    test::drainMainLoop();
    EXPECT_FALSE(pool.isPrerenderInFlight("held")) << "started again";
    EXPECT_TRUE(showsWords(opened, "table aligned left"));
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
