/*
 * Checks which stretches of plain text detectLinks reports and which address it gives for each. A
 * small helper turns the reported ranges back into the text they cover, so the table can list
 * readable pairs of text and address. The last test looks at the raw ranges, which the helper
 * hides.
 */
#include <gtest/gtest.h>

#include "Shared/LinkDetector.hpp"

using namespace quill;

namespace {

struct Found {
    std::string text;
    std::string url;
    bool operator==(const Found&) const = default;
};

// GoogleTest prints values through this operator; without it a mismatch would show up as raw
// bytes.
std::ostream& operator<<(std::ostream& os, const Found& f) { return os << '[' << f.text << " -> " << f.url << ']'; }

// Ranges are half-open, so end minus begin is the length in bytes.
std::vector<Found> found(const std::string& text) {
    std::vector<Found> out;
    for (const auto& link : detectLinks(text)) out.push_back({text.substr(link.begin, link.end - link.begin), link.url});
    return out;
}

}  // namespace

TEST(LinkDetector, FindsOnlyWebAndMailLinks) {
    const struct {
        std::string text;
        std::vector<Found> links;
    } cases[] = {
        {"plain text, no links.", {}},
        {"http://example.com https://x.org/a/b?c=d#e",
         {{"http://example.com", "http://example.com"}, {"https://x.org/a/b?c=d#e", "https://x.org/a/b?c=d#e"}}},
        {"Http://Example.com/Path", {{"Http://Example.com/Path", "http://Example.com/Path"}}},
        {"(https://en.wikipedia.org/wiki/Foo_(bar))",
         {{"https://en.wikipedia.org/wiki/Foo_(bar)", "https://en.wikipedia.org/wiki/Foo_(bar)"}}},
        {"See https://example.com/page.", {{"https://example.com/page", "https://example.com/page"}}},
        {"links: https://a.com/x, https://b.com/y; done",
         {{"https://a.com/x", "https://a.com/x"}, {"https://b.com/y", "https://b.com/y"}}},
        {"\"https://example.com\"<b>", {{"https://example.com", "https://example.com"}}},
        {"https://example.com/\u00fc?q=a b", {{"https://example.com/\u00fc?q=a", "https://example.com/%C3%BC?q=a"}}},
        {"https://example.com/a|b{c}", {{"https://example.com/a|b{c}", "https://example.com/a%7Cb%7Bc%7D"}}},
        {"https://example.com\u3002\u6b21", {{"https://example.com", "https://example.com"}}},
        {"https://exa\u202emple.com", {{"https://exa", "https://exa"}}},
        {"www.example.com/path), now", {{"www.example.com/path", "http://www.example.com/path"}}},
        {"WWW.Example.co.uk.", {{"WWW.Example.co.uk", "http://WWW.Example.co.uk"}}},
        {"www.example and www.", {}},
        {"first.last+tag@mail.example.co.uk, hi",
         {{"first.last+tag@mail.example.co.uk", "mailto:first.last+tag@mail.example.co.uk"}}},
        {"mailto:a@b.com?subject=Hi%20there.", {{"mailto:a@b.com?subject=Hi%20there", "mailto:a@b.com?subject=Hi%20there"}}},
        {"MAILTO:a@b.com", {{"MAILTO:a@b.com", "mailto:a@b.com"}}},
        {"user@example.com.", {{"user@example.com", "mailto:user@example.com"}}},
        {"x@y a@b.c @example.com .a@b.com", {}},
        {"foohttp://example.com", {}},
        {"http:// example.com http://", {}},
        {"javascript://example.com/%0Aalert(1) ftp://example.com file:///etc data:text/html,x vbscript:x", {}},
        {"mailto:javascript:alert(1)", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(found(c.text), c.links) << c.text;
}

TEST(LinkDetector, RangesAreByteOffsetsInTextOrder) {
    std::string text = "\u00e9t\u00e9 https://a.com et b@c.fr";
    auto links = detectLinks(text);
    // Stops the test before the indexing below if a link is absent.
    ASSERT_EQ(links.size(), 2u);
    // Each accented letter takes two bytes, so the link starts at 2 + 1 + 2 + 1 = 6 and, being 13
    // bytes long, ends at 19. Counting characters would give 4 and 17.
    EXPECT_EQ(links[0], (DetectedLink{6, 19, "https://a.com"}));
    EXPECT_EQ(text.substr(links[1].begin, links[1].end - links[1].begin), "b@c.fr");
}
