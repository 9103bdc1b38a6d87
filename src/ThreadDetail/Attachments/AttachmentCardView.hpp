#pragma once

// One attachment card of the grid (230 × 166): the preview area (the thumbnail of an image,
// else the type's symbol and word; a button that opens the preview for images and PDFs) over
// the file name, the "type - size" line and the download button or its spinner.

#include <gtkmm.h>

#include <functional>

#include "Data/MessageAttachment.hpp"
#include "ThreadDetail/Attachments/AttachmentGrid.hpp"

namespace quill {

class AttachmentCardView : public Gtk::Box {
public:
    struct State {
        Glib::RefPtr<Gdk::Texture> thumbnail;
        bool isLoadingThumbnail = false;
        bool isLoadingPreview = false;
        bool isDownloading = false;
    };

    explicit AttachmentCardView(MessageAttachment attachment);

    void update(MessageAttachment attachment, State state);
    const MessageAttachment& attachment() const { return attachment_; }

    std::function<void()> onPreview;
    std::function<void()> onDownload;

    // For tests: the parts a user sees.
    Gtk::Button& previewButton() { return previewButton_; }
    Gtk::Picture& thumbnail() { return picture_; }
    Gtk::Label& nameLabel() { return name_; }
    Gtk::Label& metadataLabel() { return metadata_; }
    Gtk::Button& downloadButton() { return download_; }
    Gtk::Spinner& downloadSpinner() { return downloadSpinner_; }

private:
    MessageAttachment attachment_;
    AttachmentKind kind_;
    Gtk::Overlay previewArea_;
    Gtk::Button previewButton_;
    Gtk::Stack previewContent_;
    Gtk::Picture picture_;
    Gtk::Spinner previewSpinner_;
    Gtk::Box symbolBox_{Gtk::Orientation::VERTICAL, 8};
    Gtk::Image symbol_;
    Gtk::Label typeWord_;
    Gtk::Label name_;
    Gtk::Label metadata_;
    Gtk::Button download_;
    Gtk::Spinner downloadSpinner_;
};

}  // namespace quill
