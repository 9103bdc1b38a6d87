// The conversation driven from the keyboard through a display of the test's own: find across
// three real message web views, and the bare keys that trash only outside text fields.

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "Data/MailStoreFixture.hpp"
#include "ThreadDetail/MessagePage/MessageViewTestSupport.hpp"
#include "ThreadDetail/MessagePage/RecordingLinkRouting.hpp"
#include "ThreadDetail/Conversation/RecordingThreadEnvironment.hpp"
#include "ThreadDetail/Conversation/ThreadDetailView.hpp"
#include "support/PointerSupport.hpp"
#include "support/PrivateDisplay.hpp"

namespace quill {
namespace {

constexpr const char* kMe = "me@example.test";

std::string body(const std::string& marker, int needles, int paragraphs) {
    std::string html = "<div id='" + marker + "'>";
    for (int i = 0; i < paragraphs; ++i) {
        html += "<p>Filler paragraph " + std::to_string(i) + " of " + marker + ".</p>";
        if (i % 6 == 3 && needles > 0) {
            html += "<p>Here is a Needle in " + marker + ".</p>";
            --needles;
        }
    }
    return html + "</div>";
}

class ThreadDetailKeyTest : public ::testing::Test, public test::MailStoreFixture {
protected:
    ThreadDetailKeyTest() {
        services.container = container;
        services.environment = &env;
        services.pool = &pool;
        window.set_default_size(700, 500);
        // The window's menu values and its bare Delete and BackSpace, as the main window has them.
        FocusedCommandPublisher::attach(window, focused);
    }
    ~ThreadDetailKeyTest() override {
        window.unset_child();
        view.reset();
        test::drainMainLoop();
    }

    void key(const std::string& keys) {
        std::string xid = std::to_string(gdk_x11_surface_get_xid(window.get_surface()->gobj()));
        std::vector<std::string> arguments{"windowfocus", "--sync", xid, "key", "--delay", "20"};
        std::istringstream words(keys);
        for (std::string word; words >> word;) arguments.push_back(word);
        ASSERT_TRUE(test::xdotool(arguments));
        test::drainMainLoop();
    }
    void type(const std::string& text) {
        std::string xid = std::to_string(gdk_x11_surface_get_xid(window.get_surface()->gobj()));
        ASSERT_TRUE(test::xdotool({"windowfocus", "--sync", xid, "type", "--delay", "20", text}));
        test::drainMainLoop();
    }

    // A conversation of m3 (newest), m2 and m1, each body 30 paragraphs long with the given
    // number of "Needle"s, shown in the window once the newest body is made and measured.
    void showThreeMessages(int newestNeedles, int middleNeedles, int oldestNeedles) {
        auto thread = addThread(context, me, "t1");
        for (auto [id, needles, day] : std::vector<std::tuple<std::string, int, int>>{
                 {"m3", newestNeedles, 3}, {"m2", middleNeedles, 2}, {"m1", oldestNeedles, 1}}) {
            GmailMessage message = addMessage(context, me, thread, id, {"INBOX"}, day);
            message.bodyHTML = body("marker-" + id, needles, 30);
            context.update(message);
        }
        context.save();
        view = std::make_unique<ThreadDetailView>("t1", kMe, services);
        window.set_child(*view);
        window.present();
        test::runMainLoopUntil([&] { return view->bubbles().size() == 3 && view->bubbles()[0]->isBodyMade(); });
        auto* newest = view->bubbles()[0];
        test::waitForDocument(*newest->bodyView()->webView(), "marker-m3");
        test::runMainLoopUntil([&] { return newest->bodyView()->publishedHeight() >= 300; }, nullptr, test::kPageWait);
    }

    bool gtkReady = (test::ensureGtkOnPrivateDisplay(), true);
    ModelContext context{*container};
    Account me = addAccount(context, kMe);
    test::RecordingEnvironment env;
    WebViewPool pool;
    test::RecordingLinkRouting links;
    ThreadReaderServices services{.linkRouting = links};
    Gtk::Window window;
    std::shared_ptr<FocusedValues> focused = std::make_shared<FocusedValues>();
    std::unique_ptr<ThreadDetailView> view;
};

TEST_F(ThreadDetailKeyTest, FindAcrossThreeBodiesCentresTheCurrentMatchAndBareKeysSpareTheField) {
    // Newest first: 2 matches, none, 3 matches.
    showThreeMessages(2, 0, 3);
    bool dismissed = false;
    view->onDismiss = [&] { dismissed = true; };
    // The oldest body lies two screens down: it has no web view yet, and find counts its
    // matches in the stored text.
    auto* oldest = view->bubbles()[2];
    test::drainMainLoop();
    EXPECT_FALSE(oldest->isBodyMade());

    // Ctrl+F from inside the conversation opens the bar with the field focused.
    view->content().grab_focus();
    key("ctrl+f");
    ASSERT_TRUE(view->findBar().get_visible());
    test::runMainLoopUntil([&] {
        Gtk::Widget* focus = window.get_focus();
        return focus && focus->is_ancestor(view->findBar().field());
    });
    type("needle");
    auto& counter = view->findBar().counter();
    test::runMainLoopUntil([&] { return counter.get_text() == "1 of 5"; }, nullptr, test::kPageWait);

    // Thread-wide numbering: the fourth match is the second of the oldest message.
    key("Return Return Return");
    test::runMainLoopUntil([&] { return counter.get_text() == "4 of 5"; }, nullptr, test::kPageWait);
    auto adjustment = view->scrollView().get_vadjustment();
    // The current match's centre, in the conversation's coordinates, against the visible middle.
    // Brought near, the body is made and the match highlighted in its page.
    auto offCentre = [&]() -> std::optional<double> {
        if (!oldest->bodyView()) return std::nullopt;
        auto rect = test::evaluateInPage(*oldest->bodyView()->webView(),
                                         "(function(){var h=CSS.highlights.get('quillpost-find-current');"
                                         "if(!h)return null;var r=Array.from(h)[0].getBoundingClientRect();"
                                         "return [r.top+window.scrollY, r.height];})()");
        double top = 0, height = 0;
        if (!rect || std::sscanf(rect->c_str(), "[%lf,%lf]", &top, &height) != 2) return std::nullopt;
        graphene_rect_t frame;
        if (!gtk_widget_compute_bounds(GTK_WIDGET(oldest->bodyView()->gobj()), GTK_WIDGET(view->content().gobj()), &frame))
            return std::nullopt;
        double centre = frame.origin.y + top + height / 2;
        return centre - (adjustment->get_value() + adjustment->get_page_size() / 2);
    };
    test::runMainLoopUntil([&] {
        auto off = offCentre();
        return off && std::abs(*off) <= 12;
    }, nullptr, test::kPageWait);
    EXPECT_GT(adjustment->get_value(), 0);

    // Wrap-around both ways.
    key("Return");
    test::runMainLoopUntil([&] { return counter.get_text() == "5 of 5"; }, nullptr, test::kPageWait);
    key("Return");
    test::runMainLoopUntil([&] { return counter.get_text() == "1 of 5"; }, nullptr, test::kPageWait);
    test::click(view->findBar().previousButton());
    test::runMainLoopUntil([&] { return counter.get_text() == "5 of 5"; }, nullptr, test::kPageWait);

    // BackSpace in the find field edits the field and never trashes the thread.
    key("BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace Delete");
    EXPECT_EQ(view->findBar().field().get_text(), "");
    EXPECT_EQ(counter.get_text(), "0 of 0");
    EXPECT_FALSE(view->findBar().nextButton().get_sensitive());
    test::drainMainLoop();
    for (const auto& call : env.engine->calls) EXPECT_EQ(call.rfind("trash", 0), std::string::npos) << call;

    key("Escape");
    EXPECT_FALSE(view->findBar().get_visible());

    // The window's menu gets the thread's commands while the view is shown.
    ASSERT_TRUE(focused->threadDetailCommandActions.get());
    EXPECT_TRUE(focused->findInMessageAction.get());
    EXPECT_FALSE(focused->threadDetailCommandActions.get()->isRead);

    // Outside a text field, Delete moves the thread to the trash and closes the view.
    view->content().grab_focus();
    key("Delete");
    test::runMainLoopUntil([&] { return dismissed && !env.undos.empty(); });
    EXPECT_EQ(env.engine->calls.back(), "trash t1");
    EXPECT_EQ(env.undos[0].title, "Moved thread to trash");
}

// Escape closes the find bar wherever the keyboard focus is in the conversation: in the field,
// on the conversation itself, inside a message body.
TEST_F(ThreadDetailKeyTest, EscapeClosesTheFindBarFromAnywhereInTheConversation) {
    auto thread = addThread(context, me, "t1");
    GmailMessage message = addMessage(context, me, thread, "m1", {"INBOX"}, 1);
    message.bodyHTML = body("marker-m1", 2, 12);
    context.update(message);
    context.save();
    view = std::make_unique<ThreadDetailView>("t1", kMe, services);
    window.set_child(*view);
    window.present();
    test::runMainLoopUntil([&] { return view->bubbles().size() == 1 && view->bubbles()[0]->bodyView(); });
    auto* page = view->bubbles()[0]->bodyView()->webView().get();
    test::waitForDocument(*page, "marker-m1");

    std::vector<std::pair<std::string, Gtk::Widget*>> places{
        {"the find field", &view->findBar().field()}, {"the conversation", &view->content()}, {"the body", &page->widget()}};
    for (auto& [name, place] : places) {
        view->content().grab_focus();
        key("ctrl+f");
        ASSERT_TRUE(view->findBar().get_visible()) << name;
        type("needle");
        test::runMainLoopUntil([&] { return view->findBar().counter().get_text() == "1 of 2"; }, nullptr, test::kPageWait);
        place->grab_focus();
        test::runMainLoopUntil([&] {
            Gtk::Widget* focus = window.get_focus();
            return focus && (focus == place || focus->is_ancestor(*place));
        });
        key("Escape");
        EXPECT_FALSE(view->findBar().get_visible()) << name;
        EXPECT_EQ(view->findBar().field().get_text(), "") << name;
    }
}

TEST_F(ThreadDetailKeyTest, AClickIntoTheConversationLeavesItWhereItIs) {
    showThreeMessages(0, 0, 0);
    auto adjustment = view->scrollView().get_vadjustment();
    test::runMainLoopUntil([&] { return adjustment->get_upper() > adjustment->get_page_size() + 1000; });
    int ticks = 0;
    window.add_tick_callback([&](const Glib::RefPtr<Gdk::FrameClock>&) {
        ++ticks;
        return true;
    });
    // Long enough for the scroll animation a focus change would start to have moved.
    auto settle = [&] {
        int until = ticks + 20;
        test::runMainLoopUntil([&] { return ticks >= until; });
    };

    // At the top, the conversation taking the focus (as a click into it gives it, so its keys
    // work) does not carry the view to the end of the conversation, which is taller than it.
    key("shift");
    view->content().grab_focus();
    settle();
    ASSERT_TRUE(view->content().has_focus());
    EXPECT_EQ(adjustment->get_value(), 0);

    // Read halfway down a body, a click into it keeps the place.
    window.unset_focus();
    adjustment->set_value(500);
    settle();
    ASSERT_TRUE(test::movePointerOnto(window, view->scrollView(), {"click", "1"}));
    settle();
    EXPECT_EQ(adjustment->get_value(), 500);

    // A control of the oldest message, wholly out of sight, is brought into it on focus (as
    // Tab reaches it).
    std::function<Gtk::Widget*(Gtk::Widget&)> focusable = [&](Gtk::Widget& widget) -> Gtk::Widget* {
        if (widget.get_focusable() && widget.get_visible() && widget.get_width() > 0) return &widget;
        for (auto* child = widget.get_first_child(); child; child = child->get_next_sibling())
            if (auto* found = focusable(*child)) return found;
        return nullptr;
    };
    Gtk::Widget* control = focusable(*view->bubbles()[2]);
    ASSERT_TRUE(control);
    // Checked at once: bodies made near it afterwards may move it again.
    ASSERT_TRUE(control->grab_focus());
    graphene_rect_t bounds;
    ASSERT_TRUE(gtk_widget_compute_bounds(control->gobj(), GTK_WIDGET(view->content().gobj()), &bounds));
    EXPECT_GE(bounds.origin.y, adjustment->get_value());
    EXPECT_LE(bounds.origin.y + bounds.size.height, adjustment->get_value() + adjustment->get_page_size());
}

}  // namespace
}  // namespace quill
