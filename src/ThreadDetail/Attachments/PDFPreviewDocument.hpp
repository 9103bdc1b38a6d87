#pragma once

// A PDF opened for the in-app preview, one page rendered at a time. Pages are rasterised at
// 1.5 times their declared size; a page that would take more than 50 megapixels (or more than
// the image surface allows) is refused from its declared size alone, before any pixel
// buffer exists, so a tiny file that declares a huge page costs nothing. poppler and cairo
// only, no toolkit. Blocking and not thread safe: use one document from one worker job at a
// time.

#include <glib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace quill {

class PDFPreviewDocument {
public:
    static constexpr double kPageScale = 1.5;
    static constexpr std::int64_t kMaximumPixels = 50'000'000;
    static constexpr const char* kUnreadable = "This document cannot be shown.";
    static constexpr const char* kPageTooLarge = "This page is too large to be shown.";

    struct PixelSize {
        int width = 0;
        int height = 0;
        bool operator==(const PixelSize&) const = default;
    };

    // One rendered page: premultiplied ARGB32 pixels in native order, the only copy of them.
    struct RenderedPage {
        PixelSize size;
        int stride = 0;
        std::shared_ptr<GBytes> pixels;
    };

    // The pixel size a page of the declared size (in points) is rendered at; none when it is
    // empty, not a number, or larger than the limits.
    static std::optional<PixelSize> renderedSize(double widthPoints, double heightPoints);

    // None when the file is not a PDF that can be read, or has no pages.
    static std::unique_ptr<PDFPreviewDocument> open(const std::filesystem::path& path);
    ~PDFPreviewDocument();
    PDFPreviewDocument(const PDFPreviewDocument&) = delete;
    PDFPreviewDocument& operator=(const PDFPreviewDocument&) = delete;

    int pageCount() const { return pageCount_; }
    // The size page `index` is rendered at; none when it is refused.
    std::optional<PixelSize> pageSize(int index) const;
    // None when the page is refused or cannot be drawn.
    std::optional<RenderedPage> render(int index) const;

private:
    struct Document;
    explicit PDFPreviewDocument(std::unique_ptr<Document> document, int pageCount);
    std::unique_ptr<Document> document_;
    int pageCount_ = 0;
};

}  // namespace quill
