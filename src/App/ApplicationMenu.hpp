#pragma once

// The application's menu bar and its thread commands as application actions ("app.archive",
// …) with their shortcuts. Titles and enabled states follow the focused window's published
// values: they are computed again whenever the focused window changes or it publishes, so an
// entry is disabled while no view of the focused window publishes its value.

#include <gtkmm.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Shared/MenuCommands.hpp"
#include "Platform/Observation/Observable.hpp"

namespace quill {

class ApplicationMenu {
public:
    // The values a window publishes; null for a window that publishes none.
    using ValuesForWindow = std::function<std::shared_ptr<FocusedValues>(Gtk::Window*)>;

    ApplicationMenu(Gtk::Application& application, ValuesForWindow valuesFor);
    ~ApplicationMenu();
    ApplicationMenu(const ApplicationMenu&) = delete;
    ApplicationMenu& operator=(const ApplicationMenu&) = delete;

    Glib::RefPtr<Gio::Menu> menubar() const { return menubar_; }
    Glib::RefPtr<Gio::Menu> messageMenu() const { return messageMenu_; }
    // Computes titles and enabled states from the focused window's values now.
    void refresh();
    // For a window whose published values were replaced (or that starts or stops publishing).
    void windowValuesChanged();

private:
    std::shared_ptr<FocusedValues> focusedValues() const;
    void follow(const std::shared_ptr<FocusedValues>& values);

    Gtk::Application& application_;
    ValuesForWindow valuesFor_;
    Glib::RefPtr<Gio::Menu> menubar_ = Gio::Menu::create();
    Glib::RefPtr<Gio::Menu> messageMenu_ = Gio::Menu::create();
    Glib::RefPtr<Gio::Menu> editMenu_ = Gio::Menu::create();
    std::map<std::string, Glib::RefPtr<Gio::SimpleAction>> actions_;
    // What the two menus were last built from.
    std::vector<MenuCommands::Entry> shownMessageEntries_, shownEditEntries_;
    std::weak_ptr<FocusedValues> followed_;
    std::vector<Subscription> valueSubscriptions_;
    sigc::connection activeWindowChanged_;
};

}  // namespace quill
