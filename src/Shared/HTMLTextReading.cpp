#include "Shared/HTMLTextReading.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <unordered_map>

#include "Platform/Text/ASCII.hpp"
#include "Shared/HTMLBodyParts.hpp"
#include "Shared/HTMLText.hpp"

namespace quill {
namespace {

// Elements whose text the page never searches or never shows.
constexpr std::string_view kSkipped[] = {"head", "title", "style", "script", "noscript", "textarea", "select", "template"};
// Elements that start a new line of text.
constexpr std::string_view kBlocks[] = {"p",     "div", "br",      "tr",     "li",     "h1",      "h2",  "h3",
                                        "h4",    "h5",  "h6",      "table",  "ul",     "ol",      "hr",  "pre",
                                        "blockquote", "section", "article", "header", "footer", "center", "dd", "dt"};
constexpr std::string_view kParagraphs[] = {"p", "h1", "h2", "h3", "h4", "h5", "h6", "ul", "ol", "blockquote", "hr"};

// What an element name is, found once per tag: the body may be nothing but tags.
enum ElementClass : std::uint8_t { kSkippedElement = 1, kBlockElement = 2, kParagraphElement = 4 };

std::uint8_t classOf(std::string_view name) {
    static const auto& classes = *[] {
        auto* out = new std::unordered_map<std::string_view, std::uint8_t>;
        for (std::string_view n : kSkipped) (*out)[n] |= kSkippedElement;
        for (std::string_view n : kBlocks) (*out)[n] |= kBlockElement;
        for (std::string_view n : kParagraphs) (*out)[n] |= kParagraphElement;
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

void readPart(std::string_view html, HTMLTextReading::Reader& reader) {
    bool preformatted = false;
    SkippedEndTags endTags(html);
    std::size_t textStart = 0;
    auto flush = [&](std::size_t end) {
        if (end > textStart) reader.text(unescapedHTML(html.substr(textStart, end - textStart)), preformatted);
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
        if (kind & kBlockElement) reader.blockEnd(kind & kParagraphElement, preformatted);
        if (closing) continue;
        if (name == "pre") preformatted = true;
        // Only a tag with a style or a picture's height says more.
        std::string_view raw = html.substr(lt, end - lt + 1);
        bool styled = containsIgnoringASCIICase(raw, "style");
        if (!styled && name != "img") continue;
        std::string tag = lowercasedASCII(raw);
        if (auto style = styled ? attribute(tag, "style") : std::nullopt;
            style && style->find("white-space") != std::string::npos && style->find("pre") != std::string::npos)
            preformatted = true;
        if (name == "img")
            if (auto height = attribute(tag, "height")) reader.picture(std::clamp(std::atof(height->c_str()), 0.0, 4000.0));
    }
    flush(html.size());
    reader.blockEnd(false, preformatted);
}

// The words, a line for each block.
class WordsReader final : public HTMLTextReading::Reader {
public:
    std::string out;

    void text(std::string_view text, bool preformatted) override {
        for (char c : text) {
            if (preformatted || !isASCIISpace(c)) {
                out.push_back(c);
            } else if (!out.empty() && !isASCIISpace(out.back())) {
                out.push_back(' ');
            }
        }
    }

    void blockEnd(bool, bool) override {
        if (out.empty()) return;
        // A block's line ends without the white space before its end.
        while (!out.empty() && out.back() == ' ') out.pop_back();
        if (!out.empty() && out.back() != '\n') out.push_back('\n');
    }
};

}  // namespace

void HTMLTextReading::read(std::string_view html, Reader& reader) {
    for (std::string_view part : HTMLBodyParts::split(html)) readPart(part, reader);
}

std::string HTMLTextReading::words(std::string_view html) {
    WordsReader reader;
    read(html, reader);
    while (!reader.out.empty() && isASCIISpace(reader.out.back())) reader.out.pop_back();
    return std::move(reader.out);
}

}  // namespace quill
