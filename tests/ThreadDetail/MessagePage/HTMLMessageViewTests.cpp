#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "ThreadDetail/MessagePage/MessageViewTestSupport.hpp"
#include "ThreadDetail/MessagePage/RecordingLinkRouting.hpp"
#include "ThreadDetail/MessagePage/MessagePageScripts.hpp"
#include "support/CountingHTTPServer.hpp"

namespace quill {
namespace {

class HTMLMessageViewTest : public testing::Test {
protected:
    void SetUp() override {
        test::ensureGtk();
    }

    std::unique_ptr<HTMLMessageView> show(const std::string& html, const std::string& marker, bool images = false) {
        HTMLMessageViewInput input;
        input.html = html;
        input.messageId = "m1";
        input.loadExternalImages = images;
        input.contentHeight = [this](double h) { heights.push_back(h); };
        input.onFindResultChanged = [this](const MessageBodyFindResult& r) { finds.push_back(r); };
        input.onOpenInAppBrowser = [this](const std::string& url) { inApp.push_back(url); };
        input.linkRouting = &links;
        auto view = std::make_unique<HTMLMessageView>(std::move(input), &pool);
        conversation.column.append(*view);
        test::waitForDocument(*view->webView(), marker);
        return view;
    }

    // Clicks the element `id` in the page as a user would, with the control key when asked.
    void click(HTMLMessageView& view, const std::string& id, bool control = false) {
        test::realClick(*view.webView(), id, control);
    }

    test::RecordingLinkRouting links;
    test::ConversationWindow conversation;
    // The pre-render deadline runs on a clock of the test's: a loaded machine's slow layout is
    // no reason to give a pre-render up here.
    FakeClock prerenderClock;
    WebViewPool pool{MainQueue(prerenderClock)};
    std::vector<double> heights;
    std::vector<MessageBodyFindResult> finds;
    std::vector<std::string> inApp;
};

TEST_F(HTMLMessageViewTest, TheViewTakesTheHeightOfItsContent) {
    auto view = show("<div style='height: 700px; background: #dfe8f5; font-size: 24px; padding: 8px; box-sizing: "
                     "border-box'>A tall message body <b>with bold text</b> and a "
                     "<a href='https://example.com/'>link</a>.</div><i id='end'></i>",
                     "end");
    // The height is kept for the message once its page has loaded, which may be after it is
    // first published.
    test::runMainLoopUntil([&] { return view->publishedHeight() >= 700 && pool.cachedHeight("m1"); });
    EXPECT_EQ(view->publishedHeight(), 700);
    EXPECT_EQ(pool.cachedHeight("m1"), 700);
    test::runMainLoopUntil([&] { return view->get_height() == 700; });
    // The engine paints in its own process, after the widget tree: its snapshot of the visible
    // page is the picture of the body.
    bool saved = false, done = false;
    webkit_web_view_get_snapshot(
        view->webView()->webView(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* state = static_cast<std::pair<bool*, bool*>*>(data);
            GdkTexture* texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            if (texture) {
                *state->first = gdk_texture_save_to_png(texture, (test::screenshotFolder() / "html-message-view.png").c_str());
                g_object_unref(texture);
            }
            *state->second = true;
        },
        new std::pair<bool*, bool*>(&saved, &done));
    test::runMainLoopUntil([&] { return done; });
    EXPECT_TRUE(saved);
}

TEST_F(HTMLMessageViewTest, LinkClicksNeverNavigateTheBody) {
    auto view = show("<a id='web' href='https://example.com/a'>web</a> <a id='mail' href='mailto:a@example.com'>mail</a> "
                     "<a id='js' href='javascript:void(0)'>js</a> <a id='file' href='file:///etc/passwd'>file</a> "
                     "<a id='frag' href='#part'>jump</a><p id='part'>part</p><i id='end'></i>",
                     "end");
    click(*view, "web");
    click(*view, "web", true);
    click(*view, "mail");
    click(*view, "js");
    click(*view, "file");
    click(*view, "frag");
    test::runMainLoopUntil([&] { return links.system.size() == 1 && inApp.size() == 1 && links.mailto.size() == 1; });
    // One more round trip, so that a late decision would have arrived.
    EXPECT_EQ(test::evaluateInPage(*view->webView(), "document.getElementById('end') !== null"),
              std::optional<std::string>("true"));
    EXPECT_EQ(links.system, std::vector<std::string>{"https://example.com/a"});
    EXPECT_EQ(inApp, std::vector<std::string>{"https://example.com/a"});
    EXPECT_EQ(links.mailto, std::vector<std::string>{"mailto:a@example.com"});
    // Nothing moved the page away from its document; the link to a place in it went there.
    test::runMainLoopUntil([&] {
        return test::evaluateInPage(*view->webView(), "location.hash") == std::optional<std::string>("\"#part\"");
    }, nullptr, test::kPageWait);
    auto href = test::evaluateInPage(*view->webView(), "location.href");
    ASSERT_TRUE(href);
    EXPECT_EQ(href->rfind("\"about:blank", 0), 0u) << *href;
}

// A read receipt needs only a TCP connection: a preconnect hint and a clicked link reach
// nobody, with remote images off and on.
TEST_F(HTMLMessageViewTest, PreconnectAndClickedLinksOpenNoConnection) {
    test::CountingHTTPServer sender;
    test::CountingHTTPServer images;
    for (bool remoteImages : {false, true}) {
        std::string html = "<html><head><link rel='preconnect' href='" + sender.origin() +
                           "'><link rel='dns-prefetch' href='" + sender.origin() + "'></head><body><a id='l' href='" +
                           sender.origin() + "/read-receipt'>open</a><img src='" + images.origin() +
                           "/img/sentinel.png'><i id='end'></i></body></html>";
        auto view = show(html, "end", remoteImages);
        click(*view, "l");
        test::runMainLoopUntil([&] { return !links.system.empty(); });
        if (remoteImages) test::runMainLoopUntil([&] { return images.connections() > 0; });
        EXPECT_EQ(test::evaluateInPage(*view->webView(), "1"), std::optional<std::string>("1"));
        EXPECT_EQ(sender.connections(), 0) << remoteImages;
        if (!remoteImages) EXPECT_EQ(images.connections(), 0);
        links.system.clear();
        images.reset();
        conversation.column.remove(*view);
    }
}

TEST_F(HTMLMessageViewTest, FindHighlightsMatchesInTheRenderedBody) {
    auto view = show("<p>Alpha beta ALPHA</p><p>aaaa</p><script>alpha</script><textarea>alpha</textarea>"
                     "<div style='height: 400px'></div><p>last alpha</p><i id='end'></i>",
                     "end");
    auto find = [&](MessageBodyFindRequest request) {
        finds.clear();
        HTMLMessageViewInput input;
        input.html = "<p>Alpha beta ALPHA</p><p>aaaa</p><script>alpha</script><textarea>alpha</textarea>"
                     "<div style='height: 400px'></div><p>last alpha</p><i id='end'></i>";
        input.messageId = "m1";
        input.loadExternalImages = false;
        input.findRequest = request;
        input.onFindResultChanged = [this](const MessageBodyFindResult& r) { finds.push_back(r); };
        view->update(std::move(input));
        test::runMainLoopUntil([&] { return !finds.empty(); });
        return finds.back();
    };
    auto all = find({"alpha", 1, std::nullopt});
    EXPECT_EQ(all.matchCount, 3);
    EXPECT_FALSE(all.activeMatchY);
    auto last = find({"alpha", 2, -1});  // wraps to the third match, far down the page
    EXPECT_EQ(last.matchCount, 3);
    ASSERT_TRUE(last.activeMatchY);
    EXPECT_GT(*last.activeMatchY, 400);
    EXPECT_GT(last.activeMatchHeight, 0);
    auto first = find({"alpha", 3, 3});
    ASSERT_TRUE(first.activeMatchY);
    EXPECT_LT(*first.activeMatchY, 100);
    EXPECT_EQ(find({"aa", 4, std::nullopt}).matchCount, 2);  // no overlapping matches
    EXPECT_EQ(test::evaluateInPage(*view->webView(),
                                   "CSS.highlights.get('quillpost-find').size"),
              std::optional<std::string>("2"));
    EXPECT_EQ(find({"\"');alert(1);//", 5, 0}).matchCount, 0);
}

// A body made at a height known for it (or estimated) keeps that place until its page is
// measured: it never drops to the floor in between, which would move everything below it
// twice, nor to the height of the page its view showed before (a view from the pool reports
// its empty page late). A page measuring less than the floor ends at the floor.
TEST_F(HTMLMessageViewTest, ABodyKeepsTheHeightItWasMadeAtUntilItsPageIsMeasured) {
    struct Case {
        const char* html;
        double initial, measured;
        bool earlierPageReportsLate = false;
    };
    for (const auto& c : std::vector<Case>{{"<div style='height: 300px'>x</div><i id='end'></i>", 600, 300},
                                           {"<div style='height: 900px'>x</div><i id='end'></i>", 600, 900},
                                           {"<span>x</span><i id='end'></i>", 200, 44},
                                           {"<div style='height: 900px'>x</div><i id='end'></i>", 600, 900, true},
                                           {"<div style='height: 300px'>x</div><i id='end'></i>", 600, 300, true}}) {
        HTMLMessageViewInput input;
        input.html = c.html;
        input.messageId = std::string("held-") + std::to_string(c.measured) + (c.earlierPageReportsLate ? "-late" : "");
        input.initialHeight = c.initial;
        std::vector<double> published;
        input.contentHeight = [&](double h) { published.push_back(h); };
        HTMLMessageView view(std::move(input), &pool);
        conversation.column.append(view);
        // The empty page the view showed in the pool measures 16 pixels, reported while the
        // body's page loads.
        if (c.earlierPageReportsLate) view.coordinator()->handleMetricsMessage(R"({"scale": 1, "rawHeight": 16})");
        std::vector<int> framed;
        test::runMainLoopUntil([&] {
            if (view.get_height() > 0 && (framed.empty() || framed.back() != view.get_height()))
                framed.push_back(view.get_height());
            return view.publishedHeight() == c.measured && view.get_height() == static_cast<int>(c.measured);
        }, nullptr, test::kPageWait);
        EXPECT_EQ(framed.front(), static_cast<int>(c.initial)) << c.html;
        for (int height : framed) EXPECT_TRUE(height == c.initial || height == c.measured) << c.html << ": " << height;
        for (double height : published) EXPECT_EQ(height, c.measured) << c.html;
        conversation.column.remove(view);
    }
}

// The engine can report the end of the page a view showed before after the next page was
// asked for (a view handed out again soon after it was given back): only the end of the
// page loaded last counts, so a find asked for with the new body never counts the earlier
// body's matches.
TEST_F(HTMLMessageViewTest, OnlyTheEndOfThePageLoadedLastRunsItsFind) {
    auto view = show("<p>needle needle needle</p><i id='end'></i>", "end");
    HTMLMessageViewInput input;
    input.html = "<p>one needle</p><i id='end2'></i>";
    input.messageId = "m1";
    input.findRequest = MessageBodyFindRequest{"needle", 1, std::nullopt};
    input.onFindResultChanged = [this](const MessageBodyFindResult& r) { finds.push_back(r); };
    view->update(std::move(input));
    // The earlier page's end, as the engine reports it late.
    g_signal_emit_by_name(view->webView()->webView(), "load-changed", WEBKIT_LOAD_FINISHED);
    test::runMainLoopUntil([&] { return !finds.empty(); }, nullptr, test::kPageWait);
    EXPECT_EQ(finds.front().matchCount, 1);
    test::waitForDocument(*view->webView(), "end2");
    test::drainMainLoop();
    EXPECT_EQ(finds.size(), 1u);
    conversation.column.remove(*view);
}

TEST_F(HTMLMessageViewTest, CopyingAnInlineImagePutsItsBytesOnTheClipboard) {
    const std::string png =
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGMwTjvzHwAEmgJlc/kGHwAAAABJRU5ErkJggg==";
    auto view = show("<img id='i' src='data:image/png;name=dot.png;base64," + png + "'><i id='end'></i>", "end");
    view->webView()->prepareInlineImageCandidate("dot.png", "data:image/png;base64," + png);
    // Offered once its bytes were checked on a worker; the copy itself is decoded there too.
    test::runMainLoopUntil([&] { return view->webView()->contextMenu().offersInlineImageActions(); });
    ASSERT_TRUE(view->webView()->contextMenu().copyInlineImage());
    auto clipboard = view->webView()->widget().get_clipboard();
    test::runMainLoopUntil([&] { return clipboard->get_formats()->contain_mime_type("image/png"); });
    bool done = false;
    std::string bytes;
    std::function<void()> readMore;
    clipboard->read_async({"image/png"}, G_PRIORITY_DEFAULT, [&](Glib::RefPtr<Gio::AsyncResult>& result) {
        Glib::ustring type;
        auto stream = clipboard->read_finish(result, type);
        // Our own clipboard content is written on the main loop: read it without blocking.
        readMore = [&, stream] {
            stream->read_bytes_async(4096, [&, stream](Glib::RefPtr<Gio::AsyncResult>& r) {
                auto chunk = stream->read_bytes_finish(r);
                gsize size = 0;
                const char* data = static_cast<const char*>(chunk->get_data(size));
                if (size == 0) {
                    done = true;
                    return;
                }
                bytes.append(data, size);
                readMore();
            });
        };
        readMore();
    });
    test::runMainLoopUntil([&] { return done; });
    EXPECT_EQ(bytes, InlineImageCandidate::make("x", "data:image/png;base64," + png)->data());
}

// A data: picture is offered for copying, saving and dragging only when its bytes are the
// picture type it claims: HTML named with a right-to-left override ("Invoice_lmth.png" on
// screen) is offered for nothing, under its cleaned name.
TEST_F(HTMLMessageViewTest, OnlyBytesThatArePicturesOfTheTypeTheyClaimAreOffered) {
    const std::string png =
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGMwTjvzHwAEmgJlc/kGHwAAAABJRU5ErkJggg==";
    // A PNG whose compressed pixels fail their check: no picture.
    const std::string broken =
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYPgPAAEEAQBf5cNLAAAAAElFTkSuQmCC";
    gchar* html = g_base64_encode(reinterpret_cast<const guchar*>("<html><body>Pay here</body></html>"), 34);
    const std::string htmlSource = std::string("data:image/png;base64,") + html;
    g_free(html);
    auto view = show("<p>Pictures</p><i id='end'></i>", "end");
    auto& page = *view->webView();
    struct Case {
        const char* what;
        std::string name;
        std::string source;
        bool offered;
        std::string shownName;
    };
    for (const Case& c : std::vector<Case>{
             {"html as png", "Invoice_\u202Egnp.html", htmlSource, false, "Invoice_gnp.html"},
             {"png as jpeg", "dot.jpg", "data:image/jpeg;base64," + png, false, "dot.jpg"},
             {"broken png", "broken.png", "data:image/png;base64," + broken, false, "broken.png"},
             {"png as png", "\u202Edot.png", "data:image/png;base64," + png, true, "dot.png"}}) {
        page.clearInlineImageCandidate();
        page.prepareInlineImageCandidate(c.name, c.source);
        ASSERT_TRUE(page.contextMenu().candidate()) << c.what;
        EXPECT_EQ(page.contextMenu().candidate()->filename(), c.shownName) << c.what;
        test::runMainLoopUntil([&] {
            return page.inlineImageTransfer().checkOf(*page.contextMenu().candidate()) != InlineImageTransfer::Check::pending;
        });
        EXPECT_EQ(page.contextMenu().offersInlineImageActions(), c.offered) << c.what;
        EXPECT_EQ(page.contextMenu().copyInlineImage(), c.offered) << c.what;
        EXPECT_EQ(page.inlineImageTransfer().takeDragFile(*page.contextMenu().candidate()).has_value(), c.offered) << c.what;
    }
    InlineImageCandidate::removeTemporaryFiles();
}

// The wheel scrolls the conversation, not the body: vertical turns over a body move the
// enclosing scroll view by its multiplier, horizontal turns scroll a wide body sideways in its
// own page, and turns over the rest of the conversation go through the same multipliers.
// With a plain scroll view's multipliers and with the reader's (1.0 across, 1.2 down).
TEST_F(HTMLMessageViewTest, VerticalWheelScrollsTheConversationAndHorizontalTheWideBody) {
    Gtk::Label above{"A header above the body"};
    above.set_size_request(-1, 120);
    conversation.column.append(above);
    auto view = show("<div style='width: 3000px; height: 2400px; background: linear-gradient(#fff, #9ab)'>"
                     "<span id='here'>Tall and wide</span></div><i id='end'></i>",
                     "end");
    test::runMainLoopUntil([&] { return view->get_height() >= 2400; });
    auto adjustment = conversation.scroll.get_vadjustment();
    auto scrollX = [&] { return test::evaluateInPage(*view->webView(), "window.scrollX"); };
    for (double vertical : {1.0, 1.2}) {
        SCOPED_TRACE(vertical);
        conversation.scroll.setMultipliers(1.0, vertical);
        adjustment->set_value(0);
        test::evaluateInPage(*view->webView(), "window.scrollTo(0, 0); true");
        test::runMainLoopUntil([&] { return scrollX() == std::optional<std::string>("0"); });

        // Three lines down over the body: 12 pixels a line, times the multiplier.
        test::pointerToElement(*view->webView(), "here");
        test::xdotool("click --repeat 3 5");
        test::runMainLoopUntil([&] { return adjustment->get_value() >= 36 * vertical - 0.01; });
        test::drainMainLoop();
        EXPECT_NEAR(adjustment->get_value(), 36 * vertical, 0.01);
        EXPECT_EQ(test::evaluateInPage(*view->webView(), "window.scrollY"), std::optional<std::string>("0"));

        // Sideways over the body: the page scrolls, the conversation stays.
        double before = adjustment->get_value();
        test::xdotool("click --repeat 3 7");
        test::runMainLoopUntil([&] { return scrollX() != std::optional<std::string>("0"); });
        EXPECT_EQ(adjustment->get_value(), before);
    }

    // Over the header, the conversation's own multiplier: one line is 14.4 pixels.
    adjustment->set_value(0);
    test::pointerToWidget(above);
    test::xdotool("click 5");
    test::runMainLoopUntil([&] { return adjustment->get_value() > 0; });
    test::drainMainLoop();
    EXPECT_NEAR(adjustment->get_value(), 14.4, 0.01);
    conversation.column.remove(*view);
    conversation.column.remove(above);
}

// A touchpad gesture that begins vertically over a body keeps scrolling the conversation while
// its movement turns sideways, until the fingers lift; a wheel without a gesture latches
// nothing. The test server cannot send touchpad gestures, so the view's scroll controller
// gets the signals such a gesture raises.
TEST_F(HTMLMessageViewTest, ATouchpadGestureThatBeginsVerticallyStaysWithTheConversation) {
    auto view = show("<div style='width: 3000px; height: 2400px'>Tall and wide</div><i id='end'></i>", "end");
    test::runMainLoopUntil([&] { return view->get_height() >= 2400; });
    GtkEventController* scroll = nullptr;
    GListModel* controllers = gtk_widget_observe_controllers(GTK_WIDGET(view->webView()->webView()));
    for (guint i = 0; i < g_list_model_get_n_items(controllers) && !scroll; ++i) {
        auto* controller = static_cast<GtkEventController*>(g_list_model_get_item(controllers, i));
        if (GTK_IS_EVENT_CONTROLLER_SCROLL(controller)) scroll = controller;
        g_object_unref(controller);
    }
    g_object_unref(controllers);
    ASSERT_NE(scroll, nullptr);
    auto adjustment = conversation.scroll.get_vadjustment();
    // Whether the view took the event from the page, and how far the conversation moved.
    auto send = [&](double dx, double dy) {
        gboolean taken = FALSE;
        double before = adjustment->get_value();
        g_signal_emit_by_name(scroll, "scroll", dx, dy, &taken);
        return std::pair<bool, double>(taken, adjustment->get_value() - before);
    };
    using Result = std::pair<bool, double>;

    // A wheel: each vertical turn goes to the conversation, a sideways one to the page.
    EXPECT_EQ(send(0, 3), Result(true, 36));
    EXPECT_EQ(send(3, 0), Result(false, 0));
    EXPECT_EQ(send(2, -2), Result(false, 0)) << "equal amounts are not vertical";

    g_signal_emit_by_name(scroll, "scroll-begin");
    EXPECT_EQ(send(0, 20), Result(true, 20));
    EXPECT_EQ(send(30, 4), Result(true, 4)) << "latched: a sideways movement stays with the conversation";
    EXPECT_EQ(send(30, 0), Result(true, 0));
    g_signal_emit_by_name(scroll, "scroll-end");
    EXPECT_EQ(send(30, 4), Result(false, 0)) << "the fingers lifted: sideways goes to the page again";

    // A gesture that begins sideways is the page's until it turns vertical.
    g_signal_emit_by_name(scroll, "scroll-begin");
    EXPECT_EQ(send(30, 4), Result(false, 0));
    EXPECT_EQ(send(1, 10), Result(true, 10));
    EXPECT_EQ(send(30, 4), Result(true, 4));
    g_signal_emit_by_name(scroll, "scroll-end");
    conversation.column.remove(*view);
}

// A pinch goes through the view's own zoom gesture (the test server cannot send touchpad
// gestures, so its signals are emitted as the gesture would): the engine zooms, the body
// keeps its height meanwhile, and a pinch back to about 1 snaps to exactly 1.
TEST_F(HTMLMessageViewTest, PinchZoomsTheBodyAndKeepsItsHeight) {
    HTMLMessageViewInput input;
    input.html = "<div style='height: 500px; font-size: 20px'>Pinch me</div><i id='end'></i>";
    input.messageId = "pinch";
    input.contentHeight = [this](double h) { heights.push_back(h); };
    std::vector<bool> transitions;
    input.isTransitioningLayout = [&](bool active) { transitions.push_back(active); };
    HTMLMessageView view(std::move(input), &pool);
    conversation.column.append(view);
    test::waitForDocument(*view.webView(), "end");
    test::runMainLoopUntil([&] { return view.publishedHeight() == 500; });

    GtkWidget* page = GTK_WIDGET(view.webView()->webView());
    GtkGesture* zoom = nullptr;
    GListModel* controllers = gtk_widget_observe_controllers(page);
    for (guint i = 0; i < g_list_model_get_n_items(controllers) && !zoom; ++i) {
        auto* controller = static_cast<GtkEventController*>(g_list_model_get_item(controllers, i));
        if (GTK_IS_GESTURE_ZOOM(controller)) zoom = GTK_GESTURE(controller);
        g_object_unref(controller);
    }
    g_object_unref(controllers);
    ASSERT_NE(zoom, nullptr);
    auto pinch = [&](double scale) {
        transitions.clear();
        g_signal_emit_by_name(zoom, "begin", nullptr);
        g_signal_emit_by_name(zoom, "scale-changed", scale);
        g_signal_emit_by_name(zoom, "end", nullptr);
        test::runMainLoopUntil([&] { return transitions == std::vector<bool>{true, false}; });
    };

    pinch(1.5);
    EXPECT_DOUBLE_EQ(view.webView()->magnification(), 1.5);
    test::drainMainLoop();
    EXPECT_EQ(view.publishedHeight(), 500) << "the conversation around the body does not move";

    pinch(1.004 / 1.5);  // back to 1.004 of the original size
    EXPECT_DOUBLE_EQ(view.webView()->magnification(), 1.0);
    test::drainMainLoop();
    EXPECT_EQ(view.publishedHeight(), 500);
    conversation.column.remove(view);
}

// A tall body is shown through a slice of three screens that follows the conversation's
// visible part, with the page scrolled to match: the engine keeps a picture of its view's
// whole size. Read down a third of a screen at a time, the visible part never leaves the
// slice, which follows it once the page has been drawn at its new place; after a jump to
// the end, the slice is there at once.
TEST_F(HTMLMessageViewTest, AVeryTallBodyIsShownThroughASliceThatFollowsTheScrolling) {
    auto view = show("<div style='height: 30000px; background: linear-gradient(#fff, #39c)'>Long newsletter</div>"
                     "<p id='last'>The end</p><i id='end'></i>",
                     "end");
    test::runMainLoopUntil([&] { return view->get_height() > 30000; });
    GtkWidget* page = GTK_WIDGET(view->webView()->webView());
    int screen = conversation.scroll.get_height();
    EXPECT_EQ(view->sliceHeight(), HTMLMessageView::kSliceScreens * screen);
    test::runMainLoopUntil([&] { return gtk_widget_get_height(page) == view->sliceHeight(); });
    EXPECT_EQ(view->sliceTop(), 0);
    auto sliceInView = [&] {
        graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0), inView;
        EXPECT_TRUE(gtk_widget_compute_point(page, GTK_WIDGET(view->gobj()), &origin, &inView));
        return static_cast<int>(inView.y);
    };
    auto pageAtSlice = [&] {
        return test::evaluateInPage(*view->webView(), "window.scrollY") == std::to_string(view->sliceTop());
    };

    auto adjustment = conversation.scroll.get_vadjustment();
    int outside = 0, moves = 0, lastTop = 0;
    auto visiblePartInSlice = [&] {
        double top = adjustment->get_value();
        int slice = sliceInView();
        if (top < slice || top + screen > slice + view->sliceHeight()) ++outside;
    };
    for (int step = 0; step < 12; ++step) {
        adjustment->set_value(adjustment->get_value() + screen / 3.0);
        test::waitForFrames(*view, 1);
        visiblePartInSlice();
        test::runMainLoopUntil([&] {
            visiblePartInSlice();
            return !view->isMovingSlice();
        }, nullptr, test::kPageWait);
        if (view->sliceTop() != lastTop) {
            ++moves;
            EXPECT_TRUE(pageAtSlice()) << "the slice moved before the page";
        }
        lastTop = view->sliceTop();
    }
    EXPECT_EQ(outside, 0) << "the visible part left the slice";
    EXPECT_GT(moves, 0);
    test::runMainLoopUntil(pageAtSlice);

    // To the end of the conversation: the slice moves down and the page shows its last part.
    adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
    test::runMainLoopUntil([&] { return view->sliceTop() == view->get_height() - view->sliceHeight(); });
    test::runMainLoopUntil(pageAtSlice);
    EXPECT_EQ(sliceInView(), view->sliceTop());

    // Back to the top.
    adjustment->set_value(0);
    test::runMainLoopUntil([&] { return view->sliceTop() == 0; });
    test::runMainLoopUntil(
        [&] { return test::evaluateInPage(*view->webView(), "window.scrollY") == std::optional<std::string>("0"); });
}

// A body pre-rendered off-screen measures what the reader then shows: it is laid out at the
// width bodies are shown at, not at no width at all (many times taller).
TEST_F(HTMLMessageViewTest, APrerenderedBodyMeasuresTheHeightItIsShownAt) {
    std::string html;
    for (int i = 0; i < 40; ++i) html += "<p style='font: 16px sans-serif'>Words that wrap at the width of the view, again and again.</p>";
    auto view = show(html + "<i id='end'></i>", "end");
    test::runMainLoopUntil([&] { return view->publishedHeight() > 100 && view->get_width() > 1; });
    test::runMainLoopUntil([&] { return pool.cachedHeight("m1") == view->publishedHeight(); });
    EXPECT_EQ(pool.prerenderWidth(), view->get_width());

    pool.prerenderMessage("m2", html + "<i id='end'></i>", true);
    test::runMainLoopUntil([&] { return !pool.isPrerenderInFlight("m2"); });
    auto taken = pool.takePrerendered("m2");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->contentHeight, view->publishedHeight());

    // Adopted, it keeps that height.
    HTMLMessageViewInput input;
    input.html = html + "<i id='end'></i>";
    input.messageId = "m2";
    input.prerenderedWebView = taken->webView;
    std::vector<double> adopted;
    input.contentHeight = [&](double h) { adopted.push_back(h); };
    HTMLMessageView second(std::move(input), &pool);
    conversation.column.append(second);
    test::runMainLoopUntil([&] { return !adopted.empty(); });
    EXPECT_EQ(adopted, std::vector<double>{taken->contentHeight});
    conversation.column.remove(second);
}

// A body, loaded here or pre-rendered off-screen, is drawn on the conversation's own colour
// in a light and a dark style: the engine used to draw a pre-rendered view white, and the
// light text of a plain-text body in a dark style was white on white.
TEST_F(HTMLMessageViewTest, ABodyIsDrawnOnTheColourOfTheConversation) {
    auto settings = Gtk::Settings::get_default();
    int n = 0;
    for (bool dark : {false, true}) {
        for (bool prerendered : {false, true}) {
            SCOPED_TRACE(std::string(dark ? "dark" : "light") + (prerendered ? ", pre-rendered" : ""));
            settings->property_gtk_application_prefer_dark_theme() = dark;
            std::string html = "<p style='margin: 0; color: " + std::string(dark ? "#f5f5f5" : "#222222") +
                               "'>Plain words</p><i id='end'></i>";
            std::unique_ptr<HTMLMessageView> view;
            if (prerendered) {
                std::string id = "p" + std::to_string(++n);
                pool.prerenderMessage(id, html, false);
                test::runMainLoopUntil([&] { return !pool.isPrerenderInFlight(id); }, nullptr, test::kPageWait);
                auto taken = pool.takePrerendered(id);
                ASSERT_TRUE(taken);
                HTMLMessageViewInput input;
                input.html = html;
                input.messageId = id;
                input.loadExternalImages = false;
                input.prerenderedWebView = taken->webView;
                view = std::make_unique<HTMLMessageView>(std::move(input), &pool);
                conversation.column.append(*view);
            } else {
                view = show(html, "end");
            }
            test::runMainLoopUntil([&] { return view->showsPicture(); }, nullptr, test::kPageWait);
            test::RenderedPixels pixels(conversation.window);
            int width = pixels.width(), height = pixels.height();
            ASSERT_GT(view->get_height(), 20);
            ASSERT_GT(height, view->get_height() + 20);
            // Beside the words in the body, and below the body on the conversation.
            EXPECT_EQ(pixels.at(width - 40, 10), pixels.at(width - 40, height - 10));
            conversation.column.remove(*view);
        }
    }
    settings->property_gtk_application_prefer_dark_theme() = false;
}

// Resolves `drawn` once the page has drawn two frames in the window.
void afterTwoFrames(ScrollTransparentWebView& page, bool& drawn) {
    static const char* body =
        "return await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));";
    webkit_web_view_call_async_javascript_function(
        page.webView(), body, -1, nullptr, MessagePageScripts::kWorldName, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            if (JSCValue* value =
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr))
                g_object_unref(value);
            *static_cast<bool*>(data) = true;
        },
        &drawn);
}

// Drawing in software, the engine hands a view made just after a very tall body was drawn a
// first picture as tall as that body, which no image surface holds: the renderer used to
// abort the process there.
TEST_F(HTMLMessageViewTest, ANewViewMadeAfterAVeryTallBodyIsDrawn) {
    std::string row = "<tr><td style='padding: 12px; font: 14px sans-serif'><h2>Weekly digest</h2><p>Lorem ipsum "
                      "dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore.</p></td></tr>";
    std::string newsletter = "<table width='100%'>";
    while (newsletter.size() < 200 * 1024) newsletter += row;
    newsletter += "</table><i id='end'></i>";
    std::vector<std::shared_ptr<ScrollTransparentWebView>> taken;
    auto showFresh = [&](const std::string& html, int height) {
        // No warm view left: the pool makes a new one.
        while (pool.warmViewCount() > 0) taken.push_back(pool.dequeueWebView());
        auto view = show(html, "end");
        test::runMainLoopUntil([&] { return view->get_height() >= height; }, nullptr, test::kPageWait);
        bool drawn = false;
        afterTwoFrames(*view->webView(), drawn);
        test::runMainLoopUntil([&] { return drawn; }, nullptr, test::kPageWait);
        return view;
    };

    auto tall = showFresh(newsletter, 32768);
    conversation.column.remove(*tall);
    auto next = showFresh("<p>Next</p><i id='end'></i>", 44);
    EXPECT_EQ(next->publishedHeight(), 44);
    conversation.column.remove(*next);
}

// A press on an inline picture and a move of a few pixels drag it out as a private file.
TEST_F(HTMLMessageViewTest, DraggingAnInlineImageCarriesItAsAFile) {
    auto pixbuf = Gdk::Pixbuf::create(Gdk::Colorspace::RGB, false, 8, 280, 140);
    pixbuf->fill(0x3366ccff);
    gchar* buffer = nullptr;
    gsize size = 0;
    ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf->gobj(), &buffer, &size, "png", nullptr, nullptr));
    const std::string png(buffer, size);
    g_free(buffer);
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(png.data()), png.size());
    const std::string source = std::string("data:image/png;name=chart.png;base64,") + encoded;
    g_free(encoded);
    auto view = show("<img id='i' style='display:block' src='" + source + "'><i id='end'></i>", "end");
    auto& page = *view->webView();

    // The picture is under the pointer only once the view has taken the body's height.
    test::runMainLoopUntil([&] { return view->get_height() >= 140; });
    test::pointerToElement(page, "i");
    test::xdotool("mousedown 1");
    // The page names the picture under the press.
    test::runMainLoopUntil([&] { return page.inlineImageDrag().hasCandidate(); });
    // Its bytes are checked on a worker before a drag is offered.
    test::runMainLoopUntil([&] { return page.contextMenu().offersInlineImageActions(); });
    EXPECT_FALSE(page.inlineImageDrag().lastDraggedFile());
    test::xdotool("mousemove_relative -- 2 0 mousemove_relative -- 2 0");
    test::runMainLoopUntil([&] { return page.inlineImageDrag().lastDraggedFile().has_value(); });

    // While the drag is under way, its file holds the picture's bytes in a private folder.
    const auto file = *page.inlineImageDrag().lastDraggedFile();
    EXPECT_EQ(file.filename(), "chart.png");
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), png);
    struct stat st {};
    ASSERT_EQ(stat(file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Nothing here takes the drop: the drag is cancelled and its file goes.
    test::xdotool("mouseup 1");
    test::runMainLoopUntil([&] { return !std::filesystem::exists(file); });
    InlineImageCandidate::removeTemporaryFiles();
}

}  // namespace
}  // namespace quill
