/*
 * Checks how cid: pictures in a message's HTML are found, matched to its attachments and turned
 * into data URLs. The text tests call the helpers one at a time: finding, normalising, replacing,
 * building URLs, keys and row lists. The resolution tests run the whole path through
 * resolveInlineImages, with FakeDownloads supplying the bytes and recording what was asked for. A
 * result exists only if at least one picture was embedded, so the tests compare both the requests
 * and the result.
 */
#include <gtest/gtest.h>

#include "Platform/Concurrency/Task.hpp"
#include "ThreadDetail/InlineImages/InlineImageReferences.hpp"
#include "support/MainLoopHarness.hpp"

namespace quill {
namespace {

using namespace InlineImageReferences;

// The defaults describe a picture far below the embedding limit, so a test names only the fields
// it is about.
MessageAttachment attachment(std::string id, std::string mime, std::optional<std::string> contentId,
                             std::string filename = "pic.png", std::int64_t size = 100) {
    return MessageAttachment(std::move(id), std::move(filename), std::move(mime), size, std::move(contentId),
                             std::nullopt);
}

// Keeps document order and repeats, and shows the identifiers as the finder returns them, already
// decoded and without angle brackets.
std::vector<std::string> identifiers(std::string_view html) {
    std::vector<std::string> result;
    for (const auto& r : cidReferences(html)) result.push_back(r.contentID);
    return result;
}

TEST(InlineImageText, ReferencesAreFoundOnlyInImageAndLinkPlaces) {
    struct Case { const char* html; std::vector<std::string> expected; };
    // The address must begin with "cid:", in any letter case, and stand in an image, link or style
    // place; body text, alt and data-src do not count. "%3CImg1%3E" is decoded and loses its
    // brackets, giving "Img1". A broken escape such as "50%off" or an identifier that ends up
    // empty drops the reference. Repeats stay in the list because each occurrence has to be
    // replaced.
    const std::vector<Case> cases = {
        {R"h(<img src="cid:Img1">)h", {"Img1"}},
        {R"h(<img SRC='CID:%3CImg1%3E'>)h", {"Img1"}},
        {R"h(<img src=cid:a.b@x>)h", {"a.b@x"}},
        {R"h(<td background = "cid:bg">)h", {"bg"}},
        {R"h(<a href="cid:doc">)h", {"doc"}},
        {R"h(<div style="background:url(cid:abc)">)h", {"abc"}},
        {R"h(<style>p{background: URL( 'cid:q' )}</style>)h", {"q"}},
        {R"h(<img src="xcid:abc">)h", {}},
        {R"h(<p>write to cid:abc for help</p>)h", {}},
        {R"h(<img data-src="cid:abc" alt="cid:x">)h", {}},
        {R"h(<img src="cid:50%off">)h", {}},
        {R"h(<img src="cid:<>">)h", {}},
        {R"h(<img src="cid:">)h", {}},
        {R"h(<img src="cid:a"><img src="cid:b"><img src="cid:a">)h", {"a", "b", "a"}},
    };
    for (const auto& c : cases) EXPECT_EQ(identifiers(c.html), c.expected) << c.html;
}

TEST(InlineImageText, NormalisingAndReplacing) {
    EXPECT_EQ(normalizedContentID(std::nullopt), std::nullopt);
    // White space goes first, then one pair of brackets around the whole value. Brackets inside
    // stay, as in "a<b>c", and an empty remainder counts as no identifier.
    EXPECT_EQ(normalizedContentID(" <Img1>\n"), std::optional<std::string>("Img1"));
    EXPECT_EQ(normalizedContentID("<>"), std::nullopt);
    EXPECT_EQ(normalizedContentID("a<b>c"), std::optional<std::string>("a<b>c"));

    std::string html = R"h(<img src="cid:a"><img src='cid:b'><img src="cid:a">)h";
    // Only "a" has a replacement, so both of its places change while "b" keeps its cid: address.
    // The quotes around an address are not part of what is replaced.
    EXPECT_EQ(replacingCIDReferences(html, cidReferences(html), {{"a", "data:A"}}),
              R"h(<img src="data:A"><img src='cid:b'><img src="data:A">)h");
    EXPECT_EQ(replacingCIDReferences(html, cidReferences(html), {}), html);
    // Unlike replacing, blanking needs no table: every reference gets the transparent pixel, so
    // none is left for the engine to load.
    EXPECT_EQ(blankingCIDReferences(html),
              "<img src=\"" + std::string(kTransparentPixel) + "\"><img src='" + std::string(kTransparentPixel) +
                  "'><img src=\"" + std::string(kTransparentPixel) + "\">");
    EXPECT_EQ(blankingCIDReferences("no pictures"), "no pictures");
}

TEST(InlineImageText, DataURLs) {
    // The name is percent-encoded and placed before the base64 marker.
    EXPECT_EQ(dataURL("hi", "image/png", std::string("my logo.png")), "data:image/png;name=my%20logo.png;base64,aGk=");
    // An empty type falls back to a generic one, and without a name the parameter is left out. A
    // blank name, by contrast, becomes "attachment".
    EXPECT_EQ(dataURL("hi", "", std::nullopt), "data:application/octet-stream;base64,aGk=");
    EXPECT_EQ(dataURL("", "image/gif", std::string("   ")), "data:image/gif;name=attachment;base64,");
    // A name can never leave the attribute or url() it is written into.
    auto url = dataURL("x", "image/png", std::string("a'b\"c(d).png"));
    EXPECT_EQ(url.find_first_of("'\"()"), std::string::npos) << url;

    struct Case { const char* in; const char* out; };
    // Runs of slashes become one "_" and a leading one disappears. Spaces survive here, since
    // dataURL() encodes them afterwards.
    for (auto c : std::vector<Case>{{"a/b.png", "a_b.png"}, {"a//b", "a_b"}, {"/x.gif", "x.gif"}, {"???", "attachment"},
                                   {"  ", "attachment"}, {"a/b c.png", "a_b c.png"}}) {
        EXPECT_EQ(sanitizedDataURLFilename(c.in), c.out) << c.in;
    }
}

TEST(InlineImageText, ResolutionKeyAndRows) {
    std::vector<MessageAttachment> rows = {attachment("A2", "image/png", "b"), attachment("A1", "image/png", std::nullopt)};
    // The key is the message id, the sorted identifiers, then the sorted rows as id:identifier.
    // The HTML names b before a and the rows list A2 before A1, yet the key reads "a,b" and
    // "A1:,A2:b", so order alone does not change it. A row without an identifier keeps its colon.
    EXPECT_EQ(resolutionKey("M1", R"h(<img src="cid:b"><img src="cid:a">)h", rows), "M1:a,b:A1:,A2:b");
    EXPECT_EQ(resolutionKey("M1", "plain", {attachment("A1", "image/png", std::nullopt)}), "M1::A1:");

    auto first = attachment("A", "image/png", std::nullopt, "first.png");
    auto saved = attachment("A", "image/png", std::nullopt, "second.png");
    saved.localFileURL = "/tmp/second.png";
    auto other = attachment("B", "application/pdf", std::nullopt, "b.pdf");
    // Rows with the same attachment id collapse into one. The saved copy comes last here but takes
    // position 0, so the visible order does not jump.
    auto kept = deduplicatedAttachments({first, other, saved});
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].filename, "second.png") << "a saved copy wins, in the first row's place";
    EXPECT_EQ(kept[1].attachmentId, "B");
    EXPECT_EQ(deduplicatedAttachments({saved, first})[0].filename, "second.png");
    // With no saved copy among the duplicates, the first row stays.
    EXPECT_EQ(deduplicatedAttachments({first, attachment("A", "image/png", std::nullopt, "third.png")})[0].filename,
              "first.png");
}

// Downloads from a table of attachment bytes, counting requests; an id missing from the
// table fails.
struct FakeDownloads {
    std::map<std::string, std::string> bytes;
    std::vector<std::string> requested;
    // The returned function holds a pointer to this object, which therefore has to outlive every
    // run that uses it.
    AttachmentDownload function() {
        return [this](std::string, std::string id) -> Task<std::string> {
            // Recorded before the lookup, so a request that fails is counted as well.
            requested.push_back(id);
            auto it = bytes.find(id);
            if (it == bytes.end()) throw std::runtime_error("404");
            co_return it->second;
        };
    }
};

// Runs the coroutine to its end on the test main loop, always as message "M1". An empty optional
// means that nothing was embedded.
std::optional<ResolvedInlineImageHTML> resolve(const std::string& html, const std::vector<MessageAttachment>& rows,
                                               FakeDownloads& downloads) {
    return test::runTask(resolveInlineImages(html, "M1", rows, downloads.function()));
}

TEST(InlineImageResolution, OneDownloadPerIdentifierAndOnlyEmbeddedImagesLeaveTheList) {
    FakeDownloads downloads{{{"A1", "one"}, {"A2", "two"}}};
    // The first two references both come down to "Img1", so A1 is fetched once and used twice.
    // Matching respects letter case, which leaves "cid:img1" alone, and A2 is never requested
    // because nothing refers to its identifier.
    std::string html = R"h(<img src="cid:Img1"><img src="cid:%3CImg1%3E"><img src="cid:img1">)h";
    auto result = resolve(html, {attachment("A1", "IMAGE/PNG", "<Img1>"), attachment("A2", "image/png", "x")}, downloads);
    ASSERT_TRUE(result);
    EXPECT_EQ(downloads.requested, (std::vector<std::string>{"A1"}));
    EXPECT_EQ(result->html, R"h(<img src="data:IMAGE/PNG;name=pic.png;base64,b25l"><img src="data:IMAGE/PNG;name=pic.png;base64,b25l"><img src="cid:img1">)h");
    EXPECT_EQ(result->embeddedAttachmentIds, (std::set<std::string>{"A1"}));
    EXPECT_EQ(result->sourceHTML, html);
}

TEST(InlineImageResolution, Cases) {
    struct Case {
        const char* name;
        std::string html;
        std::vector<MessageAttachment> rows;
        std::vector<std::string> requested;
        std::set<std::string> embedded;  // empty: no result
    };
    // A sole image row may stand in for an identifier that no row carries; with two images the
    // choice would be a guess, and a matched PDF leaves nothing unmatched. The oversized row is
    // one byte above the limit by its listed size, so it is turned down before any download. A
    // failed download costs only its own picture.
    const std::vector<Case> cases = {
        {"no reference: no request", "<p>hi</p>", {attachment("A1", "image/png", "a")}, {}, {}},
        {"the lone image stands in for one unmatched identifier", R"h(<img src="cid:zzz">)h",
         {attachment("A1", "image/png", "other"), attachment("P", "application/pdf", std::nullopt)}, {"A1"}, {"A1"}},
        {"two images: no stand-in", R"h(<img src="cid:zzz">)h",
         {attachment("A1", "image/png", std::nullopt), attachment("A2", "image/png", std::nullopt)}, {}, {}},
        {"a matched PDF is not embedded, and nothing stands in for it", R"h(<img src="cid:doc">)h",
         {attachment("P", "application/pdf", "doc"), attachment("A1", "image/png", std::nullopt)}, {}, {}},
        {"an image over 10 MB is not embedded", R"h(<img src="cid:big">)h",
         {attachment("BIG", "image/png", "big", "big.png", kMaximumEmbeddedBytes + 1)}, {}, {}},
        {"one identifier, two rows: the first row is used", R"h(<img src="cid:same">)h",
         {attachment("A1", "image/png", "same"), attachment("A2", "image/png", "<same>")}, {"A1"}, {"A1"}},
        {"one of two downloads fails", R"h(<img src="cid:a"><img src="cid:gone">)h",
         {attachment("A1", "image/png", "a"), attachment("MISSING", "image/png", "gone")}, {"A1", "MISSING"}, {"A1"}},
        {"every download fails", R"h(<img src="cid:gone">)h", {attachment("MISSING", "image/png", "gone")}, {"MISSING"}, {}},
    };
    for (const auto& c : cases) {
        // P and BIG have bytes although they must not be fetched: a wrong request would then
        // succeed and show up, instead of looking like a failed download. MISSING is left out, so
        // that it throws.
        FakeDownloads downloads{{{"A1", "one"}, {"A2", "two"}, {"P", "pdf"}, {"BIG", "big"}}};
        auto result = resolve(c.html, c.rows, downloads);
        // Compared even when there is no result, which proves that rows refused for type or size
        // caused no request.
        EXPECT_EQ(downloads.requested, c.requested) << c.name;
        if (c.embedded.empty()) {
            // When nothing was embedded there must be no result at all, not a result holding the
            // unchanged HTML.
            EXPECT_FALSE(result) << c.name;
        } else {
            ASSERT_TRUE(result) << c.name;
            EXPECT_EQ(result->embeddedAttachmentIds, c.embedded) << c.name;
        }
    }
}

}  // namespace
}  // namespace quill
