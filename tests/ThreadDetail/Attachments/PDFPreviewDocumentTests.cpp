/*
 * Checks how large a PDF page is drawn for its preview, and which pages and files are refused. The
 * first test gives bare numbers to the size calculation. The others write bytes to a file in a
 * temporary directory and open it by path, so the same limits are met again through the opened
 * document's page sizes and its rendering. An oversized page is refused alone, while an unreadable
 * file yields no document.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "ThreadDetail/Attachments/HandWrittenPDF.hpp"
#include "ThreadDetail/Attachments/PDFPreviewDocument.hpp"
#include "support/TempDir.hpp"

namespace quill {
namespace {

using PixelSize = PDFPreviewDocument::PixelSize;

TEST(PDFPreviewDocument, PagesAreRenderedAtOneAndAHalfTimesTheirSizeUpToFiftyMegapixels) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        double width, height;
        std::optional<PixelSize> size;
    };
    // Sizes are cut, not rounded: 595.3 x 1.5 is 892.95 and gives 892, while 0.15 is raised to 1
    // so that a tiny page keeps a pixel. 4714 gives 7071 a side, 49,999,041 pixels; 4715 gives
    // 7072 a side, 50,013,184, and is refused.
    for (const Case& c : std::vector<Case>{
             {200, 100, PixelSize{300, 150}},
             {595.3, 841.9, PixelSize{892, 1262}},
             {0.1, 0.1, PixelSize{1, 1}},
             {4000, 4000, PixelSize{6000, 6000}},     // 36 megapixels
             {4714, 4714, PixelSize{7071, 7071}},     // just under 50
             {4715, 4715, std::nullopt},              // just over 50
             {21844, 10, PixelSize{32766, 15}},
             {21845.4, 10, std::nullopt},             // wider than an image surface
             {1.5e9, 10, std::nullopt},               // beyond what an int holds
             {2e9, 2e9, std::nullopt},
             {1e300, 1e300, std::nullopt},
             {0, 100, std::nullopt},
             {-200, 100, std::nullopt},
             {nan, 100, std::nullopt},
             {infinity, 100, std::nullopt}}) {
        EXPECT_EQ(PDFPreviewDocument::renderedSize(c.width, c.height), c.size) << c.width << " x " << c.height;
    }
}

class PDFPreviewDocumentFiles : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        auto path = dir / name;
        // The stream is a temporary, so the file is flushed and closed before the path is
        // returned. Binary mode keeps the byte offsets in the cross-reference table true.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    test::TempDir dir;
};

TEST_F(PDFPreviewDocumentFiles, ATinyFileThatDeclaresHugePagesIsRefusedPageByPage) {
    auto path = write("hostile.pdf", test::handWrittenPDF({"0 0 200 100", "0 0 2000000000 2000000000",
                                                           "0 0 1500000000 10", "0 0 5000 5000"}));
    ASSERT_LT(std::filesystem::file_size(path), 1000u);
    auto document = PDFPreviewDocument::open(path);
    ASSERT_TRUE(document);
    ASSERT_EQ(document->pageCount(), 4);
    EXPECT_EQ(document->pageSize(0), (PixelSize{300, 150}));
    // The last of these pages passes every limit on a side, but 7500 x 7500 is 56.25 megapixels.
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(document->pageSize(i), std::nullopt) << "page " << i + 1;
        EXPECT_FALSE(document->render(i)) << "page " << i + 1;
    }
    EXPECT_EQ(document->pageSize(4), std::nullopt);
    EXPECT_EQ(document->pageSize(-1), std::nullopt);

    // The page that fits is drawn white on its own buffer, one copy of its pixels.
    auto page = document->render(0);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->size, (PixelSize{300, 150}));
    // Rows may be padded, so the length below is reckoned from the stride and not from the width.
    EXPECT_GE(page->stride, 300 * 4);
    gsize length = 0;
    const auto* pixels = static_cast<const unsigned char*>(g_bytes_get_data(page->pixels.get(), &length));
    EXPECT_EQ(length, static_cast<gsize>(page->stride) * 150);
    for (gsize i = 0; i < 4; ++i) EXPECT_EQ(pixels[i], 0xFF);
}

TEST_F(PDFPreviewDocumentFiles, WhatCannotBeReadOpensNothing) {
    // Forty bytes end inside the first object, before any page or table; the file without pages is
    // well formed but has nothing to show.
    for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"empty.pdf", ""},
             {"html.pdf", "<html><body>Invoice</body></html>"},
             {"truncated.pdf", test::handWrittenPDF({"0 0 200 100"}).substr(0, 40)},
             {"no-pages.pdf", test::handWrittenPDF({})}}) {
        EXPECT_FALSE(PDFPreviewDocument::open(write(name, bytes))) << name;
    }
    EXPECT_FALSE(PDFPreviewDocument::open(dir / "missing.pdf"));
}

}  // namespace
}  // namespace quill
