/*
 * Checks how the private copy of an attachment is named and written. The helpers build a
 * MessageAttachment and test the form of a UUID. The table test takes each generated name apart
 * from its end, first the extension, then the UUID with its dash, and compares what remains with
 * the expected stem. The second test hands such a name to writePrivateCopy, so the length limit is
 * also tried against a real file system.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "ThreadDetail/AttachmentPreviewFiles.hpp"
#include "support/TempDir.hpp"

namespace quill {
namespace {

namespace fs = std::filesystem;

MessageAttachment attachment(const std::string& name, const std::string& mimeType) {
    return MessageAttachment("a1", name, mimeType, 10, std::nullopt, std::nullopt);
}

// Accepts the 8-4-4-4-12 form with upper-case hex digits. Lower-case digits fail, so a change of
// letter case in the generated names shows up here.
bool isUUID(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        char c = text[i];
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

std::string repeated(const std::string& piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += piece;
    return out;
}

TEST(AttachmentPreviewFiles, NamesAreTheSafeStemAUUIDAndTheExtensionWithin255Bytes) {
    const std::string cjk = "報";  // three bytes
    struct Case {
        std::string filename;
        std::string mimeType;
        std::string stem;       // expected stem (before "-UUID")
        std::string extension;  // expected extension, without the dot
    };
    for (const Case& c : std::vector<Case>{
             {"Q3 report: final.PDF", "application/octet-stream", "Q3 report_ final", "pdf"},
             {"photo", "image/jpeg", "photo", "jpg"},
             {"photo", "image/jpeg; name=x", "photo", ""},
             {repeated("a", 100) + ".png", "image/png", repeated("a", 72), "png"},
             {"   ", "image/gif", "attachment", "gif"},
             {"///", "image/gif", "attachment", "gif"},
             // 75 characters of three bytes: 225 bytes of stem would not leave room for the rest.
             {repeated(cjk, 75) + ".png", "image/png", repeated(cjk, 72), "png"},
             {repeated(cjk, 80) + ".jpeg", "image/jpeg", repeated(cjk, 72), "jpeg"},
             {"Invoice_\u202Egnp.html", "image/png", "Invoice_gnp", "html"},
             {"..hidden\x07.png", "image/png", "hidden", "png"},
             {"x." + repeated("e", 100), "image/png", "x", ""}}) {
        std::string name = AttachmentPreviewFiles::temporaryFilename(attachment(c.filename, c.mimeType));
        SCOPED_TRACE(c.filename + " -> " + name);
        EXPECT_LE(name.size(), 255u);
        std::string tail = c.extension.empty() ? "" : "." + c.extension;
        // A dash and 36 UUID characters make 37, and the strict comparison leaves at least one
        // byte for the stem. This has to be an ASSERT: on a shorter name the unsigned subtractions
        // below would wrap around.
        ASSERT_GT(name.size(), 37 + tail.size());
        EXPECT_EQ(name.substr(name.size() - tail.size()), tail);
        std::string withoutTail = name.substr(0, name.size() - tail.size());
        EXPECT_TRUE(isUUID(withoutTail.substr(withoutTail.size() - 36)));
        EXPECT_EQ(withoutTail[withoutTail.size() - 37], '-');
        std::string stem = withoutTail.substr(0, withoutTail.size() - 37);
        // A cut by bytes lands on a character boundary: the stem is a prefix of the expected one.
        EXPECT_TRUE(g_utf8_validate(stem.data(), static_cast<gssize>(stem.size()), nullptr));
        EXPECT_FALSE(stem.empty());
        // Compared as a prefix because the byte limit can cut below 72 characters: 72 of three
        // bytes are 216, and with 37 and ".png" that makes 257, so 71 is the most that fits.
        EXPECT_EQ(c.stem.substr(0, stem.size()), stem);
    }
}

TEST(AttachmentPreviewFiles, ALongNameInCharactersOfSeveralBytesIsWritten) {
    test::TempDir dir;
    auto name = AttachmentPreviewFiles::temporaryFilename(attachment(repeated("報", 75) + ".png", "image/png"));
    auto copy = AttachmentPreviewFiles::writePrivateCopy(dir.path(), name, "bytes");
    EXPECT_TRUE(fs::is_regular_file(copy));
}

}  // namespace
}  // namespace quill
