#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "ThreadDetail/MessagePage/MessageViewTestSupport.hpp"
#include "ThreadDetail/MessagePage/MixedMessageBodies.hpp"
#include "ThreadDetail/MessagePage/RecordingLinkRouting.hpp"
#include "Shared/HTMLBodyParts.hpp"
#include "ThreadDetail/MessagePage/MessagePageScripts.hpp"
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

// A part is read a slice at a time, so that the page answers between slices: the tree is the
// one the whole text gives at once, wherever the slices end (inside a tag, an attribute, a
// reference, a comment, a raw-text element, between the halves of a surrogate pair or of a
// line break), for every input the fuzz target knows and every shape above.
TEST(PartIsolationView, APartReadInSlicesIsTheTreeReadAtOnce) {
    test::ensureGtk();
    test::ConversationWindow conversation;
    auto page = ScrollTransparentWebView::create(MessageViewNetwork::offline);
    conversation.column.append(page->widget());
    page->loadBody("<p>a page</p>", false);
    test::waitForShownBody(*page);
    std::vector<std::string> texts = {
        "<p title=\"caf&eacute; \xF0\x9F\x98\x80\">smile \xF0\x9F\x98\x80\xF0\x9F\x98\x80 &amp caf&eacute</p>\r\n<br>\r\r\n",
        "<table><tr><td>a<!-- a comment -- with <b> inside --><script>if (a < b) { '</scr' + 'ipt>'; }</script>"
        "<style>p > b { color: red }</style><textarea><b>not bold</b></textarea><template><td>x</template>",
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"><svg><foreignObject><p>in svg</svg><math><mi>x"};
    for (const auto& c : partsCases())
        for (const auto& part : c.html) texts.push_back(part);
    // Each node in order: its kind, name, namespace, attributes and text; a template's content.
    // (Read through the prototypes: a part's named elements answer an element's own properties.)
    const std::string dump = R"JS(
        const get = (proto, name) => { const g = Object.getOwnPropertyDescriptor(proto, name).get; return (o) => g.call(o); };
        const N = Node.prototype, E = Element.prototype, A = Attr.prototype, M = NamedNodeMap.prototype;
        const nodeType = get(N, "nodeType"), nodeName = get(N, "nodeName"), namespace = get(E, "namespaceURI");
        const nodeValue = get(N, "nodeValue"), firstChild = get(N, "firstChild"), nextSibling = get(N, "nextSibling");
        const attributes = get(E, "attributes"), localName = get(E, "localName"), mapLength = get(M, "length");
        const item = M.item, attrNamespace = get(A, "namespaceURI"), attrName = get(A, "name"), attrValue = get(A, "value");
        const content = get(HTMLTemplateElement.prototype, "content"), compatMode = get(Document.prototype, "compatMode");
        const publicId = get(DocumentType.prototype, "publicId"), systemId = get(DocumentType.prototype, "systemId");
        function dump(document) {
            const out = [];
            (function walk(node, depth) {
                const type = nodeType(node);
                const entry = [depth, type, nodeName(node)];
                if (type === 1) {
                    entry.push(namespace(node));
                    const list = attributes(node);
                    for (let i = 0; i < mapLength(list); i++) {
                        const a = item.call(list, i);
                        entry.push(attrNamespace(a), attrName(a), attrValue(a));
                    }
                } else if (type === 10) {
                    entry.push(publicId(node), systemId(node));
                } else {
                    entry.push(nodeValue(node));
                }
                out.push(JSON.stringify(entry));
                if (type === 1 && localName(node) === "template" && namespace(node) === "http://www.w3.org/1999/xhtml") {
                    walk(content(node), depth + 1);
                }
                for (let child = firstChild(node); child; child = nextSibling(child)) { walk(child, depth + 1); }
            })(document, 0);
            return compatMode(document) + "\n" + out.join("\n");
        }
    )JS";
    int compared = 0;
    for (const auto& text : texts) {
        std::string markup = nlohmann::json("<!DOCTYPE html>" + text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        for (int slice : {1, 2, 3, 5, 16, 4096}) {
            std::string script = std::string("const t = ") + MessagePageScripts::kTools + ";" + dump +
                                 "const markup = " + markup + ";"
                                 "const whole = dump(t.parse(markup));"
                                 "const part = await new Promise((done, failed) => t.readDocument(markup, done, failed, " +
                                 std::to_string(slice) + "));"
                                 "const sliced = dump(part);"
                                 "return sliced === whole ? 'same' : sliced + '\\n--- read at once ---\\n' + whole;";
            auto state = std::make_shared<std::optional<std::string>>();
            webkit_web_view_call_async_javascript_function(
                page->webView(), script.c_str(), -1, nullptr, MessagePageScripts::kWorldName, nullptr, nullptr,
                [](GObject* source, GAsyncResult* result, gpointer data) {
                    std::unique_ptr<std::shared_ptr<std::optional<std::string>>> state(
                        static_cast<std::shared_ptr<std::optional<std::string>>*>(data));
                    GError* error = nullptr;
                    JSCValue* value =
                        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
                    if (!value) {
                        **state = std::string("failed: ") + (error ? error->message : "");
                        g_clear_error(&error);
                        return;
                    }
                    char* answer = jsc_value_to_string(value);
                    **state = answer;
                    g_free(answer);
                    g_object_unref(value);
                },
                new std::shared_ptr<std::optional<std::string>>(state));
            test::runMainLoopUntil([&] { return state->has_value(); }, nullptr, test::kPageWait);
            EXPECT_EQ(**state, "same") << "slices of " << slice << " of " << text.substr(0, 200);
            ++compared;
        }
    }
    EXPECT_GT(compared, 200);
}

}  // namespace
}  // namespace quill
