#pragma once

// Find in a whole thread: one query searched in every shown message body at once, the
// matches numbered thread-wide in the order the messages are shown (newest first), one of
// them current, and the scroll target that brings the current match to the middle of the
// visible area. Toolkit free; the view binds the bar, the bodies and the scroll view.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ThreadDetail/MessagePage/MessageBodyFind.hpp"

namespace quill {

// A rectangle in the coordinate space of the thread's scroll content (y grows downwards).
struct ContentRect {
    double x = 0, y = 0, width = 0, height = 0;
    double midY() const { return y + height / 2; }
    bool operator==(const ContentRect&) const = default;
};

class ThreadFindState {
public:
    // A current match this close to the visible middle is left where it is.
    static constexpr double kScrollTolerance = 12;

    bool isFindBarPresented = false;
    std::string findQuery;
    int findRequestToken = 0;
    int activeFindMatchIndex = 0;
    std::map<std::string, int> findMatchCounts;
    std::map<std::string, ContentRect> webViewFrames;
    // The content offset (top of the visible area) to scroll to, before clamping to the
    // content. An absolute target, so a newer one replaces a pending one instead of adding
    // to it: corrections measured against a visible area that has not moved yet would
    // otherwise overshoot.
    std::optional<double> pendingScrollTarget;
    ContentRect visibleContentRect;

    // Wraps `index` into 0 … total − 1; 0 for a total of 0 or less.
    static int normalizedFindIndex(int index, int total);

    // `visibleMessageIds`: the shown messages, newest first.
    int totalFindMatchCount(const std::vector<std::string>& visibleMessageIds) const;
    int normalizedActiveFindMatchIndex(const std::vector<std::string>& visibleMessageIds) const;
    std::optional<int> localActiveFindMatchIndex(const std::string& messageId,
                                                 const std::vector<std::string>& visibleMessageIds) const;
    std::optional<MessageBodyFindRequest> bodyFindRequest(const std::string& messageId,
                                                          const std::vector<std::string>& visibleMessageIds) const;
    std::string findResultSummary(const std::vector<std::string>& visibleMessageIds) const;
    // Previous and Next are usable: the query is not blank.
    bool canStep() const;

    // Shows the bar (the view focuses the field on the next main-loop turn); a query
    // already there moves to the next match.
    void presentFindBar(const std::vector<std::string>& visibleMessageIds);
    void dismissFindBar();
    void issueFind(bool searchesBackward, const std::vector<std::string>& visibleMessageIds);
    void resetFindResults();
    // The find field's text changed to `text`.
    void queryChanged(const std::string& text, const std::vector<std::string>& visibleMessageIds);
    void handleFindResult(const MessageBodyFindResult& result, const std::vector<std::string>& visibleMessageIds);
    // A body's frame in the content space was reported.
    void recordFrame(const std::string& messageId, const ContentRect& frame) { webViewFrames[messageId] = frame; }
    // The scroll view takes the pending target.
    std::optional<double> takePendingScrollTarget();
};

}  // namespace quill
