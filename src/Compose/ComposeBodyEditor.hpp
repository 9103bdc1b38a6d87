#pragma once

// The body of a compose window: a text view whose content is the state's body. Images
// dropped or pasted into it are inline attachments shown in the text at most 520 pixels
// wide; every other dropped file is a regular attachment. After each change it reports the
// plain text, the HTML (only while an image is in the text) and the inline attachments
// still present. Its own report never comes back as a replacement of its content, so
// typing keeps the cursor and the undo history.

#include <gtkmm.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Compose/ComposeAttachment.hpp"
#include "Compose/ComposeBodyContent.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Concurrency/TaskScope.hpp"

namespace quill {

class ComposeBodyEditor : public Gtk::ScrolledWindow {
public:
    struct Callbacks {
        // Reads a dropped image file as an inline attachment; throws when the file cannot
        // be taken. The editor adds it to the state once the image is in the text, so an
        // attachment never waits in the state for an image that is not there yet.
        std::function<Task<ComposeAttachment>(std::string path)> makeInlineImageAttachment;
        // Imports any other dropped file as a regular attachment; throws likewise.
        std::function<Task<void>(std::string path)> addFileAttachment;
        // Adds an inline image the editor put into the text to the state's attachments.
        std::function<void(ComposeAttachment)> addInlineAttachment;
        std::function<void(std::string plainText, std::optional<std::string> html, std::set<UUID> activeInlineIDs)>
            onContentChanged;
        // A dropped or pasted file that could not be taken: its description.
        std::function<void(std::string description)> onDropError;
    };

    explicit ComposeBodyEditor(Callbacks callbacks);
    ~ComposeBodyEditor() override;

    // The state's body, inline attachments and HTML, after each change of the first two. The
    // text replaces the content only when it is neither what the editor reported last nor
    // what it shows: as the HTML's text with its pictures when the HTML reads as that text
    // (a reopened draft), otherwise as plain text, images dropped.
    void update(const std::string& text, const std::vector<ComposeAttachment>& inlineAttachments,
                const std::optional<std::string>& html);

    // Files dropped at a character offset (clamped to the text): images go into the text
    // there in order, other files to the attachments. Each failure is reported; answers
    // whether at least one file was taken.
    Task<bool> handleDrop(std::vector<std::string> paths, int offset);
    // A picture from the clipboard becomes an inline attachment at the cursor.
    Task<bool> pasteTexture(Glib::RefPtr<Gdk::Texture> texture);

    Gtk::TextView& textView() { return view_; }
    // The displayed size of each inline image, in text order.
    std::vector<ComposeBodyContent::Size> imageSizes();
    // The current content serialised as it would be reported.
    ComposeBodyContent content();

private:
    void applyModelTextIfNeeded(const std::string& text, const std::optional<std::string>& html);
    // Puts a picture (or, when the data is no image, a stand-in) at an anchor already in the text.
    Task<void> showPicture(ComposeAttachment attachment, Glib::RefPtr<Gtk::TextChildAnchor> anchor);
    Gtk::Widget* makePicture(const ComposeAttachment& attachment, const Glib::RefPtr<Gdk::Texture>& texture);
    void syncContent();
    // Decodes the attachment's image and puts it at the mark; false when it is no image.
    Task<bool> insertInlineImageAttachment(ComposeAttachment attachment, Glib::RefPtr<Gtk::TextMark> at);
    void onPasteClipboard();
    void installDropTarget();

    Callbacks callbacks_;
    Gtk::TextView view_;
    Glib::RefPtr<Gtk::TextBuffer> buffer_;
    bool isApplyingModelText_ = false;
    std::optional<std::string> lastPlainTextFromEditor_;
    std::map<UUID, ComposeAttachment> inlineAttachmentsByID_;
    // The images this editor put into the text, by their anchor.
    std::map<Glib::RefPtr<Gtk::TextChildAnchor>, UUID> anchors_;
    std::map<Glib::RefPtr<Gtk::TextChildAnchor>, Gtk::Widget*> pictures_;
    // Clipboard reads that answer after the editor went find null here.
    std::shared_ptr<ComposeBodyEditor*> self_ = std::make_shared<ComposeBodyEditor*>(this);
    TaskScope tasks_;
};

}  // namespace quill
