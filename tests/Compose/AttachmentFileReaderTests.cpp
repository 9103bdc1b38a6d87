/*
 * Checks how a file on disk becomes a compose attachment, with its name, type, bytes and content
 * id, and which error comes out when it cannot. Each test writes its files into a temporary folder
 * of its own and runs the reader's task to completion. A real PNG made at start-up serves wherever
 * the content must be recognised as an image.
 */
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <fstream>
#include <set>

#include "Compose/AttachmentFileReader.hpp"
#include "support/MainLoopHarness.hpp"
#include "support/TempDir.hpp"

using namespace quill;

namespace {

// A 2×2 PNG, made by the image library itself.
std::string pngBytes() {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 2, 2);
    // The colour is given as RGBA, but this pixbuf has no alpha channel, so the last byte has no
    // effect.
    gdk_pixbuf_fill(pixbuf, 0x3366ccff);
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
    // The size is passed because PNG data contains NUL bytes. The string is a copy, so the
    // library's buffer can be freed next.
    std::string out(buffer, size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return out;
}
const std::string kPNG = pngBytes();

std::string write(const test::TempDir& dir, const std::string& name, const std::string& bytes) {
    std::string path = (dir / name).string();
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before the path is returned to a reader.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

}  // namespace

TEST(AttachmentFileReader, TypesNamesAndBytes) {
    test::TempDir dir;
    struct Case {
        std::string name;
        std::string bytes;
        std::string mimeType;
    };
    // The blob gives its length because it holds a NUL, and its bytes fit no known type, which
    // leads to the general binary type.
    const Case cases[] = {
        {"photo.png", kPNG, "image/png"},
        {"picture", kPNG, "image/png"},  // no extension: the content decides
        {"notes.txt", "plain words\n", "text/plain"},
        {"blob", std::string("\x01\x02\xff\xfe\x00\x10", 6), "application/octet-stream"},
        {"report.pdf", "%PDF-1.4\n%\xe2\xe3\n", "application/pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ComposeAttachment a = test::runTask(
            AttachmentFileReader::addAttachment(write(dir, c.name, c.bytes), ComposeAttachmentDisposition::attachment));
        EXPECT_EQ(a.filename, c.name);
        EXPECT_EQ(a.mimeType, c.mimeType);
        EXPECT_EQ(a.bytes(), c.bytes);
        EXPECT_FALSE(a.contentID);
        EXPECT_FALSE(a.isInline());
    }
}

TEST(AttachmentFileReader, InlineImagesGetDistinctContentIDs) {
    test::TempDir dir;
    std::string path = write(dir, "a.png", kPNG);
    std::set<std::string> seen;
    for (int i = 0; i < 2; ++i) {
        ComposeAttachment a = test::runTask(AttachmentFileReader::addAttachment(path, ComposeAttachmentDisposition::inline_));
        ASSERT_TRUE(a.contentID);
        EXPECT_TRUE(a.contentID->ends_with("@quillpost.local"));
        // The id is a 36-character UUID followed by "@quillpost.local", which has 16 characters.
        EXPECT_EQ(a.contentID->size(), 36u + 16u);
        // The UUID in the content id is a separate one, not the attachment's own id.
        EXPECT_NE(a.contentID->substr(0, 36), a.id.string());
        EXPECT_TRUE(a.isInline());
        seen.insert(*a.contentID);
    }
    // The same file added twice must give two ids, or two pictures in one message would share a
    // cid: address.
    EXPECT_EQ(seen.size(), 2u);
}

TEST(AttachmentFileReader, Failures) {
    test::TempDir dir;
    // The name claims a PNG but the content decides, so embedding it inline is refused.
    std::string text = write(dir, "fake.png", "not an image");
    try {
        test::runTask(AttachmentFileReader::addAttachment(text, ComposeAttachmentDisposition::inline_));
        // Reached only when nothing was thrown. The try block is used in place of EXPECT_THROW
        // because the message is checked too.
        ADD_FAILURE() << "no error";
    } catch (const ComposeAttachmentImportError& e) {
        EXPECT_STREQ(e.what(), "Could not embed fake.png as an inline image.");
    }
    EXPECT_THROW(test::runTask(AttachmentFileReader::addAttachment((dir / "missing.txt").string(),
                                                                    ComposeAttachmentDisposition::attachment)),
                 AttachmentReadError);
    // A path whose last component is empty names no file: it is a folder, so reading fails.
    EXPECT_THROW(AttachmentFileReader::readAttachment(dir.path().string() + "/", ComposeAttachmentDisposition::attachment),
                 AttachmentReadError);
}
