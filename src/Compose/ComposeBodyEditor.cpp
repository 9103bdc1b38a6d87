/*
 * Shows the message body in a GTK text view, with inline images as child anchors, and keeps it in
 * step with the compose state. The state's text comes in through `update` and replaces the buffer
 * only when it differs from what the editor last reported; edits go out through the buffer's
 * changed signal and `syncContent`. Dropped and pasted files and pictures are handled by tasks
 * that do the slow work on a worker and insert at a mark afterwards. An anchor's attachment id and
 * the attachment itself must both be known by the time its insertion is reported, or the report
 * leaves the image out.
 */
#include "Compose/ComposeBodyEditor.hpp"

#include <gdk/gdk.h>

#include "Compose/AttachmentFileReader.hpp"
#include "Compose/ComposeState.hpp"
#include "Platform/Text/ErrorDescription.hpp"

namespace quill {

namespace {

constexpr gunichar kObjectReplacement = 0xFFFC;

bool isImageFile(const std::string& path) {
    return AttachmentFileReader::inferredMimeType(path).starts_with("image/");
}

// The local paths of the listed files, in order; an empty result stands for a null list as well as
// for one without local files.
std::vector<std::string> filePaths(GdkFileList* list) {
    std::vector<std::string> paths;
    GSList* files = list ? gdk_file_list_get_files(list) : nullptr;
    for (GSList* f = files; f; f = f->next) {
        // Null for a file without a local path, which is left out. The string belongs to the
        // caller, hence the free.
        if (char* path = g_file_get_path(G_FILE(f->data))) {
            paths.emplace_back(path);
            g_free(path);
        }
    }
    // Frees the list's links only; the files still belong to the GdkFileList.
    g_slist_free(files);
    return paths;
}

// Decoded off the main thread; null when the bytes are no image.
Task<Glib::RefPtr<Gdk::Texture>> decodeTexture(std::shared_ptr<const std::string> data) {
    // The lambda holds its own share of the bytes, so they stay alive on the worker whatever
    // happens to the attachment meanwhile.
    GdkTexture* texture = co_await onWorker([data] {
        GBytes* bytes = g_bytes_new(data->data(), data->size());
        GdkTexture* decoded = gdk_texture_new_from_bytes(bytes, nullptr);
        g_bytes_unref(bytes);
        return decoded;
    });
    // The decoded texture arrives with one reference, which the wrapper takes over; an extra unref
    // here would free it too early.
    co_return texture ? Glib::wrap(texture) : Glib::RefPtr<Gdk::Texture>();
}

}  // namespace

ComposeBodyEditor::ComposeBodyEditor(Callbacks callbacks) : callbacks_(std::move(callbacks)) {
    add_css_class("compose-body");
    set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    set_has_frame(false);
    view_.set_wrap_mode(Gtk::WrapMode::WORD_CHAR);
    view_.set_top_margin(8);
    view_.set_bottom_margin(8);
    // Tab moves the focus on instead of typing a tab character.
    view_.set_accepts_tab(false);
    buffer_ = view_.get_buffer();
    buffer_->set_enable_undo(true);
    // Text put in by `applyModelTextIfNeeded` comes from the state and must not be reported back
    // to it, least of all half built.
    buffer_->signal_changed().connect([this] {
        if (!isApplyingModelText_) syncContent();
    });
    // The handler runs before the text view's own paste, which is what lets `onPasteClipboard`
    // stop it.
    g_signal_connect(view_.gobj(), "paste-clipboard",
                     G_CALLBACK(+[](GtkTextView*, gpointer self) { static_cast<ComposeBodyEditor*>(self)->onPasteClipboard(); }),
                     this);
    installDropTarget();
    set_child(view_);
}

// Clipboard reads still under way hold a weak reference to this cell and test both the cell and
// the pointer in it before they touch the editor.
ComposeBodyEditor::~ComposeBodyEditor() { *self_ = nullptr; }

void ComposeBodyEditor::installDropTarget() {
    GtkDropTarget* target = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GDK_ACTION_COPY);
    using DropHandler = gboolean (*)(GtkDropTarget*, const GValue*, double, double, gpointer);
    DropHandler onDrop = [](GtkDropTarget*, const GValue* value, double x, double y, gpointer data) -> gboolean {
        auto* self = static_cast<ComposeBodyEditor*>(data);
        std::vector<std::string> paths = filePaths(static_cast<GdkFileList*>(g_value_get_boxed(value)));
        if (paths.empty()) return FALSE;
        int bx = 0, by = 0;
        // The drop position is relative to the widget, while the buffer's coordinates also count
        // how far the text is scrolled.
        self->view_.window_to_buffer_coords(Gtk::TextWindowType::WIDGET, static_cast<int>(x), static_cast<int>(y), bx, by);
        Gtk::TextIter at;
        self->view_.get_iter_at_location(at, bx, by);
        // Kept as an offset because a text iterator becomes invalid as soon as the buffer changes,
        // and the insertion happens later in a task.
        int offset = at.get_offset();
        self->tasks_.spawn([self, paths = std::move(paths), offset]() -> Task<void> { co_await self->handleDrop(paths, offset); });
        // The drop is accepted before any file is read; later failures reach the user through
        // `onDropError`.
        return TRUE;
    };
    g_signal_connect(target, "drop", G_CALLBACK(onDrop), this);
    // The widget takes ownership of the controller, so it is not released here.
    gtk_widget_add_controller(GTK_WIDGET(view_.gobj()), GTK_EVENT_CONTROLLER(target));
}

// MARK: - From the state

void ComposeBodyEditor::update(const std::string& text, const std::vector<ComposeAttachment>& inlineAttachments,
                               const std::optional<std::string>& html) {
    // The images in the text stay known even while the state does not hold them yet (an
    // image is put into the text before it joins the state's attachments).
    std::map<UUID, ComposeAttachment> cache;
    // The state's attachments go in first, and `emplace` then keeps them over older copies held by
    // the editor.
    for (const auto& attachment : inlineAttachments) cache.emplace(attachment.id, attachment);
    for (const auto& [anchor, id] : anchors_) {
        if (anchor->get_deleted()) continue;
        if (auto known = inlineAttachmentsByID_.find(id); known != inlineAttachmentsByID_.end()) cache.emplace(id, known->second);
    }
    // Must be in place before the text is applied, which looks up the pictures of the HTML in it.
    inlineAttachmentsByID_ = std::move(cache);
    applyModelTextIfNeeded(text, html);
}

void ComposeBodyEditor::applyModelTextIfNeeded(const std::string& text, const std::optional<std::string>& html) {
    // This is the state handing back the editor's own report. Applying it would replace the text,
    // reset the cursor and lose the undo history at each keystroke.
    if (lastPlainTextFromEditor_ && *lastPlainTextFromEditor_ == text) return;
    // Equal text settles it only without anchors, since the buffer's text leaves embedded pictures
    // out.
    if (std::string(buffer_->get_text(true)) == text && anchors_.empty()) return;
    // The pictures of a reopened draft, at their places, when its HTML reads as the text.
    std::vector<ComposeBodyContent::Segment> layout;
    if (html) {
        std::vector<ComposeAttachment> known;
        for (const auto& [id, attachment] : inlineAttachmentsByID_) known.push_back(attachment);
        ComposeBodyContent::Restored restored = ComposeBodyContent::restore(*html, known);
        // The HTML is used only if it places a picture and serializes to exactly the given text.
        // Otherwise the plain text goes in, so a picture may show as "[Image: a.png]" but no words
        // differ from the state's.
        if (restored.placesPictures() &&
            ComposeBodyContent::serialize(restored.segments, inlineAttachmentsByID_).plainText == text)
            layout = std::move(restored.segments);
    }
    // Each change below emits the changed signal, so the flag has to cover them all.
    isApplyingModelText_ = true;
    // Undo does not bring back what was here.
    gtk_text_buffer_begin_irreversible_action(buffer_->gobj());
    // The entries belong to the text about to be replaced; new anchors are recorded as they go in.
    anchors_.clear();
    pictures_.clear();
    if (layout.empty()) {
        buffer_->set_text(text);
    } else {
        buffer_->set_text("");
        for (const ComposeBodyContent::Segment& segment : layout) {
            if (!segment.isObject) {
                buffer_->insert(buffer_->end(), segment.text);
                continue;
            }
            // In the text at once, so that the first report already lists it; the picture
            // follows once decoded.
            auto anchor = Glib::wrap(gtk_text_child_anchor_new());
            buffer_->insert_child_anchor(buffer_->end(), anchor);
            anchors_.insert_or_assign(anchor, *segment.attachmentID);
            // `at` finds the id because the layout's objects were restored from this same map.
            ComposeAttachment attachment = inlineAttachmentsByID_.at(*segment.attachmentID);
            tasks_.spawn([this, attachment = std::move(attachment), anchor]() -> Task<void> {
                co_await showPicture(attachment, anchor);
            });
        }
    }
    // The cursor above a quoted or forwarded text, where an answer starts.
    buffer_->place_cursor(buffer_->begin());
    gtk_text_buffer_end_irreversible_action(buffer_->gobj());
    // Recorded as if the editor had reported it, so the next update with the same text returns at
    // once.
    lastPlainTextFromEditor_ = text;
    isApplyingModelText_ = false;
}

// MARK: - To the state

ComposeBodyContent ComposeBodyEditor::content() {
    // Walks the buffer into segments: "Hi ", a picture and " there" give a text run, an object and
    // another run. Positions without an anchor known to the editor give an object without an id,
    // which `serialize` leaves out.
    std::vector<ComposeBodyContent::Segment> segments;
    std::string run;
    Gtk::TextIter iter = buffer_->begin();
    while (!iter.is_end()) {
        gunichar c = iter.get_char();
        if (c == kObjectReplacement) {
            if (!run.empty()) segments.push_back(ComposeBodyContent::Segment::textRun(std::move(run)));
            run.clear();
            // Stays empty when the character has no anchor, as when it came in as plain text, or
            // when the anchor is not one of the editor's.
            std::optional<UUID> id;
            if (auto anchor = iter.get_child_anchor()) {
                if (auto found = anchors_.find(anchor); found != anchors_.end()) id = found->second;
            }
            segments.push_back(ComposeBodyContent::Segment::object(id));
            iter.forward_char();
            continue;
        }
        // The rest of the line's text up to the next object, in one piece.
        Gtk::TextIter next = iter;
        // The search starts after the current character, which is already known to be no object.
        // When it finds none, the run extends to the end of the buffer.
        if (!next.forward_find_char([](gunichar ch) { return ch == kObjectReplacement; })) next = buffer_->end();
        run += buffer_->get_text(iter, next, true);
        iter = next;
    }
    if (!run.empty()) segments.push_back(ComposeBodyContent::Segment::textRun(std::move(run)));
    return ComposeBodyContent::serialize(segments, inlineAttachmentsByID_);
}

void ComposeBodyEditor::syncContent() {
    // Pictures the user deleted are forgotten here, so `update` no longer keeps their attachments
    // alive on their account.
    std::erase_if(anchors_, [](const auto& entry) { return entry.first->get_deleted(); });
    std::erase_if(pictures_, [](const auto& entry) { return entry.first->get_deleted(); });
    ComposeBodyContent body = content();
    // Set before the callback, so that an `update` made from inside it recognizes the text and
    // leaves the buffer alone.
    lastPlainTextFromEditor_ = body.plainText;
    if (callbacks_.onContentChanged)
        callbacks_.onContentChanged(std::move(body.plainText), std::move(body.html), std::move(body.activeInlineAttachmentIDs));
}

// The sizes requested for the shown pictures, in text order. One still being decoded has no entry
// in `pictures_` yet and is passed over.
std::vector<ComposeBodyContent::Size> ComposeBodyEditor::imageSizes() {
    std::vector<ComposeBodyContent::Size> sizes;
    for (Gtk::TextIter iter = buffer_->begin(); !iter.is_end(); iter.forward_char()) {
        auto anchor = iter.get_child_anchor();
        if (!anchor) continue;
        auto found = pictures_.find(anchor);
        // A stand-in for a part that does not decode is no image.
        if (found != pictures_.end() && dynamic_cast<Gtk::Picture*>(found->second)) {
            int width = 0, height = 0;
            found->second->get_size_request(width, height);
            sizes.push_back({static_cast<double>(width), static_cast<double>(height)});
        }
    }
    return sizes;
}

// MARK: - Images and files

Gtk::Widget* ComposeBodyEditor::makePicture(const ComposeAttachment& attachment, const Glib::RefPtr<Gdk::Texture>& texture) {
    if (!texture) {
        // A part that does not decode still goes with the message; its name stands in the text.
        auto* standIn = Gtk::make_managed<Gtk::Label>("[Image: " + attachment.filename + "]");
        standIn->add_css_class("compose-inline-image-missing");
        standIn->add_css_class("dim-label");
        return standIn;
    }
    ComposeBodyContent::Size size = ComposeBodyContent::displaySize(texture->get_width(), texture->get_height());
    auto* picture = Gtk::make_managed<Gtk::Picture>(texture);
    picture->set_can_shrink(true);
    picture->set_keep_aspect_ratio(true);
    // Adding 0.5 rounds to the nearest pixel: 1000 by 334 scales to 520 by 173.68 and is requested
    // as 520 by 174.
    picture->set_size_request(static_cast<int>(size.width + 0.5), static_cast<int>(size.height + 0.5));
    picture->set_alternative_text(attachment.filename);
    picture->add_css_class("compose-inline-image");
    return picture;
}

// Both arguments are taken by value because the coroutine runs on after its caller has returned.
Task<void> ComposeBodyEditor::showPicture(ComposeAttachment attachment, Glib::RefPtr<Gtk::TextChildAnchor> anchor) {
    Glib::RefPtr<Gdk::Texture> texture = co_await decodeTexture(attachment.data);
    // The text may have been edited or replaced during the decoding, and a deleted anchor can hold
    // no widget.
    if (anchor->get_deleted()) co_return;
    Gtk::Widget* picture = makePicture(attachment, texture);
    pictures_.insert_or_assign(anchor, picture);
    view_.add_child_at_anchor(*picture, anchor);
}

// Puts an image into the text at the mark and then hands its attachment to the state. Returns
// false, with the buffer untouched, when the bytes do not decode or the mark is gone. Callers pass
// a mark with right gravity and delete it themselves.
Task<bool> ComposeBodyEditor::insertInlineImageAttachment(ComposeAttachment attachment, Glib::RefPtr<Gtk::TextMark> at) {
    Glib::RefPtr<Gdk::Texture> texture = co_await decodeTexture(attachment.data);
    if (!texture || at->get_deleted()) co_return false;
    Gtk::Widget* picture = makePicture(attachment, texture);

    // Known before it is in the text, so the report its insertion causes lists it.
    UUID id = attachment.id;
    inlineAttachmentsByID_.insert_or_assign(id, attachment);
    // The C constructor: the binding's create() leaves the anchor without its replacement
    // character, which the buffer then reads as a null string.
    auto anchor = Glib::wrap(gtk_text_child_anchor_new());
    anchors_.insert_or_assign(anchor, id);
    pictures_.insert_or_assign(anchor, picture);
    // Fetched only now, after the wait, as an earlier iterator would not survive edits made
    // meanwhile.
    Gtk::TextIter iter = buffer_->get_iter_at_mark(at);
    // Emits the changed signal, so `syncContent` runs before this call returns and needs the map
    // entries made above.
    buffer_->insert_child_anchor(iter, anchor);
    view_.add_child_at_anchor(*picture, anchor);
    // The mark has moved behind the image, so typing continues after it.
    buffer_->place_cursor(buffer_->get_iter_at_mark(at));
    // The state learns of the attachment only after the report that lists it; until then `update`
    // keeps it known through its anchor.
    if (callbacks_.addInlineAttachment) callbacks_.addInlineAttachment(std::move(attachment));
    co_return true;
}

// Takes the files one by one: images go into the text at the offset, others are attached. Returns
// whether at least one was taken. File pastes come through here as well.
Task<bool> ComposeBodyEditor::handleDrop(std::vector<std::string> paths, int offset) {
    if (paths.empty()) co_return false;
    // The offset was taken before this task ran, and the text may have become shorter since.
    offset = std::clamp(offset, 0, buffer_->get_char_count());
    buffer_->place_cursor(buffer_->get_iter_at_offset(offset));
    // Right gravity: each image goes in after the one before.
    Glib::RefPtr<Gtk::TextMark> mark = buffer_->create_mark(buffer_->get_iter_at_offset(offset), false);
    bool taken = false;
    for (std::string& path : paths) {
        // Each file has its own try, so one that fails is reported and the files after it are
        // still taken.
        std::exception_ptr failure;
        try {
            // Finding the type may touch the disk, so it runs on a worker.
            bool image = co_await onWorker([path] { return isImageFile(path); });
            if (image) {
                ComposeAttachment attachment = co_await callbacks_.makeInlineImageAttachment(path);
                std::string filename = attachment.filename;
                if (co_await insertInlineImageAttachment(std::move(attachment), mark))
                    taken = true;
                else
                    throw ComposeAttachmentImportError(filename);
            } else {
                co_await callbacks_.addFileAttachment(path);
                taken = true;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure && callbacks_.onDropError) callbacks_.onDropError(errorDescriptionOrUnknown(failure));
    }
    // The buffer keeps a mark until it is deleted, so this has to be reached after failures too.
    buffer_->delete_mark(mark);
    // The report each insertion caused came before its attachment joined the state; this one
    // follows once they all have.
    if (taken) syncContent();
    co_return taken;
}

Task<bool> ComposeBodyEditor::pasteTexture(Glib::RefPtr<Gdk::Texture> texture) {
    if (!texture) co_return false;
    // The encoding runs on a worker, with the lambda holding a reference to the texture.
    GBytes* png = co_await onWorker([texture] { return gdk_texture_save_to_png_bytes(texture->gobj()); });
    // Copies the encoded bytes, so the GBytes can be released right after.
    std::string bytes(static_cast<const char*>(g_bytes_get_data(png, nullptr)), g_bytes_get_size(png));
    g_bytes_unref(png);
    ComposeAttachment attachment(UUID::random(), "Pasted Image.png", "image/png", std::move(bytes),
                                 ComposeAttachmentDisposition::inline_, AttachmentFileReader::newContentID());
    // A pasted picture replaces the selection, as pasted text does.
    buffer_->erase_selection(true, view_.get_editable());
    // Right gravity, so that the mark ends up behind the inserted picture and the cursor with it.
    Glib::RefPtr<Gtk::TextMark> mark = buffer_->create_mark(buffer_->get_iter_at_mark(buffer_->get_insert()), false);
    bool inserted = co_await insertInlineImageAttachment(std::move(attachment), mark);
    buffer_->delete_mark(mark);
    if (inserted) syncContent();
    co_return inserted;
}

// Runs before the text view's own paste and takes over only for files, or for a picture that comes
// without text.
void ComposeBodyEditor::onPasteClipboard() {
    Glib::RefPtr<Gdk::Clipboard> clipboard = view_.get_clipboard();
    Glib::RefPtr<Gdk::ContentFormats> formats = clipboard->get_formats();
    bool hasFiles = gdk_content_formats_contain_gtype(formats->gobj(), GDK_TYPE_FILE_LIST);
    bool hasText = gdk_content_formats_contain_gtype(formats->gobj(), G_TYPE_STRING) ||
                   gdk_content_formats_contain_mime_type(formats->gobj(), "text/plain;charset=utf-8");
    bool hasImage = gdk_content_formats_contain_gtype(formats->gobj(), GDK_TYPE_TEXTURE);
    // Text (also text copied from this editor) takes the toolkit's own way; a picture or a
    // list of files would be lost there.
    if (!hasFiles && (hasText || !hasImage)) return;
    // Without this the text view's own paste would run as well.
    g_signal_stop_emission_by_name(view_.gobj(), "paste-clipboard");
    // The reads answer later; the editor may be gone by then.
    std::weak_ptr<ComposeBodyEditor*> weak = self_;
    if (hasFiles) {
        int offset = buffer_->get_iter_at_mark(buffer_->get_insert()).get_offset();
        // The C callback gets a single pointer, so its data lives on the heap. The callback puts
        // it into a unique_ptr first, which frees it on every return path.
        auto* context = new std::pair<std::weak_ptr<ComposeBodyEditor*>, int>(weak, offset);
        gdk_clipboard_read_value_async(
            clipboard->gobj(), GDK_TYPE_FILE_LIST, G_PRIORITY_DEFAULT, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::pair<std::weak_ptr<ComposeBodyEditor*>, int>> context(
                    static_cast<std::pair<std::weak_ptr<ComposeBodyEditor*>, int>*>(data));
                // The value belongs to the clipboard and is not freed here; `filePaths` copies the
                // paths out of it. Null means that the read failed.
                const GValue* value = gdk_clipboard_read_value_finish(GDK_CLIPBOARD(source), result, nullptr);
                auto self = context->first.lock();
                if (!self || !*self || !value) return;
                std::vector<std::string> paths = filePaths(static_cast<GdkFileList*>(g_value_get_boxed(value)));
                ComposeBodyEditor* editor = *self;
                // Where the cursor was at the time of the paste, not where it is now; `handleDrop`
                // clamps it to the text.
                int offset = context->second;
                editor->tasks_.spawn([editor, paths = std::move(paths), offset]() -> Task<void> {
                    co_await editor->handleDrop(paths, offset);
                });
            },
            context);
        return;
    }
    auto* context = new std::weak_ptr<ComposeBodyEditor*>(weak);
    gdk_clipboard_read_texture_async(
        clipboard->gobj(), nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::weak_ptr<ComposeBodyEditor*>> context(static_cast<std::weak_ptr<ComposeBodyEditor*>*>(data));
            // Comes with a reference owned by this callback, which must either be dropped, as when
            // the editor is gone, or passed on to the wrapper below.
            GdkTexture* texture = gdk_clipboard_read_texture_finish(GDK_CLIPBOARD(source), result, nullptr);
            auto self = context->lock();
            if (!self || !*self) {
                if (texture) g_object_unref(texture);
                return;
            }
            ComposeBodyEditor* editor = *self;
            if (!texture) {
                if (editor->callbacks_.onDropError) editor->callbacks_.onDropError("The picture on the clipboard could not be read.");
                return;
            }
            Glib::RefPtr<Gdk::Texture> held = Glib::wrap(texture);
            // The captured reference keeps the texture alive for the task after this callback has
            // returned.
            editor->tasks_.spawn([editor, held]() -> Task<void> { co_await editor->pasteTexture(held); });
        },
        context);
}

}  // namespace quill
