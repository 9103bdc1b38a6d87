#pragma once

// The sidebar column: the fixed mailboxes (Spam and Trash set apart), then the "Labels"
// section with the account's label tree. Choosing a row chooses its destination in the
// main view's model (its list shows); the row of the selected destination shows selected.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/listbox.h>
#include <gtkmm/scrolledwindow.h>

#include <memory>
#include <string>
#include <vector>

#include "Inbox/MainTabModel.hpp"

namespace quill {

class MailboxSidebarView final : public Gtk::ScrolledWindow {
public:
    explicit MailboxSidebarView(MainTabModel& model);
    ~MailboxSidebarView() override;

    // For tests: the rows as shown, and the row of a destination.
    Gtk::ListBox& list() { return list_; }
    std::vector<std::string> rowTitles() const;
    Gtk::ListBoxRow* rowFor(const SidebarDestination& destination) const;
    Gtk::Button* labelsHeader() const { return labelsHeader_; }
    // The chevron of a label row; none for a label without children.
    Gtk::Button* chevronFor(const std::string& labelName) const;

private:
    struct Entry {
        Gtk::ListBoxRow* row = nullptr;
        std::optional<SidebarDestination> destination;
        std::string title;
        std::string labelName;
        Gtk::Button* chevron = nullptr;
    };

    void rebuildIfNeeded();
    void rebuild();
    void syncSelection();
    Gtk::ListBoxRow* addRow(const std::string& symbol, const std::string& title, std::int64_t badge, int indent,
                            Entry entry, Gtk::Button** chevronOut, bool hasChildren, bool isCollapsed);
    std::string signature() const;

    MainTabModel& model_;
    Gtk::ListBox list_;
    std::vector<Entry> entries_;
    Gtk::Button* labelsHeader_ = nullptr;
    std::string signature_;
    bool syncing_ = false;
    bool rebuildPending_ = false;
    Subscription changed_;
};

}  // namespace quill
