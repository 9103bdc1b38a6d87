/*
 * Opens a PDF through poppler and draws single pages into memory with cairo. `open` hands out a
 * document only when it has at least one page; `pageSize` and `render` then both look the page up
 * with a bounds check and pass its declared size through `renderedSize`, so they refuse the same
 * pages. `render` allocates only after that check and hands the finished buffer on without copying
 * it.
 */
#include "ThreadDetail/Attachments/PDFPreviewDocument.hpp"

#include <cairo.h>
#include <poppler.h>

#include <cmath>

#include "ThreadDetail/GLib/GObjectRef.hpp"

namespace quill {
namespace {

// The largest side of an image surface.
constexpr double kMaximumSide = 32767;

}  // namespace

struct PDFPreviewDocument::Document {
    GObjectRef<PopplerDocument> poppler;
    // None when `index` is not a page of the `count`.
    GObjectRef<PopplerPage> page(int index, int count) const;
    // The size the page is rendered at; none when it is refused.
    static std::optional<PixelSize> sizeOf(PopplerPage* page);
};

PDFPreviewDocument::PDFPreviewDocument(std::unique_ptr<Document> document, int pageCount)
    : document_(std::move(document)), pageCount_(pageCount) {}

// Defined here because destroying the unique_ptr needs the complete Document type.
PDFPreviewDocument::~PDFPreviewDocument() = default;

// A 612 by 792 point page gives 918 by 1188 pixels.
std::optional<PDFPreviewDocument::PixelSize> PDFPreviewDocument::renderedSize(double widthPoints, double heightPoints) {
    // Worked out in floating point: a declared size can be far beyond what an int holds.
    double width = widthPoints * kPageScale;
    double height = heightPoints * kPageScale;
    // Tested before rounding, as the raise to 1 below would turn a zero or negative side into a
    // valid one.
    if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0) return std::nullopt;
    // Fractions are dropped, but a tiny page keeps one pixel: 0.4 points scale to 0.6, floor to 0
    // and are raised to 1.
    width = std::max(1.0, std::floor(width));
    height = std::max(1.0, std::floor(height));
    if (width > kMaximumSide || height > kMaximumSide) return std::nullopt;
    // Needed besides the side limit: 10000 by 6000 pixels fits on both sides yet makes 60 million.
    if (width * height > static_cast<double>(kMaximumPixels)) return std::nullopt;
    return PixelSize{static_cast<int>(width), static_cast<int>(height)};
}

std::unique_ptr<PDFPreviewDocument> PDFPreviewDocument::open(const std::filesystem::path& path) {
    // Null when the path is not absolute, as a file URI cannot be made from a relative one.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) return nullptr;
    GError* error = nullptr;
    auto poppler = GObjectRef<PopplerDocument>::adopt(poppler_document_new_from_file(uri, nullptr, &error));
    g_free(uri);
    g_clear_error(&error);
    if (!poppler) return nullptr;
    int pages = poppler_document_get_n_pages(poppler.get());
    if (pages <= 0) return nullptr;
    auto document = std::make_unique<Document>();
    document->poppler = std::move(poppler);
    return std::unique_ptr<PDFPreviewDocument>(new PDFPreviewDocument(std::move(document), pages));
}

GObjectRef<PopplerPage> PDFPreviewDocument::Document::page(int index, int count) const {
    // The empty reference becomes a null page in `sizeOf`, so a bad index ends as no size and no
    // render.
    if (index < 0 || index >= count) return {};
    return GObjectRef<PopplerPage>::adopt(poppler_document_get_page(poppler.get(), index));
}

std::optional<PDFPreviewDocument::PixelSize> PDFPreviewDocument::Document::sizeOf(PopplerPage* page) {
    if (!page) return std::nullopt;
    double width = 0, height = 0;
    poppler_page_get_size(page, &width, &height);
    return renderedSize(width, height);
}

std::optional<PDFPreviewDocument::PixelSize> PDFPreviewDocument::pageSize(int index) const {
    return Document::sizeOf(document_->page(index, pageCount_).get());
}

std::optional<PDFPreviewDocument::RenderedPage> PDFPreviewDocument::render(int index) const {
    auto page = document_->page(index, pageCount_);
    auto size = Document::sizeOf(page.get());
    if (!size) return std::nullopt;

    // Drawn straight into the buffer the texture will hold: one copy of the pixels.
    int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, size->width);
    if (stride <= 0) return std::nullopt;
    // Widened before multiplying so the product is not worked out in int. At 918 by 1188 the
    // stride is 3672 bytes and the buffer 4,362,336.
    gsize length = static_cast<gsize>(stride) * static_cast<gsize>(size->height);
    // Returns null when memory runs out, where g_malloc would end the program.
    auto* pixels = static_cast<unsigned char*>(g_try_malloc(length));
    if (!pixels) return std::nullopt;
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, size->width, size->height, stride);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        // The surface only borrows the buffer, so the pixels are freed separately, and after it.
        cairo_surface_destroy(surface);
        g_free(pixels);
        return std::nullopt;
    }
    cairo_t* cr = cairo_create(surface);
    // The buffer starts uninitialised and a PDF page need not paint its own background, so white
    // goes down first.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    // poppler draws in points; this scale maps them to the pixels `renderedSize` counted.
    cairo_scale(cr, kPageScale, kPageScale);
    poppler_page_render(page.get(), cr);
    cairo_destroy(cr);
    // Completes any pending drawing and ends cairo's use of the buffer before it is handed on.
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);

    RenderedPage rendered;
    rendered.size = *size;
    rendered.stride = stride;
    // The GBytes takes over the buffer and releases it with g_free, which matches g_try_malloc;
    // the last shared_ptr copy drops the reference.
    rendered.pixels = std::shared_ptr<GBytes>(g_bytes_new_take(pixels, length), g_bytes_unref);
    return rendered;
}

}  // namespace quill
