/*
 * Drives the in-app browser against a local counting HTTP server and checks what it opens, shows,
 * refuses and logs. The fixture places the presentation in a real window; a test opens an address,
 * runs the main loop until a condition holds, then reads the widgets, the recorded links or the
 * server's request list. WebKit loads asynchronously, so a step that starts a load has to wait for
 * its visible effect before the next check means anything. One test outside the fixture puts the
 * same download question to message views and shares the helpers that scan the home folder and
 * count log lines.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "ThreadDetail/MessagePage/MessageViewTestSupport.hpp"
#include "ThreadDetail/MessagePage/RecordingLinkRouting.hpp"
#include "ThreadDetail/InAppBrowser/InAppBrowserPresentation.hpp"
#include "ThreadDetail/MessagePage/MessageLinkRouting.hpp"
#include "ThreadDetail/WebProcesses/MessageWebViewFactory.hpp"
#include "support/CountingHTTPServer.hpp"
#include "support/LogCapture.hpp"

namespace quill {
namespace {

class InAppBrowserTest : public testing::Test {
protected:
    void SetUp() override {
        test::ensureGtk();
        window.set_default_size(1000, 700);
        window.set_child(presentation);
        window.present();
    }

    // Valid only between an accepted open() and the closing of the browser; presentation.browser()
    // is null the rest of the time.
    InAppBrowserView& browser() { return *presentation.browser(); }
    // Emits the signal directly, so the handlers have run when this returns. An insensitive button
    // would react too, which is why the tests check sensitivity separately.
    static void press(Gtk::Button& button) { g_signal_emit_by_name(button.gobj(), "clicked"); }
    // Returns at once if no load has started yet. After a click in the page, wait for the new
    // address first, or this may see the idle moment before the navigation.
    void waitUntilIdle() {
        test::runMainLoopUntil([&] { return !webkit_web_view_is_loading(browser().webView()); });
    }
    // The id is pasted into the script unescaped, so pass plain literals. The wait ends when the
    // script has been evaluated, not when the navigation it caused is over. It also keeps the
    // local flag alive until the callback has written to it.
    void clickInPage(const std::string& id) {
        bool done = false;
        std::string script = "document.getElementById('" + id + "').click(); true";
        webkit_web_view_evaluate_javascript(
            browser().webView(), script.c_str(), -1, nullptr, nullptr, nullptr,
            [](GObject*, GAsyncResult*, gpointer data) { *static_cast<bool*>(data) = true; }, &done);
        test::runMainLoopUntil([&] { return done; });
    }

    // Members are built in declaration order and before SetUp() runs, so GTK has to be started
    // here, ahead of the first widget.
    bool bootstrap = (test::ensureGtk(), true);
    Gtk::Window window;
    Gtk::Label content{"Main content"};
    test::RecordingLinkRouting links;
    // Built from content and links, so it must stay below them; members are destroyed in reverse
    // order, which lets both outlive it.
    InAppBrowserPresentation presentation{content, links};
    test::CountingHTTPServer server;
};

TEST_F(InAppBrowserTest, OnlyWebAddressesWithAHostOpen) {
    presentation.open("mailto:a@example.com");
    presentation.open("file:///etc/passwd");
    // The scheme is accepted elsewhere in these tests, but the host between the second and third
    // slash is empty.
    presentation.open("https:///nohost");
    EXPECT_FALSE(presentation.request());
    EXPECT_FALSE(presentation.browser());
    presentation.close();  // closing while closed changes nothing
    EXPECT_FALSE(presentation.request());
    // Goes in through the action handed out by openInAppBrowser() instead of open(), so that this
    // entry is covered too.
    presentation.openInAppBrowser().action(server.origin() + "/page/one");
    ASSERT_TRUE(presentation.request());
    std::string first = presentation.request()->id();
    presentation.open("ftp://example.com/");  // rejected: the page stays
    EXPECT_EQ(presentation.request()->id(), first);
}

TEST_F(InAppBrowserTest, ToolbarFollowsTheLoadsAndHistory) {
    std::string url = server.origin() + "/page/one";
    presentation.open(url);
    // The main loop has not run since open(), so the label can only show the requested address,
    // not one reported by a finished load.
    EXPECT_EQ(std::string(browser().addressLabel().get_text()), url);  // before anything commits
    EXPECT_EQ(std::string(browser().stopOrReloadButton().get_tooltip_text()), "Stop Loading");
    EXPECT_TRUE(browser().loadingBar().get_visible());
    waitUntilIdle();
    EXPECT_EQ(std::string(browser().stopOrReloadButton().get_tooltip_text()), "Reload");
    EXPECT_FALSE(browser().loadingBar().get_visible());
    EXPECT_FALSE(browser().backButton().get_sensitive());
    EXPECT_FALSE(browser().forwardButton().get_sensitive());
    EXPECT_FALSE(browser().errorBanner().get_visible());

    clickInPage("next");
    // The label is the sign that the click's navigation got under way; only then does waiting for
    // idle refer to the new page.
    test::runMainLoopUntil([&] { return std::string(browser().addressLabel().get_text()) == server.origin() + "/page/next"; });
    waitUntilIdle();
    EXPECT_TRUE(browser().backButton().get_sensitive());
    press(browser().backButton());
    test::runMainLoopUntil([&] { return std::string(browser().addressLabel().get_text()) == url; });
    waitUntilIdle();
    EXPECT_TRUE(browser().forwardButton().get_sensitive());

    // A link asking for a new window loads in the same page.
    clickInPage("blank");
    test::runMainLoopUntil([&] { return std::string(browser().addressLabel().get_text()) == server.origin() + "/page/blank"; });
    waitUntilIdle();

    press(browser().openInDefaultBrowserButton());
    // The whole list is compared, so this also proves that the link clicks before it sent nothing
    // to the system browser.
    EXPECT_EQ(links.system, std::vector<std::string>{server.origin() + "/page/blank"});
    press(browser().doneButton());
    EXPECT_FALSE(presentation.request());
}

// Files the engine would save under the session's home folder (its download folder or the
// home itself); the session's own hidden folders are not looked at.
std::vector<std::string> savedFiles() {
    // The error_code overloads keep unreadable or vanishing entries from throwing. A home folder
    // that cannot be opened gives an end iterator, and so an empty result.
    std::vector<std::string> found;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(g_get_home_dir(), error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->path().filename().string().starts_with(".")) {
            // Skipping the entry alone would still descend into it: with this, a file below
            // ".cache" is never reached, while one in "Downloads" is.
            if (it->is_directory(error)) it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file(error)) found.push_back(it->path().string());
    }
    return found;
}

// Takes each "Downloads" line as one refusal; the tests check the wording themselves.
std::size_t cancelledDownloads(const test::LogCapture& log) { return log.lines("Downloads").size(); }

// Nothing a page sends is saved: a file sent as an attachment to a hidden frame, a link with
// a download attribute and the file opened itself are each cancelled and logged.
TEST_F(InAppBrowserTest, NothingAPageSendsIsSaved) {
    test::LogCapture log;
    // Every file that shows up on the way counts, also one the engine removes again.
    std::set<std::string> seen;
    // Counts are totals since the log began, hence 1, 2, 3 below. A file that appears ends the
    // wait as well, so a saved download fails the check on seen instead of leaving the loop
    // waiting for a refusal that never comes.
    auto until = [&](std::size_t refusals) {
        test::runMainLoopUntil([&] {
            for (auto& file : savedFiles()) seen.insert(file);
            return cancelledDownloads(log) >= refusals || !seen.empty();
        });
    };
    presentation.open(server.origin() + "/hidden/");
    until(1);
    waitUntilIdle();
    clickInPage("save");
    until(2);
    presentation.open(server.origin() + "/download/Invoice.desktop");
    until(3);
    waitUntilIdle();
    // Gives work still queued after the last refusal a chance to write a file before the final
    // scan.
    test::drainMainLoop();

    for (auto& file : savedFiles()) seen.insert(file);
    EXPECT_EQ(seen, std::set<std::string>{});
    auto lines = log.lines("Downloads");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("in-app browser cancelled a response that would be saved (sent as an attachment)"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("in-app browser cancelled a download"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("sent as an attachment"), std::string::npos) << lines[2];
    // Three refusals but two requests: the first and third are refused on their response, so the
    // server must have been asked for those.
    auto requests = server.requests();
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const std::string& r) { return r.find(" /download/") != std::string::npos; }),
              2);
}

// A message view saves nothing either, however the engine is asked to.
TEST(MessageViewDownloads, AreCancelledAndLogged) {
    test::ensureGtk();
    test::LogCapture log;
    for (auto network : {MessageViewNetwork::offline, MessageViewNetwork::images}) {
        // The local handle is gone at the end of each pass, before the main loop runs, so the
        // refusals are logged after that.
        auto view = MessageWebViewFactory::shared().createView(network).view;
        // A data: address carries its own bytes, so the offline view has something to download
        // too.
        webkit_web_view_download_uri(view.get(), "data:application/octet-stream;base64,bm90ZQ==");
    }
    std::set<std::string> seen;
    test::runMainLoopUntil([&] {
        for (auto& file : savedFiles()) seen.insert(file);
        return cancelledDownloads(log) >= 2 || !seen.empty();
    });
    test::drainMainLoop();
    for (auto& file : savedFiles()) seen.insert(file);
    EXPECT_EQ(seen, std::set<std::string>{});
    for (const auto& line : log.lines("Downloads"))
        EXPECT_NE(line.find("message view cancelled a download"), std::string::npos) << line;
}

TEST_F(InAppBrowserTest, OtherSchemesGoNowhere) {
    std::string url = server.origin() + "/page/one";
    presentation.open(url);
    waitUntilIdle();
    // Taken once the page is idle, so that any later increase comes from the two clicks.
    int requests = static_cast<int>(server.requests().size());
    clickInPage("file");
    clickInPage("custom");
    waitUntilIdle();
    EXPECT_EQ(browser().currentURL(), url);
    EXPECT_TRUE(links.system.empty());
    EXPECT_EQ(static_cast<int>(server.requests().size()), requests);
}

TEST_F(InAppBrowserTest, AnUnreachableHostShowsTheBannerAndRetryAsksAgain) {
    // A loopback port that was just free: nothing listens there.
    int port = 0;
    {
        test::CountingHTTPServer gone;
        port = gone.port();
    }
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/page/x";
    presentation.open(url);
    test::runMainLoopUntil([&] { return browser().navigationError().has_value(); });
    EXPECT_TRUE(browser().errorBanner().get_visible());
    // The banner must give a specific reason, not the fallback text.
    EXPECT_NE(*browser().navigationError(), InAppBrowserView::kGenericError);
    EXPECT_EQ(browser().lastRequestedURL(), url);
    bool cleared = false;
    // Connected before the button is pressed, so the start of the new load cannot be missed. The
    // unary plus turns the lambda into the plain function pointer that G_CALLBACK can cast.
    g_signal_connect(browser().webView(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer data) {
                         if (e == WEBKIT_LOAD_STARTED) *static_cast<bool*>(data) = true;
                     }),
                     &cleared);
    press(browser().retryButton());
    // The error of the first attempt would satisfy the next wait immediately; seeing a load start
    // first shows that Retry really asked again.
    test::runMainLoopUntil([&] { return cleared; });
    test::runMainLoopUntil([&] { return browser().navigationError().has_value(); });
    EXPECT_EQ(browser().lastRequestedURL(), url);

    press(browser().doneButton());
    EXPECT_FALSE(presentation.request());
}

}  // namespace
}  // namespace quill
