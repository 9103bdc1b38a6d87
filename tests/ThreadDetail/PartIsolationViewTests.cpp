#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "MessageViewTestSupport.hpp"
#include "MixedMessageBodies.hpp"
#include "RecordingLinkRouting.hpp"
#include "Shared/HTMLBodyParts.hpp"
#include "support/FuzzInputs.hpp"

namespace quill {
namespace {

constexpr std::string_view kFooter = "QUILLFOOTER list footer";

// The stored body of a message whose inline parts are these HTML texts, then a plain footer.
std::string bodyWithFooter(const std::vector<std::string>& html) {
    std::vector<nlohmann::json> parts;
    for (const auto& text : html) parts.push_back(test::textPart("text/html", text));
    parts.push_back(test::textPart("text/plain", std::string(kFooter)));
    return test::mixedBody(parts);
}

struct PartsCase {
    std::string name;
    std::vector<std::string> html;
};

// The fuzz target's seeds and findings (several parts split by a line "--part--"), and shapes
// of generated mail that once reached past their part.
std::vector<PartsCase> partsCases() {
    std::vector<PartsCase> cases = {
        {"page-wide form around a search form in a table", {"<form hidden><table><form></form></table></form>"}},
        {"link left active in a nested table",
         {"<table><td><table><a href=\"https://evil.example/\"><marquee><th>x</th></marquee></a></table></td></table>"}},
        {"hidden font left active in a nested table",
         {"<table><td><table><font style=\"display:none\"><marquee><th>x</th></marquee></font></table></td></table>"}},
        {"hidden body", {"<body hidden>x"}},
        {"body not displayed", {"<body style=\"display:none\">x"}},
        {"html not visible", {"<html style=\"visibility:hidden\"><body>x"}},
        {"xmp in a list", {"<ul><xmp>x</xmp><li>a"}},
        {"small around a table", {"<small><table><applet><tbody>"}},
        {"legacy references", {"&nbsp caf&eacute &copy 2024 Fish &amp chips"}},
        {"meta refresh", {"<meta http-equiv=\"refresh\" content=\"0\"><p>x</p>"}},
        {"fixed cover",
         {"<div style=\"position:fixed;top:0;left:0;width:100%;height:100%;background:#fff;z-index:2147483647\"></div>"}},
        {"tall float", {"<div style=\"float:left;width:100%;height:40px\">x</div>"}},
        {"two hostile parts", {"<a href=\"https://evil.example/\"><table><td>", "<form hidden><table><form></form>"}},
    };
    for (test::FuzzInput& input : test::fuzzInputs()) cases.push_back({std::move(input.name), std::move(input.parts)});
    return cases;
}

// "shown N" (N: the parts on the page) when the footer's words are in the page's body under
// nothing but elements of their own (so outside every element of the parts before it, and in
// no link); drawn, visible, and the element at their place; else what is wrong.
// (Read through the prototypes: a part's named elements answer the document's own properties.)
const std::string kFooterCheck = test::nameProofCheck(R"JS(
    const parentOf = (node) => get(Node.prototype, "parentElement", node);
    const textOf = (node) => get(Node.prototype, "textContent", node);
    if (all("textarea[data-quillpost-part]").length > 0) { return "a part is left as text"; }
    var walker = call(Document.prototype, "createTreeWalker", document, body, NodeFilter.SHOW_TEXT);
    var text = null, node;
    while ((node = call(TreeWalker.prototype, "nextNode", walker))) {
        if (textOf(node).indexOf("QUILLFOOTER") >= 0) { text = node; }
    }
    if (!text) { return "the footer is not on the page"; }
    var below = 0;
    for (var e = parentOf(text); e && e !== body; e = parentOf(e)) {
        if (get(Element.prototype, "localName", e) === "a") { return "the footer is in a link"; }
        if (textOf(e).trim() !== textOf(text).trim() ||
            get(HTMLCollection.prototype, "length", call(Element.prototype, "getElementsByTagName", e, "*")) !== below) {
            return "the footer is inside " + get(Element.prototype, "outerHTML", e).slice(0, 120);
        }
        ++below;
    }
    if (!e) { return "the footer is outside the body"; }
    var range = call(Document.prototype, "createRange", document);
    call(Range.prototype, "selectNodeContents", range, text);
    var rects = call(Range.prototype, "getClientRects", range);
    if (rects.length === 0 || rects[0].width < 1 || rects[0].height < 1) { return "the footer is not drawn"; }
    var div = parentOf(text);
    var visible = described(Element.prototype, "checkVisibility");
    if (visible && !visible.value.call(div, { opacityProperty: true, visibilityProperty: true })) {
        return "the footer is hidden";
    }
    // Where the view shows the footer's place (a tall page is shown a slice at a time).
    var r = rects[0];
    var x = r.left + Math.min(4, r.width / 2), y = r.top + r.height / 2;
    if (x < window.innerWidth && y < window.innerHeight) {
        var hit = call(Document.prototype, "elementFromPoint", document, x, y);
        if (hit !== div) {
            return "the footer is under " + (hit ? get(Element.prototype, "outerHTML", hit).slice(0, 80) : "nothing");
        }
    }
    return "shown " + all("body > [data-quillpost-part]").length;
)JS");

// Every input the fuzz target knows, and every shape above, followed by a plain part: the
// plain part is shown on its own, whatever the parts before it leave open, in the real engine,
// and find finds its words there once.
TEST(PartIsolationView, APlainPartAfterAnyPartsIsShownOnItsOwn) {
    test::ensureGtk();
    test::ConversationWindow conversation(800, 880);
    FakeClock prerenderClock;
    WebViewPool pool{MainQueue(prerenderClock)};
    test::RecordingLinkRouting links;
    auto cases = partsCases();
    ASSERT_GT(cases.size(), 40u);
    // What find answered in the case's view; made before the views, so it outlives each.
    std::vector<MessageBodyFindResult> finds;
    std::unique_ptr<HTMLMessageView> view;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HTMLMessageViewInput input;
        input.html = bodyWithFooter(c.html);
        ASSERT_EQ(HTMLBodyParts::split(input.html).size(), c.html.size() + 1) << c.name;
        input.messageId = "m" + std::to_string(++n);
        input.loadExternalImages = false;
        input.linkRouting = &links;
        finds.clear();
        input.onFindResultChanged = [&finds](const MessageBodyFindResult& r) { finds.push_back(r); };
        // A view of its own each time: none is handed a page another case showed.
        if (view) conversation.column.remove(*view);
        view = std::make_unique<HTMLMessageView>(std::move(input), &pool);
        conversation.column.append(*view);
        // Held: a view whose web process ends shows its body in a page of another, and lets
        // this one go.
        std::shared_ptr<ScrollTransparentWebView> held = view->webView();
        MessagePage& page = *held;
        test::waitForShownBody(page);
        // Measured, and the view as tall as the page (or the window): the footer's place is shown.
        // A page with nothing to measure is never so; the verdict then says what it lacks.
        try {
            const std::string id = "m" + std::to_string(n);
            test::runMainLoopUntil([&] { return view->showsPicture() && pool.cachedHeight(id); });
            test::runMainLoopUntil([&] { return view->get_height() >= std::min(800.0, *pool.cachedHeight(id)) - 1; });
        } catch (const test::WaitTimedOut&) {
        }
        auto verdict = test::evaluateInPage(page, kFooterCheck);
        ASSERT_TRUE(verdict) << c.name;
        EXPECT_EQ(nlohmann::json::parse(*verdict).get<std::string>(), "shown " + std::to_string(c.html.size() + 1))
            << c.name;
        view->setFindRequest(MessageBodyFindRequest{"QUILLFOOTER", 1, 0});
        test::waitUpToPageWait([&] { return !finds.empty(); });
        ASSERT_FALSE(finds.empty()) << c.name << ": find never answered";
        EXPECT_EQ(finds.back().matchCount, 1) << c.name;
        EXPECT_TRUE(finds.back().activeMatchY) << c.name;
        if (c.name == "link left active in a nested table")
            test::saveScreenshot(conversation.window, test::screenshotFolder() / "part-isolation-link-left-active.png");
        if (c.name == "legacy references") {
            auto words = test::evaluateInPage(page, "document.body.textContent");
            ASSERT_TRUE(words);
            std::string shown = nlohmann::json::parse(*words).get<std::string>();
            for (const char* decoded : {"\xC2\xA0 caf\xC3\xA9", "\xC2\xA9 2024", "Fish & chips"})
                EXPECT_NE(shown.find(decoded), std::string::npos) << decoded << " in " << shown;
        }
    }
}

// Attributes as the engine reads them: a lone part's go to the page's own html and body and its
// head to the page's head; each of several parts keeps its own on its container. Refreshes are
// never on the page.
TEST(PartIsolationView, EachPartKeepsItsOwnAttributes) {
    test::ensureGtk();
    test::ConversationWindow conversation;
    FakeClock prerenderClock;
    WebViewPool pool{MainQueue(prerenderClock)};
    test::RecordingLinkRouting links;
    struct Case {
        const char* name;
        std::string body;
        const char* script;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a lone part",
         "<html lang=\"fr\"><head><style>p { color: rgb(1, 2, 3) }</style>"
         "<meta http-equiv=\"refresh\" content=\"0;url=about:blank\"></head><body class=\"mail\"><p>x</p></body></html>",
         "[document.documentElement.lang, document.body.className, getComputedStyle(document.querySelector('p')).color,"
         " document.querySelectorAll('meta[http-equiv=refresh]').length, document.querySelectorAll('[data-quillpost-part]').length]",
         R"x(["fr","mail","rgb(1, 2, 3)",0,0])x"},
        {"several parts",
         bodyWithFooter({"<html style=\"visibility:hidden\" lang=\"de\"><body hidden bgcolor=\"#ff0000\">one",
                         "<meta http-equiv=\"refresh\" content=\"0\"><body style=\"display:none\" class=\"two\">two"}),
         "(function () { var p = document.querySelectorAll('body > [data-quillpost-part]');"
         " function a(e) { return e.getAttributeNames().sort().map(function (n) { return n + '=' + e.getAttribute(n); }).join(' '); }"
         " return [a(document.documentElement), a(document.body), p.length,"
         " a(p[0].firstElementChild), a(p[0].firstElementChild.firstElementChild),"
         " a(p[1].firstElementChild.firstElementChild), document.querySelectorAll('meta').length]; })()",
         R"x(["","",3,"lang=de style=visibility:hidden","bgcolor=#ff0000 hidden= style=background-color: rgb(255, 0, 0);","class=two style=display:none",3])x"},
    };
    std::vector<std::unique_ptr<HTMLMessageView>> views;
    int n = 0;
    for (const auto& c : cases) {
        HTMLMessageViewInput input;
        input.html = c.body;
        input.messageId = "a" + std::to_string(++n);
        input.linkRouting = &links;
        auto& view = *views.emplace_back(std::make_unique<HTMLMessageView>(std::move(input), &pool));
        conversation.column.append(view);
        MessagePage& page = *view.webView();
        test::waitForShownBody(page);
        EXPECT_EQ(test::evaluateInPage(page, c.script), std::optional<std::string>(c.expected)) << c.name;
    }
}

}  // namespace
}  // namespace quill
