#include "ThreadDetail/StoredTextRows.hpp"

#include <glib.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "Platform/Text/ASCII.hpp"
#include "ThreadDetail/MessageBodyFind.hpp"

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
    while (line.size() > kLongestRow) {
        std::size_t cut = cutAt(line, kLongestRow);
        rows_.push_back({std::string(line.substr(0, cut)), lowered(line.substr(0, cut)), false});
        line.remove_prefix(cut);
    }
    rows_.push_back({std::string(line), lowered(line), true});
}

std::string StoredTextRows::text() const {
    std::string out;
    for (const Row& row : rows_) {
        out += row.text;
        if (row.endsLine) out += '\n';
    }
    if (!out.empty()) out.pop_back();
    return out;
}

template <class Found>
void StoredTextRows::eachMatch(const std::string& needle, Found found) const {
    if (needle.empty()) return;
    for (std::size_t r = 0; r < rows_.size(); ++r) {
        const std::string& hay = rows_[r].lowered;
        for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + needle.size()))
            if (!found(r, at)) return;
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
    eachMatch(needle, [&](std::size_t row, std::size_t at) {
        if (wanted-- > 0) return true;
        // The lowered row's offsets, back in the row as it is shown.
        std::vector<std::size_t> origins;
        lowered(rows_[row].text, &origins);
        std::size_t start = origins[at];
        std::size_t end = origins[at + needle.size()];  // a character lowers to one character
        out = Match{row, start, end - start};
        return false;
    });
    return out;
}

}  // namespace quill
