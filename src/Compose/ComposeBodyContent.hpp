#pragma once

// What the body editor reports after each change: the plain text (an inline image stands
// as "[Image: <file name>]"), the HTML while the text holds at least one inline image, and
// the inline attachments still in the text. Built from the editor's content walked from
// start to end; toolkit-free so the rules are tested without a display.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Compose/ComposeAttachment.hpp"

namespace quill {

struct ComposeBodyContent {
    // One piece of the editor's content: a run of text, or one embedded object (an image the
    // editor inserted carries its attachment id; anything else carries none).
    struct Segment {
        std::string text;
        bool isObject = false;
        std::optional<UUID> attachmentID;

        static Segment textRun(std::string text) { return {std::move(text), false, std::nullopt}; }
        static Segment object(std::optional<UUID> attachmentID) { return {{}, true, attachmentID}; }
    };

    std::string plainText;
    std::optional<std::string> html;
    std::set<UUID> activeInlineAttachmentIDs;

    // An object counts as an image only when its attachment is known and has a content id;
    // every other object is left out of both texts, as is the object replacement character.
    static ComposeBodyContent serialize(const std::vector<Segment>& segments,
                                        const std::map<UUID, ComposeAttachment>& attachmentsByID);

    // A stored body's HTML read back for the editor: its text, with each inline picture (an
    // <img> whose "cid:" source names one of `inlineAttachments`) as an object at its place.
    // HTML as the editor writes it (escaped text, "<br>", those pictures) comes back exactly;
    // anything else is read as text, block elements ending their lines.
    struct Restored {
        std::vector<Segment> segments;
        // The HTML held formatting the editor cannot show (other elements, styles, pictures
        // from elsewhere); the segments leave it out.
        bool dropsFormatting = false;
        bool placesPictures() const;
    };
    static Restored restore(std::string_view html, const std::vector<ComposeAttachment>& inlineAttachments);
    // The first line of the HTML's text that holds more than white space, as `restore` reads it
    // (white space folded), trimmed; the HTML is read no further than that line's end, so that
    // the heading of a block that carries megabytes costs what the heading does.
    static std::string firstLine(std::string_view html);

    // The size an image is shown at: at most this wide, aspect kept, never enlarged.
    static constexpr double kMaximumImageWidth = 520;
    struct Size {
        double width;
        double height;
        bool operator==(const Size&) const = default;
    };
    static Size displaySize(double width, double height);
};

}  // namespace quill
