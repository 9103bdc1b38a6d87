// The in-app preview window with hostile and long documents, on a display of the test's own
// (for the Escape key): a file that is no PDF, a tiny file declaring huge pages, and a long
// document whose pages are drawn only as they come into view.

#include <gtest/gtest.h>

#include <cairo-pdf.h>

#include <fstream>

#include "ThreadDetail/Attachments/AttachmentPreviewWindow.hpp"
#include "ThreadDetail/Attachments/HandWrittenPDF.hpp"
#include "support/GtkTestSupport.hpp"
#include "support/MainLoopHarness.hpp"
#include "support/PrivateDisplay.hpp"
#include "support/TempDir.hpp"

#include <gdk/x11/gdkx.h>

namespace quill {
namespace {

// Pages of `width` × `height` points, each with a band of colour.
std::string drawnPDF(int pages, double width, double height) {
    std::string bytes;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(
        [](void* out, const unsigned char* data, unsigned int length) {
            static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &bytes, width, height);
    cairo_t* cr = cairo_create(surface);
    for (int i = 0; i < pages; ++i) {
        cairo_set_source_rgb(cr, 0.2, 0.3, 0.7);
        cairo_rectangle(cr, 20, 20, width - 40, 60);
        cairo_fill(cr);
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return bytes;
}

class AttachmentPreviewWindowTest : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        auto path = dir / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    void show(const std::filesystem::path& path) {
        preview.showFile(path, MessageAttachment("a1", path.filename().string(), "application/pdf", 10, std::nullopt,
                                                 std::nullopt));
        preview.present();
    }
    bool settled() const { return preview.content() != AttachmentPreviewWindow::Content::loading; }

    bool gtkReady = (test::ensureGtkOnPrivateDisplay(), true);
    test::TempDir dir;
    AttachmentPreviewWindow preview;
};

TEST_F(AttachmentPreviewWindowTest, WhatIsNoPDFCannotBeShown) {
    for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"html.pdf", "<html><body>Invoice</body></html>"}, {"no-pages.pdf", test::handWrittenPDF({})}}) {
        show(write(name, bytes));
        test::runMainLoopUntil([&] { return settled(); });
        EXPECT_EQ(preview.content(), AttachmentPreviewWindow::Content::failed) << name;
        EXPECT_EQ(std::string(preview.statusLabel().get_text()), "This document cannot be shown.") << name;
        EXPECT_TRUE(preview.statusLabel().get_visible());
    }
}

// A file of a few hundred bytes declaring pages of billions of points: the pages that fit are
// drawn, the others are refused from their declared size, at once and without their pixels.
TEST_F(AttachmentPreviewWindowTest, PagesLargerThanFiftyMegapixelsAreRefusedOneByOne) {
    show(write("hostile.pdf", test::handWrittenPDF({"0 0 200 100", "0 0 2000000000 2000000000", "0 0 1500000000 10",
                                                     "0 0 5000 5000", "0 0 300 100"})));
    test::runMainLoopUntil([&] { return preview.renderedPageCount() == 2; });
    EXPECT_EQ(preview.content(), AttachmentPreviewWindow::Content::pdf);
    EXPECT_EQ(preview.pageCount(), 5);
    EXPECT_TRUE(test::saveScreenshot(preview, test::screenshotFolder() / "reader-preview-huge-pages.png"));
}

// A long document: only the pages in view are drawn, and the others once scrolled to.
TEST_F(AttachmentPreviewWindowTest, PagesAreDrawnAsTheyComeIntoView) {
    show(write("long.pdf", drawnPDF(30, 300, 600)));
    test::runMainLoopUntil([&] { return preview.renderedPageCount() >= 1; });
    test::drainMainLoop();
    EXPECT_EQ(preview.pageCount(), AttachmentPreviewWindow::kMaximumPages);
    EXPECT_EQ(std::string(preview.statusLabel().get_text()), "Showing the first 20 of 30 pages.");
    int first = preview.renderedPageCount();
    EXPECT_LE(first, 2) << "a page is 900 pixels tall in a window of 860";

    auto adjustment = preview.pagesScroll().get_vadjustment();
    adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
    test::runMainLoopUntil([&] { return preview.renderedPageCount() > first; });
    test::drainMainLoop();
    EXPECT_LE(preview.renderedPageCount(), first + 2);
}

TEST_F(AttachmentPreviewWindowTest, EscapeClosesThePreview) {
    show(write("one.pdf", drawnPDF(1, 300, 200)));
    test::runMainLoopUntil([&] { return preview.renderedPageCount() == 1; });
    std::string xid = std::to_string(gdk_x11_surface_get_xid(preview.get_surface()->gobj()));
    ASSERT_TRUE(test::xdotool({"windowfocus", "--sync", xid, "key", "Escape"}));
    test::runMainLoopUntil([&] { return !preview.get_visible(); });

    // Shown again for the next attachment.
    show(write("two.pdf", drawnPDF(1, 300, 200)));
    test::runMainLoopUntil([&] { return preview.renderedPageCount() == 1; });
    EXPECT_TRUE(preview.get_visible());
}

}  // namespace
}  // namespace quill
