#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "Data/MailStoreFixture.hpp"
#include "ThreadDetail/MessagePage/MessageViewTestSupport.hpp"
#include "ThreadDetail/MessagePage/RecordingLinkRouting.hpp"
#include "support/ChildProcesses.hpp"
#include "Shared/OnDemandTooltip.hpp"
#include "ThreadDetail/Conversation/MessageBubbleContent.hpp"
#include "ThreadDetail/Conversation/RecordingThreadEnvironment.hpp"
#include "ThreadDetail/Conversation/ThreadDetailView.hpp"
#include "ThreadDetail/WebProcesses/WebViewPool.hpp"
#include "support/GtkTestSupport.hpp"
#include "support/CountingHTTPServer.hpp"
#include "support/PointerSupport.hpp"
#include "support/TempDir.hpp"

namespace quill {
namespace {

constexpr const char* kMe = "me@example.test";

// A body of exactly `height` pixels.
std::string bodyOfHeight(const std::string& id, int height) {
    return "<div style='height: " + std::to_string(height) + "px; background: #dde'>" + id + "</div>";
}

// A conversation view in a real window over a real store file, with the engine's thread
// changes recorded.
class ThreadDetailViewTest : public ::testing::Test, public test::MailStoreFixture {
protected:
    ThreadDetailViewTest() {
        services.container = container;
        services.environment = &env;
        services.pool = &pool;
        env.user = kMe;
        window.set_default_size(700, 700);
    }

    ~ThreadDetailViewTest() override {
        window.unset_child();
        view.reset();
        test::drainMainLoop();
    }

    ThreadDetailView& show(const std::string& threadId, const std::string& account = kMe) {
        window.unset_child();
        view = std::make_unique<ThreadDetailView>(threadId, account, services);
        window.set_child(*view);
        window.present();
        // A long conversation's bubbles come a batch per frame: until all of them are there.
        test::runMainLoopUntil([&] {
            return view->model().hasRead() && view->bubbles().size() == view->model().visibleMessages().size();
        });
        return *view;
    }

    // Waits until the recorded calls are `expected`.
    void expectCalls(const std::vector<std::string>& expected) {
        test::runMainLoopUntil([&] { return env.engine->calls.size() >= expected.size(); });
        test::drainMainLoop();
        EXPECT_EQ(env.engine->calls, expected);
    }

    GmailMessage addBodyMessage(const GmailThread& thread, const std::string& id, int day,
                                std::optional<std::string> html, std::optional<std::string> text = std::nullopt) {
        GmailMessage message = addMessage(context, me, thread, id, {"INBOX"}, day);
        message.bodyHTML = std::move(html);
        message.bodyPlainText = std::move(text);
        context.update(message);
        return message;
    }

    // Conversation "t1" of two messages, "older" and "newest", with these bodies, shown.
    ThreadDetailView& showOlderAndNewest(const std::string& older, const std::string& newest) {
        auto thread = addThread(context, me, "t1");
        addBodyMessage(thread, "older", 1, older);
        addBodyMessage(thread, "newest", 2, newest);
        context.save();
        return show("t1");
    }

    // `count` messages m0… (m0 the oldest) whose bodies are `height` tall, as seen before.
    void addMessagesOfKnownHeight(const GmailThread& thread, int count, int height) {
        for (int i = 0; i < count; ++i) {
            addBodyMessage(thread, "m" + std::to_string(i), i, bodyOfHeight("m" + std::to_string(i), height));
            pool.heightCache().set("m" + std::to_string(i), height);
        }
        context.save();
    }

    // Ends the bodies' web process each time every body is back (none is starting its process
    // then), until every body has given its page up and shows its stored text, read: by the
    // last end of the run at the latest.
    void giveUpEveryBody(ThreadDetailView& shown) {
        auto allBubbles = [&](auto holds) {
            return [&, holds] {
                for (auto* bubble : shown.bubbles())
                    if (!holds(*bubble)) return false;
                return true;
            };
        };
        auto givenUp = allBubbles([](MessageBubbleView& b) { return b.bodyView() && b.bodyView()->showsStoredText(); });
        auto back = allBubbles(
            [](MessageBubbleView& b) { return b.isBodyPainted() || (b.bodyView() && b.bodyView()->showsStoredText()); });
        if (!endsExpected) endsExpected.emplace();
        for (int end = 0; end < WebProcessRecovery::kEndsInRun && !givenUp(); ++end) {
            test::runMainLoopUntil(back, nullptr, test::kPageWait);
            if (givenUp()) break;
            test::endWebProcesses(SIGKILL);
            test::runMainLoopUntil(allBubbles([](MessageBubbleView& b) { return !b.isBodyPainted(); }), nullptr,
                                   test::kPageWait);
        }
        test::runMainLoopUntil(givenUp, nullptr, test::kPageWait);
        test::runMainLoopUntil(allBubbles([](MessageBubbleView& b) { return b.bodyView()->storedTextView().rows() != nullptr; }),
                               nullptr, test::kPageWait);
    }

    bool gtkReady = (test::ensureGtk(), true);
    std::optional<test::WebProcessEndsExpected> endsExpected;
    ModelContext context{*container};
    Account me = addAccount(context, kMe);
    test::RecordingEnvironment env;
    // The pre-render deadline runs on a clock of the test's: a loaded machine's slow layout is
    // no reason to give a pre-render up here.
    FakeClock prerenderClock;
    WebViewPool pool{MainQueue(prerenderClock)};
    test::RecordingLinkRouting links;
    ThreadReaderServices services{.linkRouting = links};
    Gtk::Window window;
    std::unique_ptr<ThreadDetailView> view;
};

TEST_F(ThreadDetailViewTest, NoneOneAndThreeMessages) {
    addThread(context, me, "empty");
    auto one = addThread(context, me, "one");
    addMessage(context, me, one, "only", {"INBOX"}, 1);
    auto three = addThread(context, me, "three");
    for (int day : {2, 3, 1}) addMessage(context, me, three, "m" + std::to_string(day), {"INBOX"}, day);
    context.save();

    // Nothing stored: the fetch runs under the spinner, then "No Messages".
    bool spinnerDuringFetch = false, emptyStateDuringFetch = true;
    env.engine->duringLoad = [&] {
        spinnerDuringFetch = view->spinner().get_visible();
        emptyStateDuringFetch = view->noMessagesState().get_visible();
    };
    auto& empty = show("empty");
    expectCalls({"load empty me@example.test", "read empty"});
    EXPECT_TRUE(spinnerDuringFetch);
    EXPECT_FALSE(emptyStateDuringFetch);
    EXPECT_FALSE(empty.spinner().get_visible());
    EXPECT_TRUE(empty.noMessagesState().get_visible());
    EXPECT_FALSE(empty.subjectLabel().get_visible());
    EXPECT_TRUE(empty.bubbles().empty());

    env.engine->calls.clear();
    auto& single = show("one");
    expectCalls({"read one"});
    EXPECT_FALSE(single.noMessagesState().get_visible());
    EXPECT_TRUE(single.subjectLabel().get_visible());
    EXPECT_EQ(single.subjectLabel().get_text(), "Subject only");
    ASSERT_EQ(single.bubbles().size(), 1u);
    auto* only = single.bubbles()[0];
    EXPECT_TRUE(only->isExpanded());
    EXPECT_FALSE(only->chevron().get_visible()) << "a lone message has no chevron";
    only->activateHeader();
    EXPECT_TRUE(only->isExpanded()) << "and cannot be collapsed";

    auto& many = show("three");
    auto bubbles = many.bubbles();
    ASSERT_EQ(bubbles.size(), 3u);
    std::vector<std::string> order;
    for (auto* b : bubbles) order.push_back(b->message().messageId);
    EXPECT_EQ(order, (std::vector<std::string>{"m3", "m2", "m1"}));
    EXPECT_EQ(many.subjectLabel().get_text(), "Subject m3");
    for (std::size_t i = 0; i < bubbles.size(); ++i) {
        EXPECT_TRUE(bubbles[i]->isExpanded());
        EXPECT_TRUE(bubbles[i]->chevron().get_visible());
        // The divider is the bubble's last child: after every bubble but the oldest.
        EXPECT_EQ(bubbles[i]->get_last_child()->get_visible(), i < 2) << i;
    }
}

TEST_F(ThreadDetailViewTest, MarksReadOncePerAppearanceAndOnlyForTheSignedInAccount) {
    auto thread = addThread(context, me, "t1");
    addMessage(context, me, thread, "m1");
    Account other = addAccount(context, "other@example.test");
    auto foreign = addThread(context, other, "t2");
    addMessage(context, other, foreign, "f1");
    context.save();

    auto& shown = show("t1");
    expectCalls({"read t1"});
    // Leaving the screen and coming back asks again, even though the thread is read by now.
    shown.set_visible(false);
    test::drainMainLoop();
    shown.set_visible(true);
    expectCalls({"read t1", "read t1"});

    // A view of an account that is no longer the signed-in one neither fetches nor marks read.
    env.engine->calls.clear();
    show("t2", "other@example.test");
    test::drainMainLoop();
    show("missing", "other@example.test");
    test::drainMainLoop();
    EXPECT_TRUE(env.engine->calls.empty());

    // Signed out: no fetch and no spinner, "No Messages" at once.
    env.user.reset();
    auto& signedOut = show("missing");
    test::drainMainLoop();
    EXPECT_TRUE(env.engine->calls.empty());
    EXPECT_FALSE(signedOut.spinner().get_visible());
    EXPECT_TRUE(signedOut.noMessagesState().get_visible());
}

TEST_F(ThreadDetailViewTest, FollowsTheStoreAndKeepsEachBubblesState) {
    auto thread = addThread(context, me, "t1");
    addMessage(context, me, thread, "a", {"INBOX"}, 1);
    auto b = addMessage(context, me, thread, "b", {"INBOX"}, 2);
    context.save();
    auto& shown = show("t1");
    auto before = shown.bubbles();
    ASSERT_EQ(before.size(), 2u);
    before[1]->activateHeader();
    ASSERT_FALSE(before[1]->isExpanded());

    // A reply arrives: listed first and expanded; the others keep their widgets and state.
    addMessage(context, me, thread, "reply", {"INBOX"}, 3);
    context.save();
    test::runMainLoopUntil([&] { return shown.bubbles().size() == 3; });
    auto after = shown.bubbles();
    EXPECT_EQ(after[0]->message().messageId, "reply");
    EXPECT_TRUE(after[0]->isExpanded());
    EXPECT_EQ(after[1], before[0]);
    EXPECT_EQ(after[2], before[1]);
    EXPECT_FALSE(after[2]->isExpanded());
    EXPECT_EQ(shown.subjectLabel().get_text(), "Subject reply");

    // A message moved to the Trash leaves the list, unless it was the last one outside it.
    b.setLabelIds({"TRASH"});
    context.update(b);
    context.save();
    test::runMainLoopUntil([&] { return shown.bubbles().size() == 2; });
    for (const auto& id : {"a", "reply"}) {
        auto found = context.fetch<GmailMessage>({.predicate = Predicate("messageId = ?", std::string(id))});
        ASSERT_EQ(found.size(), 1u);
        found[0].setLabelIds({"TRASH"});
        context.update(found[0]);
    }
    context.save();
    test::runMainLoopUntil([&] {
        auto now = shown.bubbles();
        return now.size() == 3 && now[0]->message().isInTrash && now[2]->message().isInTrash;
    });
}

TEST_F(ThreadDetailViewTest, BubbleHeaderDetailsAndBodies) {
    Gtk::Settings::get_default()->property_gtk_font_name() = "Sans 12";
    Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme() = false;
    auto thread = addThread(context, me, "t1");
    GmailMessage full = addBodyMessage(thread, "full", 3, std::nullopt, "See https://example.test/a?b=1&c=2 <now>\nbye");
    full.toRecipients = R"(["a@example.test","b@example.test"])";
    full.messageIdHeader = " ";
    full.inReplyTo = "";
    full.references = "<r1@example.test>";
    full.senderName = "\"boss\"@company.example";
    full.senderEmail = "attacker@evil.example";
    context.update(full);
    addBodyMessage(thread, "empty", 2, "", "");
    addBodyMessage(thread, "html", 1, "<p id='marker'>Hello</p>");
    context.save();

    auto& shown = show("t1");
    auto bubbles = shown.bubbles();
    ASSERT_EQ(bubbles.size(), 3u);
    // The conversation makes the bodies' web views as they come near the visible part.
    test::runMainLoopUntil([&] { return bubbles[0]->isBodyMade() && bubbles[2]->isBodyMade(); });

    // A plain-text body goes to the web view in its pre-wrap block with its links as anchors.
    EXPECT_EQ(bubbles[0]->displayedHTML(),
              std::optional<std::string>(
                  "<div style=\"white-space: pre-wrap; overflow-wrap: anywhere; font-size: 16.0px; color: #222222\">"
                  "See <a href=\"https://example.test/a?b=1&amp;c=2\">https://example.test/a?b=1&amp;c=2</a> "
                  "&lt;now&gt;\nbye</div>"));
    ASSERT_NE(bubbles[0]->bodyView(), nullptr);
    EXPECT_FALSE(bubbles[0]->noContentLabel().get_visible());
    // Neither body: "No content" and no web view.
    EXPECT_EQ(bubbles[1]->bodyView(), nullptr);
    EXPECT_TRUE(bubbles[1]->noContentLabel().get_visible());
    EXPECT_EQ(bubbles[2]->displayedHTML(), std::optional<std::string>("<p id='marker'>Hello</p>"));

    // The details: closed at first, opened by the button, rows as stored (a blank Message-ID
    // gives a row, an empty In-Reply-To none), closed again by collapsing.
    auto* bubble = bubbles[0];
    EXPECT_TRUE(bubble->addressLabel().get_visible());
    // A name that reads as another address: the sender line is the address, the name is seen
    // only beside it.
    EXPECT_EQ(std::string(bubble->senderLabel().get_text()), "attacker@evil.example");
    EXPECT_EQ(std::string(bubble->addressLabel().get_text()), "\"boss\"@company.example <attacker@evil.example>");
    EXPECT_EQ(onDemandTooltip(bubble->detailsButton()), "Show message details");
    EXPECT_FALSE(bubble->detailsGrid().get_visible());
    test::click(bubble->detailsButton());
    EXPECT_EQ(onDemandTooltip(bubble->detailsButton()), "Hide message details");
    ASSERT_TRUE(bubble->detailsGrid().get_visible());
    std::vector<std::pair<std::string, std::string>> rows;
    for (int row = 0; auto* label = dynamic_cast<Gtk::Label*>(bubble->detailsGrid().get_child_at(0, row)); ++row)
        rows.emplace_back(label->get_text(),
                          dynamic_cast<Gtk::Label*>(bubble->detailsGrid().get_child_at(1, row))->get_text());
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], (std::pair<std::string, std::string>{"To", "a@example.test, b@example.test"}));
    EXPECT_EQ(rows[1].first, "Date");
    EXPECT_EQ(rows[2], (std::pair<std::string, std::string>{"Message-ID", " "}));
    EXPECT_EQ(rows[3], (std::pair<std::string, std::string>{"References", "<r1@example.test>"}));

    bubble->activateHeader();
    EXPECT_FALSE(bubble->isExpanded());
    EXPECT_FALSE(bubble->addressLabel().get_visible());
    EXPECT_EQ(std::string(bubble->senderLabel().get_text()), "attacker@evil.example");
    EXPECT_FALSE(bubble->detailsButton().get_visible());
    EXPECT_EQ(bubble->bodyView(), nullptr) << "a collapsed bubble gives its web view back";
    bubble->activateHeader();
    EXPECT_FALSE(bubble->isRecipientsExpanded());
    EXPECT_FALSE(bubble->detailsGrid().get_visible());
}

// The list rendered the newest body ahead: the conversation shows that very page at its
// measured height instead of loading the body again.
TEST_F(ThreadDetailViewTest, APrerenderedBodyIsAdoptedWhenTheConversationOpens) {
    auto thread = addThread(context, me, "t1");
    addBodyMessage(thread, "older", 1, "<p>older</p>");
    addBodyMessage(thread, "newest", 2, "<div style='height: 900px'>newest</div><i id='end'></i>");
    context.save();
    pool.prerenderMessage("newest", "<div style='height: 900px'>newest</div><i id='end'></i>", true);
    test::runMainLoopUntil([&] { return !pool.isPrerenderInFlight("newest"); });
    ASSERT_TRUE(pool.hasPrerendered("newest"));

    auto& shown = show("t1");
    ASSERT_EQ(shown.bubbles().size(), 2u);
    MessageBubbleView* newest = shown.bubbles()[0];
    ASSERT_EQ(newest->message().messageId, "newest");
    EXPECT_FALSE(pool.hasPrerendered("newest")) << "taken by the bubble";
    ASSERT_NE(newest->bodyView(), nullptr);
    EXPECT_TRUE(newest->bodyView()->isShowingPrerenderedPage());
    // Framed at the measured height from its first layout on, not grown from the floor.
    test::runMainLoopUntil([&] { return newest->bodyView()->get_height() > 0; });
    EXPECT_EQ(newest->bodyView()->get_height(), 900);

    // Collapsed, the body gives the adopted view back to the pool; expanded again, it shows
    // the message in a view of its own, not in one the pool may hand to another body.
    newest->activateHeader();
    ASSERT_EQ(newest->bodyView(), nullptr);
    newest->activateHeader();
    test::runMainLoopUntil([&] { return newest->isBodyMade(); });
    test::waitForDocument(*newest->bodyView()->webView(), "end");
    std::vector<std::shared_ptr<ScrollTransparentWebView>> warm;
    while (pool.warmViewCount() > 0) warm.push_back(pool.dequeueWebView());
    for (const auto& view : warm) EXPECT_NE(view, newest->bodyView()->webView());
    for (const auto& view : warm) pool.recycleWebView(view);
}

// Conversations opened one after another, with Back between them as the mailbox does it
// (the reader hidden, then replaced), each show their own body alone: nothing of an earlier
// body stays painted under the new one, whether its web view comes back from the pool or
// was rendered ahead.
TEST_F(ThreadDetailViewTest, ABodyOpenedAfterAnotherShowsNothingOfTheEarlierOne) {
    struct Colour {
        std::string css;
        bool (*matches)(int r, int g, int b);
    };
    const std::vector<Colour> colours{
        {"rgb(255, 0, 0)", [](int r, int g, int b) { return r > 180 && g < 90 && b < 90; }},
        {"rgb(0, 0, 255)", [](int r, int g, int b) { return b > 180 && r < 90 && g < 90; }},
        {"rgb(0, 170, 0)", [](int r, int g, int b) { return g > 120 && r < 90 && b < 90; }},
    };
    auto bodyFor = [&](int i) {
        std::string html = "<div style='padding-top: " + std::to_string(i % 3 * 27) + "px'>";
        int lines = i % 4 == 2 ? 150 : (i * 5) % 11 + 2;
        for (int line = 0; line < lines; ++line)
            html += "<p style='margin: 0 0 40px; font: bold 40px sans-serif; color: " + colours[i % 3].css +
                    "'>Body " + std::to_string(i) + " line " + std::to_string(line) + "</p>";
        return html + "</div><i id='end'></i>";
    };
    constexpr int kOpened = 20;
    for (int i = 0; i < kOpened; ++i) {
        auto thread = addThread(context, me, "t" + std::to_string(i));
        addBodyMessage(thread, "m" + std::to_string(i), 1, bodyFor(i));
    }
    context.save();

    // The mailbox's detail column: the list, and the reader that Back hides.
    Gtk::Stack stack;
    Gtk::Label list{"The thread list"};
    Gtk::Box holder;
    stack.add(list, "root");
    stack.add(holder, "thread");
    window.set_child(stack);
    window.present();
    for (int i = 0; i < kOpened; ++i) {
        std::string id = "m" + std::to_string(i);
        // Every other body was rendered ahead by the list.
        if (i % 2 == 1) {
            pool.prerenderMessage(id, bodyFor(i), true);
            test::runMainLoopUntil([&] { return !pool.isPrerenderInFlight(id); }, nullptr, test::kPageWait);
        }
        if (view) {
            stack.set_visible_child("root");
            test::waitForFrames(window);
            holder.remove(*view);
        }
        view = std::make_unique<ThreadDetailView>("t" + std::to_string(i), kMe, services);
        view->set_hexpand(true);
        holder.append(*view);
        stack.set_visible_child("thread");
        // Every frame from the opening on, until the body has been shown for a while: none
        // holds a pixel of another body's colour.
        const Colour& own = colours[i % 3];
        std::size_t stale = 0;
        int shownFrames = 0;
        test::runMainLoopUntil(
            [&] {
                GdkTexture* frame = test::renderTexture(window, 1);
                if (!frame) return false;
                for (int earlier = 0; earlier < 3; ++earlier) {
                    if (earlier == i % 3) continue;
                    std::size_t seen = test::countPixels(frame, colours[earlier].matches);
                    if (seen > 0 && stale == 0)
                        gdk_texture_save_to_png(frame, (test::screenshotFolder() /
                                                        ("reader-stale-body-" + std::to_string(i) + ".png")).c_str());
                    stale = std::max(stale, seen);
                }
                if (test::countPixels(frame, own.matches) > 500) ++shownFrames;
                g_object_unref(frame);
                return shownFrames >= 10;
            },
            nullptr, test::kPageWait);
        test::saveScreenshot(window, test::screenshotFolder() / ("reader-opened-after-another-" + std::to_string(i) + ".png"));
        EXPECT_EQ(stale, 0u) << "body " << i << " showed pixels of an earlier body";
    }
    holder.remove(*view);
    window.unset_child();
}

// Making a web view holds the main loop for longer than a frame: the turn that builds a
// conversation makes none, even with more bodies in sight than warm views, and the views
// made afterwards come one per turn.
TEST_F(ThreadDetailViewTest, NoWebViewIsMadeInTheTurnThatBuildsTheConversation) {
    auto thread = addThread(context, me, "t1");
    for (int i = 0; i < 8; ++i) addBodyMessage(thread, "m" + std::to_string(i), i, bodyOfHeight("m" + std::to_string(i), 60));
    context.save();
    test::runMainLoopUntil([&] { return !pool.isWarmingUp(); });

    view = std::make_unique<ThreadDetailView>("t1", kMe, services);
    window.set_child(*view);
    window.present();
    std::size_t made = pool.madeViewCount();
    std::optional<std::size_t> madeWhenBuilt;
    int turnsMakingMore = 0;
    auto watch = [&] {
        std::size_t now = pool.madeViewCount();
        if (now > made + 1) ++turnsMakingMore;
        if (!madeWhenBuilt && !view->bubbles().empty()) madeWhenBuilt = now - made;
        made = now;
    };
    test::runMainLoopUntil([&] {
        watch();
        auto bubbles = view->bubbles();
        if (bubbles.size() != 8) return false;
        for (auto* bubble : bubbles)
            if (!bubble->bodyView() || !bubble->bodyView()->showsPicture()) return false;
        return true;
    }, nullptr, test::kPageWait);
    ASSERT_TRUE(madeWhenBuilt);
    EXPECT_EQ(*madeWhenBuilt, 0u);
    EXPECT_EQ(turnsMakingMore, 0);
}

// A long conversation's first frame lays out only the bubbles of about two screens from its
// top; the others come a screen per frame, below them, so nothing that is read moves.
TEST_F(ThreadDetailViewTest, ALongConversationMakesItsBubblesAScreenAtATime) {
    addMessagesOfKnownHeight(addThread(context, me, "t1"), 40, 300);
    window.unset_child();
    view = std::make_unique<ThreadDetailView>("t1", kMe, services);
    window.set_child(*view);
    window.present();
    test::runMainLoopUntil([&] { return view->model().hasRead(); });
    std::size_t first = view->bubbles().size();
    EXPECT_GE(first, 2u);
    EXPECT_LT(first, 20u) << "the whole conversation was made at once";

    // Each later frame adds at most a screen of bubbles, after the ones there.
    auto* newest = view->bubbles()[0];
    std::vector<std::size_t> counts{first};
    std::vector<int> newestAt;
    test::runMainLoopUntil([&] {
        test::waitForFrames(window, 1);
        counts.push_back(view->bubbles().size());
        graphene_rect_t bounds;
        if (gtk_widget_compute_bounds(GTK_WIDGET(newest->gobj()), GTK_WIDGET(view->content().gobj()), &bounds))
            newestAt.push_back(static_cast<int>(bounds.origin.y));
        return counts.back() == 40;
    }, nullptr, test::kPageWait);
    for (std::size_t i = 1; i < counts.size(); ++i) EXPECT_LE(counts[i] - counts[i - 1], 5u) << "frame " << i;
    EXPECT_GT(counts.size(), 4u);
    EXPECT_EQ(view->scrollView().get_vadjustment()->get_value(), 0);
    ASSERT_FALSE(newestAt.empty());
    for (int at : newestAt) EXPECT_EQ(at, newestAt.front());
    auto bubbles = view->bubbles();
    for (int i = 0; i < 40; ++i) EXPECT_EQ(bubbles[i]->message().messageId, "m" + std::to_string(39 - i));
}

// Every message starts expanded, but a body's web view is made only near the visible part:
// the body in sight first and alone until it has been drawn, then the others within a screen
// of it in the order the reader meets them. A body scrolled far away gives its view back to
// the pool and keeps its place; a body made late loads its remote pictures as the first one
// would. Replying, replying to all and forwarding quote a body that is not made.
TEST_F(ThreadDetailViewTest, BodiesAreMadeNearTheVisiblePartInTheOrderTheyAreRead) {
    // However slowly a loaded machine draws the first body, the others wait for it.
    services.bodyDrawWait = std::chrono::duration_cast<std::chrono::milliseconds>(test::kPageWait) * 2;
    std::vector<ComposeWindowRequest> composed;
    services.openComposeWindow = [&](const ComposeWindowRequest& request) { composed.push_back(request); };
    test::CountingHTTPServer server;
    auto thread = addThread(context, me, "t1");
    for (int i = 0; i < 12; ++i) {
        std::string picture = i == 0 ? "<img src='" + server.origin() + "/img/far.png' width='1' height='1'>" : "";
        addBodyMessage(thread, "m" + std::to_string(i), i, bodyOfHeight("m" + std::to_string(i), 400) + picture);
        // Seen before: each place is held at the body's height.
        pool.heightCache().set("m" + std::to_string(i), 400);
    }
    // Except the newest, whose height known is out of date: measured while its view is shown,
    // the new height is the one its place holds once the view is given back.
    pool.heightCache().set("m11", 300);
    context.save();

    std::vector<std::string> order;
    bool othersWaitedForTheFirst = true;
    auto& shown = show("t1");
    auto bubbles = shown.bubbles();
    ASSERT_EQ(bubbles.size(), 12u);
    auto record = [&] {
        for (auto* bubble : bubbles) {
            const auto& id = bubble->message().messageId;
            if (!bubble->isBodyMade() || std::find(order.begin(), order.end(), id) != order.end()) continue;
            if (!order.empty() && !bubbles[0]->isBodyPainted()) othersWaitedForTheFirst = false;
            order.push_back(id);
        }
    };
    auto near = [&](MessageBubbleView* bubble) {
        graphene_rect_t place;
        EXPECT_TRUE(gtk_widget_compute_bounds(bubble->bodyPlace()->gobj(), GTK_WIDGET(shown.content().gobj()), &place));
        auto adjustment = shown.scrollView().get_vadjustment();
        double top = adjustment->get_value(), bottom = top + adjustment->get_page_size();
        double distance = std::max({0.0, place.origin.y - bottom, top - (place.origin.y + place.size.height)});
        return distance <= adjustment->get_page_size();
    };
    test::runMainLoopUntil([&] {
        record();
        for (auto* bubble : bubbles)
            if (bubble->get_height() == 0 || (near(bubble) && !bubble->isBodyPainted())) return false;
        return true;
    }, nullptr, test::kPageWait);
    test::waitForFrames(window, 5);
    record();
    std::vector<std::string> nearOnes;
    for (auto* bubble : bubbles)
        if (near(bubble)) nearOnes.push_back(bubble->message().messageId);
    EXPECT_EQ(order, nearOnes) << "made in the order they are read, and only those near";
    test::saveScreenshot(window, test::screenshotFolder() / "reader-bodies-near-the-top.png");
    EXPECT_LT(order.size(), 6u);
    EXPECT_EQ(order.front(), "m11");
    EXPECT_TRUE(othersWaitedForTheFirst);

    // To the end of the conversation: the last bodies are made, the first ones give their
    // views back to the pool and keep their places.
    int firstHeight = bubbles[0]->get_height();
    EXPECT_EQ(server.connections(), 0) << "the oldest body is not made yet";
    auto adjustment = shown.scrollView().get_vadjustment();
    adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
    test::runMainLoopUntil([&] { return bubbles[11]->isBodyPainted() && !bubbles[0]->isBodyMade(); }, nullptr,
                           test::kPageWait);
    EXPECT_EQ(bubbles[0]->bodyView(), nullptr);
    test::waitForFrames(window, 2);
    EXPECT_EQ(bubbles[0]->get_height(), firstHeight);
    test::saveScreenshot(window, test::screenshotFolder() / "reader-bodies-near-the-end.png");
    // The oldest body, made only now, loads its remote picture (asked for over https).
    test::runMainLoopUntil([&] { return server.connections() > 0; }, nullptr, test::kPageWait);

    // Each answer to the newest message, whose body is not made now, quotes its body.
    ASSERT_FALSE(bubbles[0]->isBodyMade());
    struct Answer {
        std::function<void()> run;
        const char* subject;
    };
    for (const auto& answer : std::vector<Answer>{{shown.commandActions().reply, "Re: Subject m11"},
                                                  {shown.commandActions().replyAll, "Re: Subject m11"},
                                                  {shown.commandActions().forward, "Fwd: Subject m11"}}) {
        composed.clear();
        answer.run();
        // The window's request is made on the worker pool.
        test::runMainLoopUntil([&] { return !composed.empty(); });
        ASSERT_EQ(composed.size(), 1u) << answer.subject;
        EXPECT_EQ(composed[0].subject, answer.subject);
        EXPECT_NE(composed[0].body.find("m11"), std::string::npos) << answer.subject << ": " << composed[0].body;
        if (composed[0].htmlBody)
            EXPECT_NE(composed[0].htmlBody->find(">m11</div>"), std::string::npos) << answer.subject;
    }
    EXPECT_TRUE(composed[0].htmlBody) << "a forward carries the body's HTML";

    // Back at the top, the first body is made again.
    adjustment->set_value(0);
    test::runMainLoopUntil([&] { return bubbles[0]->isBodyPainted(); }, nullptr, test::kPageWait);
}

// A body not made holds its place at the height last measured for the message, or else at
// a height estimated from its stored text, so that nothing moves when it is made.
TEST_F(ThreadDetailViewTest, ABodyNotMadeHoldsThePlaceKnownOrEstimatedForIt) {
    auto thread = addThread(context, me, "t1");
    std::string paragraphs;
    for (int i = 0; i < 30; ++i) paragraphs += "<p>" + std::string(300, 'w') + " " + std::string(300, 'v') + "</p>";
    addBodyMessage(thread, "estimated", 1, paragraphs);
    addBodyMessage(thread, "known", 2, bodyOfHeight("known", 2500));
    addBodyMessage(thread, "newest", 3, bodyOfHeight("newest", 300));
    pool.heightCache().set("known", 2500);
    context.save();
    auto& shown = show("t1");
    auto bubbles = shown.bubbles();
    ASSERT_EQ(bubbles.size(), 3u);
    MessageBubbleView* known = bubbles[1];
    MessageBubbleView* estimated = bubbles[2];
    test::runMainLoopUntil([&] {
        return bubbles[0]->isBodyPainted() && shown.model().bodyText("estimated") && estimated->bodyPlace() &&
               estimated->bodyPlace()->get_height() > 0;
    }, nullptr, test::kPageWait);
    test::waitForFrames(window, 3);
    ASSERT_FALSE(estimated->isBodyMade()) << "more than a screen below the visible part";
    EXPECT_EQ(known->bodyPlace()->get_height(), 2500);
    // Estimated at the width of the place, or at the pool's width when the stored text came
    // before the first layout, or at a wider first width of the conversation's layout (the
    // place is not estimated again when the width settles): within a fifth below the smaller
    // of the first two.
    auto guess = [&](double width) {
        return MessageBubbleContent::initialBodyHeight(shown.model().bodyText("estimated")->estimatedHeight(width));
    };
    double held = estimated->bodyPlace()->get_height();
    EXPECT_GT(held, 10 * HTMLMessageCoordinator::kMinimumHeight);
    double atPlace = guess(estimated->bodyPlace()->get_width()), atPool = guess(pool.prerenderWidth());
    EXPECT_TRUE(held >= 0.8 * std::min(atPlace, atPool) && held <= 1.1 * std::max(atPlace, atPool))
        << held << " against " << atPlace << " or " << atPool;
    EXPECT_EQ(estimated->bodyHeight(), estimated->bodyPlace()->get_height());
}

// The body in sight goes first and alone, but not for ever: a page that never finishes (a
// remote picture that never comes) lets the bodies after it be made after a while.
TEST_F(ThreadDetailViewTest, ABodyThatNeverFinishesHoldsTheOthersBackOnlyForAWhile) {
    services.bodyDrawWait = std::chrono::milliseconds(300);
    test::CountingHTTPServer server;
    server.setStalling(true);
    auto thread = addThread(context, me, "t1");
    addBodyMessage(thread, "older", 1, "<p>older</p>");
    addBodyMessage(thread, "newest", 2, "<p>newest</p><img src='" + server.origin() + "/img/slow.png'>");
    context.save();
    auto& shown = show("t1");
    auto bubbles = shown.bubbles();
    ASSERT_EQ(bubbles.size(), 2u);
    test::runMainLoopUntil([&] { return bubbles[0]->isBodyMade() && server.connections() > 0; }, nullptr,
                           test::kPageWait);
    test::runMainLoopUntil([&] { return bubbles[1]->isBodyPainted(); }, nullptr, test::kPageWait);
    EXPECT_FALSE(bubbles[0]->isBodyPainted());
}

// A cut-off newsletter that ends inside its table is drawn like any other body, and the body
// after it is made once it has been drawn, not after a wait for a page never counted as drawn.
TEST_F(ThreadDetailViewTest, ABodyLeftOpenIsDrawnAndHoldsNothingBack) {
    // Only a drawn page lets the next body be made.
    services.bodyDrawWait = std::chrono::hours(1);
    auto thread = addThread(context, me, "t1");
    addBodyMessage(thread, "older", 1, "<p>An older message, made once the newsletter is drawn</p>");
    addBodyMessage(thread, "newest", 2,
                   "<html><body><table><tr><td><h2>Weekly newsletter</h2>Cell text<p>end</p></td></tr></body></html>");
    context.save();
    auto& shown = show("t1");
    auto bubbles = shown.bubbles();
    ASSERT_EQ(bubbles.size(), 2u);
    test::runMainLoopUntil([&] { return bubbles[0]->isBodyPainted() && bubbles[1]->isBodyPainted(); }, nullptr,
                           test::kPageWait);
    test::saveScreenshot(window, test::screenshotFolder() / "reader-body-left-open.png");
}

// A body above the visible part made at another height than the place it held (the height
// last known for it was out of date) moves the scroll position with it, in the frame that
// shows the change: what is read stays still.
TEST_F(ThreadDetailViewTest, ABodyAboveTheVisiblePartChangingHeightLeavesWhatIsReadStill) {
    addMessagesOfKnownHeight(addThread(context, me, "t1"), 10, 600);
    // The height known for m4 is out of date.
    pool.heightCache().set("m4", 200);
    auto& shown = show("t1");
    auto bubbles = shown.bubbles();
    ASSERT_EQ(bubbles.size(), 10u);
    MessageBubbleView* changing = bubbles[5];  // m4
    MessageBubbleView* read = bubbles[7];      // m2
    test::runMainLoopUntil([&] { return bubbles[0]->isBodyPainted() && read->get_height() > 0; }, nullptr, test::kPageWait);
    EXPECT_EQ(changing->bodyHeight(), 200);
    auto adjustment = shown.scrollView().get_vadjustment();
    double page = adjustment->get_page_size();
    auto topOf = [&](Gtk::Widget& widget) {
        graphene_rect_t bounds;
        EXPECT_TRUE(gtk_widget_compute_bounds(widget.gobj(), GTK_WIDGET(shown.content().gobj()), &bounds));
        return static_cast<double>(bounds.origin.y);
    };
    auto bottomOfChanging = [&] {
        graphene_rect_t bounds;
        EXPECT_TRUE(gtk_widget_compute_bounds(changing->bodyPlace()->gobj(), GTK_WIDGET(shown.content().gobj()), &bounds));
        return static_cast<double>(bounds.origin.y + bounds.size.height);
    };
    // m4's body two screens above the visible part: not made.
    adjustment->set_value(bottomOfChanging() + 2 * page);
    test::runMainLoopUntil([&] { return read->isBodyPainted(); }, nullptr, test::kPageWait);
    test::waitForFrames(window, 5);
    ASSERT_FALSE(changing->isBodyMade());

    // Three quarters of a screen above: it is made, and measures 400 more than its place.
    std::vector<double> readAt;
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
    struct Watch {
        std::function<void()> frame;
    } watch{[&] { readAt.push_back(topOf(*read) - adjustment->get_value()); }};
    gulong handler = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer w) {
                                          static_cast<Watch*>(w)->frame();
                                      }),
                                      &watch);
    double before = bottomOfChanging() + 0.75 * page;
    adjustment->set_value(before);
    test::waitForFrames(window, 1);
    readAt.clear();
    double offset = topOf(*read) - adjustment->get_value();
    test::runMainLoopUntil([&] { return changing->isBodyPainted() && changing->bodyHeight() == 600; }, nullptr,
                           test::kPageWait);
    test::waitForFrames(window, 3);
    g_signal_handler_disconnect(clock, handler);
    EXPECT_NEAR(adjustment->get_value(), before + 400, 1);
    for (double at : readAt) EXPECT_NEAR(at, offset, 1) << "what is read moved in a frame";
}

// Find counts the matches of bodies not made in their stored text: as their pages count
// them, for markup as mail programs write it.
TEST_F(ThreadDetailViewTest, StoredTextCountsMatchesAsThePagesDo) {
    auto thread = addThread(context, me, "t1");
    addBodyMessage(thread, "letter", 3,
                   "<html><head><title>Fish</title><style>.fish{color:red}</style></head><body><table><tr><td>"
                   "<h2>Fish &amp; Chips</h2><p>Read more about <b>fish</b> &amp; chips. \xC3\x89lan \xC3\xA9lan</p>"
                   "<a href='https://x.test/fish' title='fish'>Read more</a><!-- fish --></td></tr></table></body></html>");
    addBodyMessage(thread, "reply", 2,
                   "<div>fish and chips</div><blockquote>On Monday, Ann wrote:<br>Fish &amp; chips?"
                   "<blockquote>fish &amp; CHIPS<br>read more</blockquote></blockquote>");
    addBodyMessage(thread, "plain", 1, std::nullopt, "Fish & chips at https://fish.example/menu\nREAD MORE: fish\n\xC3\x89LAN");
    context.save();
    auto& shown = show("t1");
    ASSERT_EQ(shown.bubbles().size(), 3u);
    test::runMainLoopUntil([&] {
        for (auto* bubble : shown.bubbles())
            if (!bubble->isBodyPainted() || !shown.model().bodyText(bubble->message().messageId)) return false;
        return true;
    }, nullptr, test::kPageWait);
    for (const char* query : {"fish", "fish & chips", "read more", "\xC3\xA9lan", "chips", "more about fish"}) {
        for (auto* bubble : shown.bubbles()) {
            auto page = test::evaluateInPage(*bubble->bodyView()->webView(),
                                             MessageBodyFind::findHighlightScript(query, std::nullopt));
            auto counted = MessageBodyFind::resultFromScript(bubble->message().messageId, page).matchCount;
            EXPECT_EQ(shown.model().bodyText(bubble->message().messageId)->find(query, std::nullopt).count, counted)
                << bubble->message().messageId << " / " << query;
        }
    }
}

// A body given up after its web process ended again and again shows its stored text, and the
// thread's find counts its words there.
TEST_F(ThreadDetailViewTest, ABodyGivenUpShowsItsStoredTextAndFindCountsItsWords) {
    auto& shown = showOlderAndNewest("<p>needle <b>one</b></p>", "<p>needle two, needle three</p>");
    ASSERT_EQ(shown.bubbles().size(), 2u);
    giveUpEveryBody(shown);
    EXPECT_EQ(shown.bubbles()[1]->bodyView()->storedTextView().text(), "needle one");

    shown.presentFindBar();
    shown.findBar().field().set_text("needle");
    auto& counter = shown.findBar().counter();
    test::runMainLoopUntil([&] { return counter.get_text() == "1 of 3"; }, nullptr, test::kPageWait);
}

// The dark pixels (text) of `widget` as the window is drawn.
std::size_t inkOf(const test::RenderedPixels& pixels, Gtk::Widget& widget, Gtk::Window& window) {
    graphene_rect_t box;
    if (!widget.get_mapped() || !gtk_widget_compute_bounds(widget.gobj(), GTK_WIDGET(window.gobj()), &box)) return 0;
    std::size_t ink = 0;
    int right = std::min(pixels.width(), static_cast<int>(box.origin.x + box.size.width));
    int bottom = std::min(pixels.height(), static_cast<int>(box.origin.y + box.size.height));
    for (int y = std::max(0, static_cast<int>(box.origin.y)); y < bottom; ++y)
        for (int x = std::max(0, static_cast<int>(box.origin.x)); x < right; ++x) {
            auto [r, g, b] = pixels.at(x, y);
            if (r < 110 && g < 110 && b < 110) ++ink;
        }
    return ink;
}

// Resizes the window as its user would, through the display server.
void resizeWindow(Gtk::Window& window, int width, int height) {
    unsigned long xid = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window.gobj())));
    test::xdotool("windowsize " + std::to_string(xid) + " " + std::to_string(width) + " " + std::to_string(height));
    test::runMainLoopUntil([&] { return window.get_width() == width && window.get_height() == height; });
}

// A long body given up stays drawn, with the conversation around it, as the window is resized
// wider, then smaller.
TEST_F(ThreadDetailViewTest, ABodyGivenUpIsDrawnAsTheWindowIsResized) {
    window.set_default_size(1000, 850);
    std::string newsletter;
    for (int i = 0; i < 3000; ++i)
        newsletter += "<p>Paragraph " + std::to_string(i) + " of the newsletter: the board met on Tuesday.</p>";
    auto thread = addThread(context, me, "t1");
    addBodyMessage(thread, "letter", 1, newsletter);
    context.save();
    auto& shown = show("t1");
    ASSERT_EQ(shown.bubbles().size(), 1u);
    MessageBubbleView& bubble = *shown.bubbles()[0];
    giveUpEveryBody(shown);
    StoredTextView& text = bubble.bodyView()->storedTextView();
    test::runMainLoopUntil([&] { return text.laidOutRow(0) != nullptr; }, nullptr, test::kPageWait);

    // As shown, then wider, then smaller, then back: the subject, the header and the text are
    // drawn, and the text's box is three quarters of the conversation's height.
    for (auto [width, height] : {std::pair{1000, 850}, {1400, 850}, {1100, 700}, {1000, 850}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        resizeWindow(window, width, height);
        test::RenderedPixels pixels(window);
        EXPECT_GT(inkOf(pixels, shown.subjectLabel(), window), 20u) << "the subject";
        EXPECT_GT(inkOf(pixels, bubble.senderLabel(), window), 20u) << "the header";
        EXPECT_GT(inkOf(pixels, text, window), 200u) << "the stored text";
        EXPECT_EQ(text.get_height(), shown.scrollView().get_height() * 3 / 4);
    }
}

// What the stored text's rows laid out mark, joined, and where it starts in the text (a text
// of one line); none when nothing is marked.
struct MarkedText {
    std::string text;
    std::size_t offset = 0;
};
std::optional<MarkedText> markedText(StoredTextView& view) {
    const auto& rows = view.rows();
    if (!rows) return std::nullopt;
    std::optional<MarkedText> marked;
    std::size_t offset = 0;
    for (std::size_t i = 0; i < rows->size(); offset += rows->row(i).size(), ++i) {
        const Gtk::Label* label = view.laidOutRow(i);
        PangoAttrList* attributes = label ? gtk_label_get_attributes(const_cast<GtkLabel*>(label->gobj())) : nullptr;
        if (!attributes) continue;
        GSList* list = pango_attr_list_get_attributes(attributes);
        for (GSList* item = list; item; item = item->next) {
            auto* attribute = static_cast<PangoAttribute*>(item->data);
            if (attribute->klass->type != PANGO_ATTR_BACKGROUND) continue;
            if (!marked) marked = MarkedText{"", offset + attribute->start_index};
            marked->text += rows->row(i).substr(attribute->start_index, attribute->end_index - attribute->start_index);
        }
        g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(pango_attribute_destroy));
    }
    return marked;
}

// Find in a body given up counts the matches of the text it shows and marks each of them:
// those the rows are cut inside, and one across a tag, which the page counted apart. "N of N"
// marks the last.
TEST_F(ThreadDetailViewTest, FindInABodyGivenUpMarksEachMatchItCounts) {
    std::string paragraph = "<p>";
    for (int i = 0; i < 30; ++i) paragraph += "Minutes: the board met. ";
    paragraph += "Then the <b>board</b> rose. ";
    for (int i = 0; i < 30; ++i) paragraph += "The Board adjourned. ";
    auto thread = addThread(context, me, "t1");
    addBodyMessage(thread, "minutes", 1, paragraph + "</p>");
    context.save();
    auto& shown = show("t1");
    ASSERT_EQ(shown.bubbles().size(), 1u);
    // Find is open as the body is given up: the page's count, then the text's.
    auto& counter = shown.findBar().counter();
    shown.presentFindBar();
    shown.findBar().field().set_text("the board");
    test::runMainLoopUntil([&] { return counter.get_text().raw() == "1 of 60"; }, nullptr, test::kPageWait);
    giveUpEveryBody(shown);
    StoredTextView& view = shown.bubbles()[0]->bodyView()->storedTextView();
    test::runMainLoopUntil([&] { return view.laidOutRow(0) != nullptr; }, nullptr, test::kPageWait);

    // The matches of the text as it reads, some of them cut by the rows.
    std::string read = view.text();
    ASSERT_EQ(read.find('\n'), std::string::npos);
    std::string lowered = read;
    for (char& c : lowered) c = static_cast<char>(g_ascii_tolower(c));
    std::vector<std::size_t> matches;
    for (auto at = lowered.find("the board"); at != std::string::npos; at = lowered.find("the board", at + 9))
        matches.push_back(at);
    ASSERT_EQ(matches.size(), 61u);
    std::set<std::size_t> cuts;
    for (std::size_t i = 0, offset = 0; i + 1 < view.rows()->size(); ++i) cuts.insert(offset += view.rows()->row(i).size());
    auto cut = [&](std::size_t at) { return cuts.lower_bound(at + 1) != cuts.end() && *cuts.lower_bound(at + 1) < at + 9; };
    ASSERT_TRUE(std::any_of(matches.begin(), matches.end(), cut)) << "no match is cut by the rows";

    ASSERT_TRUE(test::waitUpToPageWait([&] { return counter.get_text().raw() == "1 of 61"; }))
        << "the counter reads " << counter.get_text();
    // The first, then each from the last backwards.
    for (int n = 1, step = 0; step < 61; ++step, n = 62 - step) {
        SCOPED_TRACE(n);
        if (step > 0) test::click(shown.findBar().previousButton());
        std::string summary = std::to_string(n) + " of 61";
        ASSERT_TRUE(test::waitUpToPageWait([&] { return counter.get_text().raw() == summary; }))
            << "the counter reads " << counter.get_text();
        std::size_t at = matches[static_cast<std::size_t>(n - 1)];
        auto marksIt = [&] {
            auto marked = markedText(view);
            return marked && marked->offset == at && marked->text == read.substr(at, 9);
        };
        auto marked = [&] {
            auto marked = markedText(view);
            return marked ? "'" + marked->text + "' at " + std::to_string(marked->offset) : std::string("nothing");
        };
        EXPECT_TRUE(test::waitUpToPageWait(marksIt))
            << (cut(at) ? "a match cut by the rows; " : "") << "marked: " << marked() << ", not at " << at;
    }

    // The page given up is heard no more: the engine may start it again, empty, when it is
    // asked to find, and its answer (nothing found) set the count to none, the text's answer
    // set it back, and the two answered each other without end.
    int changes = 0;
    auto watch = counter.property_label().signal_changed().connect([&] { ++changes; });
    shown.bubbles()[0]->bodyView()->coordinator()->onFindResultChanged(
        MessageBodyFindResult{"minutes", 0, std::nullopt, 0});
    test::waitForFrames(window, 5);
    watch.disconnect();
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(counter.get_text().raw(), "2 of 61");
}

// Find results move the counter and the highlights and leave the bubbles alone: the open
// details of a message are not built again while results arrive.
TEST_F(ThreadDetailViewTest, FindResultsLeaveTheBubblesAsTheyAre) {
    auto& shown = showOlderAndNewest("<p>needle one</p><i id='end'></i>", "<p>needle two, needle three</p><i id='end'></i>");
    ASSERT_EQ(shown.bubbles().size(), 2u);
    for (auto* bubble : shown.bubbles()) {
        test::runMainLoopUntil([&] { return bubble->isBodyMade(); });
        test::waitForDocument(*bubble->bodyView()->webView(), "end");
    }

    MessageBubbleView* newest = shown.bubbles()[0];
    test::click(newest->detailsButton());
    Gtk::Widget* date = newest->detailsGrid().get_child_at(1, 0);
    ASSERT_NE(date, nullptr);
    // Marked, so that a label built again in its place is told apart from it.
    g_object_set_data(G_OBJECT(date->gobj()), "quillpost-test-mark", GINT_TO_POINTER(1));

    shown.presentFindBar();
    shown.findBar().field().set_text("needle");
    auto& counter = shown.findBar().counter();
    test::runMainLoopUntil([&] { return counter.get_text() == "1 of 3"; }, nullptr, std::chrono::seconds(120));
    test::click(shown.findBar().nextButton());
    test::runMainLoopUntil([&] { return counter.get_text() == "2 of 3"; }, nullptr, std::chrono::seconds(120));
    test::drainMainLoop();
    Gtk::Widget* now = newest->detailsGrid().get_child_at(1, 0);
    ASSERT_NE(now, nullptr);
    EXPECT_TRUE(g_object_get_data(G_OBJECT(now->gobj()), "quillpost-test-mark")) << "the details were built again";
}

// An open plain-text body follows a switch between light and dark: its text colour is part
// of the document the web view shows.
TEST_F(ThreadDetailViewTest, APlainTextBodyFollowsASwitchBetweenLightAndDark) {
    auto settings = Gtk::Settings::get_default();
    settings->property_gtk_application_prefer_dark_theme() = false;
    auto thread = addThread(context, me, "t1");
    addBodyMessage(thread, "plain", 1, std::nullopt, "Plain words");
    context.save();
    auto& shown = show("t1");
    ASSERT_EQ(shown.bubbles().size(), 1u);
    MessageBubbleView* bubble = shown.bubbles()[0];
    test::runMainLoopUntil([&] { return bubble->isBodyMade(); });
    HTMLMessageView* body = bubble->bodyView();
    auto textColour = [&] {
        return test::evaluateInPage(*body->webView(), "document.readyState === 'complete' && document.body.firstElementChild "
                                                      "? getComputedStyle(document.body.firstElementChild).color : ''");
    };
    test::runMainLoopUntil([&] { return textColour() == std::optional<std::string>("\"rgb(34, 34, 34)\""); },
                           nullptr, test::kPageWait);

    settings->property_gtk_application_prefer_dark_theme() = true;
    EXPECT_NE(bubble->displayedHTML()->find("color: #f5f5f5"), std::string::npos);
    EXPECT_EQ(body->coordinator()->lastLoadedHTML(), bubble->displayedHTML());
    test::runMainLoopUntil([&] { return textColour() == std::optional<std::string>("\"rgb(245, 245, 245)\""); },
                           nullptr, test::kPageWait);
    // The light words are drawn on the conversation's dark colour, not on white: the same
    // colour beside them in the body as below the message.
    test::runMainLoopUntil([&] { return body->showsPicture(); }, nullptr, test::kPageWait);
    test::RenderedPixels pixels(window);
    int height = pixels.height();
    graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0), inWindow;
    ASSERT_TRUE(gtk_widget_compute_point(GTK_WIDGET(body->gobj()), GTK_WIDGET(window.gobj()), &origin, &inWindow));
    int bodyRight = static_cast<int>(inWindow.x) + body->get_width(), bodyTop = static_cast<int>(inWindow.y);
    ASSERT_LT(bodyTop + body->get_height() + 20, height);
    EXPECT_EQ(pixels.at(bodyRight - 20, bodyTop + 4), pixels.at(bodyRight - 20, height - 10));

    settings->property_gtk_application_prefer_dark_theme() = false;
    EXPECT_NE(bubble->displayedHTML()->find("color: #222222"), std::string::npos);
    test::runMainLoopUntil([&] { return textColour() == std::optional<std::string>("\"rgb(34, 34, 34)\""); },
                           nullptr, test::kPageWait);
}

TEST_F(ThreadDetailViewTest, ToolbarFollowsTheStoreAndTheSettings) {
    test::TempDir folder;
    UserDefaults defaults(folder / "defaults.ini");
    services.defaults = &defaults;
    auto thread = addThread(context, me, "t1");
    addMessage(context, me, thread, "m1");
    context.save();
    auto& shown = show("t1");
    EXPECT_EQ(onDemandTooltip(shown.readButton()), "Mark Read (Shift+Ctrl+U)");
    EXPECT_EQ(onDemandTooltip(shown.starButton()), "Star (Shift+Ctrl+S)");
    EXPECT_TRUE(shown.starButton().get_visible());
    EXPECT_TRUE(shown.replyMenuButton().get_visible());
    EXPECT_FALSE(shown.commandActions().isRead);

    // The engine's local change flips the titles at once.
    thread.isRead = true;
    thread.isStarred = true;
    context.update(thread);
    context.save();
    test::runMainLoopUntil([&] { return onDemandTooltip(shown.readButton()) == "Mark Unread (Shift+Ctrl+U)"; });
    EXPECT_EQ(onDemandTooltip(shown.starButton()), "Unstar (Shift+Ctrl+S)");
    auto record = shown.commandActions();
    EXPECT_TRUE(record.isRead);
    EXPECT_TRUE(record.isStarred);
    EXPECT_TRUE(record.canReply);

    // The toolbar's read button follows the title; the star goes with the setting only.
    test::click(shown.readButton());
    record.toggleStar();
    expectCalls({"read t1", "unread t1", "unstar t1"});
    defaults.set("showStarred", false);
    EXPECT_FALSE(shown.starButton().get_visible());

    // No signed-in address: no reply menu, and the menu's reply items are off.
    env.user.reset();
    auto& signedOut = show("t1");
    EXPECT_FALSE(signedOut.replyMenuButton().get_visible());
    EXPECT_FALSE(signedOut.commandActions().canReply);
}

// Building a conversation asks nothing of the X server: a tooltip set the toolkit's way asks
// where the pointer is, a round trip that waits on an X server still busy with the last frame.
TEST_F(ThreadDetailViewTest, BuildingAConversationAsksNothingOfTheXServer) {
    // Bodies left out: making a web view asks the X server of WebKit's own accord.
    auto thread = addThread(context, me, "t1");
    for (int day : {1, 2}) addMessage(context, me, thread, "m" + std::to_string(day), {"INBOX"}, day);
    addAttachment(context, addMessage(context, me, thread, "m3", {"INBOX"}, 3), "report");
    context.save();
    test::runMainLoopUntil([&] { return !pool.isWarmingUp(); });

    // Building asks on every build; something else of the process (the web processes the
    // pool started, on a loaded machine) can go on asking for a while: each build starts once
    // the process has asked nothing for half a second (ten seconds at most), the conversation
    // is built up to three times, and one build must have asked nothing.
    auto settle = [&] {
        unsigned long last = test::xRequestsSent(window);
        gint64 quietSince = g_get_monotonic_time(), start = quietSince;
        test::runMainLoopUntil([&] {
            gint64 now = g_get_monotonic_time();
            if (unsigned long sent = test::xRequestsSent(window); sent != last) {
                last = sent;
                quietSince = now;
            }
            return now - quietSince >= 500'000 || now - start >= 10'000'000;
        });
    };
    std::unique_ptr<ThreadDetailView> built;
    std::vector<unsigned long> requests;
    while (requests.size() < 3 && (requests.empty() || requests.back() > 0)) {
        settle();
        unsigned long before = test::xRequestsSent(window);
        built = std::make_unique<ThreadDetailView>("t1", kMe, services);
        test::runMainLoopUntil([&] {
            auto bubbles = built->bubbles();
            return built->model().hasRead() && bubbles.size() == 3 && bubbles[0]->attachmentsSection();
        });
        requests.push_back(test::xRequestsSent(window) - before);
    }
    EXPECT_EQ(requests.back(), 0u) << "requests in each build: " << testing::PrintToString(requests);
    ThreadDetailView& opened = *built;

    // The tooltips are all there, handed over when GTK asks for them.
    EXPECT_EQ(onDemandTooltip(opened.starButton()), "Star (Shift+Ctrl+S)");
    EXPECT_EQ(onDemandTooltip(opened.readButton()), "Mark Read (Shift+Ctrl+U)");
    EXPECT_EQ(onDemandTooltip(opened.replyMenuButton()), "Reply (Ctrl+R), Reply All (Shift+Ctrl+R), Forward (Shift+Ctrl+F)");
    EXPECT_EQ(onDemandTooltip(opened.bubbles()[0]->detailsButton()), "Show message details");
}

TEST_F(ThreadDetailViewTest, LabelPickerSeedsFromTheThreadAndSendsOnlyOnDone) {
    auto thread = addThread(context, me, "t1", {"INBOX", "UNREAD", "Label_b", "CATEGORY_SOCIAL"});
    addMessage(context, me, thread, "m1");
    for (auto [id, name] : std::vector<std::pair<std::string, std::string>>{
             {"Label_b", "beta"}, {"Label_a", "Alpha"}, {"Label_9", "9 lives"}, {"INBOX", "INBOX"}}) {
        GmailLabel label(id, name, id == "INBOX" ? "system" : "user", 0, 0, "labelShow");
        label.account = me.id;
        context.insert(label);
    }
    GmailLabel hidden("Label_h", "hidden", "user", 0, 0, "labelHide");
    hidden.account = me.id;
    context.insert(hidden);
    context.save();
    auto& shown = show("t1");
    auto& picker = shown.labelPicker();

    shown.showLabels();
    ASSERT_TRUE(picker.isPresented());
    EXPECT_EQ(picker.rowLabelIds(), (std::vector<std::string>{"INBOX", "Label_9", "Label_a", "Label_b"}));
    std::vector<bool> ticks;
    for (std::size_t i = 0; i < picker.rows().size(); ++i) ticks.push_back(picker.isRowTicked(i));
    EXPECT_EQ(ticks, (std::vector<bool>{true, false, false, true}));

    // Ticking and unticking again sends nothing; "Done" closes the popover either way.
    test::click(*picker.rows()[1]);
    test::click(*picker.rows()[1]);
    test::click(picker.doneButton());
    EXPECT_FALSE(picker.isPresented());
    test::drainMainLoop();
    EXPECT_TRUE(env.engine->calls.size() == 1 && env.engine->calls[0] == "read t1") << env.engine->calls.size();

    // Closed without "Done": the ticks are dropped and the next opening starts from the thread.
    shown.showLabels();
    test::click(*picker.rows()[2]);
    picker.popover().popdown();
    test::drainMainLoop();
    shown.showLabels();
    EXPECT_FALSE(picker.isRowTicked(2));

    // Unticking the inbox and ticking Alpha sends one change; the unseen labels stay as they are.
    bool dismissed = false;
    shown.onDismiss = [&] { dismissed = true; };
    test::click(*picker.rows()[0]);
    test::click(*picker.rows()[2]);
    test::click(picker.doneButton());
    expectCalls({"read t1", "labels t1 +Label_a -INBOX"});
    ASSERT_EQ(env.undos.size(), 1u);
    EXPECT_EQ(env.undos[0].title, "Updated thread labels");
    EXPECT_EQ(env.undos[0].snapshots[0].labelIds,
              (std::vector<std::string>{"CATEGORY_SOCIAL", "INBOX", "Label_b", "UNREAD"}));
    test::runMainLoopUntil([&] { return dismissed; });
}

}  // namespace
}  // namespace quill
