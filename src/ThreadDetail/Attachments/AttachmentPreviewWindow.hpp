#pragma once

// The in-app preview of an image or PDF attachment: a window of its own that shows an image
// decoded off the main loop (refusing more than 50 megapixels) or the first pages of a PDF,
// each rendered on a worker when it comes into view (a page of more than 50 megapixels is
// refused). Escape closes it. It never hands the file to another application.

#include <gtkmm.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "Data/MessageAttachment.hpp"
#include "Platform/Concurrency/TaskScope.hpp"
#include "ThreadDetail/Attachments/PDFPreviewDocument.hpp"

namespace quill {

class AttachmentPreviewWindow : public Gtk::Window {
public:
    enum class Content { loading, image, pdf, failed };

    // Pages shown of a longer document.
    static constexpr int kMaximumPages = 20;

    AttachmentPreviewWindow();
    ~AttachmentPreviewWindow() override;

    // Shows the file; a PDF (by the attachment's type or name) as pages, anything else as an image.
    void showFile(const std::filesystem::path& path, const MessageAttachment& attachment);

    Content content() const { return content_; }
    // Pages shown (drawn or refused) and pages drawn so far.
    int pageCount() const { return static_cast<int>(pages_.size()); }
    int renderedPageCount() const;
    Gtk::Label& statusLabel() { return status_; }
    Gtk::ScrolledWindow& pagesScroll() { return pagesScroll_; }

private:
    struct Page {
        Gtk::Widget* widget = nullptr;    // the page's row, or the label of a refused page
        Gtk::Picture* picture = nullptr;  // none for a refused page
        bool refused = false;
        bool requested = false;
        bool rendered = false;
    };
    void setContent(Content content);
    void showFailure(const std::string& text);
    void clearPages();
    void showPages(std::shared_ptr<const PDFPreviewDocument> document,
                   const std::vector<std::optional<PDFPreviewDocument::PixelSize>>& sizes);
    // Asks for the pages now in view, once the current turn is over.
    void scheduleVisiblePages();
    void requestVisiblePages();
    // Renders the next requested page, one at a time.
    void renderNext();

    Content content_ = Content::loading;
    Gtk::Box box_{Gtk::Orientation::VERTICAL, 0};
    Gtk::Stack stack_;
    Gtk::Spinner spinner_;
    Gtk::Picture picture_;
    Gtk::ScrolledWindow pagesScroll_;
    Gtk::Box pagesBox_{Gtk::Orientation::VERTICAL, 12};
    std::vector<Page> pages_;
    std::shared_ptr<const PDFPreviewDocument> document_;
    bool isRendering_ = false;
    bool visibleCheckScheduled_ = false;
    Gtk::Label status_;
    std::size_t generation_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    TaskScope tasks_;  // last: its tasks use the members above
};

}  // namespace quill
