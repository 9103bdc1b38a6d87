/*
 * Lets a picture be copied, saved or dragged only after its bytes were decoded as the type they
 * claim. check() comes first: the other operations ask checkOf() and refuse until it answers
 * `picture`. Only the latest checked picture is remembered, so checking another makes the earlier
 * one pending again. Dragged files pass from prepareDragFile to takeDragFile through `prepared_`,
 * and a ledger shared with the workers records them for removal.
 */
#include "ThreadDetail/InlineImages/InlineImageTransfer.hpp"

#include <limits>
#include <utility>

#include "Platform/Log/Log.hpp"
#include "ThreadDetail/TemporaryFiles/TemporaryFileLedger.hpp"

namespace quill {
namespace {

const Logger& logger() {
    static const Logger log("HTMLMessageView");
    return log;
}

// The drag shows the picture at most this large.
constexpr int kDragPictureSide = 140;

// Compares type and bytes only. The file name is left out, so callers for which it matters compare
// it themselves.
bool samePicture(const InlineImageCandidate& candidate, const std::string& mimeType, const std::string& data) {
    return candidate.normalizedMimeType() == mimeType && candidate.data() == data;
}

// Blocking: on a worker.
bool writePicture(const std::string& path, const InlineImageCandidate& candidate) {
    try {
        Glib::file_set_contents(path, candidate.data());
        return true;
    } catch (const Glib::Error&) {
        return false;
    }
}

}  // namespace

// Shared by `last_` and the task that checks it. The type and data stay fixed after creation
// because the worker reads them; the state and the picture are filled in after the worker has
// returned.
struct InlineImageTransfer::Checked {
    std::string mimeType;
    std::string data;
    Check state = Check::pending;
    std::optional<Thumbnail> picture;
};

// `written` means that the attempt has ended, not that it succeeded: after a failure it is true
// and `file` is empty.
struct InlineImageTransfer::DragFile {
    InlineImageCandidate candidate;
    std::optional<std::filesystem::path> file;
    bool written = false;
};

// The ledger is held through a shared pointer so that worker jobs can go on using it after this
// object is gone.
InlineImageTransfer::InlineImageTransfer(Gtk::Widget& widget)
    : widget_(widget), ledger_(std::make_shared<TemporaryFileLedger>()) {}

InlineImageTransfer::~InlineImageTransfer() {
    // Dragged pictures go with the view; a write still under way removes its own file.
    ledger_->close();
}

// The pointer is good only until `last_` is replaced by the next check.
const InlineImageTransfer::Checked* InlineImageTransfer::checked(const InlineImageCandidate& candidate) const {
    if (last_ && samePicture(candidate, last_->mimeType, last_->data)) return last_.get();
    return nullptr;
}

void InlineImageTransfer::check(const InlineImageCandidate& candidate) {
    // A picture that is being checked, or was already accepted or refused, is not decoded again.
    if (checked(candidate)) return;
    auto entry = std::make_shared<Checked>();
    entry->mimeType = candidate.normalizedMimeType();
    entry->data = candidate.data();
    // Set before the task starts, so checkOf answers for this picture at once. If another check
    // replaces it meanwhile, the task still owns its entry and finishes it, and onChecked is still
    // called.
    last_ = entry;
    tasks_.spawn([this, entry]() -> Task<void> {
        // The bytes are read on the worker while the entry is alive and unchanged.
        auto picture = co_await onWorker([entry] {
            return AttachmentThumbnails::decodeAs(entry->data, entry->mimeType, kDragPictureSide, kDragPictureSide);
        });
        entry->state = picture ? Check::picture : Check::refused;
        entry->picture = std::move(picture);
        if (entry->state == Check::refused)
            logger().info("An inline picture is not the %{public}s it claims to be; it is offered for nothing",
                          entry->mimeType);
        if (onChecked) onChecked();
    });
}

// Pending covers three cases: the check is still running, the picture was never checked, or
// another one has taken its place.
InlineImageTransfer::Check InlineImageTransfer::checkOf(const InlineImageCandidate& candidate) const {
    const Checked* entry = checked(candidate);
    return entry ? entry->state : Check::pending;
}

std::optional<Thumbnail> InlineImageTransfer::dragPicture(const InlineImageCandidate& candidate) const {
    const Checked* entry = checked(candidate);
    return entry ? entry->picture : std::nullopt;
}

void InlineImageTransfer::prepareDragFile(const InlineImageCandidate& candidate) {
    if (checkOf(candidate) != Check::picture) return;
    // Another press on the same picture under the same name keeps the file, or the write still
    // under way, instead of starting over.
    if (prepared_ && samePicture(candidate, prepared_->candidate.normalizedMimeType(), prepared_->candidate.data()) &&
        prepared_->candidate.filename() == candidate.filename())
        return;
    discardPreparedDragFile();
    auto entry = std::make_shared<DragFile>(DragFile{candidate, std::nullopt, false});
    prepared_ = entry;
    // The worker job captures the ledger itself and not `this`, since it may still be running when
    // the view goes.
    tasks_.spawn([this, entry, ledger = ledger_]() -> Task<void> {
        auto file = co_await onWorker([entry, ledger]() -> std::optional<std::filesystem::path> {
            try {
                auto file = entry->candidate.writeTemporaryFile();
                // The path is handed on only when the ledger accepts it; otherwise the result is
                // the same as for a failed write.
                if (ledger->record(file, true)) return file;
            } catch (const std::exception& error) {
                logger().error("Failed to write a dragged inline image: %s", error.what());
            }
            return std::nullopt;
        });
        entry->file = file;
        entry->written = true;
        // Superseded while it was written: nobody will drag it.
        if (prepared_ != entry && file) removeLater({*file});
    });
}

std::optional<std::filesystem::path> InlineImageTransfer::takeDragFile(const InlineImageCandidate& candidate) {
    if (checkOf(candidate) != Check::picture) return std::nullopt;
    // Emptying `prepared_` hands the file over: it goes to the caller or is removed below. A write
    // still running finds that `prepared_` is no longer its entry and removes its own file, while
    // this drag carries the one written here.
    auto entry = std::exchange(prepared_, nullptr);
    if (entry && entry->written && entry->file && entry->candidate.filename() == candidate.filename() &&
        samePicture(candidate, entry->candidate.normalizedMimeType(), entry->candidate.data()))
        return entry->file;
    if (entry && entry->written && entry->file) removeLater({*entry->file});
    // Not ready (or another picture): the drop needs the file now, so it is written here.
    try {
        auto file = candidate.writeTemporaryFile();
        ledger_->record(file, true);
        return file;
    } catch (const std::exception& error) {
        logger().error("Failed to write a dragged inline image: %s", error.what());
        return std::nullopt;
    }
}

// Does not wait for a write under way; that task sees the change of `prepared_` when it ends and
// cleans up itself.
void InlineImageTransfer::discardPreparedDragFile() {
    auto entry = std::exchange(prepared_, nullptr);
    if (entry && entry->written && entry->file) removeLater({*entry->file});
}

void InlineImageTransfer::dragCancelled(const std::filesystem::path& file) { removeLater({file}); }

// Deletes on the worker pool and captures only the ledger and the paths, so the job can outlast
// this object.
void InlineImageTransfer::removeLater(std::vector<std::filesystem::path> files) {
    workerPool().post([ledger = ledger_, files = std::move(files)] {
        for (const auto& file : files) ledger->remove(file);
    });
}

// True means that the copy was started. The clipboard is filled later, and a failure by then can
// only ring the bell.
bool InlineImageTransfer::copy(const InlineImageCandidate& candidate) {
    if (checkOf(candidate) != Check::picture) {
        widget_.error_bell();
        return false;
    }
    tasks_.spawn([this, candidate]() -> Task<void> {
        // Decoded on a worker, at most 50 megapixels, before the clipboard offers it.
        constexpr int unlimited = std::numeric_limits<int>::max();
        auto picture = co_await onWorker([candidate] {
            return AttachmentThumbnails::decodeAs(candidate.data(), candidate.normalizedMimeType(), unlimited, unlimited);
        });
        if (!picture) {
            widget_.error_bell();
            co_return;
        }
        auto bytes = Glib::Bytes::create(candidate.data().data(), candidate.data().size());
        std::vector<Glib::RefPtr<Gdk::ContentProvider>> providers{
            Gdk::ContentProvider::create(candidate.normalizedMimeType(), bytes)};
        // Offered as a texture too, so any application can paste it (a PNG already is in the
        // texture's own format).
        if (candidate.normalizedMimeType() != "image/png") {
            Glib::Value<Glib::RefPtr<Gdk::Texture>> value;
            value.init(value.value_type());
            // The wrapper takes a reference of its own because `picture` still holds and later
            // releases the pixbuf.
            value.set(Gdk::Texture::create_for_pixbuf(Glib::wrap(picture->pixbuf.get(), true)));
            providers.push_back(Gdk::ContentProvider::create(value));
        }
        // Joins the providers into one, with the original bytes listed before the texture.
        widget_.get_clipboard()->set_content(Gdk::ContentProvider::create(providers));
    });
    return true;
}

// Also refuses when the widget's root is not a window, since the dialog needs one as its parent.
bool InlineImageTransfer::save(const InlineImageCandidate& candidate) {
    auto* window = dynamic_cast<Gtk::Window*>(widget_.get_root());
    if (checkOf(candidate) != Check::picture || !window) {
        widget_.error_bell();
        return false;
    }
    // Held until the next one: the panel lives while it is up, and goes with the view.
    saveChooser_ = Gtk::FileChooserNative::create("Save Image As", *window, Gtk::FileChooser::Action::SAVE);
    // The handler below captures this plain pointer: a counted one held by the chooser's own
    // handler would be a cycle and keep it alive for good.
    auto* chooser = saveChooser_.get();
    chooser->set_current_name(candidate.filename());
    if (const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD))
        chooser->set_current_folder(Gio::File::create_for_path(downloads));
    // The chooser can answer after this went: a portal's keeps itself alive while it is up.
    chooser->signal_response().connect([this, alive = std::weak_ptr<bool>(alive_), chooser, candidate](int response) {
        chooser->hide();
        if (response != static_cast<int>(Gtk::ResponseType::ACCEPT)) return;
        auto file = chooser->get_file();
        // A chosen place without a local path ends here and nothing is written.
        if (!file || file->get_path().empty()) return;
        // `alive_` goes with this object, so the members may be used only after this test.
        if (!alive.lock()) {
            // The user still chose where the picture goes; no view is left to ring the bell.
            workerPool().post([path = file->get_path(), candidate] { writePicture(path, candidate); });
            return;
        }
        tasks_.spawn([this, path = file->get_path(), candidate]() -> Task<void> {
            bool written = co_await onWorker([path, candidate] { return writePicture(path, candidate); });
            if (!written) widget_.error_bell();
        });
    });
    chooser->show();
    return true;
}

}  // namespace quill
