#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <utility>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ThreadDetail/MessagePage/MessageViewTestSupport.hpp"
#include "ThreadDetail/MessagePage/MixedMessageBodies.hpp"
#include "support/ChildProcesses.hpp"
#include "support/PrivateDisplay.hpp"

namespace quill {
namespace {

// GTK on a display of the test's own, its pointer away from every window the test shows: the
// engine tells a page a pointer move whenever the pointer enters its view (a window of another
// client coming or going over it, say), and a page holding a picture for dragging lets it go
// on a move that is not over it.
void ensureGtkAwayFromThePointer() {
    static bool ready = [] {
        test::ensureGtkOnPrivateDisplay("1440x900x24");
        // The conversation windows are 800 wide from the left edge.
        return test::xdotool({"mousemove", "1439", "899"});
    }();
    ASSERT_TRUE(ready) << "the pointer was not placed";
}

// The string a check returned ("" when all is well); what went wrong when it returned none.
std::string verdict(MessagePage& page, const std::string& script) {
    auto json = test::evaluateInPage(page, test::nameProofCheck(script));
    if (!json) return "the check did not run";
    auto value = nlohmann::json::parse(*json, nullptr, false);
    return value.is_string() ? value.get<std::string>() : "the check answered " + *json;
}

constexpr const char* kPicture =
    "<img data-picture width=\"20\" height=\"20\" src=\"data:image/png;name=pic.png;base64,"
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==\">";
// The part's words, a link to be made and a picture to be offered for dragging.
const std::string kContent = "QUILLPART words https://link.example/QUILLLINK " + std::string(kPicture);
constexpr const char* kFooter = "QUILLFOOTER list footer";
// A message's own rules against find's highlights: on marks, more specific than a class, and
// important; on the highlights of the document by the application's names; on what holds a mark.
constexpr const char* kHostileStyle =
    "<style>html body mark.gmail-client-find-highlight, html body mark.gmail-client-find-highlight-current "
    "{ display: none !important; visibility: hidden !important; opacity: 0 !important; background: none !important }"
    "::highlight(quillpost-find), ::highlight(quillpost-find-current) { background-color: transparent !important }"
    "*:has(mark) { visibility: hidden !important }"
    "</style>";

struct Shape {
    const char* name;
    std::string (*part)(const std::string& name);
};

// Elements that answer a name on the document (and by id on the window), each before the
// part's words; and a form holding a control of the name around them, which answers the name
// on the form.
const std::vector<Shape> kDocumentShapes = {
    {"img name", [](const std::string& n) { return "<img name=\"" + n + "\"><p>" + kContent + "</p>"; }},
    {"form name", [](const std::string& n) { return "<form name=\"" + n + "\"></form><p>" + kContent + "</p>"; }},
    {"embed name", [](const std::string& n) { return "<embed name=\"" + n + "\"><p>" + kContent + "</p>"; }},
    {"object name", [](const std::string& n) { return "<object name=\"" + n + "\"></object><p>" + kContent + "</p>"; }},
    {"iframe name", [](const std::string& n) { return "<iframe name=\"" + n + "\"></iframe><p>" + kContent + "</p>"; }},
    {"img id and name",
     [](const std::string& n) { return "<img id=\"" + n + "\" name=\"" + n + "\"><p>" + kContent + "</p>"; }},
    {"object id", [](const std::string& n) { return "<object id=\"" + n + "\"></object><p>" + kContent + "</p>"; }},
    {"two img names",
     [](const std::string& n) { return "<img name=\"" + n + "\"><img name=\"" + n + "\"><p>" + kContent + "</p>"; }},
};
const Shape kIdAndName = kDocumentShapes[5];
const Shape kFormControl = {"form control", [](const std::string& n) {
                                return "<form><input type=\"hidden\" name=\"" + n + "\">" + kContent + "</form>";
                            }};

// Every name the view's scripts read, or once read, on the document or a part's document,
// and the install guards they kept on the window: in every shape...
const std::vector<std::string> kDocumentNames = {
    "firstChild", "createElement", "querySelectorAll", "body", "documentElement", "head", "createTreeWalker",
    "createTextNode", "createDocumentFragment", "createRange", "getElementById", "addEventListener",
    "getElementsByTagName", "__quillpostPartsShown", "__gmailClientAutoLinkInstalled", "__gmailClientMetricsInstalled",
    "__gmailClientInlineImageDragInstalled", "__gmailClientHideScrollbarsInstalled"};
// ...the window's own properties they read, which no id reaches: named and identified...
const std::vector<std::string> kWindowNames = {"webkit", "visualViewport", "getComputedStyle", "getSelection",
                                               "requestAnimationFrame", "scrollY", "NodeFilter", "DOMParser",
                                               "ResizeObserver", "Symbol", "CSS", "Highlight"};
// ...and what they read on the elements they walk through, which a form's controls answer.
const std::vector<std::string> kElementNames = {
    "parentElement", "parentNode", "tagName", "nodeType", "nodeValue", "textContent", "getBoundingClientRect",
    "getAttribute", "hasAttribute", "localName", "attributes", "firstChild", "insertBefore", "replaceChild",
    "appendChild", "normalize", "closest", "style"};

struct NameCase {
    std::string name;
    std::string body;
    bool lone;
    // Pre-rendered too: each name and each shape at least once.
    bool prerender;
};

std::vector<NameCase> nameCases(bool lone) {
    std::vector<std::pair<const Shape*, std::string>> parts;
    for (const auto& shape : kDocumentShapes)
        for (const auto& name : kDocumentNames) parts.emplace_back(&shape, name);
    for (const auto& name : kWindowNames) parts.emplace_back(&kIdAndName, name);
    for (const auto& name : kElementNames) parts.emplace_back(&kFormControl, name);
    std::vector<NameCase> cases;
    for (const auto& [shape, name] : parts) {
        std::string part = kHostileStyle + shape->part(name);
        std::string body = lone ? part
                                : test::mixedBody({test::textPart("text/html", part), test::textPart("text/plain", kFooter)});
        bool prerender = shape == &kDocumentShapes[0] || shape == &kIdAndName || shape == &kFormControl || name == "firstChild";
        cases.push_back({std::string(shape->name) + " \"" + name + "\"" + (lone ? ", lone" : ", then a footer"),
                         std::move(body), lone, prerender});
    }
    return cases;
}

// Every part shown and linked: no carrier left, the words of each part on the page, each of
// several parts in a block of its own.
constexpr const char* kShownCheck = R"JS(
    const words = get(Node.prototype, "textContent", body);
    const problems = [];
    if (all("textarea[data-quillpost-part]").length > 0) { problems.push("a part is left as text"); }
    const blocks = all("body > [data-quillpost-part]").length;
    if (blocks !== (lone ? 0 : 2)) { problems.push(blocks + " part blocks"); }
    if (words.indexOf("QUILLPART words") < 0) { problems.push("the part's words are missing"); }
    if (!lone && words.indexOf("QUILLFOOTER") < 0) { problems.push("the footer is missing"); }
    if (all("a[href='https://link.example/QUILLLINK']").length !== 1) { problems.push("the address is not linked"); }
    return problems.join(", ");
)JS";

// The current highlight, on the match alone, drawn where the match is; and nothing of the
// page's own changed by it.
constexpr const char* kHighlightCheck = R"JS(
    const current = CSS.highlights.get("quillpost-find-current");
    const ranges = current ? Array.from(current) : [];
    if (ranges.length !== 1) { return ranges.length + " current highlights"; }
    const word = lone ? "QUILLPART" : "QUILLFOOTER";
    if (call(Range.prototype, "toString", ranges[0]) !== word) { return "the highlight is on another text"; }
    const rect = call(Range.prototype, "getBoundingClientRect", ranges[0]);
    if (rect.width < 1 || rect.height < 1) { return "the highlight is not drawn"; }
    if (all("mark").length !== 0) { return "find changed the page's elements"; }
    return "";
)JS";

// A move over the picture, as the pointer's.
constexpr const char* kPointerOverPicture = R"JS(
    const picture = all("img[data-picture]")[0];
    if (!picture) { return "no picture"; }
    call(EventTarget.prototype, "dispatchEvent", picture,
         new MouseEvent("mousemove", { bubbles: true, clientX: 5, clientY: 5 }));
    return "";
)JS";

// The page grows by a tall block; the window is told it was resized, as the view does.
constexpr const char* kGrow = R"JS(
    const block = call(Document.prototype, "createElement", document, "div");
    call(Element.prototype, "setAttribute", block, "style", "height: 300px");
    call(Node.prototype, "appendChild", body, block);
    call(EventTarget.prototype, "dispatchEvent", window, new Event("resize"));
    return "";
)JS";

using OnceShown = std::function<void(test::ShownAndPrerenderedBodies&)>;

void checkShownNameCases(const std::vector<NameCase>& cases, std::vector<std::string>& problems,
                         test::ShownAndPrerenderedBodies& bodies,
                         std::vector<std::vector<MessageBodyFindResult>>& finds, const OnceShown& onceShown);

// Shows `cases` in views side by side, each pre-rendered too, and records what each lacks;
// `onceShown` (a test's) runs once every page is revealed. Throws WebProcessEnded, at once, when
// the web process of the batch's own views ended (the end of another's, or a late report of an
// end before the batch, is not its own), once each of its views was told of the end: a batch
// shown again next then hears nothing of it.
void checkNameCases(const std::vector<NameCase>& cases, std::vector<std::string>& problems, const OnceShown& onceShown) {
    test::ShownAndPrerenderedBodies bodies;
    std::vector<std::vector<MessageBodyFindResult>> finds(cases.size());
    std::set<WebKitWebView*> own;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        bodies.add(
            cases[i].body,
            [&finds, i](HTMLMessageViewInput& input) {
                input.onFindResultChanged = [&finds, i](const MessageBodyFindResult& r) { finds[i].push_back(r); };
            },
            cases[i].prerender);
        own.insert(bodies.views.back()->webView()->webView());
    }
    // An end during the batch is its own, even when the views load their pages again by
    // themselves: the batch is then shown again in new views.
    test::WebProcessWatch watch{test::WebProcessWatch::Ends::anyInterrupts, own};
    try {
        checkShownNameCases(cases, problems, bodies, finds, onceShown);
    } catch (const test::WebProcessEnded&) {
        test::WebProcessEndsExpected told;
        try {
            test::runMainLoopUntil([&] { return watch.eachOwnViewToldOfAnEnd(); }, nullptr, test::kPageWait);
        } catch (const test::WaitTimedOut&) {
            std::fprintf(stderr, "not every view of the batch was told of the end\n");
        }
        throw;
    }
}

void checkShownNameCases(const std::vector<NameCase>& cases, std::vector<std::string>& problems,
                         test::ShownAndPrerenderedBodies& bodies,
                         std::vector<std::vector<MessageBodyFindResult>>& finds, const OnceShown& onceShown) {
    auto& views = bodies.views;
    auto waitForAll = [&](auto done) {
        test::waitUpToPageWait([&] {
            for (std::size_t i = 0; i < cases.size(); ++i)
                if (!done(i)) return false;
            return true;
        });
    };
    auto note = [&](std::size_t i, const std::string& problem) {
        if (problem.empty()) return;
        problems[i] += (problems[i].empty() ? "" : "; ") + problem;
    };
    auto revealed = [&](std::size_t i) { return !views[i]->webView()->isLoading() && views[i]->showsPicture(); };
    waitForAll([&](std::size_t i) { return revealed(i) && !bodies.pool.isPrerenderInFlight(bodies.prerenderId(i)); });
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (!revealed(i)) note(i, "the page is not revealed");
        if (cases[i].prerender && !bodies.pool.cachedHeight(bodies.prerenderId(i))) note(i, "not pre-rendered");
        note(i, verdict(*views[i]->webView(), std::string("const lone = ") + (cases[i].lone ? "true" : "false") + ";" +
                                                  kShownCheck));
    }
    if (onceShown) onceShown(bodies);

    // Find, in the part of a lone one and in the footer after the part.
    for (std::size_t i = 0; i < cases.size(); ++i)
        views[i]->setFindRequest(MessageBodyFindRequest{cases[i].lone ? "QUILLPART" : "QUILLFOOTER", 1, 0});
    waitForAll([&](std::size_t i) { return !finds[i].empty(); });
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (finds[i].empty()) {
            note(i, "find never answered");
            continue;
        }
        if (finds[i].back().matchCount != 1 || !finds[i].back().activeMatchY) {
            note(i, "find answered " + std::to_string(finds[i].back().matchCount) + " matches");
            continue;
        }
        note(i, verdict(*views[i]->webView(), std::string("const lone = ") + (cases[i].lone ? "true" : "false") + ";" +
                                                  kHighlightCheck));
    }

    // The picture under the pointer is offered for dragging.
    for (std::size_t i = 0; i < cases.size(); ++i) note(i, verdict(*views[i]->webView(), kPointerOverPicture));
    waitForAll([&](std::size_t i) { return views[i]->webView()->inlineImageDrag().hasCandidate(); });
    for (std::size_t i = 0; i < cases.size(); ++i)
        if (!views[i]->webView()->inlineImageDrag().hasCandidate()) note(i, "the picture is not offered");

    // Height reports: the view grows with its page.
    std::vector<double> before(cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        before[i] = views[i]->publishedHeight();
        note(i, verdict(*views[i]->webView(), kGrow));
    }
    // (Grown by less than the block where the floor held it.)
    auto grown = [&](std::size_t i) { return views[i]->publishedHeight() >= before[i] + 250; };
    waitForAll(grown);
    for (std::size_t i = 0; i < cases.size(); ++i)
        if (!grown(i)) note(i, "the height is not reported");
}

// The same; false when the web process of the views ended first (then `problems` is incomplete).
// That is the engine's fault, not the page's: it is said in the log and in the test's report.
bool checkedWhole(const std::vector<NameCase>& cases, std::vector<std::string>& problems, const OnceShown& onceShown) {
    try {
        checkNameCases(cases, problems, onceShown);
        return true;
    } catch (const test::WebProcessEnded& ended) {
        std::fprintf(stderr, "%s\n", ended.what());
        testing::Test::RecordProperty("web_process_ended", test::WebProcessEnded::describe(ended.reason()));
        return false;
    }
}

// Shows every case, a few dozen views at a time, and expects nothing lacking; `onceFirstShown`
// (a test's) runs once, when the first batch is revealed, and `onCutShort` each time a batch's
// check was cut short by its web process's end, before it is shown again. How many batches were
// shown again.
int expectEveryNameCaseShown(const std::vector<NameCase>& cases, OnceShown onceFirstShown = nullptr,
                             const std::function<void()>& onCutShort = nullptr) {
    constexpr std::size_t kBatch = 20;
    int shownAgain = 0;
    for (std::size_t from = 0; from < cases.size(); from += kBatch) {
        std::vector<NameCase> batch(cases.begin() + from, cases.begin() + std::min(cases.size(), from + kBatch));
        std::vector<std::string> problems(batch.size());
        // The engine's shared web process has been seen to abort in its allocator under many
        // views loading at once (so with plain parts and no page script but the page tools too):
        // a batch whose web process ended is shown once more in new views, and only then.
        if (!checkedWhole(batch, problems, std::exchange(onceFirstShown, nullptr))) {
            std::fprintf(stderr, "batch from case %zu shown again\n", from);
            if (onCutShort) onCutShort();
            ++shownAgain;
            problems.assign(batch.size(), "");
            // Checked whole, or what it lacks is not known.
            EXPECT_TRUE(checkedWhole(batch, problems, nullptr))
                << "the web process of the batch from case " << from << " ended again";
        }
        for (std::size_t i = 0; i < batch.size(); ++i) EXPECT_EQ(problems[i], "") << batch[i].name;
    }
    return shownAgain;
}

// A message's elements named or identified as anything the page's scripts use, on the
// document, on a part's document, on the window or on an element, in a lone part or in a part
// before a plain footer: the page is revealed (and pre-rendered), every part shown and linked,
// find finds the words and draws its highlight over a message's own important rule against it,
// the picture under the pointer is offered and the view grows with its page.
TEST(PageScriptsView, NoNameInALonePartReachesThePagesScripts) {
    ensureGtkAwayFromThePointer();
    expectEveryNameCaseShown(nameCases(true));
}

TEST(PageScriptsView, NoNameInAPartBeforeAFooterReachesThePagesScripts) {
    ensureGtkAwayFromThePointer();
    expectEveryNameCaseShown(nameCases(false));
}

// The engine's web process killed while a batch is checked (as when it aborts by itself): the
// check stops at once instead of waiting each of its steps out, and the batch, shown again in
// new views, is checked whole and passes.
TEST(PageScriptsView, ABatchWhoseWebProcessIsKilledIsShownAgainAtOnce) {
    ensureGtkAwayFromThePointer();
    auto cases = nameCases(false);
    cases.resize(20);
    std::optional<std::chrono::steady_clock::time_point> killed, cutShort;
    int shownAgain = expectEveryNameCaseShown(cases, [&](test::ShownAndPrerenderedBodies& bodies) {
        // Not while one is starting: that would abort this binary, not end a process.
        test::waitUntilNoWebProcessStarts([&] {
            for (std::size_t i = 0; i < bodies.views.size(); ++i)
                if (bodies.views[i]->webView()->isLoading() || bodies.pool.isPrerenderInFlight(bodies.prerenderId(i)))
                    return true;
            return bodies.pool.isWarmingUp();
        });
        EXPECT_GT(test::signalWebProcesses(SIGKILL), 0u) << "no web process to kill";
        killed = std::chrono::steady_clock::now();
    }, [&] { cutShort = std::chrono::steady_clock::now(); });
    EXPECT_EQ(shownAgain, 1);
    ASSERT_TRUE(killed);
    ASSERT_TRUE(cutShort);
    // The check stopped in less than one of its waits (a generous bound: nothing here is
    // timed), not after each of them ran out; the batch shown again was checked whole above.
    auto sinceKilled = *cutShort - *killed;
    EXPECT_LT(sinceKilled, test::kPageWait);
    std::fprintf(stderr, "the check stopped %.1f s after the kill\n", std::chrono::duration<double>(sinceKilled).count());
}

// Where the footer's words end on the page, in page coordinates; none when they are not on it.
constexpr const char* kFooterBottom = R"JS(
    const walker = call(Document.prototype, "createTreeWalker", document, body, 4, null);
    let node;
    while ((node = call(TreeWalker.prototype, "nextNode", walker))) {
        if (get(Node.prototype, "nodeValue", node).indexOf("QUILLFOOTER") < 0) { continue; }
        const range = call(Document.prototype, "createRange", document);
        call(Range.prototype, "selectNodeContents", range, node);
        return String(call(Range.prototype, "getBoundingClientRect", range).bottom + scrollY);
    }
    return "";
)JS";

// A part that grows after the page was measured (an animation, as newsletters run) pushes the
// part after it down: the page is measured again, and the footer stays inside the view.
TEST(PageScriptsView, APartGrowingAfterLoadKeepsThePartAfterItInTheView) {
    ensureGtkAwayFromThePointer();
    test::ShownAndPrerenderedBodies bodies;
    std::string part = "<style>@keyframes grow { from { height: 10px } to { height: 700px } }</style>"
                       "<div style=\"height: 10px; animation: grow 0.5s linear 2s forwards\">QUILLPART words</div>";
    bodies.add(test::mixedBody({test::textPart("text/html", part), test::textPart("text/plain", kFooter)}), nullptr,
               false);
    HTMLMessageView& view = *bodies.views[0];
    auto footerBottom = [&]() -> double {
        std::string bottom = verdict(*view.webView(), kFooterBottom);
        return bottom.empty() ? 0 : std::stod(bottom);
    };
    test::waitUpToPageWait([&] {
        double bottom = footerBottom();
        return bottom > 700 && view.publishedHeight() >= bottom && view.get_height() >= bottom;
    });
    double bottom = footerBottom();
    EXPECT_GT(bottom, 700);
    EXPECT_GE(view.publishedHeight(), bottom);
    EXPECT_GE(view.get_height(), bottom);
}

// Parts whose body holds a hundred thousand attributes, lone and three before a footer, are
// shown in the usual wait, with the first of their attributes.
TEST(PageScriptsView, PartsWithAHundredThousandBodyAttributesAreShown) {
    ensureGtkAwayFromThePointer();
    std::string part = "<body class=\"kept\"";
    for (int i = 0; i < 100000; ++i) part += " a" + std::to_string(i) + "=\"\"";
    part += "><p>QUILLPART words</p></body>";
    test::ShownAndPrerenderedBodies bodies;
    bodies.add(part, nullptr, false);
    auto html = test::textPart("text/html", part);
    bodies.add(test::mixedBody({html, html, html, test::textPart("text/plain", kFooter)}), nullptr, false);
    auto shown = [&](std::size_t i) { return !bodies.views[i]->webView()->isLoading() && bodies.views[i]->showsPicture(); };
    test::waitUpToPageWait([&] { return shown(0) && shown(1); });
    for (std::size_t i = 0; i < 2; ++i) {
        bool lone = i == 0;
        SCOPED_TRACE(lone ? "lone" : "three, then a footer");
        ASSERT_TRUE(shown(i));
        EXPECT_EQ(verdict(*bodies.views[i]->webView(), R"JS(
            const words = get(Node.prototype, "textContent", body);
            if (all("textarea[data-quillpost-part]").length > 0) { return "a part is left as text"; }
            if (words.indexOf("QUILLPART words") < 0) { return "the part's words are missing"; }
            return all(".kept").length + " kept";
        )JS"),
                  lone ? "1 kept" : "3 kept");
    }
}

}  // namespace
}  // namespace quill
