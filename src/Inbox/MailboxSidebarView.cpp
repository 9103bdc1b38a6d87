/*
 * Draws the mailbox list and the collapsible label tree as list box rows and keeps the highlighted
 * row in step with the model. Clicks go to the model, and its change reports come back through
 * rebuildIfNeeded, which moves the highlight at once and replaces the rows only when a text
 * signature of their content has changed. entries_ ties each row to its destination and serves
 * click handling, selection and the lookups alike. syncing_ separates the view's own selection
 * changes from the user's.
 */
#include "Inbox/MailboxSidebarView.hpp"

#include <glibmm/main.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/separator.h>

#include "Shared/AccessibleLabel.hpp"
#include "Shared/OnDemandTooltip.hpp"
#include "Shared/SymbolIcons.hpp"
#include "Shared/ViewStyle.hpp"

namespace quill {

namespace {

constexpr const char* css = R"css(
.mailbox-sidebar { background-color: alpha(@theme_fg_color, 0.03); }
.mailbox-sidebar row { padding: 2px 6px; min-height: 26px; border-radius: 6px; margin: 0 6px; }
.mailbox-sidebar-badge { font-size: 0.85em; font-weight: 500; color: alpha(@theme_fg_color, 0.6); }
.mailbox-sidebar-header { font-weight: 600; font-size: 0.9em; color: alpha(@theme_fg_color, 0.7); padding: 2px 4px;
  background: none; border: none; box-shadow: none; }
.mailbox-sidebar-chevron { min-width: 16px; min-height: 16px; padding: 0; background: none; border: none;
  box-shadow: none; color: alpha(@theme_fg_color, 0.6); -gtk-icon-size: 10px; }
)css";

}  // namespace

MailboxSidebarView::MailboxSidebarView(MainTabModel& model) : model_(model) {
    addStyleSheet(css);
    add_css_class("mailbox-sidebar");
    set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    list_.set_selection_mode(Gtk::SelectionMode::SINGLE);
    list_.add_css_class("navigation-sidebar");
    // A click selects and activates its row; the row already highlighted is only activated,
    // and choosing it again still shows its list.
    auto choose = [this](Gtk::ListBoxRow* row) {
        // Selecting a row in code emits the same signal as a click, so without the syncing_ check
        // a highlight update would choose a destination again. The row is null when the selection
        // is cleared.
        if (syncing_ || !row) return;
        for (const auto& entry : entries_)
            if (entry.row == row && entry.destination) {
                model_.chooseDestination(*entry.destination);
                return;
            }
    };
    list_.signal_row_selected().connect(choose);
    list_.signal_row_activated().connect(choose);
    set_child(list_);
    changed_ = model_.observeChanged([this] { rebuildIfNeeded(); });
    rebuild();
}

// Ends the subscription first, because its callback reaches into the list and the entries.
MailboxSidebarView::~MailboxSidebarView() { changed_.reset(); }

// Puts what the rows display into one string, so that a comparison tells whether they are out of
// date. With labels expanded, a label with id 7 named Work, 3 unread, with children and collapsed,
// adds 7, Work and 3cx, separated by tabs. While the section is collapsed the label details are
// left out, so a new unread count then causes no rebuild. The selection is not part of it, as
// syncSelection handles that separately.
std::string MailboxSidebarView::signature() const {
    std::string s;
    for (const auto& row : model_.mailboxRows()) s += row.title + "\n";
    s += model_.labelsExpanded() ? "+" : "-";
    if (!model_.userLabels().empty()) {
        s += "L";
        if (model_.labelsExpanded())
            for (const auto& row : model_.labelRows())
                s += row.labelId + "\t" + row.name + "\t" + std::to_string(row.unreadCount) + (row.hasChildren ? "c" : "") +
                     (row.isCollapsed ? "x" : "") + "\n";
    }
    return s;
}

void MailboxSidebarView::rebuildIfNeeded() {
    syncSelection();
    // One idle callback serves all the changes that arrive before it runs.
    if (rebuildPending_ || signature() == signature_) return;
    // In a later turn: the change may come from a button of a row that a rebuild removes.
    rebuildPending_ = true;
    // track_obj drops the callback if the view is destroyed first. The signature is compared again
    // inside, since the model may have returned to what is shown by then.
    Glib::signal_idle().connect_once(sigc::track_obj(
        [this] {
            rebuildPending_ = false;
            if (signature() != signature_) rebuild();
        },
        *this));
}

// Builds one row, appends it to the list and records it in entries_. A non-null chevronOut marks a
// label row, which gets the disclosure slot; the pointer behind it must start as null and is set
// only when the label has children.
Gtk::ListBoxRow* MailboxSidebarView::addRow(const std::string& symbol, const std::string& title, std::int64_t badge,
                                            int indent, Entry entry, Gtk::Button** chevronOut, bool hasChildren,
                                            bool isCollapsed) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
    if (indent > 0) {
        auto* spacer = Gtk::make_managed<Gtk::Box>();
        // Each level of depth shifts the row by 16 pixels, so a label at depth 2 starts 32 pixels
        // in, ahead of its disclosure slot.
        spacer->set_size_request(indent * 16, -1);
        box->append(*spacer);
    }
    if (chevronOut) {
        // The disclosure slot, reserved on every label row.
        auto* slot = Gtk::make_managed<Gtk::Box>();
        // The fixed width keeps icons and titles of one depth aligned, whether or not a label has
        // children.
        slot->set_size_request(16, -1);
        if (hasChildren) {
            auto* chevron = Gtk::make_managed<Gtk::Button>();
            chevron->set_icon_name(isCollapsed ? "pan-end-symbolic" : "pan-down-symbolic");
            chevron->add_css_class("mailbox-sidebar-chevron");
            setOnDemandTooltip(*chevron, isCollapsed ? "Expand" : "Collapse");
            setAccessibleLabel(*chevron, isCollapsed ? "Expand" : "Collapse");
            chevron->set_valign(Gtk::Align::CENTER);
            // The handler keeps its own copy of the name, because entry is moved into entries_
            // below.
            std::string name = entry.labelName;
            chevron->signal_clicked().connect([this, name] { model_.toggleLabelCollapse(name); });
            slot->append(*chevron);
            *chevronOut = chevron;
        }
        box->append(*slot);
    }
    auto* inner = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name(std::string(symbolIconName(symbol)));
    icon->set_size_request(20, -1);
    inner->append(*icon);
    auto* text = Gtk::make_managed<Gtk::Label>(title);
    text->set_xalign(0);
    text->set_hexpand(true);
    text->set_ellipsize(Pango::EllipsizeMode::END);
    inner->append(*text);
    // Mailbox rows pass 0 and so show no badge, as does a label with nothing unread.
    if (badge > 0) {
        auto* count = Gtk::make_managed<Gtk::Label>(std::to_string(badge));
        count->add_css_class("mailbox-sidebar-badge");
        inner->append(*count);
    }
    inner->set_hexpand(true);
    box->append(*inner);
    auto* row = Gtk::make_managed<Gtk::ListBoxRow>();
    row->set_child(*box);
    setOnDemandTooltip(*row, title);
    list_.append(*row);
    // The list owns the row; this pointer holds until the next rebuild, which removes the rows and
    // clears entries_ together.
    entry.row = row;
    entry.title = title;
    if (chevronOut && *chevronOut) entry.chevron = *chevronOut;
    entries_.push_back(std::move(entry));
    return row;
}

void MailboxSidebarView::rebuild() {
    // Removing the selected row changes the selection, and that must not reach the model as a
    // user's choice.
    syncing_ = true;
    while (auto* child = list_.get_first_child()) list_.remove(*child);
    entries_.clear();
    labelsHeader_ = nullptr;
    // Taken from the model in the same turn as the rows below, so it describes what they show.
    signature_ = signature();

    Gtk::ListBoxRow* firstOfSection = nullptr;
    for (const auto& mailbox : model_.mailboxRows()) {
        auto* row =
            addRow(mailbox.symbol, mailbox.title, 0, 0, Entry{.destination = mailbox.destination}, nullptr, false, false);
        // Remembers only the first row of the separate section, so the divider appears once.
        if (mailbox.separateSection && !firstOfSection) firstOfSection = row;
    }
    // Spam and Trash stand apart: a divider above the first of them.
    if (firstOfSection) {
        auto* divider = Gtk::make_managed<Gtk::Separator>();
        divider->set_margin_top(6);
        divider->set_margin_bottom(6);
        divider->set_margin_start(8);
        divider->set_margin_end(8);
        firstOfSection->set_header(*divider);
    }

    if (!model_.userLabels().empty()) {
        auto* headerRow = Gtk::make_managed<Gtk::ListBoxRow>();
        // The heading can be neither selected nor activated and has no entry, so only its button
        // reacts, by expanding or collapsing the section.
        headerRow->set_selectable(false);
        headerRow->set_activatable(false);
        auto* header = Gtk::make_managed<Gtk::Button>();
        auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
        auto* chevron = Gtk::make_managed<Gtk::Image>();
        chevron->set_from_icon_name(model_.labelsExpanded() ? "pan-down-symbolic" : "pan-end-symbolic");
        content->append(*chevron);
        content->append(*Gtk::make_managed<Gtk::Label>("Labels"));
        header->set_child(*content);
        header->add_css_class("mailbox-sidebar-header");
        header->set_halign(Gtk::Align::START);
        header->set_margin_top(8);
        header->signal_clicked().connect([this] { model_.setLabelsExpanded(!model_.labelsExpanded()); });
        headerRow->set_child(*header);
        list_.append(*headerRow);
        labelsHeader_ = header;
        // A collapsed section adds no label rows or entries, so a selected label is then without a
        // highlight until the section is expanded.
        if (model_.labelsExpanded()) {
            for (const auto& label : model_.labelRows()) {
                // Null anew for each label: addRow leaves it untouched for one without children,
                // which would otherwise be recorded with the previous label's chevron.
                Gtk::Button* chevronButton = nullptr;
                addRow(label.symbol, label.title, label.unreadCount, static_cast<int>(label.depth),
                       Entry{.destination = SidebarDestination::label(label.labelId, label.name),
                             .labelName = label.name},
                       &chevronButton, label.hasChildren, label.isCollapsed);
            }
        }
    }
    syncing_ = false;
    // Comes last because it needs the finished entries and clears syncing_ when it ends, which
    // would lift the guard in the middle of a rebuild.
    syncSelection();
}

// Makes the highlight follow the model, never the other way round. When no row matches the
// selected destination, or nothing is selected, the highlight is removed.
void MailboxSidebarView::syncSelection() {
    syncing_ = true;
    Gtk::ListBoxRow* wanted = nullptr;
    if (const auto& selected = model_.selectedDestination())
        for (const auto& entry : entries_)
            if (entry.destination == *selected) wanted = entry.row;
    if (wanted) {
        if (list_.get_selected_row() != wanted) list_.select_row(*wanted);
    } else {
        list_.unselect_all();
    }
    syncing_ = false;
}

std::vector<std::string> MailboxSidebarView::rowTitles() const {
    std::vector<std::string> titles;
    for (const auto& entry : entries_) titles.push_back(entry.title);
    return titles;
}

Gtk::ListBoxRow* MailboxSidebarView::rowFor(const SidebarDestination& destination) const {
    for (const auto& entry : entries_)
        if (entry.destination == destination) return entry.row;
    return nullptr;
}

// Finds only labels that have a row now, so a label hidden by a collapsed section gives nullptr,
// as an unknown name does.
Gtk::Button* MailboxSidebarView::chevronFor(const std::string& labelName) const {
    for (const auto& entry : entries_)
        if (entry.labelName == labelName) return entry.chevron;
    return nullptr;
}

}  // namespace quill
