/*
 * Turns the stored fields of a thread into the texts its row shows and finds search terms in such
 * texts. The search works on ICU's UTF-16 strings with case folding, then maps each match back to
 * byte offsets of the UTF-8 text, which is what callers cut by.
 */
#include "Inbox/ThreadRowText.hpp"

#include <unicode/unistr.h>

#include "Shared/HTMLText.hpp"

namespace quill {

std::string ThreadRowText::senderDisplay(const std::vector<std::string>& names) {
    switch (names.size()) {
        case 0:
            return "Unknown";
        case 1:
            return names[0];
        case 2:
            return names[0] + ", " + names[1];
        default:
            // Three names with A first give "A +2".
            return names[0] + " +" + std::to_string(names.size() - 1);
    }
}

std::string ThreadRowText::subjectDisplay(const std::string& subject) {
    if (subject.empty()) return "(no subject)";
    std::string line = subject;
    // Characters are swapped one for one, so "\r\n" becomes two spaces. Working by bytes is sound
    // because these values never occur inside a longer UTF-8 character.
    for (char& c : line)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    return line;
}

std::string ThreadRowText::snippetDisplay(const std::string& snippet) { return strippingHTML(snippet); }

std::string ThreadRowText::messageCountBadge(std::int64_t messageCount) {
    return messageCount >= 2 ? std::to_string(messageCount) : std::string();
}

namespace {

// The UTF-8 byte offset of each UTF-16 index of `text` (one more entry for its end).
std::vector<std::size_t> utf8Offsets(const icu::UnicodeString& text) {
    // Both halves of a surrogate pair get the offset of their character. For "aé😀b" the entries
    // are 0, 1, 3, 3, 7 and the end 8.
    std::vector<std::size_t> offsets(static_cast<std::size_t>(text.length()) + 1, 0);
    std::size_t bytes = 0;
    for (int32_t i = 0; i < text.length();) {
        UChar32 c = text.char32At(i);
        int32_t units = U16_LENGTH(c);
        for (int32_t k = 0; k < units && i + k < text.length(); ++k) offsets[static_cast<std::size_t>(i + k)] = bytes;
        bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        i += units;
    }
    offsets[static_cast<std::size_t>(text.length())] = bytes;
    return offsets;
}

}  // namespace

std::vector<ThreadRowText::Range> ThreadRowText::highlightRanges(std::string_view text,
                                                                 const std::vector<std::string>& terms) {
    std::vector<Range> ranges;
    if (terms.empty() || text.empty()) return ranges;
    icu::UnicodeString display = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    std::vector<std::size_t> offsets = utf8Offsets(display);
    const int32_t length = display.length();

    // Each term is searched on its own, so the ranges of different terms can overlap and are not
    // sorted among each other.
    for (const std::string& term : terms) {
        icu::UnicodeString folded = icu::UnicodeString::fromUTF8(icu::StringPiece(term.data(), int32_t(term.size())));
        folded.foldCase();
        if (folded.isEmpty()) continue;
        // A match of the displayed text folds to the folded term; its folded length may
        // differ from its own, so candidate ends are tried up to a few times the term.
        const int32_t maxSpan = folded.length() * 3 + 2;
        for (int32_t start = 0; start < length;) {
            int32_t matchEnd = -1;
            icu::UnicodeString piece;
            // Grows the piece by one whole character at a time and compares its folded form. Term
            // "strasse" matches "Straße" at six units, which fold to seven, and yields bytes 0 to
            // 7.
            for (int32_t end = start; end < length && end - start < maxSpan;) {
                end += U16_LENGTH(display.char32At(end));
                piece = display.tempSubString(start, end - start);
                piece.foldCase();
                if (piece == folded) {
                    matchEnd = end;
                    break;
                }
                // A piece that folds longer than the term, or is no longer a prefix of it, cannot
                // match by growing. Term "s" at "ß" stops here, since that folds to "ss", so half
                // a character is never marked.
                if (piece.length() > folded.length()) break;
                if (folded.compare(0, piece.length(), piece) != 0) break;
            }
            // An end lies past its start and is at least 1, so -1 safely stands for no match.
            if (matchEnd > 0) {
                ranges.push_back({offsets[static_cast<std::size_t>(start)], offsets[static_cast<std::size_t>(matchEnd)]});
                // Goes on after the match: "aa" in "aaa" gives the single range 0 to 2.
                start = matchEnd;
            } else {
                start += U16_LENGTH(display.char32At(start));
            }
        }
    }
    return ranges;
}

}  // namespace quill
