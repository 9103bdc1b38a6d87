/*
 * Decides from positions and flags alone which body gets a web view next and which made ones lose
 * theirs. Nothing is stored between calls: the caller passes fresh slots each time, and results
 * are indexes into that vector. `nextToMake` names at most one body per call, so `made` and
 * `painted` must be up to date before it is asked again.
 */
#include "ThreadDetail/Conversation/ConversationBodySchedule.hpp"

#include <algorithm>
#include <tuple>

namespace quill::ConversationBodySchedule {
namespace {

// Strict on both edges: a body that merely touches the visible area is at distance 0 but not in
// sight.
bool inSight(const ConversationBodySlot& body, const ConversationViewport& viewport) {
    return body.top < viewport.bottom() && body.top + body.height > viewport.top;
}

}  // namespace

// With 0 to 800 visible, a body starting at 1000 is 200 away; at most one of the two differences
// is positive.
double distance(const ConversationBodySlot& body, const ConversationViewport& viewport) {
    return std::max({0.0, body.top - viewport.bottom(), viewport.top - (body.top + body.height)});
}

std::optional<std::size_t> nextToMake(const std::vector<ConversationBodySlot>& bodies,
                                      const std::optional<ConversationViewport>& viewport) {
    if (!viewport) {
        auto first = std::find_if(bodies.begin(), bodies.end(), [](const auto& b) { return b.wanted; });
        // Once the first wanted body is made, nothing more is made until a viewport is known.
        if (first == bodies.end() || first->made) return std::nullopt;
        return static_cast<std::size_t>(first - bodies.begin());
    }
    // The first body in sight loads alone: it is what the reader waits for.
    std::optional<std::size_t> firstInSight;
    for (std::size_t i = 0; i < bodies.size(); ++i)
        if (bodies[i].wanted && inSight(bodies[i], *viewport) &&
            (!firstInSight || bodies[i].top < bodies[*firstInSight].top))
            firstInSight = i;
    if (firstInSight) {
        const auto& first = bodies[*firstInSight];
        if (!first.made) return firstInSight;
        // Made but not yet drawn: all the others wait.
        if (!first.painted) return std::nullopt;
    }
    // In sight top to bottom, then below nearest first, then above nearest first.
    auto rank = [&](const ConversationBodySlot& body) {
        // Tuples compare by group first, so any body below beats any above, however near.
        if (inSight(body, *viewport)) return std::make_tuple(0, body.top);
        if (body.top >= viewport->bottom()) return std::make_tuple(1, distance(body, *viewport));
        return std::make_tuple(2, distance(body, *viewport));
    };
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        const auto& body = bodies[i];
        // With a height of 800, a body 900 away is skipped until scrolling brings it within 800.
        if (!body.wanted || body.made || distance(body, *viewport) > kMakeScreens * viewport->height) continue;
        if (!best || rank(body) < rank(bodies[*best])) best = i;
    }
    return best;
}

// With a height of 800, views go back beyond 2400; a made body between 800 and 2400 away is left
// as it is.
std::vector<std::size_t> toGiveBack(const std::vector<ConversationBodySlot>& bodies,
                                    const ConversationViewport& viewport, const std::set<std::string>& kept) {
    std::vector<std::size_t> far;
    for (std::size_t i = 0; i < bodies.size(); ++i)
        if (bodies[i].made && !kept.count(bodies[i].messageId) &&
            distance(bodies[i], viewport) > kGiveBackScreens * viewport.height)
            far.push_back(i);
    return far;
}

}  // namespace quill::ConversationBodySchedule
