#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "ThreadDetail/MessagePage/MessageViewTestSupport.hpp"
#include "ThreadDetail/MessagePage/MixedMessageBodies.hpp"
#include "ThreadDetail/Conversation/MessageBubbleContent.hpp"
#include "ThreadDetail/StoredText/StoredBodyText.hpp"

namespace quill {
namespace {

constexpr const char* kFooter = "QUILLFOOTER list footer";

// A number a check in the page answered; none when it answered none.
std::optional<double> numberInPage(MessagePage& page, const std::string& script) {
    auto json = test::evaluateInPage(page, test::nameProofCheck(script));
    if (!json) return std::nullopt;
    auto value = nlohmann::json::parse(*json, nullptr, false);
    if (!value.is_number()) return std::nullopt;
    return value.get<double>();
}

// Content placed out of the page's flow that grows after the page was measured moves neither
// the html nor the body box: the view still follows the page's full extent. Lone, it is placed
// on the page itself; as the first of two parts, in its part's block.
TEST(PageExtentView, PositionedContentGrowingAfterLoadIsMeasured) {
    test::ensureGtk();
    test::ShownAndPrerenderedBodies bodies;
    std::string part =
        "<style>@keyframes grow { from { height: 20px } to { height: 900px } }</style>"
        "<p>QUILLPART words</p>"
        "<div id=\"tall\" style=\"position: absolute; top: 0; left: 0; width: 50px; height: 20px; "
        "animation: grow 0.2s linear 1.5s forwards\"></div>";
    bodies.add(part, nullptr, false);
    bodies.add(test::mixedBody({test::textPart("text/html", part), test::textPart("text/plain", kFooter)}), nullptr,
               false);
    // Where the tall block ends on the page, once it has grown.
    const std::string kTallBottom = R"JS(
        const tall = all("div[style*='position: absolute']")[0];
        if (!tall) { return 0; }
        const rect = call(Element.prototype, "getBoundingClientRect", tall);
        return rect.height >= 900 ? rect.bottom + scrollY : 0;
    )JS";
    for (std::size_t i = 0; i < bodies.views.size(); ++i) {
        SCOPED_TRACE(i == 0 ? "lone" : "before a footer");
        HTMLMessageView& view = *bodies.views[i];
        test::waitUpToPageWait([&] {
            auto bottom = numberInPage(*view.webView(), kTallBottom);
            return bottom && *bottom >= 900 && view.publishedHeight() >= *bottom && view.get_height() >= *bottom;
        });
        auto bottom = numberInPage(*view.webView(), kTallBottom);
        ASSERT_TRUE(bottom);
        EXPECT_GE(*bottom, 900);
        EXPECT_GE(view.publishedHeight(), *bottom);
        EXPECT_GE(view.get_height(), *bottom);
        // Not grown past it either: the page's flow ends well above.
        EXPECT_LT(view.publishedHeight(), *bottom + 60);
    }
}

// A page the view was framed taller than ends where its content does, positioned content
// included: a view of a short body shrinks to it.
TEST(PageExtentView, AViewFramedTallerThanItsPageShrinksToItsContent) {
    test::ensureGtk();
    test::ShownAndPrerenderedBodies bodies;
    std::string part = "<p>QUILLPART words</p>"
                       "<div style=\"position: absolute; top: 250px; left: 0; width: 50px; height: 50px\"></div>";
    bodies.add(part, [](HTMLMessageViewInput& input) { input.initialHeight = 700; }, false);
    HTMLMessageView& view = *bodies.views[0];
    test::waitUpToPageWait([&] { return !view.webView()->isLoading() && view.publishedHeight() < 400; });
    EXPECT_GE(view.publishedHeight(), 300);
    EXPECT_LT(view.publishedHeight(), 400);
}

// Where the lowest element box of the page ends (the body's own box among them), with the
// body's bottom margin below it: how tall the view is to be. A walk over every element, as
// only a test may afford.
constexpr const char* kLowestBox = R"JS(
    if (!body) { return null; }
    const elements = [body].concat(Array.from(call(Element.prototype, "getElementsByTagName", body, "*")));
    let bottom = 0;
    for (const element of elements) {
        const rect = call(Element.prototype, "getBoundingClientRect", element);
        if (rect.width === 0 && rect.height === 0) { continue; }
        bottom = Math.max(bottom, rect.bottom);
    }
    const below = parseFloat(call(CSSStyleDeclaration.prototype, "getPropertyValue", getComputedStyle(body), "margin-bottom")) || 0;
    return bottom + window.scrollY + below;
)JS";

// Where the lowest thing drawn inside the body ends (each element's box and each text's), with
// the body's bottom margin below it (a negative one draws nothing higher): how tall the view is
// to be where the html and body boxes are as tall as the view, or taller than what they draw.
constexpr const char* kLowestDrawn = R"JS(
    if (!body) { return null; }
    let bottom = 0;
    const lower = (rect) => {
        if (rect.width > 0 || rect.height > 0) { bottom = Math.max(bottom, rect.bottom); }
    };
    for (const element of Array.from(call(Element.prototype, "getElementsByTagName", body, "*"))) {
        lower(call(Element.prototype, "getBoundingClientRect", element));
    }
    const walker = call(Document.prototype, "createTreeWalker", document, body, 4);
    for (let node = call(TreeWalker.prototype, "nextNode", walker); node;
         node = call(TreeWalker.prototype, "nextNode", walker)) {
        if (!get(Node.prototype, "nodeValue", node).trim()) { continue; }
        const range = call(Document.prototype, "createRange", document);
        call(Range.prototype, "selectNodeContents", range, node);
        lower(call(Range.prototype, "getBoundingClientRect", range));
    }
    const below = parseFloat(call(CSSStyleDeclaration.prototype, "getPropertyValue", getComputedStyle(body), "margin-bottom")) || 0;
    return bottom + window.scrollY + Math.max(0, below);
)JS";

struct LayoutCase {
    const char* name;
    std::string html;
    // The view's first frame, when not the stored text's estimate (a page shorter than it).
    std::optional<double> framedAt = {};
    // A check in the page that answers true where the page is laid out as the message wrote it,
    // and what it found otherwise.
    const char* laidOut = nullptr;
    // Where the page's lowest drawn thing ends, as a check in the page.
    const char* lowest = kLowestBox;
};

// Runs the page for a while once its view has settled: a second, and at least twenty of the
// page's frames (a busy machine draws fewer in a second). A measure that follows the view's
// own height publishes again meanwhile.
void watchAWhile(ScrollTransparentWebView& page) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (int frames = 0; frames < 20 || std::chrono::steady_clock::now() < until; ++frames) {
        auto painted = std::make_shared<bool>(false);
        page.afterNextPaint([painted](bool) { *painted = true; });
        test::runMainLoopUntil([&] { return *painted; }, nullptr, test::kPageWait);
    }
}

// A flex body's last item ends at the body's right edge: the date of a header spread from end
// to end.
constexpr const char* kDateAtTheRightEdge = R"JS(
    const date = all("span")[1];
    const rect = (element) => call(Element.prototype, "getBoundingClientRect", element);
    return Math.abs(rect(date).right - rect(body).right) < 1 || {date: rect(date).right, body: rect(body).right};
)JS";

// A grid column's footer ends at the body's bottom, which the body's least height sets.
constexpr const char* kFooterAtTheBottom = R"JS(
    const footer = all("footer")[0];
    const rect = (element) => call(Element.prototype, "getBoundingClientRect", element);
    return (rect(body).height >= 499 && Math.abs(rect(footer).bottom - rect(body).bottom) < 1) ||
           {footer: rect(footer).bottom, body: rect(body).bottom};
)JS";

// The message's own words after its body are its rule's, and are drawn: below the last
// paragraph and its margin, the body's box holds a line of them.
constexpr const char* kWordsAfterTheBody = R"JS(
    const style = getComputedStyle(body, "::after");
    const value = (name) => call(CSSStyleDeclaration.prototype, "getPropertyValue", style, name);
    const paragraph = all("p")[0];
    const rect = (element) => call(Element.prototype, "getBoundingClientRect", element);
    const paragraphStyle = getComputedStyle(paragraph);
    const below = parseFloat(call(CSSStyleDeclaration.prototype, "getPropertyValue", paragraphStyle, "margin-bottom"));
    const drawn = rect(body).bottom - rect(paragraph).bottom - below;
    return (value("content") === '"QUILLAFTER words"' && value("display") !== "none" && drawn >= 10) ||
           {content: value("content"), display: value("display"), drawn: drawn};
)JS";

// Words set directly in the body, with no element around them: lines of them at any width.
std::string wordsAlone(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += "Words set directly in the body, with no element around them. ";
    return out;
}

// Twenty paragraphs: a column far taller than the stored text guesses at its narrow width.
std::string twentyParagraphs() {
    std::string out;
    for (int i = 0; i < 20; ++i) out += "<p>Paragraph " + std::to_string(i) + " of a narrow column of a newsletter.</p>";
    return out;
}

// Whatever the layout, the view is as tall as the lowest thing the page draws: framed first
// at the height the conversation guesses from the stored text, then measured; and again once
// the view is narrower. A float ending the page (an aligned table or picture, a floated
// block) is drawn to its end; a last margin that collapses through the body is not drawn.
// Measuring adds nothing the message's layout sees: a flex or grid body lays out its own items
// alone, and a message's rule for what follows its body is its own.
TEST(PageExtentView, AViewIsAsTallAsTheLowestThingItsPageDraws) {
    const std::string asTallAsTheView = "<style>html, body { height: 100% }</style>";
    const std::string tallFloat =
        "<div style=\"float: left; width: 200px; height: 420px; background: #ccc\"></div><p>Short last paragraph.</p>";
    const std::string tallPicture =
        "data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' width='100' height='700'%3E%3C/svg%3E";
    const std::vector<LayoutCase> cases = {
        {"flow", "<h1>Title</h1><p>One paragraph.</p><p>Another paragraph, a little longer than the first.</p>", {}},
        {"a last margin collapsing through the body", "<p style=\"margin-bottom: 60px\">Short.</p>", {}},
        {"a last margin drawn inside a bordered box",
         "<div style=\"border: 1px solid #888\"><p style=\"margin-bottom: 60px\">Short.</p></div>", {}},
        {"the message's own body margins", "<style>body { margin: 24px }</style><p>Short.</p>", {}},
        {"a left-aligned table beside a short paragraph",
         "<table align=\"left\" width=\"220\"><tr><td>" + twentyParagraphs() + "</td></tr></table><p>Beside.</p>", {}},
        {"a right-aligned picture beside a short paragraph",
         "<img align=\"right\" width=\"100\" src=\"" + tallPicture + "\"><p>Beside.</p>", {}},
        {"a floated block beside a short paragraph",
         "<div style=\"float: left; width: 200px; height: 900px; background: #ccc\"></div><p>Beside.</p>", {}},
        {"a float nested in a block",
         "<div><div style=\"float: right; width: 80px; height: 600px; background: #ccc\"></div><p>In.</p></div>"
         "<p>After.</p>",
         {}},
        {"absolutely positioned content",
         "<p>Words.</p><div style=\"position: absolute; top: 600px; left: 0; width: 50px; height: 300px; "
         "background: #ccc\"></div>",
         {}},
        {"a short page framed taller", "<p>Words.</p><p>More words.</p>", 700},
        {"a float in a page framed taller",
         "<div style=\"float: left; width: 50px; height: 300px; background: #ccc\"></div><p>Beside.</p>", 700},
        {"a root as tall as the view, framed taller", "<style>html { height: 100% }</style><p>Words.</p>", 700},
        {"a header spread from end to end (a flex body)",
         "<style>body { display: flex; justify-content: space-between }</style>"
         "<span>From a sender</span><span>12 March</span>",
         {},
         kDateAtTheRightEdge},
        {"a column whose footer ends it (a grid body)",
         "<style>body { display: grid; grid-template-rows: auto 1fr auto; row-gap: 20px; min-height: 500px }"
         "</style><header>Header</header><main>Words.</main><footer>Footer</footer>",
         {},
         kFooterAtTheBottom},
        {"the message's own words after its body",
         "<style>body::after { content: \"QUILLAFTER words\" }</style><p>Words.</p>", {}, kWordsAfterTheBody},
        // Heights that follow the view's own make it no taller than what the page draws.
        {"a root and body as tall as the view over a first paragraph",
         asTallAsTheView + "<p>First paragraph.</p><p>Second paragraph.</p>", {}, nullptr, kLowestDrawn},
        {"a root and body as tall as the view, framed taller",
         asTallAsTheView + "<p>First paragraph.</p><p>Second paragraph.</p>", 700, nullptr, kLowestDrawn},
        {"a part's root and body as tall as the view, before a footer",
         test::mixedBody({test::textPart("text/html", asTallAsTheView + "<p>First paragraph of the first part.</p>"),
                          test::textPart("text/plain", kFooter)}),
         {}, nullptr, kLowestDrawn},
        {"a root and body as tall as the view beside a float",
         asTallAsTheView + "<div style=\"float: left; width: 120px; height: 200px; background: #ccc\"></div>"
                            "<p>First paragraph, beside the float.</p>",
         {}, nullptr, kLowestDrawn},
        {"a body at least as tall as the view beside a float",
         "<style>body { min-height: 100vh }</style>" + tallFloat, {}, nullptr, kLowestDrawn},
        {"a root at least as tall as the view beside a float",
         "<style>html { min-height: 100vh }</style>" + tallFloat, {}, nullptr, kLowestDrawn},
        {"a root at least as tall as its container beside a float",
         "<style>html { min-height: 100% }</style>" + tallFloat, {}, nullptr, kLowestDrawn},
        {"a root of a least height of its own beside a float",
         "<style>html { min-height: 300px }</style>" + tallFloat, {}, nullptr, kLowestDrawn},
        // Transforms and negative margins are measured as drawn.
        {"a body drawn at half its size", "<style>body { transform: scale(0.5) }</style>" + twentyParagraphs(), {},
         nullptr, kLowestDrawn},
        {"words set directly in a body with a negative bottom margin",
         "<style>body { margin-bottom: -60px }</style>" + wordsAlone(40), {}, nullptr, kLowestDrawn},
    };
    test::ensureGtk();
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::ShownAndPrerenderedBodies bodies;
        double framedAt = c.framedAt.value_or(MessageBubbleContent::initialBodyHeight(
            StoredBodyText(c.html).estimatedHeight(bodies.pool.prerenderWidth())));
        std::vector<double> published;
        bodies.add(c.html, [&](HTMLMessageViewInput& input) {
            input.initialHeight = framedAt;
            input.contentHeight = [&published](double height) { published.push_back(height); };
        }, false);
        HTMLMessageView& view = *bodies.views[0];
        auto expected = [&]() -> std::optional<double> {
            auto bottom = numberInPage(*view.webView(), c.lowest);
            if (!bottom) return std::nullopt;
            return std::max(double(HTMLMessageCoordinator::kMinimumHeight), std::ceil(*bottom));
        };
        // Measured: the view's first frame may be as tall as the page by chance.
        auto fits = [&] {
            auto height = expected();
            return !view.webView()->isLoading() && view.showsPicture() && bodies.pool.cachedHeight("m0") && height &&
                   std::abs(view.publishedHeight() - *height) <= 2 && std::abs(view.get_height() - *height) <= 2;
        };
        // A view that keeps publishing heights is not waited for to the end.
        auto settledOrRunning = [&] { return fits() || published.size() > 40; };
        auto pageWidth = [&] { return numberInPage(*view.webView(), "return window.innerWidth;").value_or(0); };
        test::waitForShownBody(*view.webView());
        for (int width : {0, 300}) {
            SCOPED_TRACE(width == 0 ? "the window's width" : "narrower");
            double wider = pageWidth();
            view.set_margin_end(width);
            // The page is narrower before it is measured again.
            if (width > 0) test::waitUpToPageWait([&] { return pageWidth() < wider; });
            test::waitUpToPageWait(settledOrRunning);
            auto height = expected();
            ASSERT_TRUE(height);
            EXPECT_NEAR(view.publishedHeight(), *height, 2) << "framed at " << framedAt;
            EXPECT_NEAR(view.get_height(), *height, 2);
            // Settled, it keeps its height: no growth, no alternation.
            std::size_t settled = published.size();
            watchAWhile(*view.webView());
            std::vector<double> since(published.begin() + static_cast<std::ptrdiff_t>(settled), published.end());
            EXPECT_EQ(published.size(), settled) << "heights published once settled: " << testing::PrintToString(since);
            height = expected();
            ASSERT_TRUE(height);
            EXPECT_NEAR(view.publishedHeight(), *height, 2);
            published.clear();
            if (c.laidOut)
                EXPECT_EQ(test::evaluateInPage(*view.webView(), test::nameProofCheck(c.laidOut)),
                          std::optional<std::string>("true"));
        }
    }
}

// A message's rules that cover whatever holds find's highlight, or the whole page while the
// page holds one, with a white block: on the marks' own pseudo-elements, on their parent's, on
// the body's and the root's (fixed over the view), and on the highlight itself.
const std::vector<std::pair<const char*, const char*>> kCoveringRules = {
    {"the marks' own pseudo-elements",
     "<style>mark::before, mark::after { content: \"\"; position: absolute; inset: 0; background: #fff; "
     "z-index: 99 } html body mark.gmail-client-find-highlight::before { display: block !important; "
     "content: \"\" !important }</style>"},
    {"the parent's pseudo-element",
     "<style>*:has(> mark)::after { content: \"\"; position: absolute; inset: 0; background: #fff; "
     "z-index: 99 }</style>"},
    {"the body's and the root's pseudo-elements, fixed",
     "<style>body:has(mark)::before, body:has(mark)::after, html:has(mark)::after { content: \"\"; "
     "position: fixed; inset: 0; background: #fff; z-index: 99 }</style>"},
    {"the highlight's own rules",
     "<style>::highlight(quillpost-find), ::highlight(quillpost-find-current) { background-color: #fff "
     "!important; color: #fff !important }</style>"},
};

// Where the word QUILLWORD is drawn in the page: [left, top, width, height].
constexpr const char* kWordBox = R"JS(
    const walker = call(Document.prototype, "createTreeWalker", document, body, 4);
    for (let node = call(TreeWalker.prototype, "nextNode", walker); node;
         node = call(TreeWalker.prototype, "nextNode", walker)) {
        const at = get(Node.prototype, "nodeValue", node).indexOf("QUILLWORD");
        if (at < 0) { continue; }
        const range = call(Document.prototype, "createRange", document);
        call(Range.prototype, "setStart", range, node, at);
        call(Range.prototype, "setEnd", range, node, at + 9);
        const rect = call(Range.prototype, "getBoundingClientRect", range);
        return [rect.left, rect.top, rect.width, rect.height];
    }
    return null;
)JS";

// Find's current highlight is drawn where the match is, whatever a message's rules put over
// what holds it: its box is the highlight's orange, lone and as the first of two parts.
TEST(PageExtentView, FindsHighlightIsDrawnOverAMessagesRulesForWhatHoldsIt) {
    test::ensureGtk();
    for (const auto& [name, rules] : kCoveringRules) {
        SCOPED_TRACE(name);
        test::ShownAndPrerenderedBodies bodies;
        std::string part = std::string(rules) + "<p style=\"font-size: 40px\">QUILLWORD</p>";
        std::vector<std::vector<MessageBodyFindResult>> finds(2);
        auto recording = [&finds](std::size_t i) {
            return [&finds, i](HTMLMessageViewInput& input) {
                input.onFindResultChanged = [&finds, i](const MessageBodyFindResult& r) { finds[i].push_back(r); };
            };
        };
        bodies.add(part, recording(0), false);
        bodies.add(test::mixedBody({test::textPart("text/html", part), test::textPart("text/plain", kFooter)}),
                   recording(1), false);
        auto shown = [&](std::size_t i) {
            return !bodies.views[i]->webView()->isLoading() && bodies.views[i]->showsPicture();
        };
        test::waitUpToPageWait([&] { return shown(0) && shown(1); });
        for (std::size_t i = 0; i < 2; ++i) bodies.views[i]->setFindRequest(MessageBodyFindRequest{"QUILLWORD", 1, 0});
        test::waitUpToPageWait([&] { return !finds[0].empty() && !finds[1].empty(); });
        for (std::size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(i == 0 ? "lone" : "before a footer");
            HTMLMessageView& view = *bodies.views[i];
            ASSERT_FALSE(finds[i].empty());
            ASSERT_EQ(finds[i].back().matchCount, 1);
            auto json = test::evaluateInPage(*view.webView(), test::nameProofCheck(kWordBox));
            ASSERT_TRUE(json);
            auto box = nlohmann::json::parse(*json, nullptr, false);
            ASSERT_TRUE(box.is_array()) << *json;
            graphene_point_t inPage = GRAPHENE_POINT_INIT(box[0].get<float>(), box[1].get<float>()), inWindow;
            ASSERT_TRUE(gtk_widget_compute_point(GTK_WIDGET(view.webView()->webView()),
                                                 GTK_WIDGET(bodies.conversation.window.gobj()), &inPage, &inWindow));
            int left = static_cast<int>(inWindow.x), top = static_cast<int>(inWindow.y);
            int width = box[2].get<int>(), height = box[3].get<int>();
            ASSERT_GT(width * height, 100);
            // The highlight's orange over the page's white, between the word's black strokes; a
            // block drawn over it leaves none.
            auto orangeShare = [&] {
                test::RenderedPixels pixels(bodies.conversation.window);
                int orange = 0;
                for (int y = top; y < top + height; ++y)
                    for (int x = left; x < left + width; ++x) {
                        auto [red, green, blue] = pixels.at(x, y);
                        if (red > 200 && green > 120 && green < 200 && blue < 80) ++orange;
                    }
                return static_cast<double>(orange) / (width * height);
            };
            test::waitUpToPageWait([&] { return orangeShare() > 0.4; });
            EXPECT_GT(orangeShare(), 0.4);
        }
    }
}

}  // namespace
}  // namespace quill
