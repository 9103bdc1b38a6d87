#pragma once

// The menu bar's thread commands, without a toolkit: the "Message" menu, "Delete" and "Find
// in Message", with titles and enabled states computed from the focused window's published
// values each time they are asked for, and what each entry does when chosen.
//
// Shortcuts follow the desktop's convention (Command → Ctrl, Control+Command → Ctrl+Alt).
// The bare Delete key of "Move to Trash" and "Delete" is shown in the menu but is not an
// application shortcut: the window runs it (performBareDelete) only while no text field has
// focus.

#include <optional>
#include <string>
#include <vector>

#include "Shared/FocusedValues.hpp"

namespace quill {

class MenuCommands {
public:
    struct Entry {
        std::string action;  // the application action's name
        std::string title;
        bool enabled = false;
        // The key shown beside the entry (GTK accelerator syntax); empty for none.
        std::string shownAccelerator;
        // Whether that key is registered as an application shortcut.
        bool isShortcut = false;
        bool operator==(const Entry&) const = default;
    };

    // The nine entries of "Message", top to bottom; an empty action name is a separator.
    static std::vector<Entry> messageMenu(const FocusedValues* values);
    static Entry deleteEntry(const FocusedValues* values);
    static Entry findEntry(const FocusedValues* values);
    // Every thread command, for registering the actions.
    static std::vector<Entry> allEntries(const FocusedValues* values);

    // Runs what the entry calls, read from `values` now; nothing when its value is absent.
    static void perform(const std::string& action, const FocusedValues* values);
    // The bare Delete or BackSpace key: "Delete" while the list publishes it, else "Move to
    // Trash" while a thread is shown; false when neither is there.
    static bool performBareDelete(const FocusedValues* values);
};

}  // namespace quill
