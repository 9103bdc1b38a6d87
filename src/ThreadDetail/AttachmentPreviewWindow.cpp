/*
 * Shows one attachment at a time in a stack of a spinner, an image and a scrolled column of PDF
 * pages, with a status line below. Each showFile call clears the previous file, takes a new
 * generation_ and starts a task that decodes on a worker. The worker functions return plain data
 * and touch no widgets; the task builds the widgets after its co_await, and only if its generation
 * is still the current one. setContent keeps the recorded state, the spinner and the visible stack
 * page in step.
 */
#include "ThreadDetail/AttachmentPreviewWindow.hpp"

#include <cairo.h>
#include <poppler.h>

#include "ThreadDetail/AttachmentGrid.hpp"
#include "ThreadDetail/AttachmentThumbnails.hpp"
#include "ThreadDetail/GObjectRef.hpp"

namespace quill {
namespace {

// Images are shown at most this large; the preview window scales them down further to fit.
constexpr int kImageSide = 2048;
// Points to pixels for the rendered pages.
constexpr double kPageScale = 1.5;

struct RenderedPage {
    int width = 0, height = 0, stride = 0;
    std::vector<unsigned char> pixels;  // cairo ARGB32, premultiplied, native order
};

// pageCount is the length of the whole document, while pages holds only those rendered. A
// non-empty failure means the document could not be opened.
struct RenderedDocument {
    std::vector<RenderedPage> pages;
    int pageCount = 0;
    std::string failure;
};

RenderedDocument renderPDF(const std::filesystem::path& path, int maximumPages) {
    RenderedDocument result;
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (!uri) {
        // The message is copied into the result before g_clear_error frees it.
        result.failure = error ? error->message : "The document could not be opened.";
        g_clear_error(&error);
        return result;
    }
    auto document = GObjectRef<PopplerDocument>::adopt(poppler_document_new_from_file(uri, nullptr, &error));
    g_free(uri);
    if (!document) {
        result.failure = error ? error->message : "The document could not be opened.";
        g_clear_error(&error);
        return result;
    }
    result.pageCount = poppler_document_get_n_pages(document.get());
    for (int i = 0; i < std::min(result.pageCount, maximumPages); ++i) {
        auto page = GObjectRef<PopplerPage>::adopt(poppler_document_get_page(document.get(), i));
        // A page that cannot be loaded is left out, so pages can be shorter than the number asked
        // for.
        if (!page) continue;
        double width = 0, height = 0;
        poppler_page_get_size(page.get(), &width, &height);
        RenderedPage rendered;
        // Page sizes are in points: 595 by 842 becomes 892 by 1263 pixels, the fraction being cut
        // off. The minimum of 1 keeps a tiny page from getting an empty surface.
        rendered.width = std::max(1, static_cast<int>(width * kPageScale));
        rendered.height = std::max(1, static_cast<int>(height * kPageScale));
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, rendered.width, rendered.height);
        cairo_t* cr = cairo_create(surface);
        // A new surface is transparent and a PDF page does not paint its own paper, so white goes
        // down first.
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        // Poppler draws in points; the scale makes the drawing fill the enlarged surface.
        cairo_scale(cr, kPageScale, kPageScale);
        poppler_page_render(page.get(), cr);
        cairo_destroy(cr);
        // Cairo requires a flush before the pixels are read directly.
        cairo_surface_flush(surface);
        rendered.stride = cairo_image_surface_get_stride(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        // The data belongs to the surface, so it is copied before the surface is destroyed. The
        // stride is used rather than the width because rows may be padded.
        rendered.pixels.assign(data, data + static_cast<std::size_t>(rendered.stride) * rendered.height);
        cairo_surface_destroy(surface);
        result.pages.push_back(std::move(rendered));
    }
    return result;
}

// g_bytes_new copies the pixels, so the page may go away afterwards. The texture keeps its own
// reference to the bytes, and the wrapper takes over the one reference to the texture.
Glib::RefPtr<Gdk::Texture> textureOf(RenderedPage& page) {
    GBytes* bytes = g_bytes_new(page.pixels.data(), page.pixels.size());
    GdkTexture* texture = gdk_memory_texture_new(page.width, page.height, GDK_MEMORY_DEFAULT, bytes,
                                                 static_cast<gsize>(page.stride));
    g_bytes_unref(bytes);
    return Glib::wrap(texture);
}

}  // namespace

AttachmentPreviewWindow::AttachmentPreviewWindow() {
    set_default_size(720, 860);
    stack_.add(spinner_, "loading");
    picture_.set_content_fit(Gtk::ContentFit::SCALE_DOWN);
    picture_.set_can_shrink(true);
    picture_.set_vexpand(true);
    stack_.add(picture_, "image");
    pagesBox_.set_margin_top(12);
    pagesBox_.set_margin_bottom(12);
    pagesBox_.set_halign(Gtk::Align::CENTER);
    pagesScroll_.set_child(pagesBox_);
    pagesScroll_.set_vexpand(true);
    stack_.add(pagesScroll_, "pdf");
    stack_.set_vexpand(true);
    box_.append(stack_);
    status_.add_css_class("dim-label");
    status_.set_margin_top(6);
    status_.set_margin_bottom(6);
    status_.set_wrap(true);
    box_.append(status_);
    set_child(box_);
}

AttachmentPreviewWindow::~AttachmentPreviewWindow() = default;

void AttachmentPreviewWindow::setContent(Content content) {
    content_ = content;
    spinner_.set_spinning(content == Content::loading);
    switch (content) {
        case Content::loading: stack_.set_visible_child("loading"); break;
        case Content::image: stack_.set_visible_child("image"); break;
        case Content::pdf: stack_.set_visible_child("pdf"); break;
        // A failure has no stack page of its own: the stack stays where it was, with the spinner
        // stopped, and the status line tells the reason.
        case Content::failed: break;
    }
}

void AttachmentPreviewWindow::showFile(const std::filesystem::path& path, const MessageAttachment& attachment) {
    set_title(attachment.filename);
    status_.set_text("");
    status_.set_visible(false);
    // pages_ holds plain pointers to managed widgets that the box keeps alive, so it must be
    // cleared together with their removal.
    for (auto* page : pages_) pagesBox_.remove(*page);
    pages_.clear();
    picture_.set_paintable({});
    setContent(Content::loading);
    // The task keeps this number by value. If a second file is opened while the first is decoding,
    // the first task compares 1 with 2 and drops its result.
    std::size_t generation = ++generation_;
    bool pdf = AttachmentGrid::isPDFAttachment(attachment);
    tasks_.spawn([this, path, pdf, generation]() -> Task<void> {
        if (pdf) {
            auto document = co_await onWorker([path] { return renderPDF(path, kMaximumPages); });
            // This check must come before any widget is touched, or a slow earlier file would
            // overwrite the newer one.
            if (generation != generation_) co_return;
            if (!document.failure.empty() || document.pages.empty()) {
                status_.set_text(document.failure.empty() ? "This document has no pages." : document.failure);
                status_.set_visible(true);
                setContent(Content::failed);
                co_return;
            }
            for (auto& page : document.pages) {
                auto* picture = Gtk::make_managed<Gtk::Picture>(textureOf(page));
                // Pages keep their rendered size and the scroller takes the overflow, unlike the
                // single image, which shrinks to the window.
                picture->set_can_shrink(false);
                pagesBox_.append(*picture);
                pages_.push_back(picture);
            }
            // Of a 35-page document, 20 pages are shown along with this note.
            if (document.pageCount > kMaximumPages) {
                status_.set_text("Showing the first " + std::to_string(kMaximumPages) + " of " +
                                 std::to_string(document.pageCount) + " pages.");
                status_.set_visible(true);
            }
            setContent(Content::pdf);
            co_return;
        }
        auto image = co_await onWorker([path] { return AttachmentThumbnails::decodeFile(path, kImageSide, kImageSide); });
        if (generation != generation_) co_return;
        if (!image) {
            status_.set_text("This image cannot be shown.");
            status_.set_visible(true);
            setContent(Content::failed);
            co_return;
        }
        // The true makes the wrapper take a reference of its own, since the decoded image still
        // holds and releases its pixbuf.
        picture_.set_paintable(Gdk::Texture::create_for_pixbuf(Glib::wrap(image->pixbuf.get(), true)));
        setContent(Content::image);
    });
}

}  // namespace quill
