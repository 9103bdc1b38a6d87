/*
 * Shows the model's mailbox rows as a narrow column of icon buttons and hands each click back to
 * the model. The selection lives in the model: a click only calls chooseDestination, and the tint
 * follows when the model reports a change. Such a report runs update, which repaints the selected
 * class, or goes through rebuild when the row titles differ from the ones shown.
 */
#include "Inbox/IconOnlySidebar.hpp"

#include <gtkmm/separator.h>

#include "Shared/OnDemandTooltip.hpp"
#include "Shared/SymbolIcons.hpp"
#include "Shared/ViewStyle.hpp"

namespace quill {

namespace {

constexpr const char* css = R"css(
.icon-sidebar { background-color: alpha(@theme_fg_color, 0.03); }
.icon-sidebar-button { min-width: 32px; min-height: 32px; padding: 0; border-radius: 6px; background: none;
  border: none; box-shadow: none; color: @theme_fg_color; -gtk-icon-size: 14px; }
.icon-sidebar-button.selected { color: @theme_selected_bg_color; background-color: alpha(@theme_selected_bg_color, 0.15); }
)css";

}  // namespace

IconOnlySidebar::IconOnlySidebar(MainTabModel& model) : Gtk::Box(Gtk::Orientation::VERTICAL, 0), model_(model) {
    addStyleSheet(css);
    add_css_class("icon-sidebar");
    set_size_request(48, -1);
    column_.set_margin_top(8);
    column_.set_margin_bottom(8);
    column_.set_halign(Gtk::Align::CENTER);
    scroller_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroller_.set_child(column_);
    scroller_.set_vexpand(true);
    append(scroller_);
    changed_ = model_.observeChanged([this] { update(); });
    rebuild();
}

// The callback captures this, so the subscription ends before the buttons it would touch are
// destroyed.
IconOnlySidebar::~IconOnlySidebar() { changed_.reset(); }

void IconOnlySidebar::rebuild() {
    while (auto* child = column_.get_first_child()) column_.remove(*child);
    // Removing a managed button from the column destroys it, so the raw pointers kept here must go
    // at the same time.
    buttons_.clear();
    shownTitles_.clear();
    // One divider goes in ahead of the first row marked separateSection; later such rows follow
    // without another.
    bool divided = false;
    for (const auto& row : model_.mailboxRows()) {
        shownTitles_ += row.title + "\n";
        if (row.separateSection && !divided) {
            divided = true;
            auto* divider = Gtk::make_managed<Gtk::Separator>();
            divider->set_margin_top(8);
            divider->set_margin_bottom(8);
            divider->set_margin_start(8);
            divider->set_margin_end(8);
            column_.append(*divider);
        }
        auto* button = Gtk::make_managed<Gtk::Button>();
        button->set_icon_name(std::string(symbolIconName(row.symbol)));
        button->add_css_class("icon-sidebar-button");
        setOnDemandTooltip(*button, row.title);
        gtk_accessible_update_property(GTK_ACCESSIBLE(button->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, row.title.c_str(), -1);
        button->set_halign(Gtk::Align::CENTER);
        // Copied for the click handler, which outlives the loop's reference to the row.
        SidebarDestination destination = row.destination;
        button->signal_clicked().connect([this, destination] { model_.chooseDestination(destination); });
        column_.append(*button);
        buttons_.emplace_back(row, button);
    }
    update();
}

void IconOnlySidebar::update() {
    std::string titles;
    for (const auto& row : model_.mailboxRows()) titles += row.title + "\n";
    // The titles alone decide on a rebuild. rebuild records the new ones before it calls update
    // again, so that nested call finds them equal and goes on to the tint.
    if (titles != shownTitles_) {
        rebuild();
        return;
    }
    const auto& selected = model_.selectedDestination();
    for (auto& [row, button] : buttons_) {
        if (selected && *selected == row.destination)
            button->add_css_class("selected");
        else
            button->remove_css_class("selected");
    }
}

std::vector<std::string> IconOnlySidebar::titles() const {
    std::vector<std::string> out;
    for (const auto& [row, button] : buttons_) out.push_back(row.title);
    return out;
}

// Reads the answer from the buttons' CSS class and not from the model, so it tells what is
// displayed.
std::optional<std::string> IconOnlySidebar::selectedTitle() const {
    for (const auto& [row, button] : buttons_)
        if (button->has_css_class("selected")) return row.title;
    return std::nullopt;
}

Gtk::Button* IconOnlySidebar::buttonFor(const std::string& title) const {
    for (const auto& [row, button] : buttons_)
        if (row.title == title) return button;
    return nullptr;
}

}  // namespace quill
