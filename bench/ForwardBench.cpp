// The longest main-loop gap of a forward whose HTML has a large part, in the real engine and a
// real compose window: from the press of "Forward" until the window has taken the HTML the part
// reader read and drawn it. A part of 5 MB of "&" (which the forward writes as 26 MB of
// "&amp;") and a 5 MB newsletter, each before a short footer part in a message with a short
// plain alternative, and the newsletter in a message with none (whose words then fill the
// editor), beside the baseline of a forward of two short parts, measured in the same run. The
// goal is a longest gap under 100 ms on a quiet machine. Needs a display (the headless session of scripts/test
// provides one); GTK draws with its cairo renderer unless GSK_RENDERER is set beforehand.
// QUILLPOST_BENCH_SMOKE=1 forwards parts of 200 KB.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "BenchSupport.hpp"
#include "Compose/ComposeWindow.hpp"
#include "Platform/Concurrency/Executor.hpp"
#include "Shared/HTMLBodyParts.hpp"
#include "ThreadDetail/ForwardReading/EngineForwardPartReader.hpp"
#include "ThreadDetail/Conversation/ThreadActions.hpp"
#include "support/GtkTestSupport.hpp"
#include "support/MainLoopStallMeter.hpp"

namespace {

using namespace quill;

std::size_t partSize() { return bench::smoke() ? 200 * 1024 : 5 * 1024 * 1024; }

// A newsletter as senders' tools write it: a table of stories, each a styled cell with a
// heading, a paragraph and a link.
std::string newsletter(std::size_t size) {
    std::string story =
        "<tr><td style=\"padding:16px 24px;font-family:Helvetica,Arial,sans-serif;color:#333\"><h3 style=\"margin:0 "
        "0 8px\">This week in the garden</h3><p style=\"margin:0;line-height:1.5\">The early tomatoes are in, the "
        "beans climb the fence, and the first courgettes are the size of a thumb. Here is what to sow before the "
        "month is out, and how to keep the slugs off the lettuce.</p><a href=\"https://example.com/story\" "
        "style=\"color:#1a73e8\">Read the story</a></td></tr>\n";
    return "<table role=\"presentation\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\">" +
           bench::repeatedTo(story, size) + "</table>";
}

const std::string kFooter = "<p>List footer: <a href='https://example.com/unsubscribe'>unsubscribe</a></p>";

GmailMessage messageOf(const std::string& first, bool withPlainText) {
    std::optional<std::string> plain;
    if (withPlainText) plain = "The newsletter, in words.";
    GmailMessage message("m1", "t1", "Digest", std::string("Ann"), "ann@example.com", R"(["me@example.com"])",
                         std::nullopt, dateFromMilliseconds(1709647620000LL), plain,
                         HTMLBodyParts::joined({first, kFooter}), true, false, R"(["INBOX"])", std::nullopt,
                         std::nullopt, "<m1@example.com>");
    message.messageId = "m1";
    return message;
}

// The application's side of the reader's actions: only the forward's part reader is used.
class ForwardEnvironment final : public ThreadActionEnvironment {
public:
    std::shared_ptr<EngineForwardPartReader> reader = std::make_shared<EngineForwardPartReader>();

    std::shared_ptr<ThreadMutations> mutations() override { return nullptr; }
    std::optional<std::string> currentUserEmail() const override { return "me@example.com"; }
    std::optional<std::string> currentSenderDisplayName() const override { return "Me"; }
    void presentSyncError(const std::string&) override {}
    void registerUndo(const std::string&, const std::string&, std::vector<ThreadUndoSnapshot>) override {}
    std::shared_ptr<ForwardPartReader> forwardPartReader() override { return reader; }
};

ForwardEnvironment& environment() {
    static auto* shared = new ForwardEnvironment;
    return *shared;
}

struct Gap {
    double longest = 0;  // ms
    double busy = 0;     // ms of the main thread's CPU time within it
};

// One forward of `message`, as the reader's "Forward" does it, until its window has taken the
// HTML its part reader read and drawn a few frames; the longest main-loop gap meanwhile.
Gap forward(const GmailMessage& message) {
    ThreadConversation conversation;
    conversation.thread = GmailThread("t1", "", Date{}, false, false, R"(["INBOX"])");
    conversation.threadMessages = {message};
    conversation.queryMessages = {message};
    ThreadActions actions("t1", "me@example.com", environment(), [&conversation] { return &conversation; });
    ComposeWindow* window = nullptr;
    actions.openComposeWindow = [&window](ComposeWindowRequest request) {
        window = &openComposeWindow({}, std::move(request), ComposeEnvironment{});
    };
    Gap gap;
    {
        test::MainLoopStallMeter meter;
        actions.reply(ReplyKind::forward);
        test::runMainLoopUntil([&] { return window != nullptr; }, nullptr, std::chrono::minutes(10));
        // The part reader's HTML replaces the words the window opened with.
        bool taken = false;
        Subscription taking = window->state().htmlBody.observe([&taken](const auto&) { taken = true; });
        test::runMainLoopUntil([&] { return taken; }, nullptr, std::chrono::minutes(10));
        test::waitForFrames(*window, 3);
        meter.awaitNextTick();
        gap = {meter.longestMilliseconds(), meter.longestBusyMilliseconds()};
    }
    window->model().shouldPromptOnClose = false;
    window->close();
    test::drainMainLoop();
    return gap;
}

std::map<std::string, Gap> results;

void measure(benchmark::State& state, const std::string& name, const GmailMessage& message) {
    for (auto _ : state) {
        Gap gap = forward(message);
        results[name] = gap;
        state.counters["longest_gap_ms"] = gap.longest;
        state.counters["busy_ms"] = gap.busy;
    }
}

const std::string kBaseline = "baseline: two short parts";
const std::string kAmpersands = "5 MB of & before a footer";
const std::string kNewsletter = "5 MB newsletter before a footer";
const std::string kNewsletterWords = "5 MB newsletter, no plain text";

void BM_Baseline(benchmark::State& state) {
    measure(state, kBaseline, messageOf("<p>A short <b>message</b>.</p>", true));
}
void BM_Ampersands(benchmark::State& state) {
    measure(state, kAmpersands, messageOf(std::string(partSize(), '&'), true));
}
void BM_Newsletter(benchmark::State& state) { measure(state, kNewsletter, messageOf(newsletter(partSize()), true)); }
void BM_NewsletterWithoutPlainText(benchmark::State& state) {
    measure(state, kNewsletterWords, messageOf(newsletter(partSize()), false));
}

BENCHMARK(BM_Baseline)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ampersands)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Newsletter)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewsletterWithoutPlainText)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("GSK_RENDERER", "cairo", 0);
    initMainActor();
    test::ensureGtk();
    // The reader's engine is started by a first forward, as by the first of a session: each
    // forward measured finds it ready.
    forward(messageOf("<p>warm</p>", true));
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto base = results.find(kBaseline);
    for (const auto& [name, gap] : results) {
        std::printf("longest main-loop gap of a forward: %s: %.1f ms (%.1f ms of it the main thread's CPU time; goal "
                    "< 100 ms)",
                    name.c_str(), gap.longest, gap.busy);
        if (base != results.end() && base->second.longest > 0)
            std::printf("; ratio to the baseline %.2f", gap.longest / base->second.longest);
        std::printf("\n");
    }
    benchmark::Shutdown();
    return 0;
}
