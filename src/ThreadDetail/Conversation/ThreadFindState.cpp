/*
 * Keeps one thread-wide match index over per-message counts and translates between the two. A new
 * query or a step raises findRequestToken, bodyFindRequest() gives each message the query, token
 * and its local index, and handleFindResult() takes back counts and the match position, from which
 * it may set a scroll target. Counts change without the index being adjusted, so readers wrap it
 * into the current total first. Callers must pass the message ids in the same order throughout, as
 * the numbering follows it.
 */
#include "ThreadDetail/Conversation/ThreadFindState.hpp"

#include <cmath>

namespace quill {

int ThreadFindState::normalizedFindIndex(int index, int total) {
    if (total <= 0) return 0;
    // In C++ the remainder keeps the sign of the dividend, hence the second step: for a total of
    // 5, -1 gives -1, then 4; 5 gives 0.
    return ((index % total) + total) % total;
}

int ThreadFindState::totalFindMatchCount(const std::vector<std::string>& visibleMessageIds) const {
    int total = 0;
    for (const auto& id : visibleMessageIds) {
        auto it = findMatchCounts.find(id);
        // A message that has not reported yet adds nothing, and counts of messages outside the
        // list are ignored.
        if (it != findMatchCounts.end()) total += it->second;
    }
    return total;
}

int ThreadFindState::normalizedActiveFindMatchIndex(const std::vector<std::string>& visibleMessageIds) const {
    return normalizedFindIndex(activeFindMatchIndex, totalFindMatchCount(visibleMessageIds));
}

std::optional<int> ThreadFindState::localActiveFindMatchIndex(const std::string& messageId,
                                                              const std::vector<std::string>& visibleMessageIds) const {
    int total = totalFindMatchCount(visibleMessageIds);
    if (total < 1) return std::nullopt;
    int active = normalizedFindIndex(activeFindMatchIndex, total);
    int offset = 0;
    for (const auto& id : visibleMessageIds) {
        auto it = findMatchCounts.find(id);
        int count = it == findMatchCounts.end() ? 0 : it->second;
        if (id == messageId) {
            // With counts 3, 0, 2 and active 3, the first message covers 0 to 2, the second
            // nothing, and the third starts at offset 3, so its local index is 0.
            if (offset <= active && active < offset + count) return active - offset;
            return std::nullopt;
        }
        offset += count;
    }
    return std::nullopt;
}

std::optional<MessageBodyFindRequest> ThreadFindState::bodyFindRequest(
    const std::string& messageId, const std::vector<std::string>& visibleMessageIds) const {
    std::string query = MessageBodyFind::trimmedQuery(findQuery);
    if (!isFindBarPresented || query.empty()) return std::nullopt;
    // A message without the current match still gets the query and token, just no local index.
    return MessageBodyFindRequest{query, findRequestToken, localActiveFindMatchIndex(messageId, visibleMessageIds)};
}

std::string ThreadFindState::findResultSummary(const std::vector<std::string>& visibleMessageIds) const {
    // Tested before the counts, since a blank query can leave old ones in place.
    if (!canStep()) return "0 of 0";
    int total = totalFindMatchCount(visibleMessageIds);
    if (total <= 0) return "0 of 0";
    return std::to_string(normalizedFindIndex(activeFindMatchIndex, total) + 1) + " of " + std::to_string(total);
}

bool ThreadFindState::canStep() const { return !MessageBodyFind::trimmedQuery(findQuery).empty(); }

void ThreadFindState::presentFindBar(const std::vector<std::string>& visibleMessageIds) {
    isFindBarPresented = true;
    if (canStep()) issueFind(false, visibleMessageIds);
}

void ThreadFindState::dismissFindBar() {
    findQuery.clear();
    isFindBarPresented = false;
    // Reported frames and the visible rectangle survive this, being layout rather than results.
    resetFindResults();
}

void ThreadFindState::issueFind(bool searchesBackward, const std::vector<std::string>& visibleMessageIds) {
    if (!canStep()) return;
    int total = totalFindMatchCount(visibleMessageIds);
    if (total <= 0) {
        activeFindMatchIndex = 0;
    } else {
        int candidate = activeFindMatchIndex + (searchesBackward ? -1 : 1);
        // Wraps at both ends: of 5 matches, Next from 4 goes to 0 and Previous from 0 goes to 4.
        activeFindMatchIndex = normalizedFindIndex(candidate, total);
    }
    // Raised even when no match is known, so that the request differs from the last one.
    ++findRequestToken;
}

void ThreadFindState::resetFindResults() {
    activeFindMatchIndex = 0;
    findMatchCounts.clear();
    pendingScrollTarget.reset();
}

void ThreadFindState::queryChanged(const std::string& text, const std::vector<std::string>& visibleMessageIds) {
    findQuery = text;
    // A blank query keeps the counts: the bodies clear their highlights and report zeros,
    // which overwrite them.
    if (MessageBodyFind::trimmedQuery(text).empty()) return;
    // Must come before issueFind(): with the counts gone the total is 0 and the index stays 0,
    // whereas old counts would make the new query start at its second match.
    resetFindResults();
    issueFind(false, visibleMessageIds);
}

void ThreadFindState::handleFindResult(const MessageBodyFindResult& result,
                                       const std::vector<std::string>& visibleMessageIds) {
    int before = totalFindMatchCount(visibleMessageIds);
    findMatchCounts[result.messageId] = result.matchCount;
    // Only the step from no matches to some starts at the first one and issues a new request. If
    // one body reports 3 and another then 2, the second report changes the total alone.
    if (before == 0 && totalFindMatchCount(visibleMessageIds) > 0) {
        activeFindMatchIndex = 0;
        ++findRequestToken;
    }
    if (!result.activeMatchY) return;
    auto frame = webViewFrames.find(result.messageId);
    if (frame == webViewFrames.end()) return;
    // The match position is relative to its body, so the body's frame is added. Y 300, height 20
    // and a frame at 1000 give a centre of 1310; with an 800 high visible area at 0, that is 910
    // from the middle, and the target top is 1310 - 400 = 910.
    double target = *result.activeMatchY + frame->second.y + result.activeMatchHeight * 0.5;
    double delta = target - visibleContentRect.midY();
    if (std::fabs(delta) > kScrollTolerance) pendingScrollTarget = target - visibleContentRect.height / 2;
}

std::optional<double> ThreadFindState::takePendingScrollTarget() {
    auto target = pendingScrollTarget;
    // Cleared on taking, so one target scrolls the view once.
    pendingScrollTarget.reset();
    return target;
}

}  // namespace quill
