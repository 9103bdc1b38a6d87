/*
 * Turns a stored message body into searchable text and a rough height without laying out a page.
 * The constructor runs the HTML once through a reader whose callbacks fill the object: text goes
 * both to the lower-cased pieces for find and to a running character count, which a block's end
 * closes into a block. After that, find and the height estimate only read what was gathered, and
 * the HTML itself is not kept.
 */
#include "ThreadDetail/StoredText/StoredBodyText.hpp"

#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>

#include "Platform/Text/ASCII.hpp"
#include "Shared/HTMLTextReading.hpp"
#include "ThreadDetail/MessagePage/MessageBodyFind.hpp"

namespace quill {
namespace {

// Laid out at about 7 pixels a character and 20 a line, with 16 of margins around the page
// and 6 between paragraphs.
constexpr double kCharacterWidth = 7;
constexpr double kLineHeight = 20;
constexpr double kPageMargin = 16;
constexpr double kParagraphMargin = 6;

// Text and query both pass through here, so they compare alike. Lower-casing can change a text's
// length in bytes, so offsets are measured in the result.
std::string lowered(std::string_view text) {
    // Most text is ASCII: lower-cased as it is, without a trip through UTF-16.
    if (isASCII(text)) return lowercasedASCII(text);
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower()
        .toUTF8String(out);
    return out;
}

std::size_t characters(std::string_view text, bool preformatted) {
    // Code points, runs of white space counted once unless the text keeps them.
    std::size_t count = 0;
    bool space = false;
    for (unsigned char c : text) {
        // A UTF-8 continuation byte belongs to a character already counted.
        if ((c & 0xC0) == 0x80) continue;
        bool blank = isASCIISpace(static_cast<char>(c));
        // "a  b" counts as 3, or as 4 when preformatted.
        if (blank && space && !preformatted) continue;
        space = blank;
        ++count;
    }
    return count;
}

}  // namespace

// The reading's text and blocks, each as it comes.
class StoredBodyText::Reading final : public HTMLTextReading::Reader {
public:
    explicit Reading(StoredBodyText& text) : text_(text) {}
    void text(std::string_view text, bool preformatted) override { text_.addText(text, preformatted); }
    void blockEnd(bool paragraph, bool preformatted) override { text_.endBlock(paragraph, preformatted); }
    void picture(double height) override { text_.pictures_ += height; }

private:
    StoredBodyText& text_;
};

StoredBodyText::StoredBodyText(std::string_view html) {
    Reading reading(*this);
    HTMLTextReading::read(html, reading);
}

std::string StoredBodyText::readableText(std::string_view html) { return HTMLTextReading::words(html); }

void StoredBodyText::addText(std::string_view text, bool preformatted) {
    if (preformatted) {
        // Each line break of preformatted text starts a line.
        std::size_t start = 0;
        for (std::size_t nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n', start)) {
            open_ += characters(text.substr(start, nl - start), true);
            endBlock(false, true);
            // An empty line has no characters but still takes up a line, so it counts as one. The
            // call above always adds a block when preformatted, so there is a last one to raise.
            blocks_.back() = std::max<std::size_t>(blocks_.back(), 1);
            start = nl + 1;
        }
        open_ += characters(text.substr(start), true);
    } else {
        open_ += characters(text, false);
    }
    // Blank text has counted towards the height but is not searched, and takes no room in the
    // offsets.
    bool blank = std::all_of(text.begin(), text.end(), isASCIISpace);
    if (blank) return;
    Piece piece{lowered(text), length_};
    length_ += piece.lowered.size();
    pieces_.push_back(std::move(piece));
}

void StoredBodyText::endBlock(bool paragraph, bool preformatted) {
    if (paragraph) ++paragraphs_;
    // An empty block adds no line, though its paragraph margin has been counted.
    if (open_ == 0 && !preformatted) return;
    blocks_.push_back(open_);
    open_ = 0;
}

StoredBodyText::Matches StoredBodyText::find(std::string_view query, std::optional<int> activeIndex) const {
    Matches matches;
    std::string needle = lowered(MessageBodyFind::trimmedQuery(query));
    // An empty needle would match everywhere and never move the search below forward.
    if (needle.empty()) return matches;
    std::vector<std::size_t> starts;
    for (const auto& piece : pieces_)
        for (std::size_t at = piece.lowered.find(needle); at != std::string::npos;
             at = piece.lowered.find(needle, at + needle.size()))
            starts.push_back(piece.offset + at);
    matches.count = static_cast<int>(starts.size());
    if (activeIndex && !starts.empty()) {
        int n = matches.count;
        // The second remainder brings negative indexes into range: with 3 matches, -1 gives 2 and
        // 3 gives 0.
        int active = ((*activeIndex % n) + n) % n;
        matches.position = length_ ? static_cast<double>(starts[static_cast<std::size_t>(active)]) / double(length_) : 0;
    }
    return matches;
}

double StoredBodyText::estimatedHeight(double width) const {
    // At least 20 characters a line, which keeps the divisor positive however narrow the width.
    double perLine = std::max(20.0, (width - kPageMargin) / kCharacterWidth);
    double lines = 0;
    // Each block starts its own line. At width 716 a line holds 100 characters, so a block of 250
    // takes 3 lines; as a lone paragraph that makes 60 + 6 + 16 = 82 pixels.
    for (std::size_t block : blocks_) lines += std::ceil(static_cast<double>(block) / perLine);
    double height = lines * kLineHeight + paragraphs_ * kParagraphMargin + pictures_ + kPageMargin;
    return std::max(44.0, height);
}

}  // namespace quill
