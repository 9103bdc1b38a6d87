#include <gtest/gtest.h>

#include "Compose/ComposeBodyContent.hpp"

using namespace quill;
using Segment = ComposeBodyContent::Segment;

namespace {

ComposeAttachment image(const std::string& name, std::optional<std::string> contentID) {
    return ComposeAttachment(UUID::random(), name, "image/png", "png", ComposeAttachmentDisposition::inline_,
                             std::move(contentID));
}

}  // namespace

TEST(ComposeBodyContent, SerialisationTable) {
    ComposeAttachment odd = image("a<b>.png", "X");
    ComposeAttachment plain = image("cat.jpg", "cat@quillpost.local");
    ComposeAttachment noID = image("blank.png", std::nullopt);
    ComposeAttachment emptyID = image("empty.png", "");
    ComposeAttachment unknown = image("gone.png", "gone@quillpost.local");
    std::map<UUID, ComposeAttachment> known{{odd.id, odd}, {plain.id, plain}, {noID.id, noID}, {emptyID.id, emptyID}};
    const std::string img = "\" style=\"max-width:100%; height:auto;\">";

    struct Case {
        const char* name;
        std::vector<Segment> segments;
        std::string plain;
        std::optional<std::string> html;
        std::set<UUID> ids;
    };
    std::vector<Case> cases = {
        {"empty", {}, "", std::nullopt, {}},
        {"text alone has no HTML at all", {Segment::textRun("a < b\nc & \"d\"")}, "a < b\nc & \"d\"", std::nullopt, {}},
        {"a name that needs escaping",
         {Segment::object(odd.id)},
         "[Image: a<b>.png]",
         "<img src=\"cid:X\" alt=\"a&lt;b&gt;.png" + img,
         {odd.id}},
        {"text around an image is escaped, line feeds become <br>",
         {Segment::textRun("Hi <you>\n"), Segment::object(plain.id), Segment::textRun("\n'bye'")},
         "Hi <you>\n[Image: cat.jpg]\n'bye'",
         "Hi &lt;you&gt;<br><img src=\"cid:cat@quillpost.local\" alt=\"cat.jpg" + img + "<br>&#39;bye&#39;",
         {plain.id}},
        {"objects that are no known image with a content id are dropped",
         {Segment::textRun("x"), Segment::object(std::nullopt), Segment::object(noID.id), Segment::object(emptyID.id),
          Segment::object(unknown.id), Segment::textRun("y")},
         "xy",
         std::nullopt,
         {}},
        {"a stray object character in text is removed", {Segment::textRun("a\xEF\xBF\xBC" "b")}, "ab", std::nullopt, {}},
        {"two images", {Segment::object(odd.id), Segment::object(plain.id)}, "[Image: a<b>.png][Image: cat.jpg]",
         "<img src=\"cid:X\" alt=\"a&lt;b&gt;.png" + img + "<img src=\"cid:cat@quillpost.local\" alt=\"cat.jpg" + img,
         {odd.id, plain.id}},
    };
    for (const Case& c : cases) {
        ComposeBodyContent content = ComposeBodyContent::serialize(c.segments, known);
        EXPECT_EQ(content.plainText, c.plain) << c.name;
        EXPECT_EQ(content.html, c.html) << c.name;
        EXPECT_EQ(content.activeInlineAttachmentIDs, c.ids) << c.name;
    }
}

TEST(ComposeBodyContent, ImagesAreShownAtMost520Wide) {
    using Size = ComposeBodyContent::Size;
    EXPECT_EQ(ComposeBodyContent::displaySize(1040, 600), (Size{520, 300}));
    EXPECT_EQ(ComposeBodyContent::displaySize(520, 900), (Size{520, 900}));
    EXPECT_EQ(ComposeBodyContent::displaySize(12, 8), (Size{12, 8}));
    EXPECT_EQ(ComposeBodyContent::displaySize(2080, 1), (Size{520, 0.25}));
}
