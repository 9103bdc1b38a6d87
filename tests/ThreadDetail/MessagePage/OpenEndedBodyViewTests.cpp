#include <gtest/gtest.h>

#include <cstdio>

#include <nlohmann/json.hpp>

#include "ThreadDetail/MessagePage/MessageViewTestSupport.hpp"

namespace quill {
namespace {

struct OpenEndedCase {
    const char* name;
    std::string html;
};

// Lone bodies as sloppy or cut-off mail leaves them: each ends inside something the parser
// keeps open to the end of the page (a table, a raw-text element, a comment), or holds a
// custom element named like the envelope's wrappers. Every one of them, in a message view
// and pre-rendered, is shown: loaded, drawn, measured, with its words on the page and found.
std::vector<OpenEndedCase> openEndedCases() {
    const std::string shown = "<p>Shown words</p>";
    std::vector<OpenEndedCase> cases = {
        {"newsletter with an open table", "<html><body><table><tr><td>Shown words<p>end</p></td></tr></body></html>"},
        {"whole document with an open table",
         "<html><head><title>News</title></head><body><table><tr><td>Shown words</body></html>"},
        {"open table in a fragment", "<table><tr><td>Shown words"},
        {"balanced", shown},
        {"open div", "<div>" + shown},
    };
    for (const char* open : {"<select><option>one", "<object>", "<marquee>moving", "<applet>", "<!-- a comment",
                             "<style>p { color: red }", "<title>title", "<textarea>typed", "<xmp>xmp",
                             "<plaintext>plain", "<iframe>frame", "<noembed>no embed", "<noframes>no frames",
                             "<template>template", "<script>script"}) {
        cases.push_back({open, shown + open});
    }
    cases.push_back({"custom element named like the html tag", "<div><html-x style=\"display:none\">x</html-x></div>" + shown});
    cases.push_back({"custom element named like the body tag", shown + "<body-x hidden>x</body-x></body>"});
    return cases;
}

// Shows and pre-renders every case and expects each shown, measured and found.
void expectEveryBodyShownMeasuredAndFound(const std::vector<OpenEndedCase>& cases) {
    test::ShownAndPrerenderedBodies bodies;
    auto& views = bodies.views;
    auto& pool = bodies.pool;
    std::vector<std::vector<MessageBodyFindResult>> finds(cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        bodies.add(cases[i].html, [&finds, i](HTMLMessageViewInput& input) {
            input.onFindResultChanged = [&finds, i](const MessageBodyFindResult& r) { finds[i].push_back(r); };
        });
    }
    // All at once under one bound: a body that is never shown would hold each case for it.
    auto waitForAll = [&](auto done) {
        test::waitUpToPageWait([&] {
            for (std::size_t i = 0; i < cases.size(); ++i)
                if (!done(i)) return false;
            return true;
        });
    };
    waitForAll([&](std::size_t i) {
        return !views[i]->webView()->isLoading() && views[i]->showsPicture() && pool.cachedHeight("m" + std::to_string(i)) &&
               !pool.isPrerenderInFlight("p" + std::to_string(i));
    });
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        HTMLMessageView& view = *views[i];
        EXPECT_FALSE(view.webView()->isLoading()) << c.name;
        EXPECT_TRUE(view.showsPicture()) << c.name;
        EXPECT_TRUE(pool.cachedHeight("m" + std::to_string(i))) << c.name;
        // The mark before the document leaves it in standards mode.
        EXPECT_EQ(test::evaluateInPage(*view.webView(), "document.compatMode"), std::optional<std::string>("\"CSS1Compat\""))
            << c.name;
        auto shown = test::evaluateInPage(*view.webView(), "document.body.innerText");
        ASSERT_TRUE(shown) << c.name;
        EXPECT_NE(nlohmann::json::parse(*shown).get<std::string>().find("Shown words"), std::string::npos)
            << c.name << ": " << *shown;
        // Only a finished pre-render is measured; the pool keeps the last few.
        EXPECT_TRUE(pool.cachedHeight("p" + std::to_string(i))) << c.name << ": not pre-rendered";
    }
    for (std::size_t i = 0; i < cases.size(); ++i) views[i]->setFindRequest(MessageBodyFindRequest{"shown words", 1, 0});
    waitForAll([&](std::size_t i) { return !finds[i].empty(); });
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_FALSE(finds[i].empty()) << cases[i].name << ": no find answer";
        if (finds[i].empty()) continue;
        EXPECT_EQ(finds[i].back().matchCount, 1) << cases[i].name;
        EXPECT_TRUE(finds[i].back().activeMatchY) << cases[i].name;
    }
    test::saveScreenshot(bodies.conversation.window, test::screenshotFolder() / "open-ended-bodies.png");
}

TEST(OpenEndedBodyView, EveryBodyIsShownMeasuredAndFound) {
    test::ensureGtk();
    auto cases = openEndedCases();
    // The engine's shared web process has been seen to abort in its allocator with many views
    // loading at once: that is the engine's fault, said in the log, and the bodies are shown
    // once more in new views.
    for (int attempt = 0; attempt < 2; ++attempt) {
        test::WebProcessWatch watch{test::WebProcessWatch::Ends::anyInterrupts};
        try {
            expectEveryBodyShownMeasuredAndFound(cases);
            return;
        } catch (const test::WebProcessEnded& ended) {
            std::fprintf(stderr, "%s; the bodies are shown again\n", ended.what());
            testing::Test::RecordProperty("web_process_ended", test::WebProcessEnded::describe(ended.reason()));
        }
    }
    ADD_FAILURE() << "the web process ended in both showings";
}

}  // namespace
}  // namespace quill
