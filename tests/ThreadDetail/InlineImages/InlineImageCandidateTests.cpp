/*
 * Checks how a picture in a page becomes a file: its data URL is parsed strictly, its name is
 * cleaned, a drag gets a threshold and a preview size, and a temporary copy is written. The first
 * three tests run tables and single calls through functions that need no widgets. The last one
 * touches the disk, where it checks permissions and contents and then clears the copies through a
 * static call.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <vector>

#include "ThreadDetail/InlineImages/InlineImageCandidate.hpp"

namespace quill {
namespace {

TEST(InlineImageCandidate, ParsesStrictBase64ImageDataURLsOnly) {
    // Scheme, type and base64 marker match in any letter case. mimeType() keeps the page's
    // spelling, while normalizedMimeType() is the lower-case form to compare with.
    auto upper = InlineImageCandidate::make("a.png", "DATA:IMAGE/PNG;BASE64,aGVsbG8=");
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper->mimeType(), "IMAGE/PNG");
    EXPECT_EQ(upper->normalizedMimeType(), "image/png");
    EXPECT_EQ(upper->data(), "hello");
    EXPECT_TRUE(InlineImageCandidate::make("a", "data:image/png;name=a.png;base64,aGk="));
    EXPECT_FALSE(InlineImageCandidate::make("a", "data:image/png;utf8,aGk="));
    // Many decoders skip line breaks, accept missing padding or stop at an early "="; here each of
    // these three makes the whole candidate fail.
    EXPECT_FALSE(InlineImageCandidate::make("a", "data:image/png;base64,aGVs\nbG8="));
    EXPECT_FALSE(InlineImageCandidate::make("a", "data:image/png;base64,aGVsbG8"));
    EXPECT_FALSE(InlineImageCandidate::make("a", "data:image/png;base64,a=Vs"));
    EXPECT_FALSE(InlineImageCandidate::make("a", "data:text/html;base64,aGk="));
    EXPECT_FALSE(InlineImageCandidate::make("a", "https://example.com/a.png"));
    // Without a comma there is no data part at all.
    EXPECT_FALSE(InlineImageCandidate::make("a", "data:image/png;base64"));
    EXPECT_EQ(InlineImageCandidate::make("a", "data:image/svg+xml;base64,PHN2Zy8+")->normalizedMimeType(), "image/svg+xml");
}

TEST(InlineImageCandidate, SanitizedFilenames) {
    std::string cjk;
    for (int i = 0; i < 100; ++i) cjk += "報";  // 300 bytes
    struct Case {
        std::string name;
        std::string cleaned;
    };
    // Unsuitable characters become "_", leading dots and spaces go so the file is not hidden, and
    // a name with nothing left becomes "attachment". "../../etc/passwd" ends as one path component
    // because its slashes are replaced. In the long case ".png" leaves 251 of 255 bytes; 83
    // characters of 3 bytes fill 249, and an 84th would be cut in half.
    for (const Case& c : std::vector<Case>{
             {"a:b?.png", "a_b_.png"},
             {"/x//y/", "x_y"},
             {"   ", "attachment"},
             {":::", "attachment"},
             {"..", "attachment"},
             {".", "attachment"},
             // A right-to-left override would show this as "Invoice_lmth.png".
             {"Invoice_\u202Egnp.html", "Invoice_gnp.html"},
             // Stray bytes around a control character cannot join into that override.
             {"Invoice_\xE2\x80\x01\xAEgnp.html", "Invoice_\uFFFD\uFFFDgnp.html"},
             {"\u2067photo\u2069\u200F.png", "photo.png"},
             {"tab\there\nnew\x7F.png", "tabherenew.png"},
             {".hidden.png", "hidden.png"},
             {". . .profile", "profile"},
             {"../../etc/passwd", "_.._etc_passwd"},
             {cjk + ".png", cjk.substr(0, 249) + ".png"}}) {
        std::string cleaned = InlineImageCandidate::sanitizedFilename(c.name);
        EXPECT_EQ(cleaned, c.cleaned) << c.name;
        // The limit counts bytes, not characters, as Linux file systems commonly do for one name.
        EXPECT_LE(cleaned.size(), 255u) << c.name;
    }
    // The page's name goes through the same cleaning.
    auto candidate = InlineImageCandidate::make("Invoice_\u202Egnp.html", "data:image/png;base64,aGVsbG8=");
    ASSERT_TRUE(candidate);
    EXPECT_EQ(candidate->filename(), "Invoice_gnp.html");
}

TEST(InlineImageCandidate, DragDistanceAndPictureSize) {
    // The straight-line distance counts, in either direction, and exactly 3 is enough.
    EXPECT_TRUE(InlineImageCandidate::hasMovedEnoughForDrag(3, 0));
    EXPECT_TRUE(InlineImageCandidate::hasMovedEnoughForDrag(0, -3));
    EXPECT_FALSE(InlineImageCandidate::hasMovedEnoughForDrag(2.9, 0));
    EXPECT_FALSE(InlineImageCandidate::hasMovedEnoughForDrag(2, 2));  // 2.83
    struct Case {
        double width, height, fittedWidth, fittedHeight;
    };
    // The longer side is brought down to 140 with the proportions kept: 140x560 is divided by 4
    // and gives 35x140. Smaller pictures are not enlarged, and a zero or negative side gives a
    // 96x96 square.
    for (const Case& c : std::vector<Case>{{280, 140, 140, 70},
                                           {140, 560, 35, 140},
                                           {100, 50, 100, 50},
                                           {0, 50, 96, 96},
                                           {50, -1, 96, 96}}) {
        auto [width, height] = InlineImageCandidate::fittedDragSize(c.width, c.height);
        EXPECT_DOUBLE_EQ(width, c.fittedWidth) << c.width << "x" << c.height;
        EXPECT_DOUBLE_EQ(height, c.fittedHeight) << c.width << "x" << c.height;
    }
}

TEST(InlineImageCandidate, TemporaryFilesGoToDistinctPrivateFolders) {
    auto candidate = InlineImageCandidate::make("same.png", "data:image/png;base64,aGVsbG8=");
    // Written twice from one candidate: separate folders let both copies keep the plain name
    // without overwriting each other.
    auto first = candidate->writeTemporaryFile();
    auto second = candidate->writeTemporaryFile();
    EXPECT_NE(first.parent_path(), second.parent_path());
    EXPECT_EQ(first.filename(), "same.png");
    for (const auto& file : {first, second}) {
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        // The mask drops the file type bits. Only the owner may read the copy or enter its folder.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_EQ(stat(file.parent_path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        std::ifstream in(file);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, "hello");
    }
    InlineImageCandidate::removeTemporaryFiles();
    EXPECT_FALSE(std::filesystem::exists(first));
}

}  // namespace
}  // namespace quill
