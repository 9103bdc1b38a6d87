#pragma once

// The in-app preview of an image or PDF attachment: a window of its own that shows an image
// decoded off the main loop (refusing more than 50 megapixels) or the first pages of a PDF
// rendered off the main loop. It never hands the file to another application.

#include <gtkmm.h>

#include <filesystem>
#include <vector>

#include "Data/MessageAttachment.hpp"
#include "Platform/Concurrency/TaskScope.hpp"

namespace quill {

class AttachmentPreviewWindow : public Gtk::Window {
public:
    enum class Content { loading, image, pdf, failed };

    // Pages rendered of a longer document.
    static constexpr int kMaximumPages = 20;

    AttachmentPreviewWindow();
    ~AttachmentPreviewWindow() override;

    // Shows the file; a PDF (by the attachment's type or name) as pages, anything else as an image.
    void showFile(const std::filesystem::path& path, const MessageAttachment& attachment);

    Content content() const { return content_; }
    int renderedPageCount() const { return static_cast<int>(pages_.size()); }
    Gtk::Label& statusLabel() { return status_; }

private:
    void setContent(Content content);

    Content content_ = Content::loading;
    Gtk::Box box_{Gtk::Orientation::VERTICAL, 0};
    Gtk::Stack stack_;
    Gtk::Spinner spinner_;
    Gtk::Picture picture_;
    Gtk::ScrolledWindow pagesScroll_;
    Gtk::Box pagesBox_{Gtk::Orientation::VERTICAL, 12};
    std::vector<Gtk::Picture*> pages_;
    Gtk::Label status_;
    std::size_t generation_ = 0;
    TaskScope tasks_;  // last: its tasks use the members above
};

}  // namespace quill
