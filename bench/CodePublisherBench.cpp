// A refresh pass of the code publisher over 2,000 unread inbox messages of realistic size, one
// in twenty carrying a code, against the detector alone on the same messages in memory (the
// same body choice, HTML to text, detection) in the same run; and the longest main-loop stall
// while a pass runs.

#include <benchmark/benchmark.h>
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AutoFill/VerificationCodeAutoFill.hpp"
#include "AutoFill/VerificationCodeDetector.hpp"
#include "BenchSupport.hpp"
#include "Data/Account.hpp"
#include "Data/GmailMessage.hpp"
#include "Data/GmailThread.hpp"
#include "Data/MailStoreSchema.hpp"
#include "Platform/AppInfo/AppInfo.hpp"
#include "Platform/Store/ModelContainer.hpp"
#include "Platform/Store/ModelContext.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

namespace {

using namespace quill;
using quill::bench::repeatedTo;
using quill::bench::smoke;

constexpr const char* kAccount = "me@example.org";

// The fixture and the closing report both use this count. One in twenty gives 100 codes in a full
// run and 10 in a brief one.
std::size_t messageCount() { return smoke() ? 200 : 2000; }

// A newsletter-sized HTML body (about 14 KB) or a plain notification (about 2 KB).
std::string body(std::size_t i, bool html, bool withCode) {
    // The remainder is below 900000, so the sum stays between 100000 and 999999 and has six digits
    // in each case. Message 20 gets 100000 + 158380 = 258380. As 7919 is a prime that does not
    // divide 900000, the messages of one run get different codes.
    const std::string code = std::to_string(100000 + (i * 7919) % 900000);
    if (html) {
        // The filler has numbers of its own (2024, 1500, 36), so the detector meets digits that
        // are no code in the HTML bodies without one as well.
        std::string text = repeatedTo(
            "<table role=\"presentation\"><tr><td style=\"padding:12px;font-family:Helvetica\"><h2>This week</h2>"
            "<p>Hello &amp; welcome back. 2024 was a big year, with 1500 new members and 36 meetups &mdash; read "
            "the <a href=\"https://news.example.com/s/" + std::to_string(i) + "\">full story</a>.</p></td></tr></table>\n",
            14 * 1024);
        // The code comes after all of the filler, so it is reached only at the far end of the
        // converted text.
        if (withCode) text += "<p>Your verification code is <b>" + code + "</b>.</p>";
        return "<html><head><style>p{margin:0}</style></head><body>" + text + "</body></html>";
    }
    std::string text = repeatedTo("Ana, Ben and 1 other liked your post. Reply to Carla's comment: \"Great photo! "
                                  "See you on 12 May 2024\". Manage settings at https://social.example.com/s\n",
                                  2 * 1024);
    if (withCode) text = "Someone is trying to sign in. Your sign-in code is " + code + "\n" + text;
    return text;
}

// Holds the same messages twice: in the store, for the refresh pass, and in a vector, for the
// detector alone. Both sides thus work on identical input, and the gap between their times is the
// cost of what surrounds the detection.
struct Fixture {
    std::filesystem::path folder;
    std::shared_ptr<ModelContainer> container;
    std::vector<GmailMessage> messages;

    Fixture() {
        // g_mkdtemp writes the chosen name into the pattern itself, so this must be a writable
        // array and not a string literal.
        char pattern[] = "/tmp/quillpost-bench-XXXXXX";
        folder = g_mkdtemp(pattern);
        container = ModelContainer::open(folder / "mail.sqlite", mailStoreSchema());
        ModelContext& context = container->mainContext();
        Account account(kAccount, "Me", std::nullopt, true);
        context.insert(account);
        for (std::size_t i = 0; i < messageCount(); ++i) {
            GmailThread thread("t" + std::to_string(i), "snippet", Date(std::chrono::seconds(1700000000 + i)), false,
                               false, R"(["INBOX","UNREAD"])");
            thread.account = account.id;
            context.insert(thread);
            const bool html = i % 2 == 0;
            const bool withCode = i % 20 == 0;
            std::string text = body(i, html, withCode);
            // Exactly one of the two bodies is set: plain text for odd messages, HTML for even
            // ones. BM_DetectorAlone chooses its input by which one is present.
            GmailMessage message("m" + std::to_string(i), thread.threadId, withCode ? "Your verification code" : "News",
                                 std::string("Sender"), "sender@example.com", "[]", std::nullopt,
                                 Date(std::chrono::seconds(1700000000 + i)), html ? std::nullopt : std::optional(text),
                                 html ? std::optional(text) : std::nullopt, false, false, R"(["INBOX","UNREAD"])",
                                 std::nullopt, std::nullopt, std::nullopt);
            message.account = account.id;
            message.thread = thread.id;
            context.insert(message);
            // Copied only after the account and thread links are set, so the copy in memory
            // matches the stored message.
            messages.push_back(message);
        }
        context.save();
    }
    ~Fixture() {
        // The store is closed before its folder goes, since the database file lies inside it. The
        // error code keeps a failed removal from throwing out of the destructor.
        container->close();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

// Built on the first call and kept until the program exits. Main makes that call before any
// benchmark runs, so filling the store is not timed.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// Starts the task on the main actor and turns the default main loop until its outcome arrives.
// TRUE lets each turn sleep until there is something to do. The callback refers to the local
// `done`, so the function must not return before it has run.
void runOnMain(Task<void> task) {
    auto ctx = detail::makeChain(&mainActor());
    bool done = false;
    detail::launch<void>(std::move(task), ctx, [&](Outcome<void> o) {
        done = true;
        o.get();
    });
    while (!done) g_main_context_iteration(g_main_context_default(), TRUE);
}

// The environment holds pointers to `defaults` and `appInfo`, so these are declared first: members
// are made in this order and destroyed in reverse, and the pointers stay valid for the publisher's
// whole life.
struct Publisher {
    UserDefaults defaults{fixture().folder / "defaults.ini"};
    AppInfo appInfo;
    VerificationCodeAutoFill publisher{VerificationCodeStore(fixture().folder / "codes"),
                                       VerificationCodeAutoFill::Environment{&defaults, &appInfo, nullptr}};
};

void BM_DetectorAlone(benchmark::State& state) {
    std::size_t found = 0;
    for (auto _ : state) {
        // Starts again for each pass, so the counter shows the codes of one pass and can be held
        // against the counter of the refresh pass.
        found = 0;
        for (const auto& m : fixture().messages) {
            // The plain body wins if there is one, then the HTML converted to text, then an empty
            // string.
            std::string text = m.bodyPlainText ? *m.bodyPlainText
                               : m.bodyHTML    ? VerificationCodeDetector::plainText(*m.bodyHTML)
                                               : std::string();
            found += VerificationCodeDetector::detect(m.messageId, kAccount, m.senderName, m.senderEmail, m.subject, text,
                                                      0)
                         .has_value();
        }
    }
    state.counters["codes"] = static_cast<double>(found);
}

void BM_RefreshPass(benchmark::State& state) {
    Publisher p;
    // One publisher serves all the iterations. It is made before the loop, so its construction is
    // not part of the time.
    for (auto _ : state) runOnMain(p.publisher.refresh(fixture().container, std::string(kAccount), false));
    state.counters["codes"] = static_cast<double>(p.publisher.availableCodes->size());
}

// The longest time between two turns of the main loop while one refresh pass runs (with
// `idle`, while the main loop waits for as long without any work, the machine's own noise).
double longestStallMilliseconds(bool idle = false) {
    Publisher p;
    using Clock = std::chrono::steady_clock;
    struct Watch {
        Clock::time_point last = Clock::now();
        Clock::duration longest{};
    } watch;
    // The timer can fire only when the main loop gets a turn, so work that blocks the loop shows
    // as a gap between two ticks. With ticks at 0, 1, 2 and 11 ms, the longest gap is 9 ms. The
    // timer's own interval of about 1 ms is part of each gap.
    guint source = g_timeout_add(
        1,
        [](gpointer data) -> gboolean {
            auto* w = static_cast<Watch*>(data);
            const auto now = Clock::now();
            w->longest = std::max(w->longest, now - w->last);
            w->last = now;
            return G_SOURCE_CONTINUE;
        },
        &watch);
    // Starts the first gap here, so the time spent setting up the timer is not taken for a stall.
    watch.last = Clock::now();
    if (idle) {
        // The timer also wakes the loop when nothing else happens, so each blocking turn ends soon
        // and the end time is checked again.
        const auto end = Clock::now() + std::chrono::milliseconds(1500);
        while (Clock::now() < end) g_main_context_iteration(g_main_context_default(), TRUE);
    } else {
        runOnMain(p.publisher.refresh(fixture().container, std::string(kAccount), false));
    }
    // The callback holds the address of the local `watch`, so the timer must go before this
    // function returns.
    g_source_remove(source);
    return std::chrono::duration<double, std::milli>(watch.longest).count();
}

}  // namespace

int main(int argc, char** argv) {
    // The main actor has to exist before runOnMain makes a chain on it.
    initMainActor();
    fixture();
    // Medians of a few runs each: one pass takes about a second, and a busy machine is noisy.
    const int repetitions = smoke() ? 1 : 5;
    for (auto* b : {benchmark::RegisterBenchmark("detectorAlone", BM_DetectorAlone),
                    benchmark::RegisterBenchmark("refreshPass", BM_RefreshPass)})
        b->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(repetitions)->ReportAggregatesOnly(repetitions > 1);
    benchmark::Initialize(&argc, argv);
    quill::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& t = reporter.times;
    // Medians over a few passes: on a busy machine a thread waking from poll() may wait for a
    // processor, idle or not, which the idle figure shows.
    auto median = [&](bool idle) {
        std::vector<double> stalls;
        for (int i = 0; i < (smoke() ? 1 : 5); ++i) stalls.push_back(longestStallMilliseconds(idle));
        std::sort(stalls.begin(), stalls.end());
        // The middle of the sorted values: index 2 of five runs, index 0 of the single brief one.
        return stalls[stalls.size() / 2];
    };
    const double stall = median(false);
    const double idleStall = median(true);
    std::printf("\n%zu unread inbox messages, one in twenty with a code\n", messageCount());
    // The reporter keys its times by the library's full benchmark name, so this must match how the
    // library builds it: "refreshPass/repeats:5/real_time_median" in a full run,
    // "refreshPass/real_time" in a brief one. Changing the repetitions or UseRealTime changes the
    // key.
    const std::string suffix =
        repetitions > 1 ? "/repeats:" + std::to_string(repetitions) + "/real_time_median" : "/real_time";
    // A name that did not run, for instance because a filter left it out, reads as 0 here, and the
    // check below then skips the ratio.
    const double detector = t["detectorAlone" + suffix];
    if (detector > 0)
        std::printf("refresh pass / detector alone, same messages (median): %.2f (goal: at most 1.3)\n",
                    t["refreshPass" + suffix] / detector);
    std::printf("longest main-loop stall during a pass (median): %.2f ms (goal: under 16); idle main loop, 1.5 s: %.2f ms\n",
                stall, idleStall);
    benchmark::Shutdown();
    return 0;
}
