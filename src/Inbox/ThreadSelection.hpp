#pragma once

// Selection mode of a thread list: which displayed threads are ticked, the anchor of a
// Shift-click range, and a running drag that ticks or unticks every row it passes over,
// rebuilt from the selection as it was when the drag began.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quill {

enum class SelectionMode { inactive, active };
enum class DragSelectionOperation { add, remove };

class ThreadSelection {
public:
    // A row's vertical extent in the list's coordinates (y grows downwards).
    struct RowFrame {
        double minY = 0;
        double maxY = 0;
    };
    // How far a press must move before it is a drag rather than a click.
    static constexpr double kDragThreshold = 6.0;

    SelectionMode mode() const { return mode_; }
    bool isActive() const { return mode_ == SelectionMode::active; }
    const std::set<std::string>& selectedIds() const { return selected_; }
    const std::optional<std::string>& anchor() const { return anchor_; }
    std::optional<DragSelectionOperation> dragOperation() const { return dragOperation_; }

    // The displayed threads, top to bottom: the order every range follows.
    void setDisplayedIds(std::vector<std::string> ids) { displayed_ = std::move(ids); }
    const std::vector<std::string>& displayedIds() const { return displayed_; }

    // Entering and leaving both start from nothing ticked and no anchors.
    void enter();
    void exit();
    void resetDrag();
    void toggle(const std::string& id);
    // A click on a selection row; with Shift and a known anchor it adds the range from the
    // anchor and never unticks. The clicked row becomes the anchor either way.
    void handleTap(const std::string& id, bool shiftDown);
    // One movement of a drag that began on `startId`, the pointer at `y`.
    void updateDrag(const std::string& startId, double y);
    // Ticks every displayed thread; the last one becomes the anchor.
    void selectAll();
    // Ctrl+A: enters the mode when needed (keeping nothing from before) and ticks all.
    void selectAllFromKeyboard();
    // The frames of rows now shown; entries of threads not displayed are dropped.
    void updateRowFrames(const std::map<std::string, RowFrame>& frames);
    // Only the ticked threads still displayed stay ticked.
    void pruneToDisplayed();
    void setSelectedIds(std::set<std::string> ids) { selected_ = std::move(ids); }

    // The ids of the displayed rows from a to b, both included; none when either is not displayed.
    std::optional<std::set<std::string>> idsBetween(const std::string& a, const std::string& b) const;
    // The row under y, or the nearest one (the upper on a tie); none without known frames.
    std::optional<std::string> threadIdAt(double y) const;

private:
    SelectionMode mode_ = SelectionMode::inactive;
    std::set<std::string> selected_;
    std::vector<std::string> displayed_;
    std::map<std::string, RowFrame> frames_;
    std::optional<std::string> anchor_;
    std::optional<std::string> dragAnchor_;
    std::set<std::string> dragBase_;
    std::optional<DragSelectionOperation> dragOperation_;
};

}  // namespace quill
