/*
 * Builds the menu bar and the application actions behind it, and keeps both in step with the
 * active window. The constructor registers the actions once; afterwards a change of window, or of
 * a value observed in it, leads to a refresh that sets the enabled states and refills the Message
 * and Edit menus when their items differ. A chosen action looks up the focused values again before
 * it runs.
 */
#include "App/ApplicationMenu.hpp"

#include <algorithm>

namespace quill {

namespace {

// A real shortcut gets no "accel" attribute here, since the constructor binds its key to the
// action itself.
Glib::RefPtr<Gio::MenuItem> menuItem(const MenuCommands::Entry& entry) {
    auto item = Gio::MenuItem::create(entry.title, "app." + entry.action);
    // A key the views handle themselves is only shown.
    if (!entry.isShortcut && !entry.shownAccelerator.empty())
        item->set_attribute_value("accel", Glib::Variant<Glib::ustring>::create(entry.shownAccelerator));
    return item;
}

// Whether two entry lists make the same menu items (their enabled states aside).
bool sameItems(const std::vector<MenuCommands::Entry>& a, const std::vector<MenuCommands::Entry>& b) {
    // The form with both ends also compares lengths, so lists of 2 and 3 entries are unequal and
    // neither is read past its end.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.action == y.action && x.title == y.title && x.shownAccelerator == y.shownAccelerator &&
               x.isShortcut == y.isShortcut;
    });
}

}  // namespace

ApplicationMenu::ApplicationMenu(Gtk::Application& application, ValuesForWindow valuesFor)
    : application_(application), valuesFor_(std::move(valuesFor)) {
    // No values are needed yet: only names and keys are used here, and the refresh below sets the
    // enabled states.
    for (const MenuCommands::Entry& entry : MenuCommands::allEntries(nullptr)) {
        std::string name = entry.action;
        // The name is captured by value because the entry is gone once the loop ends, while the
        // action lives on.
        auto action = application_.add_action(name, [this, name] {
            // The values as they are now, not as the menu showed them.
            MenuCommands::perform(name, focusedValues().get());
        });
        actions_[name] = action;
        if (entry.isShortcut) application_.set_accel_for_action("app." + name, entry.shownAccelerator);
    }

    auto appMenu = Gio::Menu::create();
    auto aboutSection = Gio::Menu::create();
    aboutSection->append("About Quillpost for Gmail", "app.about");
    aboutSection->append("Check for Updates\u2026", "app.check-for-updates");
    appMenu->append_section(aboutSection);
    auto settingsSection = Gio::Menu::create();
    settingsSection->append("Settings", "app.preferences");
    appMenu->append_section(settingsSection);
    auto quitSection = Gio::Menu::create();
    quitSection->append("Quit", "app.quit");
    appMenu->append_section(quitSection);
    menubar_->append_submenu("Quillpost", appMenu);
    // The bar holds this same menu object, so later refills of it show without touching the bar.
    menubar_->append_submenu("Edit", editMenu_);
    menubar_->append_submenu("Message", messageMenu_);

    activeWindowChanged_ = application_.property_active_window().signal_changed().connect([this] {
        follow(focusedValues());
        refresh();
    });
    follow(focusedValues());
    refresh();
}

// The handler captures this object and the application is only referenced, so a later window
// change must not reach it.
ApplicationMenu::~ApplicationMenu() { activeWindowChanged_.disconnect(); }

std::shared_ptr<FocusedValues> ApplicationMenu::focusedValues() const {
    Gtk::Window* window = application_.get_active_window();
    return window && valuesFor_ ? valuesFor_(window) : nullptr;
}

void ApplicationMenu::windowValuesChanged() {
    follow(focusedValues());
    refresh();
}

void ApplicationMenu::follow(const std::shared_ptr<FocusedValues>& values) {
    // The same live set keeps its subscriptions. Null never returns here, so losing the focused
    // window still drops the old ones below.
    if (values && values == followed_.lock()) return;
    // Held weakly, so following a window's values does not keep them alive.
    followed_ = values;
    valueSubscriptions_.clear();
    if (!values) return;
    auto changed = [this](const auto&) { refresh(); };
    valueSubscriptions_.push_back(values->threadDetailCommandActions.observe(changed));
    valueSubscriptions_.push_back(values->deleteThreadAction.observe(changed));
    valueSubscriptions_.push_back(values->findInMessageAction.observe(changed));
}

void ApplicationMenu::refresh() {
    std::shared_ptr<FocusedValues> held = focusedValues();
    // The shared pointer above keeps the values alive while this raw pointer is in use.
    const FocusedValues* values = held.get();
    // Each name must have been registered by the constructor, with or without values, or the
    // lookup finds no action to call.
    for (const MenuCommands::Entry& entry : MenuCommands::allEntries(values)) actions_[entry.action]->set_enabled(entry.enabled);

    // The titles ("Star"/"Unstar", "Mark Read"/"Mark Unread") live in the menu model. The
    // menu bar builds its widgets again for a changed model, so it changes only with a title.
    std::vector<MenuCommands::Entry> message = MenuCommands::messageMenu(values);
    if (!sameItems(message, shownMessageEntries_)) {
        messageMenu_->remove_all();
        auto section = Gio::Menu::create();
        for (const MenuCommands::Entry& entry : message) {
            // An entry without an action is a separator: three entries, a separator and two more
            // give sections of three and two.
            if (entry.action.empty()) {
                messageMenu_->append_section(section);
                section = Gio::Menu::create();
                continue;
            }
            section->append_item(menuItem(entry));
        }
        // No separator follows the last group, so it is added here.
        messageMenu_->append_section(section);
        shownMessageEntries_ = std::move(message);
    }

    std::vector<MenuCommands::Entry> edit{MenuCommands::deleteEntry(values), MenuCommands::findEntry(values)};
    if (!sameItems(edit, shownEditEntries_)) {
        editMenu_->remove_all();
        auto editSection = Gio::Menu::create();
        for (const MenuCommands::Entry& entry : edit) editSection->append_item(menuItem(entry));
        editMenu_->append_section(editSection);
        shownEditEntries_ = std::move(edit);
    }
}

}  // namespace quill
