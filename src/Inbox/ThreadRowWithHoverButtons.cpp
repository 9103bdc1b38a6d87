/*
 * Puts a selection mark before a thread row and a capsule of action buttons over its trailing end,
 * and turns pointer input into callbacks, each called only if set. bind fills the row for a thread
 * and ends in setSelectionState, which chooses between the selection mark and the hover controls.
 * The click and drag gestures share dragging_, which keeps the release of a drag from counting as
 * a click.
 */
#include "Inbox/ThreadRowWithHoverButtons.hpp"

#include <glibmm/main.h>
#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/gesturedrag.h>

#include <cmath>

#include "Inbox/ThreadSelection.hpp"
#include "Shared/OnDemandTooltip.hpp"
#include "Shared/ViewStyle.hpp"

namespace quill {

namespace {

constexpr const char* css = R"css(
.thread-hover-capsule { background-color: alpha(@theme_bg_color, 0.85); border: 1px solid alpha(@theme_fg_color, 0.1);
  border-radius: 999px; padding: 4px 8px; transition: opacity 150ms ease-in-out; }
.thread-hover-capsule button { min-width: 32px; min-height: 28px; padding: 0; background: none; border: none; box-shadow: none; }
.thread-hover-capsule .star-on { color: #e5a50a; }
.thread-hover-capsule .star-off { color: alpha(@theme_fg_color, 0.55); }
.thread-hover-capsule .read-state { color: #1c71d8; }
.thread-hover-capsule .archive { color: #5856d6; }
.thread-hover-capsule .trash { color: #e01b24; }
.thread-select-check.on { color: #1c71d8; }
.thread-select-check.off { color: alpha(@theme_fg_color, 0.45); }
)css";

}  // namespace

ThreadRowWithHoverButtons::ThreadRowWithHoverButtons() : Gtk::Box(Gtk::Orientation::HORIZONTAL, 12) {
    addStyleSheet(css);
    add_css_class("thread-list-row");
    set_margin_start(12);
    set_margin_end(12);
    check_.set_size_request(32, -1);
    check_.set_pixel_size(18);
    check_.add_css_class("thread-select-check");
    check_.set_visible(false);
    append(check_);
    overlay_.set_child(row_);
    overlay_.set_hexpand(true);
    capsule_.add_css_class("thread-hover-capsule");
    capsule_.set_halign(Gtk::Align::END);
    capsule_.set_valign(Gtk::Align::CENTER);
    // The order of these calls is the order of the buttons in the capsule. Archive and trash get
    // their fixed tooltips and labels here; those of star and read depend on the thread and are
    // set in bind.
    setupButton(star_, Action::toggleStar, "starred-symbolic", "star-off");
    setupButton(read_, Action::toggleRead, "mail-read-symbolic", "read-state");
    setupButton(archive_, Action::archive, "folder-download-symbolic", "archive");
    setupButton(trash_, Action::trash, "user-trash-symbolic", "trash");
    setOnDemandTooltip(archive_, "Archive");
    setOnDemandTooltip(trash_, "Trash");
    gtk_accessible_update_property(GTK_ACCESSIBLE(archive_.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, "Archive thread", -1);
    gtk_accessible_update_property(GTK_ACCESSIBLE(trash_.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, "Move thread to trash", -1);
    overlay_.add_overlay(capsule_);
    append(overlay_);
    setHovered(false);

    auto motion = Gtk::EventControllerMotion::create();
    motion->signal_enter().connect([this](double, double) { setHovered(true); });
    motion->signal_leave().connect([this] { setHovered(false); });
    add_controller(motion);

    auto click = Gtk::GestureClick::create();
    click->set_button(GDK_BUTTON_PRIMARY);
    // Captures a plain pointer: a counted reference to the gesture inside its own handler would
    // form a cycle and keep it alive.
    click->signal_released().connect([this, click = click.get()](int presses, double, double) {
        // The second release of a double click arrives with presses at 2 and is ignored, so a
        // double click calls onClick once.
        if (presses != 1 || dragging_) return;
        bool shift = (click->get_current_event_state() & Gdk::ModifierType::SHIFT_MASK) == Gdk::ModifierType::SHIFT_MASK;
        if (onClick) onClick(shift);
    });
    add_controller(click);

    auto drag = Gtk::GestureDrag::create();
    drag->set_button(GDK_BUTTON_PRIMARY);
    drag->signal_drag_begin().connect([this](double x, double y) {
        // Updates report only the offset from the press, so the starting point is kept to work out
        // positions.
        dragging_ = false;
        dragStartX_ = x;
        dragStartY_ = y;
    });
    drag->signal_drag_update().connect([this](double dx, double dy) {
        // Outside selection mode dragging_ stays false, so pointer movement there does not make
        // the click handler return early.
        if (!selectionMode_) return;
        // The threshold counts only until the drag has begun; after that, moving back near the
        // start is still reported. An offset of 3 and 4 has the length 5.
        if (!dragging_ && std::hypot(dx, dy) < ThreadSelection::kDragThreshold) return;
        dragging_ = true;
        // The position is relative to this row and can be negative or beyond its size once the
        // pointer is over another row.
        if (onDragChanged) onDragChanged(dragStartX_ + dx, dragStartY_ + dy);
    });
    drag->signal_drag_end().connect([this](double, double) {
        if (dragging_ && onDragEnded) onDragEnded();
        // The release that ends a drag is no click; the next press starts afresh.
        Glib::signal_idle().connect_once(sigc::track_obj([this] { dragging_ = false; }, *this));
    });
    add_controller(drag);
}

void ThreadRowWithHoverButtons::setupButton(Gtk::Button& button, Action action, const char* icon, const char* cssClass) {
    button.set_icon_name(icon);
    button.add_css_class(cssClass);
    button.set_has_frame(false);
    button.signal_clicked().connect([this, action] {
        if (onAction) onAction(action);
    });
    capsule_.append(button);
}

// Sets everything that differs between threads, since the row may have shown another one before.
// The hover state is left alone, so a row bound again under the pointer keeps its capsule showing.
void ThreadRowWithHoverButtons::bind(const GmailThread& thread, const State& state) {
    threadId_ = thread.threadId;
    // No search terms are passed, so nothing is marked in these texts.
    row_.setThread(thread);
    row_.setCompact(state.compact);
    star_.set_visible(state.showStarButton);
    setOnDemandTooltip(star_, thread.isStarred ? "Unstar" : "Star");
    gtk_accessible_update_property(GTK_ACCESSIBLE(star_.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, (thread.isStarred ? "Unstar thread" : "Star thread"), -1);
    // The opposite class goes first, or a reused row would carry both star colours.
    star_.remove_css_class(thread.isStarred ? "star-off" : "star-on");
    star_.add_css_class(thread.isStarred ? "star-on" : "star-off");
    // The icon shows what a click leads to, not the present state: a read thread gets the unread
    // icon.
    read_.set_icon_name(thread.isRead ? "mail-unread-symbolic" : "mail-read-symbolic");
    setOnDemandTooltip(read_, thread.isRead ? "Mark as Unread" : "Mark as Read");
    gtk_accessible_update_property(GTK_ACCESSIBLE(read_.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, (thread.isRead ? "Mark thread unread" : "Mark thread read"), -1);
    archive_.set_visible(state.showArchive);
    setSelectionState(state.selectionMode, state.isSelected);
}

void ThreadRowWithHoverButtons::setSelectionState(bool selectionMode, bool isSelected) {
    // The drag handler reads this, so a drag can begin only while it is true.
    selectionMode_ = selectionMode;
    check_.set_visible(selectionMode);
    check_.set_from_icon_name(isSelected ? "object-select-symbolic" : "radio-symbolic");
    check_.remove_css_class(isSelected ? "off" : "on");
    check_.add_css_class(isSelected ? "on" : "off");
    gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, (selectionMode ? (isSelected ? "Selected" : "Not selected") : ""), -1);
    // Selection rows carry no hover actions and no copy-code button.
    capsule_.set_visible(!selectionMode);
    // Asking for the button has an effect only on a row that was given one.
    row_.setShowCopyCode(!selectionMode);
}

void ThreadRowWithHoverButtons::setHovered(bool hovered) {
    hovered_ = hovered;
    // Opacity is separate from the visibility set in setSelectionState, so hovering in selection
    // mode does not bring the capsule back.
    capsule_.set_opacity(hovered ? 1.0 : 0.0);
    // A fully transparent widget still receives clicks. Without this, pressing the row's trailing
    // end while the capsule is unseen could set off an action such as trash.
    capsule_.set_can_target(hovered);
}

}  // namespace quill
