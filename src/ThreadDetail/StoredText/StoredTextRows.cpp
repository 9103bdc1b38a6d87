#include "ThreadDetail/StoredText/StoredTextRows.hpp"

#include <algorithm>

#include <glib.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "Platform/Text/ASCII.hpp"
#include "ThreadDetail/MessagePage/MessageBodyFind.hpp"

namespace quill {
namespace {

// Each character lower-cased alone, so that a match found in the result is found again in
// the text; `origins`, when asked for, gets for each byte of the result the offset of its
// character in `text` (and one more entry: the text's end).
std::string lowered(std::string_view text, std::vector<std::size_t>* origins = nullptr) {
    if (!origins && isASCII(text)) return lowercasedASCII(text);
    std::string out;
    out.reserve(text.size());
    auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(text.data(), i, length, c);
        std::size_t before = out.size();
        if (c < 0) {
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        } else {
            char bytes[U8_MAX_LENGTH];
            int32_t n = 0;
            UChar32 lower = u_tolower(c);
            U8_APPEND_UNSAFE(bytes, n, lower);
            out.append(bytes, static_cast<std::size_t>(n));
        }
        if (origins) origins->insert(origins->end(), out.size() - before, static_cast<std::size_t>(start));
    }
    if (origins) origins->push_back(text.size());
    return out;
}

// Where a row of at most `limit` bytes of `line` ends: after the last space in its second
// half, else at the start of the character the limit falls in.
std::size_t cutAt(std::string_view line, std::size_t limit) {
    for (std::size_t i = limit; i > limit / 2; --i)
        if (line[i - 1] == ' ') return i;
    std::size_t i = limit;
    while (i > 0 && (static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) --i;
    return i > 0 ? i : limit;
}

}  // namespace

StoredTextRows::StoredTextRows(std::string_view text) {
    // The labels that show the rows take valid UTF-8 alone.
    std::string valid;
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        char* made = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
        valid = made;
        g_free(made);
        text = valid;
    }
    if (text.empty()) return;
    std::size_t start = 0;
    for (std::size_t nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n', start)) {
        addLine(text.substr(start, nl - start));
        start = nl + 1;
    }
    addLine(text.substr(start));
}

void StoredTextRows::addLine(std::string_view line) {
    Line& added = lines_.emplace_back(Line{{}, rows_.size()});
    auto addRow = [&](std::string_view text) {
        rows_.push_back({std::string(text), lines_.size() - 1, added.lowered.size()});
        // Cut at a character's end, a row lowers to the same bytes as it does within its line.
        added.lowered += lowered(text);
    };
    while (line.size() > kLongestRow) {
        std::size_t cut = cutAt(line, kLongestRow);
        addRow(line.substr(0, cut));
        line.remove_prefix(cut);
    }
    addRow(line);
}

std::string StoredTextRows::text() const {
    std::string out;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (i > 0 && rows_[i].line != rows_[i - 1].line) out += '\n';
        out += rows_[i].text;
    }
    return out;
}

template <class Found>
void StoredTextRows::eachMatch(const std::string& needle, Found found) const {
    if (needle.empty()) return;
    for (std::size_t l = 0; l < lines_.size(); ++l) {
        const std::string& hay = lines_[l].lowered;
        for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + needle.size()))
            if (!found(l, at)) return;
    }
}

int StoredTextRows::count(std::string_view query) const {
    int n = 0;
    eachMatch(lowered(MessageBodyFind::trimmedQuery(query)), [&](std::size_t, std::size_t) {
        ++n;
        return true;
    });
    return n;
}

std::optional<StoredTextRows::Match> StoredTextRows::match(std::string_view query, int activeIndex) const {
    std::string needle = lowered(MessageBodyFind::trimmedQuery(query));
    int total = count(query);
    if (total == 0) return std::nullopt;
    int wanted = ((activeIndex % total) + total) % total;
    std::optional<Match> out;
    eachMatch(needle, [&](std::size_t line, std::size_t at) {
        if (wanted-- > 0) return true;
        out = Match{placeOf(line, at, false), placeOf(line, at + needle.size(), true)};
        return false;
    });
    return out;
}

StoredTextRows::Place StoredTextRows::placeOf(std::size_t line, std::size_t offset, bool end) const {
    // The last row of the line that starts at or before the byte (the byte before, for an end).
    std::size_t byte = end ? offset - 1 : offset;
    auto first = rows_.begin() + static_cast<std::ptrdiff_t>(lines_[line].firstRow);
    auto last = line + 1 < lines_.size() ? rows_.begin() + static_cast<std::ptrdiff_t>(lines_[line + 1].firstRow) : rows_.end();
    auto after = std::upper_bound(first, last, byte, [](std::size_t b, const Row& r) { return b < r.loweredStart; });
    std::size_t row = static_cast<std::size_t>(after - rows_.begin()) - 1;
    // The lowered row's offsets, back in the row as it is shown (a character lowers to one
    // character, so a match starts and ends where characters do).
    std::vector<std::size_t> origins;
    lowered(rows_[row].text, &origins);
    return Place{row, origins[offset - rows_[row].loweredStart]};
}

std::optional<std::pair<std::size_t, std::size_t>> StoredTextRows::covered(const Match& match, std::size_t row) const {
    if (row < match.start.row || row > match.end.row || row >= rows_.size()) return std::nullopt;
    std::size_t first = row == match.start.row ? match.start.offset : 0;
    std::size_t last = row == match.end.row ? match.end.offset : rows_[row].text.size();
    if (first >= last) return std::nullopt;
    return std::pair{first, last};
}

}  // namespace quill
