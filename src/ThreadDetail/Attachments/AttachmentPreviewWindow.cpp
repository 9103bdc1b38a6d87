/*
 * Shows one attachment at a time, as an image or as a scrolling column of PDF pages. showFile()
 * resets the window and starts a worker job, whose result goes into the picture or through
 * showPages(). For a PDF, scrolling, layout and mapping lead through scheduleVisiblePages() to
 * requestVisiblePages(), which marks the pages in view, and renderNext() draws the marked ones one
 * after another. generation_ rises with each file, and a result that comes back under an older
 * number is dropped.
 */
#include "ThreadDetail/Attachments/AttachmentPreviewWindow.hpp"

#include <algorithm>

#include "ThreadDetail/Attachments/AttachmentGrid.hpp"
#include "ThreadDetail/Attachments/AttachmentThumbnails.hpp"

namespace quill {
namespace {

// Images are shown at most this large; the preview window scales them down further to fit.
constexpr int kImageSide = 2048;

// gdk_memory_texture_new() takes its own reference to the bytes, so the rendered page may go away
// afterwards. wrap() takes over the new texture's reference without adding one.
Glib::RefPtr<Gdk::Texture> textureOf(const PDFPreviewDocument::RenderedPage& page) {
    // The texture holds the rendered bytes themselves.
    GdkTexture* texture = gdk_memory_texture_new(page.size.width, page.size.height, GDK_MEMORY_DEFAULT,
                                                 page.pixels.get(), static_cast<gsize>(page.stride));
    return Glib::wrap(texture);
}

// What the worker hands back to the main loop. A null document means that the file could not be
// opened, and a size without a value marks a page that gets a notice instead of a picture.
struct OpenedDocument {
    std::shared_ptr<const PDFPreviewDocument> document;
    std::vector<std::optional<PDFPreviewDocument::PixelSize>> sizes;  // of the pages shown
};

}  // namespace

AttachmentPreviewWindow::AttachmentPreviewWindow() {
    set_default_size(720, 860);
    // Closing keeps the window for the next preview.
    set_hide_on_close(true);
    auto keys = Gtk::ShortcutController::create();
    keys->add_shortcut(Gtk::Shortcut::create(Gtk::KeyvalTrigger::create(GDK_KEY_Escape),
                                             Gtk::CallbackAction::create([this](Gtk::Widget&, const Glib::VariantBase&) {
                                                 // With hide-on-close set, this hides the window and
                                                 // does not destroy it.
                                                 close();
                                                 return true;
                                             })));
    add_controller(keys);
    // The names given to the stack's children here are the ones setContent() selects by.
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
    // Pages are drawn as they come into view.
    auto adjustment = pagesScroll_.get_vadjustment();
    // The first signal covers scrolling and the second a changed page or content size, as after a
    // resize. Mapping is the third trigger, because requestVisiblePages() does nothing while the
    // window is hidden.
    adjustment->signal_value_changed().connect([this] { scheduleVisiblePages(); });
    adjustment->signal_changed().connect([this] { scheduleVisiblePages(); });
    signal_map().connect([this] { scheduleVisiblePages(); });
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

AttachmentPreviewWindow::~AttachmentPreviewWindow() { *alive_ = false; }

int AttachmentPreviewWindow::renderedPageCount() const {
    int count = 0;
    for (const auto& page : pages_) count += page.rendered ? 1 : 0;
    return count;
}

void AttachmentPreviewWindow::setContent(Content content) {
    content_ = content;
    spinner_.set_spinning(content == Content::loading);
    switch (content) {
        case Content::loading: stack_.set_visible_child("loading"); break;
        case Content::image: stack_.set_visible_child("image"); break;
        case Content::pdf: stack_.set_visible_child("pdf"); break;
        // The stack keeps the child it had, and the status line carries the message. After a
        // failed load that is the loading child, with its spinner stopped.
        case Content::failed: break;
    }
}

void AttachmentPreviewWindow::showFailure(const std::string& text) {
    status_.set_text(text);
    status_.set_visible(true);
    setContent(Content::failed);
}

// The entries in pages_ point into widgets owned by the box, so both are emptied together.
void AttachmentPreviewWindow::clearPages() {
    for (auto& page : pages_) pagesBox_.remove(*page.widget);
    pages_.clear();
    document_.reset();
    // A render still running for the old document returns without touching this flag, so it has to
    // be reset here or the next document would never start drawing.
    isRendering_ = false;
}

void AttachmentPreviewWindow::showFile(const std::filesystem::path& path, const MessageAttachment& attachment) {
    set_title(attachment.filename);
    status_.set_text("");
    status_.set_visible(false);
    clearPages();
    picture_.set_paintable({});
    setContent(Content::loading);
    // Each job keeps the number it started with and compares it after its wait. Opening B while A
    // is still loading makes A's number stale, so A's late result cannot cover B.
    std::size_t generation = ++generation_;
    bool pdf = AttachmentGrid::isPDFAttachment(attachment);
    tasks_.spawn([this, path, pdf, generation]() -> Task<void> {
        if (pdf) {
            // Opening the file and reading the page sizes block, so both run on the worker, for
            // kMaximumPages pages at most.
            auto opened = co_await onWorker([path] {
                OpenedDocument result;
                auto document = PDFPreviewDocument::open(path);
                if (!document) return result;
                for (int i = 0; i < std::min(document->pageCount(), kMaximumPages); ++i)
                    result.sizes.push_back(document->pageSize(i));
                result.document = std::move(document);
                return result;
            });
            if (generation != generation_) co_return;
            if (!opened.document) {
                showFailure(PDFPreviewDocument::kUnreadable);
                co_return;
            }
            showPages(std::move(opened.document), opened.sizes);
            co_return;
        }
        auto image = co_await onWorker([path] { return AttachmentThumbnails::decodeFile(path, kImageSide, kImageSide); });
        if (generation != generation_) co_return;
        if (!image) {
            showFailure("This image cannot be shown.");
            co_return;
        }
        // The image still owns its pixbuf, so wrap() is told to take a reference of its own.
        picture_.set_paintable(Gdk::Texture::create_for_pixbuf(Glib::wrap(image->pixbuf.get(), true)));
        setContent(Content::image);
    });
}

void AttachmentPreviewWindow::showPages(std::shared_ptr<const PDFPreviewDocument> document,
                                        const std::vector<std::optional<PDFPreviewDocument::PixelSize>>& sizes) {
    document_ = std::move(document);
    // Every size adds exactly one entry, refused pages included, so an index in pages_ is also the
    // page's index in the document. renderNext() relies on this.
    for (const auto& size : sizes) {
        Page page;
        if (size) {
            // Each page takes its room at once; its pixels come when it is in view.
            auto* picture = Gtk::make_managed<Gtk::Picture>();
            picture->set_can_shrink(false);
            picture->set_size_request(size->width, size->height);
            // In a row of its own: its height then follows its own width, not the widest page's.
            auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
            row->set_halign(Gtk::Align::CENTER);
            row->append(*picture);
            page.widget = row;
            page.picture = picture;
        } else {
            auto* label = Gtk::make_managed<Gtk::Label>(PDFPreviewDocument::kPageTooLarge);
            label->add_css_class("dim-label");
            label->set_margin_top(24);
            label->set_margin_bottom(24);
            page.widget = label;
            page.refused = true;
        }
        pagesBox_.append(*page.widget);
        pages_.push_back(page);
    }
    if (document_->pageCount() > kMaximumPages) {
        status_.set_text("Showing the first " + std::to_string(kMaximumPages) + " of " +
                         std::to_string(document_->pageCount()) + " pages.");
        status_.set_visible(true);
    }
    setContent(Content::pdf);
    scheduleVisiblePages();
}

void AttachmentPreviewWindow::scheduleVisiblePages() {
    // Many signals in a row, as during scrolling, end in a single check.
    if (visibleCheckScheduled_ || pages_.empty()) return;
    visibleCheckScheduled_ = true;
    // The window may be destroyed before the idle call runs. The expired pointer then stops it
    // before it touches any member.
    std::weak_ptr<bool> alive = alive_;
    // After layout: the pages' places are known only once the box is allocated.
    Glib::signal_idle().connect_once([this, alive] {
        if (alive.expired()) return;
        // Cleared before the check, so that a signal raised during it can schedule another.
        visibleCheckScheduled_ = false;
        requestVisiblePages();
    });
}

void AttachmentPreviewWindow::requestVisiblePages() {
    if (content_ != Content::pdf || !get_visible()) return;
    // From the scroll position and the pages' places in their box, which scrolling does not
    // change (the box itself is moved only at the next layout).
    auto adjustment = pagesScroll_.get_vadjustment();
    double top = adjustment->get_value(), bottom = top + adjustment->get_page_size();
    // Not laid out yet. The adjustment's change signal brings another check once there is a size.
    if (adjustment->get_page_size() <= 0 || pagesBox_.get_height() <= 0) return;
    for (auto& page : pages_) {
        // A marked page stays marked when it scrolls out of view, so it is still drawn in its
        // turn.
        if (page.refused || page.requested) continue;
        graphene_rect_t bounds;
        if (!gtk_widget_compute_bounds(page.widget->gobj(), GTK_WIDGET(pagesBox_.gobj()), &bounds)) continue;
        // The bounds are relative to the inside of the box, so its top margin is added to get
        // scroll coordinates. With the view from 1000 to 1800, a page from 700 to 1100 overlaps
        // and is marked, while one that ends at exactly 1000 is not.
        double pageTop = pagesBox_.get_margin_top() + bounds.origin.y;
        if (pageTop + bounds.size.height > top && pageTop < bottom) page.requested = true;
    }
    renderNext();
}

void AttachmentPreviewWindow::renderNext() {
    if (isRendering_ || !document_) return;
    // Takes the first marked page in document order, not the one nearest to the scroll position.
    auto next = std::find_if(pages_.begin(), pages_.end(),
                             [](const Page& page) { return page.requested && !page.rendered && !page.refused; });
    if (next == pages_.end()) return;
    int index = static_cast<int>(next - pages_.begin());
    isRendering_ = true;
    std::size_t generation = generation_;
    // The job holds its own share of the document, which therefore outlives a clearPages() call
    // made while it is rendering.
    tasks_.spawn([this, index, generation, document = document_]() -> Task<void> {
        // One page at a time: the document is used by one worker job at a time.
        auto rendered = co_await onWorker([document, index] { return document->render(index); });
        // isRendering_ is left alone here, since by now it belongs to the newer document.
        if (generation != generation_) co_return;
        isRendering_ = false;
        // Looked up after the wait, as pages_ may have been rebuilt in between; the matching
        // generation shows that the index still fits.
        Page& page = pages_[static_cast<std::size_t>(index)];
        if (rendered) {
            page.picture->set_paintable(textureOf(*rendered));
            page.rendered = true;
        } else {
            // Marks a failed page as done, so the chain moves on and does not try it again. Its
            // reserved room stays empty.
            page.refused = true;
        }
        // Continues with the next marked page and ends when none is left.
        renderNext();
    });
}

}  // namespace quill
