#pragma once

// Which message bodies of an open conversation have a web view. Every message starts
// expanded, but a body's web view is made only when the body comes within about a screen of
// the visible area: the first body in sight alone until it has been drawn, then the others
// near the visible area one at a time, in the order the reader meets them. A body scrolled
// far away gives its view back. Toolkit free: the view hands in where the bodies sit.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quill {

// One message body of the conversation, in its place.
struct ConversationBodySlot {
    std::string messageId;
    // Where the body sits in the conversation's content (y grows downwards).
    double top = 0;
    double height = 0;
    // Expanded, with a body to show.
    bool wanted = false;
    // Has its web view.
    bool made = false;
    // Its page has been drawn.
    bool painted = false;
};

// The visible part of the conversation's content.
struct ConversationViewport {
    double top = 0;
    double height = 0;
    double bottom() const { return top + height; }
};

namespace ConversationBodySchedule {

// Bodies this many screens or nearer are made; those further than `kGiveBackScreens` give
// their views back (the gap between keeps a body scrolled to and fro from being made again).
inline constexpr double kMakeScreens = 1;
inline constexpr double kGiveBackScreens = 3;

// How far the body lies from the visible area; 0 when it reaches into it or touches it.
double distance(const ConversationBodySlot& body, const ConversationViewport& viewport);

// The body to make now, or none. Before the first layout (no viewport) the conversation is
// at its top: its first wanted body.
std::optional<std::size_t> nextToMake(const std::vector<ConversationBodySlot>& bodies,
                                      const std::optional<ConversationViewport>& viewport);

// The made bodies whose views go back, in conversation order; `kept` are left alone.
std::vector<std::size_t> toGiveBack(const std::vector<ConversationBodySlot>& bodies,
                                    const ConversationViewport& viewport, const std::set<std::string>& kept = {});

}  // namespace ConversationBodySchedule
}  // namespace quill
