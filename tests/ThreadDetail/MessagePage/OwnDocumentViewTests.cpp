#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "ThreadDetail/MessagePage/MessageViewTestSupport.hpp"
#include "ThreadDetail/MessagePage/MixedMessageBodies.hpp"

namespace quill {
namespace {

using namespace std::string_literals;

// The navigations the engine asks message web views about, as it reports them: seen before
// any handler of the view answers.
class NavigationDecisionLog {
public:
    NavigationDecisionLog() {
        g_type_class_unref(g_type_class_ref(WEBKIT_TYPE_WEB_VIEW));
        signal_ = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
        hook_ = g_signal_add_emission_hook(signal_, 0, &NavigationDecisionLog::record, this, nullptr);
    }
    ~NavigationDecisionLog() { g_signal_remove_emission_hook(signal_, hook_); }
    NavigationDecisionLog(const NavigationDecisionLog&) = delete;
    NavigationDecisionLog& operator=(const NavigationDecisionLog&) = delete;

    bool asked(WebKitWebView* view, WebKitNavigationType type) const {
        for (const auto& [v, t] : asked_)
            if (v == view && t == type) return true;
        return false;
    }

private:
    static gboolean record(GSignalInvocationHint*, guint, const GValue* values, gpointer self) {
        if (g_value_get_enum(&values[2]) == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            auto* decision = WEBKIT_NAVIGATION_POLICY_DECISION(g_value_get_object(&values[1]));
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
            static_cast<NavigationDecisionLog*>(self)->asked_.emplace_back(
                WEBKIT_WEB_VIEW(g_value_get_object(&values[0])), webkit_navigation_action_get_navigation_type(action));
        }
        return TRUE;
    }

    guint signal_ = 0;
    gulong hook_ = 0;
    std::vector<std::pair<WebKitWebView*, WebKitNavigationType>> asked_;
};

struct OwnDocumentCase {
    const char* name;
    std::string html;
    std::vector<std::string> texts;
    // Run in the page once it is shown; a page action the view must refuse.
    const char* action = nullptr;
    // The navigation the page asks for by itself or through `action`.
    std::optional<WebKitNavigationType> navigation;
};

// A page that would replace its message (a meta refresh, which news pages carry; a form sent
// to a blank page) is refused; bytes after a NUL reach the page, the NUL itself does not. Every body, in a message
// view and pre-rendered, shows all of its words once the page has asked for what it asks.
std::vector<OwnDocumentCase> ownDocumentCases() {
    const std::string refresh = "<meta http-equiv=\"refresh\" content=\"0\">";
    return {
        {"saved page refreshing at once",
         "<html><head><title>News</title>" + refresh + "</head><body><p>Shown words</p></body></html>",
         {"Shown words"},
         nullptr,
         WEBKIT_NAVIGATION_TYPE_RELOAD},
        {"refresh after a second",
         "<meta http-equiv=\"refresh\" content=\"1\"><p>Shown words</p>",
         {"Shown words"},
         nullptr,
         WEBKIT_NAVIGATION_TYPE_RELOAD},
        {"one part of several refreshing",
         test::mixedBody({test::textPart("text/html", "<p>First part</p>"),
                          test::textPart("text/html", refresh + "<p>Second part</p>"),
                          test::textPart("text/plain", "Third part")}),
         {"First part", "Second part", "Third part"},
         nullptr,
         WEBKIT_NAVIGATION_TYPE_RELOAD},
        {"form posted to a blank page",
         "<form method=\"post\" action=\"about:blank\"><button id=\"send\" type=\"submit\">Send</button></form>"
         "<p>Shown words</p>",
         {"Shown words"},
         "document.getElementById('send').click()",
         WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED},
        {"lone body with a NUL", "<p>before\0after</p><p>Tail words</p>"s, {"after", "Tail words"}},
        {"plain part with a NUL, then HTML",
         test::mixedBody({test::textPart("text/plain", "before\0after"s),
                          test::textPart("text/html", "<p>HTML part words</p>")}),
         {"after", "HTML part words"}},
        // UTF-16 read as 8-bit: each NUL dropped, as the engine drops it reading the body alone.
        {"two bytes a letter", "<p>H\0e\0l\0l\0o\0</p>"s, {"Hello"}},
        {"plain part of two bytes a letter, then HTML",
         test::mixedBody({test::textPart("text/plain", "H\0e\0l\0l\0o\0"s),
                          test::textPart("text/html", "<p>W\0o\0r\0l\0d\0</p>"s)}),
         {"Hello", "World"}},
    };
}

TEST(OwnDocumentView, ShowsAllOfTheBodyItLoadedAndNothingElse) {
    test::ensureGtk();
    NavigationDecisionLog decisions;
    auto cases = ownDocumentCases();
    test::ShownAndPrerenderedBodies bodies;
    for (const auto& c : cases) bodies.add(c.html);
    test::waitUpToPageWait([&] {
        for (std::size_t i = 0; i < cases.size(); ++i)
            if (bodies.views[i]->webView()->isLoading() || bodies.pool.isPrerenderInFlight(bodies.prerenderId(i)))
                return false;
        return true;
    });
    // The shown view and the pre-rendered one of each case.
    struct Page {
        std::string name;
        std::shared_ptr<ScrollTransparentWebView> view;
        const OwnDocumentCase& shows;
        bool awaits = false;  // a navigation the page asks for
    };
    std::vector<Page> pages;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        pages.push_back({std::string(cases[i].name) + ", shown", bodies.views[i]->webView(), cases[i]});
        auto prerendered = bodies.pool.takePrerendered(bodies.prerenderId(i));
        EXPECT_TRUE(prerendered) << cases[i].name << ": not pre-rendered";
        if (prerendered) pages.push_back({std::string(cases[i].name) + ", pre-rendered", prerendered->webView, cases[i]});
    }
    for (Page& page : pages) {
        if (!page.shows.navigation) continue;
        if (page.shows.action) {
            EXPECT_EQ(test::evaluateInPage(*page.view, std::string(page.shows.action) + "; true"),
                      std::optional<std::string>("true"))
                << page.name;
            page.awaits = true;
        } else {
            // A page that holds no refresh (our documents may leave it out) asks for none.
            page.awaits = test::evaluateInPage(*page.view, "document.querySelector('meta[http-equiv=\"refresh\" i]') !== null") ==
                          std::optional<std::string>("true");
        }
    }
    auto asked = [&](const Page& page) { return decisions.asked(page.view->webView(), *page.shows.navigation); };
    test::waitUpToPageWait([&] {
        return std::all_of(pages.begin(), pages.end(), [&](const Page& page) { return !page.awaits || asked(page); });
    });
    // One more round trip to each page, so that a navigation let through has begun loading;
    // then it has loaded.
    for (const Page& page : pages) test::evaluateInPage(*page.view, "1");
    test::waitUpToPageWait([&] {
        return std::none_of(pages.begin(), pages.end(), [](const Page& page) {
            return page.view->isLoading() || webkit_web_view_is_loading(page.view->webView());
        });
    });
    for (const Page& page : pages) {
        if (page.awaits) EXPECT_TRUE(asked(page)) << page.name << ": never asked";
        EXPECT_FALSE(webkit_web_view_is_loading(page.view->webView())) << page.name;
        auto shown = test::evaluateInPage(*page.view, "document.body ? document.body.innerText : ''");
        ASSERT_TRUE(shown) << page.name;
        std::string text = nlohmann::json::parse(*shown).get<std::string>();
        for (const auto& words : page.shows.texts)
            EXPECT_TRUE(text.find(words) != std::string::npos) << page.name << ": " << words << " not in \"" << text << "\"";
    }
    test::saveScreenshot(bodies.conversation.window, test::screenshotFolder() / "own-document-bodies.png");
}

}  // namespace
}  // namespace quill
