#include "ThreadDetail/StoredBodyText.hpp"

#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include "Platform/Text/ASCII.hpp"
#include "Shared/HTMLBodyParts.hpp"
#include "Shared/HTMLText.hpp"
#include "ThreadDetail/MessageBodyFind.hpp"

namespace quill {
namespace {

// Elements whose text the page never searches or never shows.
constexpr std::string_view kSkipped[] = {"head", "title", "style", "script", "noscript", "textarea", "select", "template"};
// Elements that start a new line of text.
constexpr std::string_view kBlocks[] = {"p",     "div", "br",      "tr",     "li",     "h1",      "h2",  "h3",
                                        "h4",    "h5",  "h6",      "table",  "ul",     "ol",      "hr",  "pre",
                                        "blockquote", "section", "article", "header", "footer", "center", "dd", "dt"};
constexpr std::string_view kParagraphs[] = {"p", "h1", "h2", "h3", "h4", "h5", "h6", "ul", "ol", "blockquote", "hr"};

// Laid out at about 7 pixels a character and 20 a line, with 16 of margins around the page
// and 6 between paragraphs.
constexpr double kCharacterWidth = 7;
constexpr double kLineHeight = 20;
constexpr double kPageMargin = 16;
constexpr double kParagraphMargin = 6;

// What an element name is, found once per tag: the body may be nothing but tags.
enum ElementClass : std::uint8_t { kSkippedElement = 1, kBlockElement = 2, kParagraphElement = 4 };

std::uint8_t classOf(std::string_view name) {
    static const std::unordered_map<std::string_view, std::uint8_t> classes = [] {
        std::unordered_map<std::string_view, std::uint8_t> out;
        for (std::string_view n : kSkipped) out[n] |= kSkippedElement;
        for (std::string_view n : kBlocks) out[n] |= kBlockElement;
        for (std::string_view n : kParagraphs) out[n] |= kParagraphElement;
        return out;
    }();
    auto found = classes.find(name);
    return found == classes.end() ? 0 : found->second;
}

// Where the next end tag of a skipped element ("</name", any letter case, any name it begins)
// starts at or after a place; npos when none does. The places asked for only grow, so each
// name's last answer stands until the place passes it: the body is read about once per name
// however many of its elements open (a body of thousands of empty or unclosed ones, say).
class SkippedEndTags {
public:
    explicit SkippedEndTags(std::string_view html) : html_(html) {}

    std::size_t next(std::string_view name, std::size_t from) {
        auto index = static_cast<std::size_t>(std::find(std::begin(kSkipped), std::end(kSkipped), name) -
                                              std::begin(kSkipped));
        Answer& last = answers_.at(index);
        if (last.asked && from >= last.from && (last.at == std::string_view::npos || last.at >= from)) return last.at;
        last = {true, from, find(name, from)};
        return last.at;
    }

private:
    struct Answer {
        bool asked = false;
        std::size_t from = 0;
        std::size_t at = std::string_view::npos;
    };

    std::size_t find(std::string_view name, std::size_t from) const {
        for (std::size_t at = html_.find("</", from); at != std::string_view::npos; at = html_.find("</", at + 1))
            if (startsWithIgnoringASCIICase(html_.substr(at + 2), name)) return at;
        return std::string_view::npos;
    }

    std::string_view html_;
    std::array<Answer, std::size(kSkipped)> answers_{};
};

std::string lowered(std::string_view text) {
    // Most text is ASCII: lower-cased as it is, without a trip through UTF-16.
    if (isASCII(text)) return lowercasedASCII(text);
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower()
        .toUTF8String(out);
    return out;
}

bool containsIgnoringASCIICase(std::string_view text, std::string_view word) {
    for (std::size_t i = 0; i + word.size() <= text.size(); ++i)
        if (startsWithIgnoringASCIICase(text.substr(i), word)) return true;
    return false;
}

// Where the tag starting at `start` ("<") ends (its ">"), quoted attribute values read
// whole; npos when it never ends.
std::size_t tagEnd(std::string_view html, std::size_t start) {
    char quote = 0;
    bool afterEquals = false;
    for (std::size_t i = start + 1; i < html.size(); ++i) {
        char c = html[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (afterEquals && (c == '"' || c == '\'')) {
            quote = c;
            afterEquals = false;
        } else if (c == '=') {
            afterEquals = true;
        } else if (c == '>') {
            return i;
        } else if (!isASCIISpace(c)) {
            afterEquals = false;
        }
    }
    return std::string_view::npos;
}

// The value of attribute `name` in the tag text, lower-cased; none when absent.
std::optional<std::string> attribute(const std::string& tag, std::string_view name) {
    for (std::size_t at = tag.find(name); at != std::string::npos; at = tag.find(name, at + 1)) {
        if (at == 0 || !isASCIISpace(tag[at - 1])) continue;
        std::size_t i = at + name.size();
        while (i < tag.size() && isASCIISpace(tag[i])) ++i;
        if (i >= tag.size() || tag[i] != '=') continue;
        ++i;
        while (i < tag.size() && isASCIISpace(tag[i])) ++i;
        if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
            std::size_t end = tag.find(tag[i], i + 1);
            return tag.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
        }
        std::size_t end = i;
        while (end < tag.size() && !isASCIISpace(tag[end]) && tag[end] != '>') ++end;
        return tag.substr(i, end - i);
    }
    return std::nullopt;
}

std::size_t characters(std::string_view text, bool preformatted) {
    // Code points, runs of white space counted once unless the text keeps them.
    std::size_t count = 0;
    bool space = false;
    for (unsigned char c : text) {
        if ((c & 0xC0) == 0x80) continue;
        bool blank = isASCIISpace(static_cast<char>(c));
        if (blank && space && !preformatted) continue;
        space = blank;
        ++count;
    }
    return count;
}

}  // namespace

StoredBodyText::StoredBodyText(std::string_view html) : StoredBodyText(html, nullptr) {}

StoredBodyText::StoredBodyText(std::string_view html, std::string* readable) : readable_(readable) {
    // Each part is read as the page reads it: alone, from the start.
    for (std::string_view part : HTMLBodyParts::split(html)) {
        preformatted_ = false;
        readPart(part);
    }
}

std::string StoredBodyText::readableText(std::string_view html) {
    std::string text;
    StoredBodyText read(html, &text);
    while (!text.empty() && isASCIISpace(text.back())) text.pop_back();
    return text;
}

void StoredBodyText::readPart(std::string_view html) {
    SkippedEndTags endTags(html);
    std::size_t textStart = 0;
    auto flush = [&](std::size_t end) {
        if (end > textStart) addText(html.substr(textStart, end - textStart));
    };
    std::size_t i = 0;
    while (i < html.size()) {
        std::size_t lt = html.find('<', i);
        if (lt == std::string_view::npos) break;
        if (html.compare(lt, 4, "<!--") == 0) {
            flush(lt);
            std::size_t end = html.find("-->", lt + 4);
            i = textStart = end == std::string_view::npos ? html.size() : end + 3;
            continue;
        }
        std::size_t nameStart = lt + 1;
        bool closing = nameStart < html.size() && html[nameStart] == '/';
        if (closing) ++nameStart;
        bool declaration = nameStart < html.size() && (html[nameStart] == '!' || html[nameStart] == '?');
        std::size_t nameEnd = nameStart;
        while (nameEnd < html.size() && isASCIIAlphanumeric(html[nameEnd])) ++nameEnd;
        // A "<" not followed by a name is text.
        if (!declaration && (nameEnd == nameStart || !isASCIIAlpha(html[nameStart]))) {
            i = lt + 1;
            continue;
        }
        std::size_t end = tagEnd(html, lt);
        if (end == std::string_view::npos) break;
        flush(lt);
        i = textStart = end + 1;
        if (declaration) continue;
        std::string name = lowercasedASCII(html.substr(nameStart, nameEnd - nameStart));
        std::uint8_t kind = classOf(name);
        if (!closing && (kind & kSkippedElement)) {
            // Its content up to its end tag goes unread; an element never closed hides nothing.
            std::size_t close = endTags.next(name, end + 1);
            if (close != std::string_view::npos) {
                std::size_t closeEnd = html.find('>', close);
                i = textStart = closeEnd == std::string_view::npos ? html.size() : closeEnd + 1;
            }
            continue;
        }
        if (kind & kBlockElement) endBlock(kind & kParagraphElement);
        if (closing) continue;
        if (name == "pre") preformatted_ = true;
        // Only a tag with a style or a picture's height says more.
        std::string_view raw = html.substr(lt, end - lt + 1);
        bool styled = containsIgnoringASCIICase(raw, "style");
        if (!styled && name != "img") continue;
        std::string tag = lowercasedASCII(raw);
        if (auto style = styled ? attribute(tag, "style") : std::nullopt;
            style && style->find("white-space") != std::string::npos && style->find("pre") != std::string::npos)
            preformatted_ = true;
        if (name == "img")
            if (auto height = attribute(tag, "height")) pictures_ += std::clamp(std::atof(height->c_str()), 0.0, 4000.0);
    }
    flush(html.size());
    endBlock(false);
}

void StoredBodyText::addText(std::string_view raw) {
    std::string text = unescapedHTML(raw);
    if (readable_) addReadable(text);
    if (preformatted_) {
        // Each line break of preformatted text starts a line.
        std::size_t start = 0;
        for (std::size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
            open_ += characters(std::string_view(text).substr(start, nl - start), true);
            endBlock(false);
            blocks_.back() = std::max<std::size_t>(blocks_.back(), 1);
            start = nl + 1;
        }
        open_ += characters(std::string_view(text).substr(start), true);
    } else {
        open_ += characters(text, false);
    }
    bool blank = std::all_of(text.begin(), text.end(), isASCIISpace);
    if (blank) return;
    Piece piece{lowered(text), length_};
    length_ += piece.lowered.size();
    pieces_.push_back(std::move(piece));
}

void StoredBodyText::addReadable(std::string_view text) {
    std::string& out = *readable_;
    for (char c : text) {
        if (preformatted_ || !isASCIISpace(c)) {
            out.push_back(c);
        } else if (!out.empty() && !isASCIISpace(out.back())) {
            out.push_back(' ');
        }
    }
}

void StoredBodyText::endBlock(bool paragraph) {
    if (readable_ && !readable_->empty()) {
        // A block's line ends without the white space before its end.
        while (!readable_->empty() && readable_->back() == ' ') readable_->pop_back();
        if (!readable_->empty() && readable_->back() != '\n') readable_->push_back('\n');
    }
    if (paragraph) ++paragraphs_;
    if (open_ == 0 && !preformatted_) return;
    blocks_.push_back(open_);
    open_ = 0;
}

StoredBodyText::Matches StoredBodyText::find(std::string_view query, std::optional<int> activeIndex) const {
    Matches matches;
    std::string needle = lowered(MessageBodyFind::trimmedQuery(query));
    if (needle.empty()) return matches;
    std::vector<std::size_t> starts;
    for (const auto& piece : pieces_)
        for (std::size_t at = piece.lowered.find(needle); at != std::string::npos;
             at = piece.lowered.find(needle, at + needle.size()))
            starts.push_back(piece.offset + at);
    matches.count = static_cast<int>(starts.size());
    if (activeIndex && !starts.empty()) {
        int n = matches.count;
        int active = ((*activeIndex % n) + n) % n;
        matches.position = length_ ? static_cast<double>(starts[static_cast<std::size_t>(active)]) / double(length_) : 0;
    }
    return matches;
}

double StoredBodyText::estimatedHeight(double width) const {
    double perLine = std::max(20.0, (width - kPageMargin) / kCharacterWidth);
    double lines = 0;
    for (std::size_t block : blocks_) lines += std::ceil(static_cast<double>(block) / perLine);
    double height = lines * kLineHeight + paragraphs_ * kParagraphMargin + pictures_ + kPageMargin;
    return std::max(44.0, height);
}

}  // namespace quill
