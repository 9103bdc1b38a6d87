#pragma once

// The process-wide owner of message web views that are not on screen: five warm views,
// off-screen pre-renders of the first rows' newest messages (at most ten kept), and the
// last measured height of every message body.

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ThreadDetail/HTMLMessageCoordinator.hpp"
#include "ThreadDetail/MainQueue.hpp"
#include "ThreadDetail/ScrollTransparentWebView.hpp"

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
    // A pool of its own (tests); `queue` times the pre-render deadline.
    explicit WebViewPool(MainQueue queue = MainQueue());
    ~WebViewPool();
    WebViewPool(const WebViewPool&) = delete;
    WebViewPool& operator=(const WebViewPool&) = delete;

    std::shared_ptr<ScrollTransparentWebView> dequeueWebView(MessageViewNetwork network = MessageViewNetwork::images);
    void recycleWebView(const std::shared_ptr<ScrollTransparentWebView>& view);
    bool hasPrerendered(const std::string& messageId) const;
    void prerenderMessage(const std::string& messageId, const std::string& html, bool loadExternalImages);
    std::optional<PrerenderedMessage> takePrerendered(const std::string& messageId);
    std::optional<double> cachedHeight(const std::string& messageId) const;
    // The width message bodies are shown at: pre-renders are laid out at the last one, so
    // that their measured height is the one the reader shows and adopting them needs no
    // second layout.
    void noteDisplayedWidth(int width);
    int prerenderWidth() const { return prerenderWidth_; }
    MessageHeightCache& heightCache() { return heights_; }

    std::size_t warmViewCount(MessageViewNetwork network = MessageViewNetwork::images) const;
    bool isPrerendering(const std::string& messageId) const { return prerendering_.count(messageId) > 0; }
    // A pre-render still holding its view (neither completed nor given up).
    bool isPrerenderInFlight(const std::string& messageId) const { return inFlight_.count(messageId) > 0; }

private:
    void prewarm();
    void completePrerender(const std::string& messageId, double height);
    void abandonPrerender(const std::string& messageId);

    struct InFlight {
        std::shared_ptr<ScrollTransparentWebView> view;
        std::unique_ptr<PendingBlock> deadline;
    };

    MainQueue queue_;
    std::vector<std::shared_ptr<ScrollTransparentWebView>> warmViews_[2];
    std::map<std::string, PrerenderedMessage> prerenderedCache_;
    std::set<std::string> prerendering_;
    std::deque<std::string> prerenderedOrder_;
    std::map<std::string, InFlight> inFlight_;
    MessageHeightCache heights_;
    int prerenderWidth_ = kDefaultPrerenderWidth;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quill
