#pragma once

// The 48-pixel strip of icon buttons a collapsed sidebar leaves when the minified-sidebar
// flag is on: the fixed mailboxes, a divider between All Mail and Spam, the selected one
// tinted. Choosing one selects it and leaves the sidebar collapsed.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/scrolledwindow.h>

#include <string>
#include <vector>

#include "Inbox/MainTabModel.hpp"

namespace quill {

class IconOnlySidebar final : public Gtk::Box {
public:
    explicit IconOnlySidebar(MainTabModel& model);
    ~IconOnlySidebar() override;

    // For tests: the entries' titles in order and which one is marked selected.
    std::vector<std::string> titles() const;
    std::optional<std::string> selectedTitle() const;
    Gtk::Button* buttonFor(const std::string& title) const;

private:
    void rebuild();
    void update();

    MainTabModel& model_;
    Gtk::ScrolledWindow scroller_;
    Gtk::Box column_{Gtk::Orientation::VERTICAL, 4};
    std::vector<std::pair<SidebarMailboxRow, Gtk::Button*>> buttons_;
    std::string shownTitles_;
    Subscription changed_;
};

}  // namespace quill
