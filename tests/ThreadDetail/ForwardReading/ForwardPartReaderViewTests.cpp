#include <gtest/gtest.h>
#include <signal.h>
#include <webkit/webkit.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

#include "Compose/ComposeState.hpp"
#include "Data/GmailMessage.hpp"
#include "Shared/HTMLBodyParts.hpp"
#include "ThreadDetail/ForwardReading/EngineForwardPartReader.hpp"
#include "support/ChildProcesses.hpp"
#include "support/ForwardFirstParts.hpp"
#include "support/FuzzInputs.hpp"
#include "support/GtkTestSupport.hpp"
#include "support/LogCapture.hpp"
#include "support/TextPlacement.hpp"

namespace quill {
namespace {

using namespace std::chrono_literals;

const std::string kFooter = "<p>List footer: unsubscribe</p>";

// A generous bound for anything a web process does: the machine may be busy.
constexpr std::chrono::seconds kEngineWait{240};

// The words of each part as the message reader shows it alone (parsed as the page's script
// parses a part, what its head and body hold), white space left out: read by the engine in a
// plain view of the test's own.
class ReaderWords {
public:
    ReaderWords() {
        view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new()));
        bool loaded = false;
        g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                             if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                         }),
                         &loaded);
        webkit_web_view_load_html(view_, "<!DOCTYPE html><body></body>", "about:blank");
        test::runMainLoopUntil([&] { return loaded; }, nullptr, kEngineWait);
        g_signal_handlers_disconnect_matched(view_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &loaded);
    }
    ~ReaderWords() { g_object_unref(view_); }

    std::vector<std::string> of(const std::vector<std::string>& parts) {
        const char* script = R"JS(
            const described = (o, n) => {
                for (; o; o = Object.getPrototypeOf(o)) { const d = Object.getOwnPropertyDescriptor(o, n); if (d) { return d; } }
            };
            const get = (o, n, x) => described(o, n).get.call(x);
            const call = (o, n, x, ...a) => described(o, n).value.call(x, ...a);
            const unshown = ["style", "script", "template", "title", "iframe", "noembed", "noframes"];
            const shown = { acceptNode: (node) => get(Node.prototype, "nodeType", node) === Node.ELEMENT_NODE &&
                unshown.includes(get(Element.prototype, "localName", node)) ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT };
            return JSON.stringify(JSON.parse(parts).map((part) => {
                const doc = call(DOMParser.prototype, "parseFromString", new DOMParser(),
                                 "<!DOCTYPE html>" + part.replace(/\0/g, ""), "text/html");
                let words = "";
                for (const from of [get(Document.prototype, "head", doc), get(Document.prototype, "body", doc)]) {
                    if (!from) { continue; }
                    const walker = call(Document.prototype, "createTreeWalker", doc, from,
                                        NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT, shown);
                    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
                        if (get(Node.prototype, "nodeType", node) === Node.TEXT_NODE) {
                            words += get(CharacterData.prototype, "data", node);
                        }
                    }
                }
                return words.replace(/[ \t\n\r\f]+/g, "");
            }));
        )JS";
        std::string carried = nlohmann::json(parts).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        GVariantDict arguments;
        g_variant_dict_init(&arguments, nullptr);
        g_variant_dict_insert_value(&arguments, "parts", g_variant_new_string(carried.c_str()));
        struct Answer {
            bool done = false;
            std::string json;
        } answer;
        webkit_web_view_call_async_javascript_function(
            view_, script, -1, g_variant_dict_end(&arguments), nullptr, nullptr, nullptr,
            [](GObject* view, GAsyncResult* result, gpointer data) {
                auto* a = static_cast<Answer*>(data);
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
                if (value) {
                    char* text = jsc_value_to_string(value);
                    a->json = text;
                    g_free(text);
                    g_object_unref(value);
                }
                a->done = true;
            },
            &answer);
        test::runMainLoopUntil([&] { return answer.done; }, nullptr, kEngineWait);
        return nlohmann::json::parse(answer.json).get<std::vector<std::string>>();
    }

private:
    WebKitWebView* view_ = nullptr;
};

// Without the characters parsers keep or replace each their own way (controls, U+FFFD, the
// noncharacters), so that two readings compare.
std::string comparable(const std::string& text) {
    std::string out;
    const char* p = text.c_str();
    const char* end = p + text.size();
    while (p < end) {
        gunichar c = g_utf8_get_char_validated(p, end - p);
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            ++p;
            continue;
        }
        const char* next = g_utf8_next_char(p);
        bool unsteady = c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xFFFD || (c >= 0xFDD0 && c <= 0xFDEF) ||
                        (c & 0xFFFE) == 0xFFFE;
        if (!unsteady) out.append(p, next);
        p = next;
    }
    return out;
}

GmailMessage messageOf(const std::vector<std::string>& parts) {
    return GmailMessage("m1", "t1", "Lunch", std::string("Ann"), "ann@x.com", R"(["list@x.com"])", std::nullopt,
                        dateFromMilliseconds(1709647620000LL), std::string("First words"), HTMLBodyParts::joined(parts),
                        false, false, "[]", std::nullopt, std::nullopt, "<c@x>");
}

// Runs `task` on the main loop, its answer kept in `answer`.
template <class T>
void start(Task<T> task, std::optional<T>& answer) {
    spawnDetached([task = std::move(task), &answer]() mutable -> Task<void> { answer = co_await std::move(task); });
}

// The reader's answers for `parts`, waited for as long as a busy machine may take: each part is
// one script call of its own.
std::vector<std::optional<ForwardPart>> readAll(ForwardPartReader& reader, const std::vector<std::string>& parts) {
    std::optional<std::vector<std::optional<ForwardPart>>> answers;
    start(reader.read(parts), answers);
    test::runMainLoopUntil([&] { return answers.has_value(); }, nullptr, kEngineWait);
    return *answers;
}

struct ForwardCase {
    std::string name;
    std::vector<std::string> parts;  // the footer comes after them
};

// The forward's HTML of messages of these parts then the footer, each part read by `reader`.
std::vector<std::string> forwardsOf(const std::vector<ForwardCase>& cases, ForwardPartReader& reader) {
    std::vector<std::string> all;
    std::vector<std::size_t> firsts;
    for (const ForwardCase& c : cases) {
        firsts.push_back(all.size());
        all.insert(all.end(), c.parts.begin(), c.parts.end());
        all.push_back(kFooter);
    }
    // One reading for every case: one web process.
    std::vector<std::optional<ForwardPart>> read = readAll(reader, all);
    EXPECT_EQ(read.size(), all.size());
    std::vector<std::string> forwards;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::vector<std::string> parts = cases[i].parts;
        parts.push_back(kFooter);
        auto from = read.begin() + static_cast<std::ptrdiff_t>(firsts[i]);
        std::vector<std::optional<ForwardPart>> own(from, from + static_cast<std::ptrdiff_t>(parts.size()));
        auto forward = ComposeState::forward(messageOf(parts), "me@example.com", "Me", own);
        forwards.push_back(forward->htmlBody.get().value_or(""));
    }
    return forwards;
}

// For each case: the footer's paragraph is in its part's block in the forwarded block and in
// nothing else, and the forward's words end with each part's words as the reader shows the
// part alone, the footer's last.
void expectPartsApartWithTheirWords(const std::vector<ForwardCase>& cases, ForwardPartReader& reader) {
    ReaderWords readerWords;
    std::vector<std::string> forwards = forwardsOf(cases, reader);
    ASSERT_EQ(forwards.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::string& html = forwards[i];
        const std::vector<std::string> apart = {"p", "div", "div", "body", "html"};
        EXPECT_EQ(test::textPlacements(html, "List footer"), std::vector<std::vector<std::string>>{apart}) << html;
        std::vector<std::string> parts = cases[i].parts;
        parts.push_back(kFooter);
        std::string words;
        for (const std::string& part : readerWords.of(parts)) words += part;
        // A first part whose words open with a paragraph of its own keeps it: it went as HTML.
        const std::string& first = parts.front();
        if (first.starts_with("<p>First words") || first.find("</style><p>First words") != std::string::npos)
            EXPECT_EQ(test::textPlacements(html, "First words"), std::vector<std::vector<std::string>>{apart}) << html;
        EXPECT_TRUE(comparable(test::pageWords(html)).ends_with(comparable(words))) << "words: " << words << "\nforward: " << html;
    }
}

std::string repeated(const std::string& text, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += text;
    return out;
}

// What a first part leaves open, and shapes an HTML5 reader once read otherwise than the
// forward's writer did.
std::vector<ForwardCase> shapeCases() {
    std::vector<ForwardCase> cases;
    for (const test::ForwardFirstPart& c : test::forwardFirstParts()) cases.push_back({c.name, {c.first}});
    std::string attributes = "<p";
    for (int i = 0; i < 5000; ++i) attributes += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    for (const char* open : {"<div>", "<a href=\"https://x.example/\"><b>", "<table><tr><td>"})
        cases.push_back({std::string("nested very deep in ") + open, {repeated(open, 20000) + "deep words<p>words after</p>"}});
    cases.push_back({"many attributes", {attributes + ">many attributes</p>"}});
    std::vector<ForwardCase> shapes = {
        {"style in a select", {"<p>First words</p><select><style><!--</style></select><p>after</p>"}},
        {"style in a select in a cell", {"<p>First words</p><table><tr><td><select><style><![CDATA[</style>"}},
        {"style in noscript in svg", {"<p>First words</p><svg><noscript><style><!--</style></noscript></svg>"}},
        {"style in noscript in math", {"<p>First words</p><math><noscript><style><![CDATA[</style></noscript></math>"}},
        {"unknown element in svg", {"<p>First words</p><svg><x-y><style><!--</style></x-y></svg>"}},
        {"hidden bold rebuilt", {"<p>First words</p><table><td><b style=\"display:none\"><table><applet><tbody>"}},
        {"hidden font rebuilt", {"<p>First words</p><table><td><font style=\"display:none\"><table><applet><tbody>"}},
        {"hidden strong in a template rebuilt",
         {"<p>First words</p><table><td><template><strong style=\"display:none\"><table><applet><tbody>"}},
        {"block in a select", {"<p>First words</p><select><div><input>"}},
        {"block in a table", {"<p>First words</p><table><div><table>"}},
        {"empty comment", {"<p>First words</p><!--><p>words after the comment</p>"}},
        {"HTML5 references", {"<p>First words &check; &copy 2024 Terms&nbspapply &lt3</p>"}},
        {"downlevel-revealed conditional", {"<p>First words</p><![if !mso]><p>shown everywhere</p><![endif]>"}},
        {"short comment", {"<p>First words</p><!- note -><p>after the note</p>"}},
        {"many flat embeds", {"<p>First words</p>" + repeated("<embed>", 300) + "<p>after the embeds</p>"}},
        {"nested deep", {"<style>p { margin: 0 }</style><p>First words</p>" + repeated("<div>", 300) + "deep words"}},
    };
    cases.insert(cases.end(), shapes.begin(), shapes.end());
    return cases;
}

// The fuzz target's seeds and findings.
std::vector<ForwardCase> fuzzCases() {
    std::vector<ForwardCase> cases;
    for (test::FuzzInput& input : test::fuzzInputs()) cases.push_back({std::move(input.name), std::move(input.parts)});
    return cases;
}

class ForwardPartReaderTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensureGtk(); }
};

// Bounds that only a stuck engine reaches.
const EngineForwardPartReader::Limits kPatient{.partWithin = kEngineWait, .startWithin = kEngineWait};

TEST_F(ForwardPartReaderTest, EachShapeAnHTML5ReaderReadsOtherwiseStaysApartWithItsWords) {
    EngineForwardPartReader reader(kPatient);
    expectPartsApartWithTheirWords(shapeCases(), reader);
}

TEST_F(ForwardPartReaderTest, EachFuzzInputAsFirstPartsStaysApartWithItsWords) {
    EngineForwardPartReader reader(kPatient);
    expectPartsApartWithTheirWords(fuzzCases(), reader);
}

// A part goes into the engine, and its answer comes out, a chunk per main-loop turn: a part of
// megabytes comes back whole, each character a cut falls in (up to four bytes going in, a
// surrogate pair of the engine's strings coming out) kept whole.
TEST_F(ForwardPartReaderTest, APartOfManyChunksComesBackWhole) {
    EngineForwardPartReader reader(kPatient);
    const std::string face = "\xF0\x9F\x98\x80";  // U+1F600: four bytes, two UTF-16 code units
    const std::string faces = "<p>" + repeated(face, 300'000) + "</p>";
    const std::string mixed = "<p>" + repeated("a\xC3\xA9" + face + "&", 200'000) + "</p>";
    const std::string mixedWritten = "<p>" + repeated("a\xC3\xA9" + face + "&amp;", 200'000) + "</p>";
    EXPECT_EQ(readAll(reader, {faces, mixed}),
              (std::vector<std::optional<ForwardPart>>{ForwardPart::html(faces), ForwardPart::html(mixedWritten)}));
}

// An engine that gives no answer in time answers nothing for each part (which then goes as its
// words) and is not waited for; the next reading starts an engine of its own.
TEST_F(ForwardPartReaderTest, AnEngineWithoutAnswerInTimeLeavesEachPartItsWords) {
    EngineForwardPartReader hurried({.partWithin = 1ms, .startWithin = 1ms});
    const std::vector<std::string> parts = {"<p>one <b>open", kFooter};
    for (int reading = 0; reading < 2; ++reading) {
        std::vector<std::optional<ForwardPart>> read = readAll(hurried, parts);
        EXPECT_EQ(read, std::vector<std::optional<ForwardPart>>(2));
    }
    auto forward = ComposeState::forward(messageOf(parts), "me@example.com", "Me", {});
    EXPECT_TRUE(forward->htmlBody.get()->ends_with("<div>one open</div>\n<div>List footer: unsubscribe</div>\n\n</div>"))
        << *forward->htmlBody.get();
}

// A part whose reading grows past any bound: each paragraph closes the one before it, and with it
// a thousand bold elements that the parser then opens again in the new one.
std::string endlessPart(int paragraphs = 4000) {
    std::string part = "<p>Slow words</p><p>";
    for (int i = 0; i < 1000; ++i) part += "<b class=\"b" + std::to_string(i) + "\">";
    part += "x";
    for (int i = 0; i < paragraphs; ++i) part += "<p>x";
    return part;
}

// Whether the engine's web process `pid` has told the engine its id: its command line is
// there (a process just started may not show it yet) and the socket it tells it over is closed.
bool toldItsID(pid_t pid) {
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> arguments;
    for (std::string argument; std::getline(cmdline, argument, '\0');) arguments.push_back(argument);
    if (arguments.size() < 4 || arguments.back().empty() ||
        arguments.back().find_first_not_of("0123456789") != std::string::npos)
        return false;
    return !test::webProcessStarting(pid);
}

// The first web process of the engine's that was not there `before`, once it has told the
// engine its id: one stopped before that would be one the engine cannot end.
pid_t newWebProcess(const std::vector<pid_t>& before) {
    pid_t found = 0;
    test::runMainLoopUntil(
        [&] {
            for (pid_t pid : test::webProcesses()) {
                if (std::find(before.begin(), before.end(), pid) != before.end() || !toldItsID(pid)) continue;
                found = pid;
                return true;
            }
            return false;
        },
        nullptr, kEngineWait);
    return found;
}

// Stops a process until it goes: a process that goes on once its engine is gone ends by itself.
class HeldProcess {
public:
    explicit HeldProcess(pid_t pid) : pid_(pid), held_(kill(pid, SIGSTOP) == 0) {}
    ~HeldProcess() {
        if (held_) kill(pid_, SIGCONT);
    }
    HeldProcess(const HeldProcess&) = delete;
    HeldProcess& operator=(const HeldProcess&) = delete;
    bool held() const { return held_; }

private:
    pid_t pid_;
    bool held_;
};

// A forward waits only for its own parts. The first forward's engine is held (its process
// stopped, so that its part never answers) and the clock stands still: a second forward asked
// for meanwhile is read all the same, in an engine of its own. Once the held part's bound
// passes on the clock, that part goes as its words alone and the part after it keeps its
// formatting, read in another engine.
TEST_F(ForwardPartReaderTest, AHeldPartHoldsNoOtherForward) {
    FakeClock clock;
    EngineForwardPartReader reader({.partWithin = 20s, .startWithin = 20s}, clock);
    const std::vector<std::string> held = {endlessPart(), "<p>after <b>bold</b></p>"};
    std::optional<std::vector<std::optional<ForwardPart>>> first, second;
    std::vector<pid_t> before = test::webProcesses();
    start(reader.read(held), first);
    HeldProcess firstEngine(newWebProcess(before));
    ASSERT_TRUE(firstEngine.held());

    start(reader.read({"<p>other <i>forward</i></p>", kFooter}), second);
    try {
        test::runMainLoopUntil([&] { return first || second; }, nullptr, kEngineWait);
    } catch (const test::WaitTimedOut&) {
    }
    ASSERT_TRUE(second) << "the second forward waits for the first forward's held part";
    EXPECT_FALSE(first) << "the held part answered";
    EXPECT_EQ(*second, (std::vector<std::optional<ForwardPart>>{ForwardPart::html("<p>other <i>forward</i></p>"),
                                                                ForwardPart::html(kFooter)}));

    clock.advance(20s);
    test::runMainLoopUntil([&] { return first.has_value(); }, nullptr, kEngineWait);
    ASSERT_EQ(first->size(), 2u);
    EXPECT_FALSE((*first)[0]) << "the held part has no answer";
    EXPECT_EQ((*first)[1], ForwardPart::html("<p>after <b>bold</b></p>"));
    auto forward = ComposeState::forward(messageOf(held), "me@example.com", "Me", *first);
    EXPECT_NE(forward->htmlBody.get()->find("<div>Slow words<br>x<br>x<br>"), std::string::npos);
    EXPECT_TRUE(forward->htmlBody.get()->ends_with("<div><p>after <b>bold</b></p></div>\n\n</div>"));
}

// The engine's process is ended past its memory limit, before the part's own bound: here a part
// read quickly into more than the limit.
TEST_F(ForwardPartReaderTest, TheEnginesProcessEndsPastItsMemoryLimit) {
    test::LogCapture log;
    EngineForwardPartReader reader({.partWithin = kEngineWait, .startWithin = kEngineWait, .memoryLimitMB = 300});
    EXPECT_EQ(readAll(reader, {endlessPart(600)}), std::vector<std::optional<ForwardPart>>(1));
    std::vector<std::string> lines = log.lines("ForwardPartReader");
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("past its memory limit") != std::string::npos; }))
        << testing::PrintToString(lines);
}

}  // namespace
}  // namespace quill
