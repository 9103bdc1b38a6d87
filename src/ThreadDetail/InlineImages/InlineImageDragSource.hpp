#pragma once

// Inline pictures drag out of a message body as files. A press clears the candidate; the page
// script names the picture under the press again, and a move of a few pixels then starts a
// copy drag of the file the transfer wrote meanwhile. Only pictures whose bytes were checked
// to be the type they claim are dragged; any other press is left to the engine.

#include <gtkmm.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "ThreadDetail/GLib/GObjectRef.hpp"
#include "ThreadDetail/InlineImages/InlineImageCandidate.hpp"

namespace quill {

class InlineImageTransfer;

class InlineImageDragSource {
public:
    // Adds its controller to `widget` (the message web view), which may outlive this;
    // `transfer` outlives this.
    InlineImageDragSource(Gtk::Widget& widget, InlineImageTransfer& transfer);
    ~InlineImageDragSource();
    InlineImageDragSource(const InlineImageDragSource&) = delete;
    InlineImageDragSource& operator=(const InlineImageDragSource&) = delete;

    // The page named the picture under the press.
    void offer(const InlineImageCandidate& candidate);
    void clear() { candidate_.reset(); }
    // A check of a picture ended: a held press on a checked picture has its file written.
    void pictureChecked();

    bool hasCandidate() const { return candidate_.has_value(); }
    // The file the last drag carried; none before the first.
    const std::optional<std::filesystem::path>& lastDraggedFile() const { return lastDraggedFile_; }

private:
    // Presses, moves and releases of the primary button; true for the moves a drag consumed.
    bool handleEvent(GdkEvent* event);
    // Starts a copy drag of the picture under the press once the pointer (at x, y) has moved
    // far enough from it; true when it did (the press then belongs to the drag).
    bool startIfNeeded(GdkEvent* event, double x, double y);
    void showDragPicture(GdkDrag* drag, const InlineImageCandidate& candidate);

    InlineImageTransfer& transfer_;
    GtkEventController* controller_ = nullptr;  // owned by the widget
    std::optional<InlineImageCandidate> candidate_;
    std::optional<std::pair<double, double>> pressLocation_;
    bool hasStartedDrag_ = false;
    GObjectRef<GdkDrag> activeDrag_;  // until the drop is done
    std::optional<std::filesystem::path> lastDraggedFile_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quill
