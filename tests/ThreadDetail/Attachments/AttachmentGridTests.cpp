/*
 * Pins down the rules behind the attachment cards: which kind an attachment counts as, how its
 * size is worded, how many columns and what height the grid gets, and which attachments are listed
 * in what order. Everything here is a plain function from values to a result, so the tables need
 * no set-up. The last test also fixes the keys of previews, which change once an attachment has a
 * local file.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ThreadDetail/Attachments/AttachmentGrid.hpp"

namespace quill {
namespace {

using namespace AttachmentGrid;

MessageAttachment row(std::string id, std::string name, std::string mime, std::int64_t size = 10) {
    return MessageAttachment(std::move(id), std::move(name), std::move(mime), size, std::nullopt, std::nullopt);
}

// The order of the rules shows where they conflict. An image type wins over a .pdf name, and a
// .pdf name wins over a zip type. A .zip name alone does not make an archive. Case and parameters
// after a semicolon are ignored, but a trailing space stops the type from matching.
TEST(AttachmentGrid, Classification) {
    struct Case { const char* mime; const char* name; AttachmentKind kind; };
    for (auto c : std::vector<Case>{{"IMAGE/PNG", "x", AttachmentKind::image},
                                   {"Application/PDF; name=x.pdf", "x", AttachmentKind::pdf},
                                   {"application/pdf ", "x", AttachmentKind::file},
                                   {"application/octet-stream", "Report.PDF", AttachmentKind::pdf},
                                   {"image/png", "scan.pdf", AttachmentKind::image},
                                   {"application/zip", "a.pdf", AttachmentKind::pdf},
                                   {"application/x-zip-compressed", "a", AttachmentKind::archive},
                                   {"application/gzip", "a.gz", AttachmentKind::archive},
                                   {"application/x-archive", "a", AttachmentKind::archive},
                                   {"application/x-7z-compressed", "a.7z", AttachmentKind::file},
                                   {"application/octet-stream", "backup.zip", AttachmentKind::file}}) {
        EXPECT_EQ(kind(row("a", c.name, c.mime)), c.kind) << c.mime << " " << c.name;
    }
    EXPECT_EQ(metadata(row("a", "x.pdf", "application/pdf", 1'572'864)), "PDF - 1.5 MB");
    EXPECT_EQ(metadata(row("a", "x", "text/plain", 12 * 1024)), "File - 12 KB");
}

// Kilobytes are cut, not rounded: 1,048,575 bytes are one short of 1 MB and read "1023 KB".
// Megabytes carry one decimal, so 1,572,864 / 1,048,576 gives "1.5 MB".
TEST(AttachmentGrid, SizeText) {
    struct Case { std::int64_t bytes; const char* text; };
    for (auto c : std::vector<Case>{{0, "0 B"}, {-5, "-5 B"}, {1023, "1023 B"}, {1024, "1 KB"}, {1535, "1 KB"},
                                   {1'048'575, "1023 KB"}, {1'048'576, "1.0 MB"}, {1'572'864, "1.5 MB"}}) {
        EXPECT_EQ(formattedSize(c.bytes), c.text) << c.bytes;
    }
}

// The numbers fit columns of 230 and rows of 166 with gaps of 10: two columns need 2 * 230 + 10 =
// 470, so 469.9 gives one, and three rows take 3 * 166 + 2 * 10 = 518. There are never more
// columns than items, though at least one. A width of zero or NaN counts as room for three.
TEST(AttachmentGrid, ColumnsRowsAndHeight) {
    struct Case { double width; int items; int columns; double height; };
    for (auto c : std::vector<Case>{{0, 5, 3, 342}, {NAN, 2, 2, 166}, {469.9, 3, 1, 518},
                                   {470, 3, 2, 342}, {710, 3, 3, 166}, {950, 9, 4, 518},
                                   {1000, 2, 2, 166}, {100, 2, 1, 342}, {500, 0, 1, 0}}) {
        EXPECT_EQ(columnCount(c.width, c.items), c.columns) << c.width << " " << c.items;
        EXPECT_EQ(gridHeight(c.items, c.width), c.height) << c.width << " " << c.items;
    }
    EXPECT_EQ(contentWidth(2), 470);
    EXPECT_EQ(contentWidth(0), 230);
    std::vector<MessageAttachment> five;
    for (int i = 0; i < 5; ++i) five.push_back(row(std::to_string(i), "f", "text/plain"));
    auto chunks = rows(five, 3);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[1].size(), 2u);
    EXPECT_TRUE(rows({}, 3).empty());

    // A change of 0.4 is ignored and one of 0.6 is taken over; a width that is not finite is
    // dropped.
    EXPECT_EQ(updatedGridWidth(500, 500.4), std::nullopt);
    EXPECT_EQ(updatedGridWidth(500, 500.6), std::optional<double>(500.6));
    EXPECT_EQ(updatedGridWidth(500, INFINITY), std::nullopt);
}

TEST(AttachmentGrid, ListedAttachmentsAndTheirOrder) {
    auto names = [](const std::vector<MessageAttachment>& list) {
        std::vector<std::string> result;
        for (const auto& a : list) result.push_back(a.filename);
        return result;
    };
    std::vector<MessageAttachment> stored = {row("1", "file10.txt", "text/plain"), row("2", "a.pdf", "application/pdf"),
                                             row("3", "b.png", "image/png"),       row("4", "file2.txt", "text/plain"),
                                             row("5", "Same", "text/plain"),       row("6", "same", "text/plain"),
                                             row("7", "inline.png", "image/png")};
    auto shown = sortedForDisplay(visibleAttachments(stored, {"7"}));
    // Images come first, then PDFs, then other files. Within a kind, numbers compare by value, so
    // file2 stands before file10, and the hidden id "7" is left out.
    EXPECT_EQ(names(shown), (std::vector<std::string>{"b.png", "a.pdf", "file2.txt", "file10.txt", "Same", "same"}));
    EXPECT_TRUE(visibleAttachments({row("7", "inline.png", "image/png")}, {"7"}).empty());

    auto attachment = row("A1", "x.png", "image/png");
    EXPECT_EQ(previewTaskID(attachment), "A1-remote");
    EXPECT_EQ(previewCacheKey("M1", attachment), "M1-A1-remote");
    attachment.localFileURL = "/home/u/x.png";
    EXPECT_EQ(previewTaskID(attachment), "A1-/home/u/x.png");
    EXPECT_EQ(previewCacheKey("M1", attachment), "M1-A1-/home/u/x.png");
}

}  // namespace
}  // namespace quill
