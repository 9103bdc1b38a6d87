/*
 * Turns what a message page reports into a height for the view, a zoom state and find results. A
 * load or an adopted prerender leads to a measuring script in the page; its answer passes through
 * applyMeasurement and reaches onHeightChanged by way of publishHeight. A pinch freezes the height
 * until the zoom is back near 1. Timers and script answers hold the coordinator weakly, posted
 * transition reports hold it strongly through shared_from_this, so a shared_ptr must own it.
 * configure comes before update: without a page, a body is recorded as loaded but goes nowhere.
 */
#include "ThreadDetail/MessagePage/HTMLMessageCoordinator.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

#include "Platform/Log/Log.hpp"
#include "ThreadDetail/InAppBrowser/InAppBrowserRequest.hpp"
#include "ThreadDetail/MessagePage/MessagePageScripts.hpp"

namespace quill {
namespace {

const Logger& logger() {
    static const Logger log("HTMLMessageView");
    return log;
}

constexpr double kZoomThreshold = 1.01;
constexpr double kRetryInterval = 0.15;
constexpr double kPublishDelay = 0.02;
constexpr double kTransitionFallback = 1.0;

nlohmann::json parseObject(const std::optional<std::string>& json) {
    if (!json) return nlohmann::json::object();
    // With exceptions off, bad text parses to a discarded value, which is no object; so bad JSON
    // and JSON such as [1] both read as an empty object.
    nlohmann::json value = nlohmann::json::parse(*json, nullptr, false);
    return value.is_object() ? value : nlohmann::json::object();
}

std::optional<std::string> stringField(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// "scale" and "rawHeight" of a measurement: 1 and 0 when missing or not numbers; a height
// of 0 or less is 0.
std::pair<double, double> readMeasurement(const nlohmann::json& object) {
    double scale = 1, raw = 0;
    if (auto it = object.find("scale"); it != object.end() && it->is_number()) scale = it->get<double>();
    if (auto it = object.find("rawHeight"); it != object.end() && it->is_number()) raw = it->get<double>();
    if (!(raw > 0)) raw = 0;
    if (!std::isfinite(scale)) scale = 1;
    if (!std::isfinite(raw)) raw = 0;
    return {scale, raw};
}

}  // namespace

std::optional<double> MessageHeightCache::height(const std::string& messageId) const {
    auto it = heights_.find(messageId);
    if (it == heights_.end()) return std::nullopt;
    return it->second;
}

HTMLMessageCoordinator::HTMLMessageCoordinator(std::string messageId, MessageHeightCache& heights, MainQueue queue)
    : messageId_(std::move(messageId)), heights_(heights), queue_(queue) {}

HTMLMessageCoordinator::~HTMLMessageCoordinator() = default;

void HTMLMessageCoordinator::configure(const std::shared_ptr<MessagePage>& page) {
    page_ = page;
    forgetMeasurement();
}

// A measurement under way answers for a page or document no longer shown: the next one asked
// for is not held back by it.
void HTMLMessageCoordinator::forgetMeasurement() {
    // measuringPage_ numbers the page or document being measured: an answer carrying an older
    // number may not clear the flags of a newer measurement.
    ++measuringPage_;
    isMeasuring_ = measuresAgain_ = false;
}

void HTMLMessageCoordinator::update(const std::string& html, bool loadExternalImages, bool adoptedPrerender) {
    // An adopted page already holds this body. It is recorded as loaded so that the next update
    // with the same arguments does not load it again.
    if (adoptedPrerender) {
        lastLoadedHTML_ = html;
        lastLoadExternalImages_ = loadExternalImages;
        preparePrerenderedContentIfNeeded();
        return;
    }
    if (lastLoadedHTML_ == html && lastLoadExternalImages_ == loadExternalImages) return;
    load(html, loadExternalImages);
}

void HTMLMessageCoordinator::load(const std::string& html, bool loadExternalImages) {
    lastLoadedHTML_ = html;
    lastLoadExternalImages_ = loadExternalImages;
    isUsingPrerenderedContent_ = false;
    forgetMeasurement();
    resetState();
    if (auto page = page_.lock())
        page->loadBody(html, loadExternalImages);
}

void HTMLMessageCoordinator::reloadPage(const std::string& html, bool loadExternalImages) {
    load(html, loadExternalImages);
    // The highlights went with the page: they are asked for again once it has loaded.
    if (lastFindRequest_) pendingFindRequest_ = lastFindRequest_;
}

void HTMLMessageCoordinator::resetState() {
    baseContentHeight_ = 0;
    heightProvisional_ = false;
    lastPublishedHeight_ = 0;
    lastMeasuredWidth_ = 0;
    isPinching_ = false;
    hasLockedBaseHeight_ = false;
    lockedBaseHeight_.reset();
    if (auto page = page_.lock()) {
        suppressMagnificationObservation_ = true;
        page->setMagnification(1.0);
        suppressMagnificationObservation_ = false;
    }
    // Comes before publishHeight because it cancels pendingHeightPublish_: in the other order the
    // report of the reset height would be dropped.
    endPendingWork();
    publishHeight();
}

// Drops the scheduled publication, re-measure and transition end (a pending magnification
// commit is the caller's to keep or drop) and reports the transition over.
void HTMLMessageCoordinator::endPendingWork() {
    pendingHeightPublish_.cancel();
    pendingResizeMeasurement_.cancel();
    pendingTransitionEnd_.cancel();
    isWaitingForFadeOutBeforeCommit_ = false;
    // The strong reference keeps the coordinator alive until the report has run. shared_from_this
    // throws once no shared_ptr owns the object, so this cannot be called from the destructor.
    auto self = shared_from_this();
    queue_.post([self] {
        if (self->onTransitionChanged) self->onTransitionChanged(false);
    });
}

void HTMLMessageCoordinator::preparePrerenderedContentIfNeeded() {
    if (isUsingPrerenderedContent_) return;
    isUsingPrerenderedContent_ = true;
    updateMetrics();
    refreshMetrics(20);
    performPendingFindIfNeeded();
}

void HTMLMessageCoordinator::pageDidFinish() {
    isUsingPrerenderedContent_ = false;
    updateMetrics();
    refreshMetrics(20);
    performPendingFindIfNeeded();
}

// The page is told to drop its image candidate before page_ is reset, as it cannot be reached
// afterwards. A shared_ptr must still own the coordinator, since endPendingWork needs one.
void HTMLMessageCoordinator::teardown() {
    if (auto page = page_.lock()) page->clearInlineImageCandidate();
    pendingMagnificationCommit_.cancel();
    endPendingWork();
    page_.reset();
    forgetMeasurement();
}

// The view's zoom wins over the scale a page reports, which counts only when the page is gone;
// anything below 1 is taken as 1.
double HTMLMessageCoordinator::currentScale(double reported) const {
    if (auto page = page_.lock()) return std::max(1.0, page->magnification());
    return std::max(1.0, reported);
}

void HTMLMessageCoordinator::handleMetricsMessage(const std::string& json) {
    auto [scale, raw] = readMeasurement(parseObject(json));
    applyMeasurement(raw, 0, currentScale(scale));
}

// Runs one measuring script at a time. Requests made while it runs only set measuresAgain_, so
// five of them lead to a single further measurement, which sees the layout that prompted them.
void HTMLMessageCoordinator::updateMetrics() {
    auto page = page_.lock();
    if (!page) return;
    if (isMeasuring_) {
        measuresAgain_ = true;
        return;
    }
    isMeasuring_ = true;
    std::weak_ptr<HTMLMessageCoordinator> weak = weak_from_this();
    // Taken before the script is sent: a height is provisional if the page was loading at the
    // start or is loading when the answer arrives, since either may differ from the final layout.
    bool loading = page->isLoading();
    int measured = measuringPage_;
    page->evaluate(MessagePageScripts::oneShotMetrics(), [weak, loading, measured](MessagePage::ScriptResult result) {
        auto self = weak.lock();
        if (!self) return;
        bool again = false;
        if (measured == self->measuringPage_) {
            self->isMeasuring_ = false;
            again = std::exchange(self->measuresAgain_, false);
        }
        std::optional<std::string> json = result.json;
        if (result.error) {
            logger().debug("Failed to measure HTML message %s: %s", self->messageId_, *result.error);
            json.reset();
        }
        auto [scale, raw] = readMeasurement(parseObject(json));
        // The engine's zoom does not show in the page's own scale: the view's counts.
        self->applyMeasurement(raw, 0, self->currentScale(scale), loading || self->isPageLoading());
        // The measurement asked for meanwhile follows this one.
        if (again) self->updateMetrics();
    });
}

// Retries until a height above 1 is known: 20 attempts, 0.15 s apart, span about 3 s, and longer
// when retries wait for a running measurement. Even with a height known, the first retry measures
// once more, which catches a page that grew meanwhile. A pinch or the loss of the page ends the
// chain.
void HTMLMessageCoordinator::refreshMetrics(int attemptsRemaining) {
    if (attemptsRemaining <= 0) return;
    std::weak_ptr<HTMLMessageCoordinator> weak = weak_from_this();
    // Not cancellable: a chain ends by itself once a height is known.
    queue_.schedule(std::chrono::duration<double>(kRetryInterval), [weak, attemptsRemaining] {
        auto self = weak.lock();
        if (!self || self->page_.expired() || self->isPinching_) return;
        // A measurement under way is the one this retry would ask for: the retry waits.
        if (self->isMeasuring_) return self->refreshMetrics(attemptsRemaining);
        self->updateMetrics();
        if (self->baseContentHeight_ <= 1) self->refreshMetrics(attemptsRemaining - 1);
    });
}

void HTMLMessageCoordinator::handleWidthChange(double width) {
    // Compared with the last accepted width, so small steps add up: from 600, a change to 600.4 is
    // ignored and one to 600.8 measures again.
    if (std::abs(width - lastMeasuredWidth_) <= 0.5) return;
    lastMeasuredWidth_ = width;
    std::weak_ptr<HTMLMessageCoordinator> weak = weak_from_this();
    pendingResizeMeasurement_.schedule(queue_, std::chrono::duration<double>(kRetryInterval), [weak] {
        auto self = weak.lock();
        if (!self || self->page_.expired() || self->isPinching_) return;
        self->updateMetrics();
        self->refreshMetrics(2);
    });
}

bool HTMLMessageCoordinator::isPageLoading() const {
    auto page = page_.lock();
    return page && page->isLoading();
}

void HTMLMessageCoordinator::applyMeasurement(double r, double f, double s) { applyMeasurement(r, f, s, isPageLoading()); }

// The stored height comes from r alone; f merely lets the call go on when r is 1 or less. With r
// 480, f 0, s 1 and nothing locked, baseContentHeight_ becomes 480 and, unless provisional, is
// cached and followed by onMeasured. With r 0, a height already known stays.
void HTMLMessageCoordinator::applyMeasurement(double r, double f, double s, bool provisional) {
    double h = r > 1 ? r : f;
    if (h <= 1 && baseContentHeight_ <= 1) return;
    // A zoomed page keeps its unzoomed height: with 480 locked, a measurement of 960 at scale 2
    // still leaves 480.
    if (s > kZoomThreshold || isPinching_) {
        if (lockedBaseHeight_) baseContentHeight_ = *lockedBaseHeight_;
        publishHeight();
        return;
    }
    // The first measurement at normal scale with a lock still held only brings back the locked
    // height and drops the lock; the next one is taken at its value.
    if (lockedBaseHeight_) {
        baseContentHeight_ = *lockedBaseHeight_;
        lockedBaseHeight_.reset();
        hasLockedBaseHeight_ = false;
        publishHeight();
        return;
    }
    if (r > 1) {
        baseContentHeight_ = r;
        heightProvisional_ = provisional;
        if (!provisional) heights_.set(messageId_, r);
    }
    lockedBaseHeight_.reset();
    hasLockedBaseHeight_ = false;
    publishHeight();
    if (r > 1 && !provisional && onMeasured) onMeasured();
}

// Waits 20 ms and then reads the height afresh, so changes in quick succession are reported as
// their last value. If 300 was published and the height goes to 500 and back to 300.2 within the
// delay, nothing is reported, given a kMinimumHeight below 300.
void HTMLMessageCoordinator::publishHeight() {
    double target = std::max(kMinimumHeight, baseContentHeight_);
    if (std::abs(target - lastPublishedHeight_) <= 0.5) return;
    std::weak_ptr<HTMLMessageCoordinator> weak = weak_from_this();
    pendingHeightPublish_.schedule(queue_, std::chrono::duration<double>(kPublishDelay), [weak] {
        auto self = weak.lock();
        if (!self) return;
        double current = std::max(kMinimumHeight, self->baseContentHeight_);
        if (std::abs(current - self->lastPublishedHeight_) <= 0.5) return;
        self->lastPublishedHeight_ = current;
        if (self->onHeightChanged) self->onHeightChanged(current);
    });
}

// Pinch zoom.

bool HTMLMessageCoordinator::handleMagnifyEvent(MagnifyPhase phase) {
    // During a pinch the height is locked and magnification changes are ignored. Its end starts
    // the transition and commits the scale reached; the one-second fallback ends the transition if
    // the commit finds the page gone.
    switch (phase) {
    case MagnifyPhase::began:
    case MagnifyPhase::changed:
    case MagnifyPhase::mayBegin:
        isPinching_ = true;
        lockBaseHeightIfNeeded();
        break;
    case MagnifyPhase::ended:
    case MagnifyPhase::cancelled: {
        isPinching_ = false;
        // Holds off magnificationDidChange until the commit has run, so that late zoom signals of
        // the pinch schedule no second commit.
        isWaitingForFadeOutBeforeCommit_ = true;
        setTransitionActive(true, kTransitionFallback);
        auto page = page_.lock();
        scheduleMagnificationCommit(std::max(1.0, page ? page->magnification() : 1.0));
        break;
    }
    case MagnifyPhase::none:
    case MagnifyPhase::stationary:
        break;
    }
    return false;
}

// hasLockedBaseHeight_ is set even when there is no height above 1 to lock, so later events of the
// pinch do not try again. While the zoom stays above the threshold the lock is kept, and a second
// pinch still returns to the unzoomed height.
void HTMLMessageCoordinator::lockBaseHeightIfNeeded() {
    if (hasLockedBaseHeight_) return;
    double v = std::max(1.0, baseContentHeight_);
    if (v > 1) lockedBaseHeight_ = v;
    hasLockedBaseHeight_ = true;
}

void HTMLMessageCoordinator::magnificationDidChange() {
    auto page = page_.lock();
    if (!page || suppressMagnificationObservation_) return;
    if (isPinching_ || isWaitingForFadeOutBeforeCommit_) return;
    scheduleMagnificationCommit(std::max(1.0, page->magnification()));
}

void HTMLMessageCoordinator::scheduleMagnificationCommit(double scale) {
    std::weak_ptr<HTMLMessageCoordinator> weak = weak_from_this();
    pendingMagnificationCommit_.schedule(queue_, std::chrono::duration<double>(0), [weak, scale] {
        auto self = weak.lock();
        if (!self) return;
        auto page = self->page_.lock();
        if (!page) return;
        self->isWaitingForFadeOutBeforeCommit_ = false;
        self->isPinching_ = false;
        if (scale <= kZoomThreshold) {
            self->suppressMagnificationObservation_ = true;
            page->setMagnification(1.0);
            self->suppressMagnificationObservation_ = false;
            // The lock goes before the measurement: applyMeasurement would otherwise restore the
            // locked height and discard the fresh one.
            self->lockedBaseHeight_.reset();
            self->hasLockedBaseHeight_ = false;
            self->updateMetrics();
            self->refreshMetrics(4);
        }
        self->scheduleTransitionEnd(0);
    });
}

void HTMLMessageCoordinator::setTransitionActive(bool active, std::optional<double> fallbackDelay) {
    auto self = shared_from_this();
    queue_.post([self, active] {
        if (self->onTransitionChanged) self->onTransitionChanged(active);
    });
    if (active && fallbackDelay) scheduleTransitionEnd(*fallbackDelay);
}

void HTMLMessageCoordinator::scheduleTransitionEnd(double delay) {
    std::weak_ptr<HTMLMessageCoordinator> weak = weak_from_this();
    pendingTransitionEnd_.schedule(queue_, std::chrono::duration<double>(delay), [weak] {
        auto self = weak.lock();
        if (self && !self->isPinching_) self->setTransitionActive(false, std::nullopt);
    });
}

// Page messages.

void HTMLMessageCoordinator::handleInlineImageMessage(const std::string& json) {
    auto page = page_.lock();
    if (!page) return;
    // Besides the link menu and "clear", any other action, even a missing one, offers an image and
    // needs both filename and source; "contextMenu" also opens the menu for it.
    nlohmann::json body = parseObject(json);
    std::optional<std::string> action = stringField(body, "action");
    if (action == "linkContextMenu") {
        auto url = stringField(body, "url");
        if (!url) return;
        auto request = InAppBrowserRequest::make(*url);
        if (!request) return;
        std::weak_ptr<MessagePage> weakPage = page;
        // The menu is posted, not opened inside the handling of the page's message; the page is
        // held weakly because it may be gone by then.
        queue_.post([weakPage, url = request->url(), filename = stringField(body, "filename"),
                     source = stringField(body, "source")] {
            if (auto p = weakPage.lock()) p->showLinkContextMenu(url, filename, source);
        });
        return;
    }
    if (action == "clear") {
        page->clearInlineImageCandidate();
        return;
    }
    auto filename = stringField(body, "filename");
    auto source = stringField(body, "source");
    if (!filename || !source) {
        page->clearInlineImageCandidate();
        return;
    }
    page->prepareInlineImageCandidate(*filename, *source);
    if (action == "contextMenu") {
        std::weak_ptr<MessagePage> weakPage = page;
        queue_.post([weakPage] {
            if (auto p = weakPage.lock()) p->showInlineImageContextMenu();
        });
    }
}

// Find.

void HTMLMessageCoordinator::applyFindRequest(const std::optional<MessageBodyFindRequest>& request) {
    if (request == lastFindRequest_) return;
    lastFindRequest_ = request;
    auto page = page_.lock();
    if (request) {
        if (page && page->isLoading()) {
            pendingFindRequest_ = request;
        } else {
            performFind(*request);
        }
        return;
    }
    // A request still waiting for the load is dropped too, or pageDidFinish would highlight a
    // search already closed.
    pendingFindRequest_.reset();
    clearFindHighlights();
    reportNoMatches();
}

void HTMLMessageCoordinator::reportNoMatches() {
    if (onFindResultChanged) onFindResultChanged(MessageBodyFindResult{messageId_, 0, std::nullopt, 0});
}

void HTMLMessageCoordinator::clearFindHighlights() {
    if (auto page = page_.lock()) page->evaluate(MessageBodyFind::clearFindHighlightsScript(), [](MessagePage::ScriptResult) {});
}

void HTMLMessageCoordinator::performFind(const MessageBodyFindRequest& request) {
    std::string query = MessageBodyFind::trimmedQuery(request.query);
    // A blank query is reported at once as no matches. A missing page or a failed script gives no
    // report, so the last reported result stands.
    if (query.empty()) {
        clearFindHighlights();
        reportNoMatches();
        return;
    }
    auto page = page_.lock();
    if (!page) return;
    std::weak_ptr<HTMLMessageCoordinator> weak = weak_from_this();
    page->evaluate(MessageBodyFind::findHighlightScript(query, request.activeMatchIndex),
                   [weak, request](MessagePage::ScriptResult result) {
                       auto self = weak.lock();
                       if (!self) return;
                       // A later request's answer follows: this one would scroll to a match
                       // that is no longer the current one.
                       if (self->lastFindRequest_ != request) return;
                       if (result.error) {
                           logger().debug("Failed to highlight matches in message %s: %s", self->messageId_, *result.error);
                           return;
                       }
                       if (self->onFindResultChanged)
                           self->onFindResultChanged(MessageBodyFind::resultFromScript(self->messageId_, result.json));
                   });
}

void HTMLMessageCoordinator::performPendingFindIfNeeded() {
    if (!pendingFindRequest_) return;
    MessageBodyFindRequest request = *pendingFindRequest_;
    pendingFindRequest_.reset();
    performFind(request);
}

}  // namespace quill
