#pragma once

// Copying, saving and dragging out the inline pictures of a message body, with the work off
// the main loop. A picture is offered for any of the three only once its bytes were decoded,
// on a worker, as the picture type they claim (refusing more than 50 megapixels): a data:
// URL that says image/png and holds HTML is offered for nothing. "Copy Image" decodes the
// picture on a worker before the clipboard gets it, "Save Image As" writes on a worker, and
// the file a drag carries is written on a worker while the press is held (at the drag's start
// only when it is not ready yet, since the drop needs it then). Dragged files go when the
// drag is cancelled or when the view goes; the rest at the next start.

#include <gtkmm.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/TaskScope.hpp"
#include "ThreadDetail/Attachments/AttachmentThumbnails.hpp"
#include "ThreadDetail/InlineImages/InlineImageCandidate.hpp"

namespace quill {

class TemporaryFileLedger;

class InlineImageTransfer {
public:
    enum class Check { pending, picture, refused };

    // `widget` (the message web view) outlives this.
    explicit InlineImageTransfer(Gtk::Widget& widget);
    ~InlineImageTransfer();
    InlineImageTransfer(const InlineImageTransfer&) = delete;
    InlineImageTransfer& operator=(const InlineImageTransfer&) = delete;

    // Checks the candidate's bytes on a worker, once per distinct picture.
    void check(const InlineImageCandidate& candidate);
    Check checkOf(const InlineImageCandidate& candidate) const;
    // A check ended.
    std::function<void()> onChecked;
    // The picture decoded by the check, at most 140 × 140 (for the drag).
    std::optional<Thumbnail> dragPicture(const InlineImageCandidate& candidate) const;

    // A press on the candidate that may become a drag: its file is written meanwhile.
    void prepareDragFile(const InlineImageCandidate& candidate);
    // The file a drag of the candidate starting now carries; none when it is not a checked
    // picture or cannot be written.
    std::optional<std::filesystem::path> takeDragFile(const InlineImageCandidate& candidate);
    // The press ended without a drag: a file prepared for it goes.
    void discardPreparedDragFile();
    // Nobody took the drag: its file goes.
    void dragCancelled(const std::filesystem::path& file);

    // False (nothing happens) when the candidate is not a checked picture.
    bool copy(const InlineImageCandidate& candidate);
    bool save(const InlineImageCandidate& candidate);

private:
    struct Checked;
    struct DragFile;
    const Checked* checked(const InlineImageCandidate& candidate) const;
    void removeLater(std::vector<std::filesystem::path> files);

    Gtk::Widget& widget_;
    std::shared_ptr<TemporaryFileLedger> ledger_;
    std::shared_ptr<Checked> last_;
    std::shared_ptr<DragFile> prepared_;
    Glib::RefPtr<Gtk::FileChooserNative> saveChooser_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    TaskScope tasks_;  // last: its tasks use the members above
};

}  // namespace quill
