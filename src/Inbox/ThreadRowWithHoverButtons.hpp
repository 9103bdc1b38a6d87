#pragma once

// A row of the thread list: the row view with the hover capsule (star, read state,
// archive, trash) that fades in under the pointer, and in selection mode a checkmark
// circle in front. Clicks and drags are reported to the list, which knows the thread.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/overlay.h>

#include <functional>
#include <string>

#include "Data/GmailThread.hpp"
#include "Inbox/ThreadRowView.hpp"

namespace quill {

class ThreadRowWithHoverButtons final : public Gtk::Box {
public:
    enum class Action { toggleStar, toggleRead, archive, trash };

    ThreadRowWithHoverButtons();

    struct State {
        bool selectionMode = false;
        bool isSelected = false;
        bool showStarButton = true;
        bool showArchive = true;
        bool compact = false;
    };
    void bind(const GmailThread& thread, const State& state);
    void setSelectionState(bool selectionMode, bool isSelected);
    void setCompact(bool compact) { row_.setCompact(compact); }
    void setShowStarButton(bool show) { star_.set_visible(show); }
    const std::string& threadId() const { return threadId_; }

    // The pointer over the row shows the capsule; it takes clicks only while shown.
    void setHovered(bool hovered);
    bool isHovered() const { return hovered_; }

    std::function<void(Action)> onAction;
    // A click: whether Shift was held.
    std::function<void(bool shiftDown)> onClick;
    // A drag that began on this row, with the pointer's position in the row's coordinates.
    std::function<void(double x, double y)> onDragChanged;
    std::function<void()> onDragEnded;

    ThreadRowView& rowView() { return row_; }
    Gtk::Box& capsule() { return capsule_; }
    Gtk::Button& starButton() { return star_; }
    Gtk::Button& readButton() { return read_; }
    Gtk::Button& archiveButton() { return archive_; }
    Gtk::Button& trashButton() { return trash_; }

private:
    void setupButton(Gtk::Button& button, Action action, const char* icon, const char* cssClass);

    Gtk::Image check_;
    Gtk::Overlay overlay_;
    ThreadRowView row_;
    Gtk::Box capsule_{Gtk::Orientation::HORIZONTAL, 0};
    Gtk::Button star_, read_, archive_, trash_;
    std::string threadId_;
    bool hovered_ = false;
    bool selectionMode_ = false;
    bool dragging_ = false;
    double dragStartX_ = 0, dragStartY_ = 0;
};

}  // namespace quill
