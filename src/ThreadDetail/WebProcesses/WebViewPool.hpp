#pragma once

// The process-wide owner of message web views that are not on screen: five warm views,
// off-screen pre-renders of the first rows' newest messages (at most ten kept), and the
// last measured height of every message body.
//
// Making a web view holds the main loop for longer than a frame, so the pool makes none on
// the spot for work that can wait: the five warm views are made one per idle turn of the main
// loop after the pool's first use, and made up again the same way after views are handed
// out; pre-renders asked for meanwhile start one per idle turn, each in a warm view once one
// is there. A conversation takes warm views for the bodies in sight and asks for the others,
// which are handed over one per idle turn, ahead of the pool's own work. Only a view asked
// for with dequeueWebView is made at once when none is warm. Views given back beyond the five
// warm ones are let go one per idle turn too, unless one is needed first: a view given back
// stands in for one the pool would make.
//
// The views the reader loads share one web process a family, and pre-renders another, so that a
// page pre-rendered ahead never holds a body the user opened; a view made to show one page
// alone (ownWebView) has a process of its own, and is never handed out again.
//
// A view whose web process ended is never handed out: the pool lets its views of that process
// go in the next turn, and checks each view again as it hands it out; warm views are made up
// again. A pre-render whose process ended is not started again: the reader loads the message
// itself, in its turn. No pre-render starts while views wait out the spacing after their
// process ended (it would start the process at once). What is known of the processes, for the
// views shown in them and the pre-renders, is kept here (see WebProcessRecovery): an end of the
// pre-renders' process is an end of a shared process, and a pre-render it may blame is shown
// in a process of its own when its message is opened. A pre-render given up at its deadline
// while its page still loads keeps its view until the page has loaded, its process ended, or
// for a while past the bounds that end a held process: the end of its process is heard here.

#include <sigc++/connection.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ThreadDetail/MessagePage/HTMLMessageCoordinator.hpp"
#include "ThreadDetail/GLib/MainQueue.hpp"
#include "ThreadDetail/MessagePage/ScrollTransparentWebView.hpp"
#include "ThreadDetail/WebProcesses/WebProcessRecovery.hpp"

namespace quill {

class WebViewPool {
public:
    struct PrerenderedMessage {
        std::shared_ptr<ScrollTransparentWebView> webView;
        double contentHeight = 0;
        std::string messageId;
    };

    static constexpr std::size_t kMaxWarmViews = 5;
    static constexpr std::size_t kMaxPrerendered = 10;
    // The width pre-renders are laid out at until a body has been shown.
    static constexpr int kDefaultPrerenderWidth = 720;

    static WebViewPool& shared();
    // A pool of its own (tests); `queue` times the pre-render deadline, `recoveryQueue` the
    // reloads after a web process ended.
    explicit WebViewPool(MainQueue queue = MainQueue(), MainQueue recoveryQueue = MainQueue());
    ~WebViewPool();
    WebViewPool(const WebViewPool&) = delete;
    WebViewPool& operator=(const WebViewPool&) = delete;

    std::shared_ptr<ScrollTransparentWebView> dequeueWebView(MessageViewNetwork network = MessageViewNetwork::images);
    // A warm view of the family, or none: no view is made here.
    std::shared_ptr<ScrollTransparentWebView> takeWarmWebView(MessageViewNetwork network = MessageViewNetwork::images);
    // Asks for a view of the family, handed to `ready` in a later idle turn: a warm one, or one
    // made then. One request is served a turn, in the order asked; letting the returned
    // ticket go withdraws the request.
    using ViewReady = std::function<void(std::shared_ptr<ScrollTransparentWebView>)>;
    [[nodiscard]] std::shared_ptr<void> requestWebView(MessageViewNetwork network, ViewReady ready);
    // A new view with a web process of its own, made at once: for a page shown alone.
    std::shared_ptr<ScrollTransparentWebView> ownWebView(MessageViewNetwork network);
    void recycleWebView(const std::shared_ptr<ScrollTransparentWebView>& view);
    bool hasPrerendered(const std::string& messageId) const;
    void prerenderMessage(const std::string& messageId, const std::string& html, bool loadExternalImages);
    // The message's pre-render for the reader that opens it: a finished one (measured), or one
    // still loading (contentHeight 0), which the reader adopts as it loads rather than load the
    // page a second time beside it. One asked for and not begun is not begun any more. None
    // while another pre-render loads in its process (that one could hold it): the reader loads
    // the message in its own. While a pre-render taken is shown (until it is given back), no
    // other pre-render starts.
    std::optional<PrerenderedMessage> takePrerendered(const std::string& messageId);
    std::optional<double> cachedHeight(const std::string& messageId) const;
    // The width message bodies are shown at: pre-renders are laid out at the last one, so
    // that their measured height is the one the reader shows and adopting them needs no
    // second layout.
    void noteDisplayedWidth(int width);
    int prerenderWidth() const { return prerenderWidth_; }
    MessageHeightCache& heightCache() { return heights_; }
    // What is known of the web processes of the views shown.
    WebProcessRecovery& recovery() { return *recovery_; }

    std::size_t warmViewCount(MessageViewNetwork network = MessageViewNetwork::images) const;
    bool isPrerendering(const std::string& messageId) const { return prerendering_.count(messageId) > 0; }
    // The view a pre-render's page is loading in, while it is; none before or after.
    std::shared_ptr<ScrollTransparentWebView> prerenderingView(const std::string& messageId) const {
        auto found = inFlight_.find(messageId);
        return found == inFlight_.end() ? nullptr : found->second.view;
    }
    // A pre-render waiting for its turn or still holding its view (neither completed nor
    // given up).
    bool isPrerenderInFlight(const std::string& messageId) const;
    // Whether warm views are still to be made.
    bool isWarmingUp() const;
    // Web views this pool has made.
    std::size_t madeViewCount() const { return madeViews_; }

private:
    static int slot(MessageViewNetwork network) { return network == MessageViewNetwork::offline ? 0 : 1; }
    void prewarm();
    // Tells the pool when the process of a view it keeps ends.
    void keep(const std::shared_ptr<ScrollTransparentWebView>& view);
    // Hands a view out: the pool no longer hears of it.
    static std::shared_ptr<ScrollTransparentWebView> handOut(std::shared_ptr<ScrollTransparentWebView> view);
    // A live warm view of the family, taken out; none when none is left. Ended ones go.
    std::shared_ptr<ScrollTransparentWebView> takeWarm(MessageViewNetwork network);
    // Lets go every view the pool keeps whose process ended.
    void dropEndedViews();
    std::shared_ptr<ScrollTransparentWebView> makeView(MessageViewNetwork network,
                                                       MessageViewProcess process = MessageViewProcess::reader);
    // A view given back readied for its next page: nothing of the last one's stays.
    static void freshen(ScrollTransparentWebView& view);
    // A view given back (beyond the warm ones, or a pre-render's) and not let go yet, readied;
    // none if none is left.
    std::shared_ptr<ScrollTransparentWebView> takeRetiring(MessageViewNetwork network,
                                                           MessageViewProcess process = MessageViewProcess::reader);
    bool hasRetiring(MessageViewNetwork network, MessageViewProcess process) const;
    // One piece of the work that waits for an idle turn; false once none is left.
    bool workOnce();
    void scheduleWork();
    void startPrerender(const std::string& messageId, const std::string& html, bool loadExternalImages);
    // The next waiting pre-render may start now.
    bool mayStartPrerender() const;
    // The oldest pre-render of the family whose view the next one takes, once the cache is full.
    std::deque<std::string>::iterator oldestReusable(MessageViewNetwork network);
    void completePrerender(const std::string& messageId, double height);
    void abandonPrerender(const std::string& messageId);

    struct InFlight {
        std::shared_ptr<ScrollTransparentWebView> view;
        std::unique_ptr<PendingBlock> deadline;
    };

    struct Request {
        MessageViewNetwork network;
        std::weak_ptr<void> ticket;
        ViewReady ready;
    };

    struct WaitingPrerender {
        std::string messageId;
        std::string html;
        bool loadExternalImages = true;
    };

    MainQueue queue_;
    bool sweepPosted_ = false;
    bool warming_ = false;  // warm views are made in idle turns until there are five
    long warmedUp_ = 0;     // views the current warm-up has made so far
    std::deque<WaitingPrerender> waiting_;
    std::deque<Request> requests_;
    std::deque<std::shared_ptr<ScrollTransparentWebView>> retiring_;  // given back beyond the warm ones
    sigc::connection idleWork_;
    std::size_t madeViews_ = 0;
    std::vector<std::shared_ptr<ScrollTransparentWebView>> warmViews_[2];
    std::map<std::string, PrerenderedMessage> prerenderedCache_;
    std::set<std::string> prerendering_;
    std::deque<std::string> prerenderedOrder_;
    std::map<std::string, InFlight> inFlight_;
    std::vector<ScrollTransparentWebView*> adopted_;  // pre-renders taken and not given back
    // Pre-renders given up at their deadline whose pages still load.
    std::vector<std::shared_ptr<ScrollTransparentWebView>> abandoned_;
    MessageHeightCache heights_;
    std::unique_ptr<WebProcessRecovery> recovery_;
    int prerenderWidth_ = kDefaultPrerenderWidth;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quill
