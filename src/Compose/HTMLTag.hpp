#pragma once

// A tag of a draft's HTML, and one pass over that HTML tag by tag. The composer reads back
// HTML that other clients wrote, and the forwarded mail inside it: the scan is linear in its
// input whatever the input holds, and never fails.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Text/ASCII.hpp"

namespace quill {

struct HTMLTag {
    std::string name;  // lower case
    bool closing = false;
    std::vector<std::pair<std::string, std::string>> attributes;  // names in lower case, values decoded
    // Where the tag stands in the scanned text: its "<" and the index past its ">".
    std::size_t begin = 0;
    std::size_t end = 0;

    const std::string* attribute(std::string_view wanted) const;
    // Whether the class attribute lists `name` among its white-space separated names.
    bool hasClass(std::string_view name) const;

    // The tag that starts at `at` ("<" then a letter, or "</" then a letter); false when the
    // text ends inside it.
    static bool read(std::string_view html, std::size_t at, HTMLTag& tag);
};

constexpr bool isHTMLSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

struct ScanToTheEnd {
    constexpr bool operator()() const { return false; }
};

// Calls onText with each run of text (still escaped), onTag with each tag, and onOther for
// what holds neither (comments, declarations, the content of script and style elements).
// One pass, linear in the input; it stops early once `done()` holds after a call.
template <class OnText, class OnTag, class OnOther, class Done = ScanToTheEnd>
void scanHTML(std::string_view html, OnText onText, OnTag onTag, OnOther onOther, Done done = {}) {
    const std::size_t n = html.size();
    std::size_t i = 0, textStart = 0;
    auto flushText = [&](std::size_t end) {
        if (end > textStart) onText(html.substr(textStart, end - textStart));
    };
    while (i < n && !done()) {
        std::size_t open = html.find('<', i);
        if (open == std::string_view::npos || open + 1 >= n) break;
        char next = html[open + 1];
        if (next == '!' || next == '?') {
            flushText(open);
            if (done()) return;
            std::size_t end = html.substr(open).starts_with("<!--") ? html.find("-->", open + 4) : html.find('>', open + 2);
            end = end == std::string_view::npos ? n : end + (html[end] == '-' ? 3 : 1);
            onOther();
            i = textStart = end;
            continue;
        }
        bool startsTag = isASCIIAlpha(next) || (next == '/' && open + 2 < n && isASCIIAlpha(html[open + 2]));
        if (!startsTag) {
            i = open + 1;  // a "<" that is text
            continue;
        }
        flushText(open);
        if (done()) return;
        HTMLTag tag;
        if (!HTMLTag::read(html, open, tag)) {
            onOther();
            return;
        }
        i = textStart = tag.end;
        onTag(tag);
        // Their content is no text of the message.
        if (!tag.closing && (tag.name == "script" || tag.name == "style" || tag.name == "title" || tag.name == "textarea" ||
                             tag.name == "xmp")) {
            std::string closing = "</" + tag.name;
            std::size_t close = i;
            while ((close = html.find("</", close)) != std::string_view::npos &&
                   !equalsIgnoringASCIICase(html.substr(close, closing.size()), closing))
                close += 2;
            if (close > i) onOther();
            i = textStart = close == std::string_view::npos ? n : close;
        }
    }
    if (!done()) flushText(n);
}

}  // namespace quill
