#include "ThreadDetail/WebProcesses/WebViewPool.hpp"

#include <glibmm/main.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "Platform/Log/Log.hpp"
#include "ThreadDetail/MessagePage/MessagePageScripts.hpp"

namespace quill {
namespace {

const Logger& logger() {
    static const Logger log("WebViewPool");
    return log;
}

// A pre-render that has not measured by then gives its view back.
constexpr std::chrono::seconds kPrerenderDeadline{10};
// A pre-render given up while its page still loads keeps its view at most this long: past the
// bounds that end a process a page holds (a page waiting for a picture holds nothing).
constexpr std::chrono::minutes kAbandonedHold{2};

MessageViewNetwork networkFor(bool loadExternalImages) {
    return loadExternalImages ? MessageViewNetwork::images : MessageViewNetwork::offline;
}

// A view in no window has no size, and a page laid out at no width is many times taller
// than in the reader. The view is given the reader's width while it waits off-screen.
void allocateOffscreen(ScrollTransparentWebView& view, int width) {
    constexpr int kViewportHeight = 600;
    Gtk::Widget& widget = view.widget();
    if (widget.get_parent()) return;
    int minimum = 0, natural = 0, minimumBaseline = 0, naturalBaseline = 0;
    widget.measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, minimumBaseline, naturalBaseline);
    widget.measure(Gtk::Orientation::VERTICAL, width, minimum, natural, minimumBaseline, naturalBaseline);
    Gtk::Allocation allocation(0, 0, width, kViewportHeight);
    widget.size_allocate(allocation, -1);
}

}  // namespace

WebViewPool& WebViewPool::shared() {
    static WebViewPool* pool = new WebViewPool();
    return *pool;
}

WebViewPool::WebViewPool(MainQueue queue, MainQueue recoveryQueue)
    : queue_(queue), recovery_(std::make_unique<WebProcessRecovery>(recoveryQueue)) {
    recovery_->onSpacingPassed = [this] { scheduleWork(); };
    prewarm();
}

WebViewPool::~WebViewPool() {
    *alive_ = false;
    idleWork_.disconnect();
}

void WebViewPool::prewarm() {
    if (warmViewCount() >= kMaxWarmViews) return;
    warming_ = true;
    scheduleWork();
}

bool WebViewPool::isWarmingUp() const { return warming_ && warmViewCount() < kMaxWarmViews; }

std::shared_ptr<ScrollTransparentWebView> WebViewPool::makeView(MessageViewNetwork network, MessageViewProcess process) {
    ++madeViews_;
    return ScrollTransparentWebView::create(network, process);
}

std::shared_ptr<ScrollTransparentWebView> WebViewPool::ownWebView(MessageViewNetwork network) {
    return makeView(network, MessageViewProcess::own);
}

void WebViewPool::scheduleWork() {
    if (idleWork_.connected()) return;
    // Below the toolkit's redraw: a frame that is due paints before the next piece.
    idleWork_ = Glib::signal_idle().connect([this] { return workOnce(); }, Glib::PRIORITY_DEFAULT_IDLE);
}

bool WebViewPool::workOnce() {
    // A body about to be shown goes before the pool's own work.
    while (!requests_.empty() && requests_.front().ticket.expired()) requests_.pop_front();
    if (!requests_.empty()) {
        Request request = std::move(requests_.front());
        requests_.pop_front();
        std::shared_ptr<ScrollTransparentWebView> view = takeWarm(request.network);
        if (!view && !(view = takeRetiring(request.network))) view = makeView(request.network);
        if (request.network == MessageViewNetwork::images) prewarm();
        request.ready(handOut(std::move(view)));
        return true;
    }
    auto& warm = warmViews_[slot(MessageViewNetwork::images)];
    // A waiting pre-render goes first when a warm view is there for it; otherwise the warm-up
    // makes its next view, and once that is done a pre-render makes its own.
    bool ready = false;
    if (mayStartPrerender()) {
        auto network = networkFor(waiting_.front().loadExternalImages);
        ready = oldestReusable(network) != prerenderedOrder_.end() || hasRetiring(network, MessageViewProcess::prerenders);
    }
    if (isWarmingUp() && !ready) {
        // A view given back while the pool was full stands in for a new one.
        if (auto back = takeRetiring(MessageViewNetwork::images)) {
            warm.push_back(std::move(back));
        } else {
            warm.push_back(makeView(MessageViewNetwork::images));
            keep(warm.back());
            ++warmedUp_;
        }
    } else if (!retiring_.empty() && !ready) {
        retiring_.pop_front();
    } else if (mayStartPrerender()) {
        WaitingPrerender next = std::move(waiting_.front());
        waiting_.pop_front();
        startPrerender(next.messageId, next.html, next.loadExternalImages);
    }
    if (warming_ && !isWarmingUp()) {
        warming_ = false;
        if (warmedUp_ > 0)
            logger().info("Pre-warmed %{public}ld WebViews (total: %{public}ld)", warmedUp_, static_cast<long>(warm.size()));
        warmedUp_ = 0;
    }
    return !retiring_.empty() || isWarmingUp() || mayStartPrerender();
}

bool WebViewPool::mayStartPrerender() const {
    // A pre-render started while a page of the pre-renders' process is shown could hold it.
    return !waiting_.empty() && !recovery_->spacingLeft() && adopted_.empty();
}

bool WebViewPool::isPrerenderInFlight(const std::string& messageId) const {
    if (inFlight_.count(messageId)) return true;
    return std::any_of(waiting_.begin(), waiting_.end(), [&](const auto& w) { return w.messageId == messageId; });
}

std::shared_ptr<ScrollTransparentWebView> WebViewPool::dequeueWebView(MessageViewNetwork network) {
    std::shared_ptr<ScrollTransparentWebView> view = takeWarm(network);
    if (view) {
        logger().debug("Vended pre-warmed WebView (%{public}ld remaining)", static_cast<long>(warmViewCount(network)));
    } else if (!(view = takeRetiring(network))) {
        logger().debug("Pool empty, creating new WebView");
        view = makeView(network);
    }
    // The views handed out are made up again in idle turns, so that the next conversation
    // opened finds warm ones too.
    if (network == MessageViewNetwork::images) prewarm();
    return handOut(std::move(view));
}

std::shared_ptr<ScrollTransparentWebView> WebViewPool::takeWarm(MessageViewNetwork network) {
    auto& warm = warmViews_[slot(network)];
    while (!warm.empty()) {
        auto view = std::move(warm.back());
        warm.pop_back();
        if (!view->hasProcessEnded()) return view;
    }
    return nullptr;
}

std::shared_ptr<ScrollTransparentWebView> WebViewPool::takeWarmWebView(MessageViewNetwork network) {
    auto view = takeWarm(network);
    if (!view) return nullptr;
    if (network == MessageViewNetwork::images) prewarm();
    return handOut(std::move(view));
}

void WebViewPool::keep(const std::shared_ptr<ScrollTransparentWebView>& view) {
    std::weak_ptr<bool> alive = alive_;
    // Told within the engine's signal, once for each view of the process: the views go in a
    // later turn, all at once.
    std::weak_ptr<ScrollTransparentWebView> weakView = view;
    view->onProcessEnded = [this, alive, weakView](WebProcessEnd how) {
        if (alive.expired()) return;
        // The end is known even where no view of the reader is: its reloads, and pre-renders,
        // wait out the spacing after it.
        if (auto ended = weakView.lock()) recovery_->processEnded(ended->process().id(), how);
        if (sweepPosted_) return;
        sweepPosted_ = true;
        queue_.post([this, alive] {
            if (alive.expired()) return;
            sweepPosted_ = false;
            dropEndedViews();
        });
    };
    view->onProcessHeld = [this, alive, weakView] {
        if (alive.expired()) return;
        if (auto held = weakView.lock()) recovery_->processHeld(held->process().id());
    };
}

std::shared_ptr<ScrollTransparentWebView> WebViewPool::handOut(std::shared_ptr<ScrollTransparentWebView> view) {
    if (view) {
        view->onProcessEnded = nullptr;
        view->onProcessHeld = nullptr;
    }
    return view;
}

void WebViewPool::dropEndedViews() {
    auto ended = [](const auto& view) { return view->hasProcessEnded(); };
    std::size_t dropped = 0;
    for (auto& family : warmViews_) dropped += std::erase_if(family, ended);
    dropped += std::erase_if(retiring_, ended);
    dropped += std::erase_if(abandoned_, ended);
    for (auto it = prerenderedCache_.begin(); it != prerenderedCache_.end();) {
        if (!ended(it->second.webView)) {
            ++it;
            continue;
        }
        std::erase(prerenderedOrder_, it->first);
        it = prerenderedCache_.erase(it);
        ++dropped;
    }
    for (auto it = inFlight_.begin(); it != inFlight_.end();) {
        if (!ended(it->second.view)) {
            ++it;
            continue;
        }
        // Its page may be what ended the process: the id stays in `prerendering_`, and the
        // message is not pre-rendered again (asked for at each bind of its row, it would end
        // the process each time); the reader loads it itself.
        it = inFlight_.erase(it);
        ++dropped;
    }
    if (dropped == 0) return;
    logger().info("Let go %{public}ld WebViews whose web process ended", static_cast<long>(dropped));
    prewarm();
}

std::shared_ptr<void> WebViewPool::requestWebView(MessageViewNetwork network, ViewReady ready) {
    auto ticket = std::make_shared<bool>(true);
    requests_.push_back({network, ticket, std::move(ready)});
    scheduleWork();
    return ticket;
}

void WebViewPool::recycleWebView(const std::shared_ptr<ScrollTransparentWebView>& view) {
    if (!view) return;
    if (std::erase(adopted_, view.get()) > 0 && adopted_.empty()) scheduleWork();
    view->onLoadFinished = nullptr;
    // A view whose process ended is let go; a new one is made in its stead.
    if (view->hasProcessEnded()) {
        view->onProcessEnded = nullptr;
        view->onProcessHeld = nullptr;
        prewarm();
        return;
    }
    keep(view);
    auto& warm = warmViews_[slot(view->network())];
    // Only the reader's views are kept warm: a pre-render's view serves the next pre-render, and
    // a view of its own serves no other page.
    if (warm.size() >= kMaxWarmViews || view->processKind() != MessageViewProcess::reader) {
        // Letting a view go frees its pictures, which takes the main loop for several
        // milliseconds a view: the views a closed conversation gives back go one per idle turn,
        // unless one is needed before.
        retiring_.push_back(view);
        scheduleWork();
        return;
    }
    freshen(*view);
    warm.push_back(view);
}

void WebViewPool::freshen(ScrollTransparentWebView& view) {
    view.followsNoLinks = false;
    // The user's zoom stays with the body it was for: the next body, or pre-render, opens
    // unmagnified and measures its own height.
    view.setMagnification(1.0);
    view.loadEmpty();
}

bool WebViewPool::hasRetiring(MessageViewNetwork network, MessageViewProcess process) const {
    return std::any_of(retiring_.begin(), retiring_.end(), [&](const auto& v) {
        return v->network() == network && v->processKind() == process && !v->hasProcessEnded();
    });
}

std::shared_ptr<ScrollTransparentWebView> WebViewPool::takeRetiring(MessageViewNetwork network, MessageViewProcess process) {
    std::erase_if(retiring_, [](const auto& v) { return v->hasProcessEnded(); });
    auto found = std::find_if(retiring_.begin(), retiring_.end(),
                              [&](const auto& v) { return v->network() == network && v->processKind() == process; });
    if (found == retiring_.end()) return nullptr;
    auto view = std::move(*found);
    retiring_.erase(found);
    freshen(*view);
    return view;
}

std::size_t WebViewPool::warmViewCount(MessageViewNetwork network) const { return warmViews_[slot(network)].size(); }

bool WebViewPool::hasPrerendered(const std::string& messageId) const { return prerenderedCache_.count(messageId) > 0; }

void WebViewPool::prerenderMessage(const std::string& messageId, const std::string& html, bool loadExternalImages) {
    if (prerenderedCache_.count(messageId) || prerendering_.count(messageId)) return;
    // A message that ended a process of its own is shown in one of its own, when opened.
    if (recovery_->needsOwnProcess(messageId) || recovery_->isGivenUp(messageId)) return;
    prerendering_.insert(messageId);
    waiting_.push_back({messageId, html, loadExternalImages});
    scheduleWork();
}

std::deque<std::string>::iterator WebViewPool::oldestReusable(MessageViewNetwork network) {
    if (prerenderedCache_.size() + inFlight_.size() < kMaxPrerendered) return prerenderedOrder_.end();
    return std::find_if(prerenderedOrder_.begin(), prerenderedOrder_.end(), [&](const std::string& id) {
        auto entry = prerenderedCache_.find(id);
        return entry != prerenderedCache_.end() && entry->second.webView->network() == network;
    });
}

void WebViewPool::startPrerender(const std::string& messageId, const std::string& html, bool loadExternalImages) {
    auto network = networkFor(loadExternalImages);
    std::shared_ptr<ScrollTransparentWebView> view;
    // With the cache full, the oldest pre-render of the family gives up its view to this one:
    // a view taken from the warm ones would be made up again and a view evicted later let go.
    if (auto oldest = oldestReusable(network); oldest != prerenderedOrder_.end()) {
        recovery_->prerenderGone(*oldest);
        auto entry = prerenderedCache_.find(*oldest);
        view = entry->second.webView;
        prerenderedCache_.erase(entry);
        prerenderedOrder_.erase(oldest);
    } else if (!(view = takeRetiring(network, MessageViewProcess::prerenders))) {
        view = makeView(network, MessageViewProcess::prerenders);
    }
    view->followsNoLinks = true;
    allocateOffscreen(*view, prerenderWidth_);
    std::weak_ptr<bool> alive = alive_;
    std::weak_ptr<ScrollTransparentWebView> weakView = view;
    view->onLoadFinished = [this, alive, weakView, messageId] {
        auto v = weakView.lock();
        if (!alive.lock() || !v) return;
        // This callback stays set while it runs (clearing it here would destroy what it
        // captured); a second finish finds the pre-render no longer in flight.
        if (!inFlight_.count(messageId)) return;
        v->evaluate(MessagePageScripts::oneShotRawHeight(), [this, alive, messageId](MessagePage::ScriptResult result) {
            if (!alive.lock()) return;
            double height = 0;
            if (result.json) {
                auto value = nlohmann::json::parse(*result.json, nullptr, false);
                if (value.is_number()) height = value.get<double>();
            }
            if (height > 0) {
                completePrerender(messageId, height);
            } else {
                abandonPrerender(messageId);
            }
        });
    };
    auto deadline = std::make_unique<PendingBlock>();
    deadline->schedule(queue_, kPrerenderDeadline, [this, alive, messageId] {
        if (alive.lock()) abandonPrerender(messageId);
    });
    inFlight_[messageId] = InFlight{view, std::move(deadline)};
    keep(view);
    view->loadBody(html, loadExternalImages);
    recovery_->prerenderStarted(view->process().id(), messageId);
}

void WebViewPool::abandonPrerender(const std::string& messageId) {
    auto it = inFlight_.find(messageId);
    if (it == inFlight_.end()) return;
    auto view = it->second.view;
    inFlight_.erase(it);
    // The id stays in `prerendering_`: the message is not pre-rendered again; the reader
    // loads it itself. The view goes back to the pool once its page no longer loads: until
    // then the page may hold the process, and its end is heard here (the page is a suspect).
    view->onLoadFinished = nullptr;
    if (!view->isLoading() || view->hasProcessEnded()) {
        recovery_->prerenderGone(messageId);
        recycleWebView(view);
        return;
    }
    abandoned_.push_back(view);
    std::weak_ptr<bool> alive = alive_;
    std::weak_ptr<ScrollTransparentWebView> weakView = view;
    auto release = [this, alive, weakView, messageId] {
        auto held = weakView.lock();
        if (alive.expired() || !held || std::erase(abandoned_, held) == 0) return;
        if (!held->isLoading()) recovery_->prerenderFinished(held->process().id(), messageId);
        recycleWebView(held);
    };
    // Given back in a later turn: this callback stays set while it runs.
    view->onLoadFinished = [this, release] { queue_.post(release); };
    queue_.schedule(kAbandonedHold, release);
}

void WebViewPool::completePrerender(const std::string& messageId, double height) {
    auto it = inFlight_.find(messageId);
    if (it == inFlight_.end()) return;
    auto view = it->second.view;
    inFlight_.erase(it);
    prerendering_.erase(messageId);
    recovery_->prerenderFinished(view->process().id(), messageId);
    prerenderedCache_[messageId] = PrerenderedMessage{view, height, messageId};
    prerenderedOrder_.push_back(messageId);
    heights_.set(messageId, height);
    while (prerenderedOrder_.size() > kMaxPrerendered) {
        std::string oldest = prerenderedOrder_.front();
        prerenderedOrder_.pop_front();
        auto entry = prerenderedCache_.find(oldest);
        recovery_->prerenderGone(oldest);
        if (entry != prerenderedCache_.end()) {
            auto evicted = entry->second.webView;
            prerenderedCache_.erase(entry);
            recycleWebView(evicted);
        }
    }
    logger().debug("Pre-rendered message %s (height: %{public}f, cached: %{public}ld)", messageId, height,
                   static_cast<long>(prerenderedCache_.size()));
}

std::optional<WebViewPool::PrerenderedMessage> WebViewPool::takePrerendered(const std::string& messageId) {
    // The reader loads a body the pool has not begun: begun later, it would load it twice.
    if (std::erase_if(waiting_, [&](const auto& w) { return w.messageId == messageId; }) > 0)
        prerendering_.erase(messageId);
    PrerenderedMessage entry;
    if (auto it = prerenderedCache_.find(messageId); it != prerenderedCache_.end()) {
        entry = it->second;
        prerenderedCache_.erase(it);
        prerenderedOrder_.erase(std::remove(prerenderedOrder_.begin(), prerenderedOrder_.end(), messageId),
                                prerenderedOrder_.end());
    } else if (auto loading = inFlight_.find(messageId); loading != inFlight_.end()) {
        // Still loading: its deadline goes with it, and the reader measures the page itself.
        entry = PrerenderedMessage{loading->second.view, 0, messageId};
        inFlight_.erase(loading);
        prerendering_.erase(messageId);
    } else {
        return std::nullopt;
    }
    // Its page went with its process; or another pre-render loads in its process now and could
    // hold it: the reader loads the message in its own.
    bool shared = std::any_of(inFlight_.begin(), inFlight_.end(), [&](const auto& other) {
        return &other.second.view->process() == &entry.webView->process();
    });
    if (entry.webView->hasProcessEnded() || shared) {
        recovery_->prerenderGone(messageId);
        entry.webView->onLoadFinished = nullptr;
        recycleWebView(entry.webView);
        return std::nullopt;
    }
    logger().debug("Took pre-rendered message %s", messageId);
    entry.webView->followsNoLinks = false;
    entry.webView->onLoadFinished = nullptr;
    handOut(entry.webView);
    // No other pre-render starts in its process while it is shown.
    adopted_.push_back(entry.webView.get());
    return entry;
}

void WebViewPool::noteDisplayedWidth(int width) {
    if (width > 1) prerenderWidth_ = width;
}

std::optional<double> WebViewPool::cachedHeight(const std::string& messageId) const { return heights_.height(messageId); }

}  // namespace quill
