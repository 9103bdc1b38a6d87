// Message views whose web processes are slow, or held by a page, in the real engine: the bounds
// the application holds its web processes to protect the pages that share a process, never a
// page from itself. The processes are slowed by stopping and continuing them, as a busy machine
// would give them little of a processor, without loading the machine.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <thread>

#include "ThreadDetail/MessagePage/MessageViewTestSupport.hpp"
#include "ThreadDetail/MessagePage/RecordingLinkRouting.hpp"
#include "ThreadDetail/MessagePage/MessagePageScripts.hpp"
#include "ThreadDetail/WebProcesses/MessageWebViewFactory.hpp"
#include "ThreadDetail/StoredText/StoredBodyText.hpp"
#include "support/ChildProcesses.hpp"

namespace quill {
namespace {

using namespace std::chrono_literals;

// The limits of the message views' processes, as one test sets them.
class LimitsForTest {
public:
    template <class Change>
    explicit LimitsForTest(Change change) : saved_(MessageWebViewFactory::shared().limits()) {
        change(MessageWebViewFactory::shared().limits());
    }
    ~LimitsForTest() { MessageWebViewFactory::shared().limits() = saved_; }

private:
    WebProcessLimits::Settings saved_;
};

// Gives every web process of this test `share` of the time: each is stopped and continued in
// turns of a fifth of a second, as a busy machine would share a processor out.
class SlowedWebProcesses {
public:
    explicit SlowedWebProcesses(double share) {
        thread_ = std::thread([this, share] {
            constexpr auto kTurn = 200ms;
            auto running = std::chrono::duration_cast<std::chrono::microseconds>(kTurn * share);
            while (!stop_) {
                for (pid_t pid : test::webProcesses()) kill(pid, SIGCONT);
                std::this_thread::sleep_for(running);
                for (pid_t pid : test::webProcesses()) kill(pid, SIGSTOP);
                std::this_thread::sleep_for(kTurn - running);
            }
            for (pid_t pid : test::webProcesses()) kill(pid, SIGCONT);
        });
    }
    ~SlowedWebProcesses() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A newsletter as the large ones are made: a centred table of articles, each a nested table
// with a picture, a headline, a paragraph of styled words and links and a button, every cell
// styled inline. About 90,000 elements in about 5 MB.
std::string newsletter() {
    std::string html =
        "<html><head><style>td { font-family: Helvetica, Arial, sans-serif; } .hl { font-size: 22px; }</style></head>"
        "<body style=\"margin:0;padding:0;background-color:#eeeeee\"><center><table role=\"presentation\" "
        "width=\"600\" class=\"outer\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" style=\"margin:0 auto\">";
    for (int article = 0; article < 1850; ++article) {
        std::string n = std::to_string(article);
        html += "<tr><td style=\"padding:12px 16px 12px 16px;background-color:#ffffff;border-bottom:1px solid #dddddd\">"
                "<table role=\"presentation\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\"><tr>"
                "<td width=\"120\" valign=\"top\" style=\"padding-right:12px\"><a href=\"https://news.example/a/" + n +
                "\"><img src=\"cid:picture" + n + "\" width=\"120\" height=\"80\" alt=\"Article " + n +
                "\" style=\"display:block;border:0\"></a></td><td valign=\"top\"><table role=\"presentation\" "
                "width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\"><tr><td class=\"hl\" "
                "style=\"color:#222222;font-weight:bold;line-height:26px\">Headline number " + n + "</td></tr><tr>"
                "<td style=\"color:#444444;font-size:14px;line-height:20px;padding-top:6px\">";
        for (int word = 0; word < 8; ++word)
            html += "<span style=\"color:#444444\">Words of the story, part " + std::to_string(word) +
                    ",</span> <b>bold</b> <i>and</i> <a href=\"https://news.example/l/" + n + "/" + std::to_string(word) +
                    "\" style=\"color:#1a73e8;text-decoration:underline\">a link</a> ";
        html += "</td></tr><tr><td style=\"padding-top:8px\"><table role=\"presentation\" cellpadding=\"0\" "
                "cellspacing=\"0\" border=\"0\"><tr><td style=\"background-color:#1a73e8;border-radius:4px;padding:6px 12px\">"
                "<a href=\"https://news.example/r/" + n + "\" style=\"color:#ffffff;text-decoration:none;font-size:13px\">"
                "Read more</a></td></tr></table></td></tr></table></td></tr></table></td></tr>";
    }
    html += "<tr><td style=\"padding:16px;color:#888888;font-size:12px\">The end of the newsletter</td></tr>"
            "</table></center></body></html>";
    return html;
}

class SlowMessageProcessTest : public testing::Test {
protected:
    // The ends here are the application's own; the waits say what each expects after one.
    test::WebProcessEndsExpected endsExpected;

    void SetUp() override { test::runMainLoopUntil([&] { return !pool.isWarmingUp(); }, nullptr, test::kPageWait); }

    WebProcessRecovery& recovery() { return pool.recovery(); }

    HTMLMessageView& show(const std::string& messageId, const std::string& html) {
        HTMLMessageViewInput input;
        input.html = html;
        input.messageId = messageId;
        input.loadExternalImages = false;
        input.linkRouting = &links;
        input.storedText = [](const std::string& body) { return StoredBodyText::readableText(body); };
        auto& view = *views.emplace_back(std::make_unique<HTMLMessageView>(std::move(input), &pool));
        conversation.column.append(view);
        return view;
    }

    // Runs the main loop until `done`, letting the spacing before the reloads after each end
    // pass as it comes, for at most `limit`; fails at once when `failed` names what went wrong.
    template <class Done, class Failed>
    ::testing::AssertionResult waitFor(Done done, Failed failed, std::chrono::seconds limit = test::kPageWait) {
        std::string why;
        try {
            test::runMainLoopUntil(
                [&] {
                    if (auto left = recovery().spacingLeft()) recoveryClock.advance(*left);
                    if (done()) return true;
                    why = failed();
                    return !why.empty();
                },
                nullptr, limit);
        } catch (const test::WaitTimedOut&) {
        }
        if (done()) return ::testing::AssertionSuccess();
        if (!why.empty()) return ::testing::AssertionFailure() << why;
        return ::testing::AssertionFailure() << "not within " << limit.count() << " s";
    }

    static std::string givenUp(HTMLMessageView& view) {
        return view.showsStoredText() ? "it was given up" : "";
    }

    // The view shows its page, loaded and drawn, with `words` in it.
    static bool shows(HTMLMessageView& view, const std::string& words) {
        if (!view.showsPicture() || view.showsStoredText() || view.webView()->isLoading() ||
            view.webView()->hasProcessEnded())
            return false;
        auto text = test::evaluateInPage(*view.webView(), "document.body ? document.body.innerText : ''");
        return text && text->find(words) != std::string::npos;
    }

    static bool ownsProcess(HTMLMessageView& view) { return view.webView()->processKind() == MessageViewProcess::own; }

    test::ConversationWindow conversation{800, 880};
    // The reloads after an end wait for their spacing on this clock (see waitFor). No message is
    // pre-rendered here.
    FakeClock recoveryClock;
    WebViewPool pool{MainQueue(), MainQueue(recoveryClock)};
    test::RecordingLinkRouting links;
    std::vector<std::unique_ptr<HTMLMessageView>> views;
};

// A large newsletter whose web processes get a quarter of the time: it is slow, and only slow.
// Its page answers while its part is read (the page script reads it a slice at a time); it
// costs the shared process at most one end, and in a process of its own nothing ends it: it is
// shown, and never given up. The shared bound is made short here, as a busier machine would
// stretch a page's longest task past the usual one.
TEST_F(SlowMessageProcessTest, ALargeMessageOnSlowedProcessesIsShownAndNeverGivenUp) {
    LimitsForTest limits([](WebProcessLimits::Settings& settings) { settings.unresponsiveBound = 1s; });
    std::string html = newsletter();
    ASSERT_GT(html.size(), 4500000u);
    HTMLMessageView& view = show("newsletter", html);
    // While its part is read, the page answers: its carrier is still there as the engine's load
    // of the page ends (in any of the pages that show it: the shared process may be ended first).
    std::optional<bool> carrierThere;
    std::vector<std::pair<std::shared_ptr<ScrollTransparentWebView>, gulong>> watched;
    auto watch = [&] {
        if (!watched.empty() && watched.back().first == view.webView()) return;
        watched.emplace_back(
            view.webView(),
            g_signal_connect(view.webView()->webView(), "load-changed",
                             G_CALLBACK(+[](WebKitWebView* page, WebKitLoadEvent event, gpointer data) {
                                 if (event != WEBKIT_LOAD_FINISHED) return;
                                 webkit_web_view_evaluate_javascript(
                                     page, "document.querySelector('textarea[data-quillpost-part]') !== null", -1,
                                     MessagePageScripts::kWorldName, nullptr, nullptr,
                                     [](GObject* source, GAsyncResult* result, gpointer data) {
                                         JSCValue* value =
                                             webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
                                         if (!value) return;
                                         auto& there = *static_cast<std::optional<bool>*>(data);
                                         there = there.value_or(false) || jsc_value_to_boolean(value);
                                         g_object_unref(value);
                                     },
                                     data);
                             }),
                             &carrierThere));
    };
    watch();
    {
        SlowedWebProcesses slowed(0.25);
        EXPECT_TRUE(waitFor(
            [&] {
                watch();
                return shows(view, "The end of the newsletter");
            },
            [&] { return givenUp(view); }, 240s));
    }
    for (auto& [page, handler] : watched) g_signal_handler_disconnect(page->webView(), handler);
    EXPECT_FALSE(view.showsStoredText());
    EXPECT_EQ(recovery().endsCounted("newsletter"), 0);
    EXPECT_EQ(carrierThere, std::optional<bool>(true)) << "the page answered only once its part was read";
}

// A page that never finishes is still ended, in a process of its own too, and given up; the
// processes are slowed, and the bound of a process of its own made short, to keep the test short.
TEST_F(SlowMessageProcessTest, APageThatNeverFinishesIsEndedAndGivenUpOnSlowedProcesses) {
    LimitsForTest limits([](WebProcessLimits::Settings& settings) {
        settings.unresponsiveBound = 1s;
        settings.ownUnresponsiveBound = 2s;
    });
    HTMLMessageView& view = show("never", test::heldProcessBody());
    SlowedWebProcesses slowed(0.5);
    EXPECT_TRUE(waitFor([&] { return view.showsStoredText(); }, [] { return std::string(); }, 240s));
    EXPECT_TRUE(ownsProcess(view));
    EXPECT_EQ(recovery().endsCounted("never"), WebProcessRecovery::kEndsBeforeGivingUp);
}

// A shared process that stops answering while its pages are only shown (stopped here, as a page
// laid out again frame after frame would hold it) is asked all the same, and ended: its pages
// are shown again, none given up, and a message opened next is shown.
TEST_F(SlowMessageProcessTest, ASharedProcessHeldWhileItsPagesAreOnlyShownIsEnded) {
    LimitsForTest limits([](WebProcessLimits::Settings& settings) { settings.unresponsiveBound = 1s; });
    std::vector<std::pair<std::string, std::string>> messages = {{"alpha", "alpha apples"}, {"bravo", "bravo bananas"}};
    for (const auto& [id, words] : messages) show(id, "<p>" + words + "</p>");
    for (std::size_t i = 0; i < messages.size(); ++i)
        ASSERT_TRUE(waitFor([&] { return shows(*views[i], messages[i].second); }, [&] { return givenUp(*views[i]); }));
    ASSERT_FALSE(ownsProcess(*views[0]));
    std::optional<pid_t> shared = views[0]->webView()->process().pid();
    ASSERT_TRUE(shared);
    // Nothing loads from here on: the process is only asked because it holds pages.
    test::runMainLoopUntil([&] { return !views[0]->webView()->process().limits().unansweredSince(); }, nullptr,
                           test::kPageWait);
    ASSERT_EQ(kill(*shared, SIGSTOP), 0);
    EXPECT_TRUE(waitFor(
        [&] {
            auto running = test::webProcesses();
            return std::find(running.begin(), running.end(), *shared) == running.end();
        },
        [] { return std::string(); }, 60s))
        << "the process holding the pages was not ended";
    kill(*shared, SIGCONT);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        EXPECT_TRUE(waitFor([&] { return shows(*views[i], messages[i].second); }, [&] { return givenUp(*views[i]); }));
        EXPECT_EQ(recovery().endsCounted(messages[i].first), 0);
    }
    HTMLMessageView& next = show("charlie", "<p>charlie cherries</p>");
    EXPECT_TRUE(waitFor([&] { return shows(next, "charlie cherries"); }, [&] { return givenUp(next); }));
}

}  // namespace
}  // namespace quill
