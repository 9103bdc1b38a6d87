#include "Compose/ComposeQuotedBlock.hpp"

#include <algorithm>
#include <functional>
#include <vector>

#include "Compose/ComposeBodyContent.hpp"
#include "Compose/HTMLTag.hpp"
#include "Platform/Text/UnicodeText.hpp"

namespace quill {

namespace {

bool isFoldedSpace(char c) { return isHTMLSpace(c) || c == '\v'; }

// Boyer–Moore finds a first match in time linear in the text, however the two are made.
std::size_t firstMatch(std::string_view text, std::string_view part) {
    if (part.empty()) return std::string_view::npos;
    auto found = std::search(text.begin(), text.end(), std::boyer_moore_searcher(part.begin(), part.end()));
    return found == text.end() ? std::string_view::npos : static_cast<std::size_t>(found - text.begin());
}

// A heading longer than this is looked for by its start: enough to tell it, and a text that
// holds it again and again away from a line's start costs at most this much per character.
constexpr std::size_t kHeadingSearched = 200;

// A text with each run of white space as one space, and for each character whether it opens
// a line: the text's first, or the first after a line feed, or after the ">" that ends a line
// break's tag or marks a quoted line.
struct FoldedText {
    std::string text;
    std::vector<bool> opensLine;

    explicit FoldedText(std::string_view from) {
        text.reserve(from.size());
        opensLine.reserve(from.size());
        bool inSpace = false, lineStart = true;
        for (char c : from) {
            if (isFoldedSpace(c)) {
                if (!inSpace) push(' ', false);
                inSpace = true;
                lineStart = lineStart || c == '\n';
                continue;
            }
            push(c, lineStart);
            inSpace = false;
            lineStart = c == '>';
        }
    }

    void push(char c, bool opens) {
        text += c;
        opensLine.push_back(opens);
    }
};

// The index in `text` of the character at `at` of its folded form.
std::size_t unfoldedIndex(std::string_view text, std::size_t at) {
    std::size_t k = 0;
    bool inSpace = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool space = isFoldedSpace(text[i]);
        if (space && inSpace) continue;
        inSpace = space;
        if (k++ == at) return i;
    }
    return text.size();
}

}  // namespace

std::optional<ComposeQuotedBlock> ComposeQuotedBlock::find(std::string_view html) {
    std::optional<ComposeQuotedBlock> found;
    std::string element;
    int depth = 0;
    // The first of the line breaks that stand right before the block, which go with it.
    std::size_t gap = std::string_view::npos;
    scanHTML(
        html,
        [&](std::string_view text) {
            if (!found && std::any_of(text.begin(), text.end(), [](char c) { return !isHTMLSpace(c); }))
                gap = std::string_view::npos;
        },
        [&](const HTMLTag& tag) {
            if (found) {
                if (depth == 0 || tag.name != element) return;
                depth += tag.closing ? -1 : 1;
                if (depth == 0) found->end = tag.end;
                return;
            }
            if (tag.name == "br" && !tag.closing) {
                if (gap == std::string_view::npos) gap = tag.begin;
                return;
            }
            if (tag.closing || (tag.name != "div" && tag.name != "blockquote") || !tag.hasClass("gmail_quote")) {
                gap = std::string_view::npos;
                return;
            }
            found = ComposeQuotedBlock{gap == std::string_view::npos ? tag.begin : gap, html.size()};
            element = tag.name;
            depth = 1;
        },
        [&] {
            if (!found) gap = std::string_view::npos;
        });
    return found;
}

std::string ComposeQuotedBlock::heading(std::string_view blockHTML) { return ComposeBodyContent::firstLine(blockHTML); }

std::size_t ComposeQuotedBlock::headingStart(std::string_view text, std::string_view heading) {
    std::string wanted = FoldedText(unicode::trimmed(heading)).text.substr(0, kHeadingSearched);
    if (wanted.empty()) return std::string_view::npos;
    FoldedText folded(text);
    std::boyer_moore_searcher searcher(wanted.begin(), wanted.end());
    for (auto from = folded.text.cbegin();;) {
        auto found = std::search(from, folded.text.cend(), searcher);
        if (found == folded.text.cend()) return std::string_view::npos;
        std::size_t at = static_cast<std::size_t>(found - folded.text.cbegin());
        if (folded.opensLine[at]) return unfoldedIndex(text, at);
        from = found + 1;
    }
}

std::optional<std::string> ComposeQuotedBlock::textFromHeading(std::string_view text, std::string_view blockHTML) {
    std::size_t start = headingStart(text, heading(blockHTML));
    if (start == std::string_view::npos) return std::nullopt;
    return std::string(text.substr(start));
}

std::size_t ComposeQuotedBlock::wholeStart(std::string_view text, std::string_view part) { return firstMatch(text, part); }

}  // namespace quill
