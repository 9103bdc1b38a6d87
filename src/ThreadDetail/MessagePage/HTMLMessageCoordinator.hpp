#pragma once

// The state behind one shown message body: what was loaded, the measured height and its
// publication (never below 44, a 0.5 dead band, coalesced over 0.02 s), the re-measure
// chains, the pinch-zoom lock and commit, find requests and the page's messages. Toolkit
// free: the web view is reached through MessagePage, time through MainQueue.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "ThreadDetail/GLib/MainQueue.hpp"
#include "ThreadDetail/MessagePage/MessageBodyFind.hpp"
#include "ThreadDetail/MessagePage/MessagePage.hpp"

namespace quill {

// Last measured body height per message; the thread reader reads it before a page loads.
class MessageHeightCache {
public:
    std::optional<double> height(const std::string& messageId) const;
    void set(const std::string& messageId, double height) { heights_[messageId] = height; }

private:
    std::map<std::string, double> heights_;
};

enum class MagnifyPhase { none, began, stationary, changed, ended, cancelled, mayBegin };

class HTMLMessageCoordinator : public std::enable_shared_from_this<HTMLMessageCoordinator> {
public:
    static constexpr double kMinimumHeight = 44;

    HTMLMessageCoordinator(std::string messageId, MessageHeightCache& heights, MainQueue queue = MainQueue());
    ~HTMLMessageCoordinator();

    const std::string& messageId() const { return messageId_; }

    std::function<void(double)> onHeightChanged;
    std::function<void(bool)> onTransitionChanged;
    std::function<void(const MessageBodyFindResult&)> onFindResultChanged;
    // Told each time a measurement of the page loaded last sets the body's height, whether or
    // not it is published.
    std::function<void()> onMeasured;

    // Wiring and content.
    void configure(const std::shared_ptr<MessagePage>& page);
    // Loads `html` unless it and the image choice are what was loaded last.
    void update(const std::string& html, bool loadExternalImages, bool adoptedPrerender);
    void load(const std::string& html, bool loadExternalImages);
    // Loads `html` again as the page (its web process ended, or a body made again given up had
    // loaded none), with the find it showed.
    void reloadPage(const std::string& html, bool loadExternalImages);
    void preparePrerenderedContentIfNeeded();
    void pageDidFinish();
    void teardown();

    // Measuring.
    void handleMetricsMessage(const std::string& json);
    void updateMetrics();
    void refreshMetrics(int attemptsRemaining);
    void handleWidthChange(double width);
    void applyMeasurement(double rawHeight, double fallbackHeight, double scale);
    // `provisional`: taken while a page was loading.
    void applyMeasurement(double rawHeight, double fallbackHeight, double scale, bool provisional);

    // Pinch.
    bool handleMagnifyEvent(MagnifyPhase phase);
    void magnificationDidChange();

    // Page messages and find.
    void handleInlineImageMessage(const std::string& json);
    void applyFindRequest(const std::optional<MessageBodyFindRequest>& request);

    // For tests and the view.
    double baseContentHeight() const { return baseContentHeight_; }
    double lastPublishedHeight() const { return lastPublishedHeight_; }
    std::optional<double> lockedBaseHeight() const { return lockedBaseHeight_; }
    bool isPinching() const { return isPinching_; }
    bool isUsingPrerenderedContent() const { return isUsingPrerenderedContent_; }
    // A height is about to be published.
    bool isPublishingHeight() const { return pendingHeightPublish_.isPending(); }
    // The height was last measured while a page was loading: it may be the height of the page
    // the view showed before, and is not cached.
    bool isHeightProvisional() const { return heightProvisional_; }
    const std::optional<std::string>& lastLoadedHTML() const { return lastLoadedHTML_; }

private:
    bool isPageLoading() const;
    void resetState();
    void forgetMeasurement();
    void endPendingWork();
    void publishHeight();
    void performFind(const MessageBodyFindRequest& request);
    void performPendingFindIfNeeded();
    void clearFindHighlights();
    void reportNoMatches();
    double currentScale(double reported) const;
    void lockBaseHeightIfNeeded();
    void scheduleMagnificationCommit(double scale);
    void setTransitionActive(bool active, std::optional<double> fallbackDelay);
    void scheduleTransitionEnd(double delay);

    std::string messageId_;
    MessageHeightCache& heights_;
    MainQueue queue_;
    std::weak_ptr<MessagePage> page_;

    std::optional<std::string> lastLoadedHTML_;
    std::optional<bool> lastLoadExternalImages_;
    std::optional<MessageBodyFindRequest> lastFindRequest_;
    std::optional<MessageBodyFindRequest> pendingFindRequest_;
    double baseContentHeight_ = 0;
    bool heightProvisional_ = false;
    double lastPublishedHeight_ = 0;
    double lastMeasuredWidth_ = 0;
    bool isPinching_ = false;
    bool hasLockedBaseHeight_ = false;
    std::optional<double> lockedBaseHeight_;
    bool isUsingPrerenderedContent_ = false;
    bool isWaitingForFadeOutBeforeCommit_ = false;
    bool suppressMagnificationObservation_ = false;
    // One measurement of the page at a time: each walks the whole page, and one asked for
    // while another is under way (a retry, a width change) waits for its answer and is run
    // once, however often it was asked for; a page still being laid out would otherwise be
    // handed a measurement every retry interval, each run in turn once it is done.
    bool isMeasuring_ = false;
    bool measuresAgain_ = false;
    int measuringPage_ = 0;  // counts the pages and documents, so that an old one's answer frees none
    PendingBlock pendingMagnificationCommit_;
    PendingBlock pendingHeightPublish_;
    PendingBlock pendingResizeMeasurement_;
    PendingBlock pendingTransitionEnd_;
};

}  // namespace quill
