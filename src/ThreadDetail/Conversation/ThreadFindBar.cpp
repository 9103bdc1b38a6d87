/*
 * Builds a row of icon, entry, counter and buttons and turns typing, Return, clicks and Escape
 * into calls of onQueryChanged, onFind and onClose, each skipped while unset. No query, count or
 * position is kept here: the owner works them out and hands the result back through show(). The
 * one piece of state, clearing_, keeps clear() from reaching the owner as an edit.
 */
#include "ThreadDetail/Conversation/ThreadFindBar.hpp"

#include "Shared/AccessibleLabel.hpp"
#include "Shared/OnDemandTooltip.hpp"
#include "Shared/SymbolIcons.hpp"
#include "Shared/ViewStyle.hpp"

namespace quill {
namespace {

constexpr const char* kStyle = R"(
.thread-find-bar { border-bottom: 1px solid alpha(currentColor, 0.15); }
.thread-find-counter { font-size: 0.85em; font-feature-settings: "tnum"; }
)";

void iconButton(Gtk::Button& button, const char* symbol, const char* title, const char* tooltip) {
    button.set_icon_name(std::string(symbolIconName(symbol)));
    setAccessibleLabel(button, title);
    setOnDemandTooltip(button, tooltip);
    button.add_css_class("flat");
}

}  // namespace

ThreadFindBar::ThreadFindBar() : Gtk::Box(Gtk::Orientation::HORIZONTAL, 8) {
    addStyleSheet(kStyle);
    add_css_class("thread-find-bar");
    add_css_class("toolbar");
    set_margin_start(12);
    set_margin_end(12);
    set_margin_top(8);
    set_margin_bottom(8);

    icon_.set_from_icon_name(std::string(symbolIconName("magnifyingglass")));
    icon_.add_css_class("dim-label");
    append(icon_);

    field_.set_placeholder_text("Find in message");
    field_.set_has_frame(false);
    field_.set_hexpand(true);
    // GTK emits "changed" for set_text() as well as for typing, so the flag is what tells the two
    // apart.
    field_.signal_changed().connect([this] {
        if (!clearing_ && onQueryChanged) onQueryChanged(field_.get_text());
    });
    field_.signal_activate().connect([this] {
        if (onFind) onFind(false);
    });
    append(field_);

    counter_.add_css_class("thread-find-counter");
    counter_.add_css_class("dim-label");
    // A minimum width with right-aligned text keeps the buttons from shifting as short counters
    // change, say from "1 of 9" to "2 of 9"; longer text still widens it.
    counter_.set_size_request(44, -1);
    counter_.set_xalign(1);
    append(counter_);

    iconButton(previous_, "chevron.up", "Previous", "Previous Match");
    previous_.signal_clicked().connect([this] {
        if (onFind) onFind(true);
    });
    append(previous_);
    iconButton(next_, "chevron.down", "Next", "Next Match");
    next_.signal_clicked().connect([this] {
        if (onFind) onFind(false);
    });
    append(next_);
    iconButton(close_, "xmark", "Close", "Close Find");
    close_.signal_clicked().connect([this] {
        if (onClose) onClose();
    });
    append(close_);

    // Escape closes the bar wherever the focus is inside it.
    auto keys = Gtk::ShortcutController::create();
    keys->add_shortcut(Gtk::Shortcut::create(Gtk::KeyvalTrigger::create(GDK_KEY_Escape, Gdk::ModifierType(0)),
                                             Gtk::CallbackAction::create([this](Gtk::Widget&, const Glib::VariantBase&) {
                                                 if (onClose) onClose();
                                                 // Counts the key as handled even with no onClose
                                                 // set, so Escape does not travel on to the widgets
                                                 // around the bar.
                                                 return true;
                                             })));
    add_controller(keys);
}

// The arguments are independent: ThreadFindState gives "0 of 0" together with true for a query
// that is not blank but has no matches.
void ThreadFindBar::show(const std::string& summary, bool canStep) {
    counter_.set_text(summary);
    previous_.set_sensitive(canStep);
    next_.set_sensitive(canStep);
}

void ThreadFindBar::clear() {
    // The signal runs inside set_text(), so the flag needs to cover that call alone.
    clearing_ = true;
    field_.set_text("");
    clearing_ = false;
}

void ThreadFindBar::focusField() { field_.grab_focus(); }

}  // namespace quill
