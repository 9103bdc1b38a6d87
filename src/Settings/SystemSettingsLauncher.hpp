#pragma once

// Opens a panel of the desktop's own settings program. The settings window links to two of
// them and shows each link only when a program that has the panel is installed.

namespace quill {

class SystemSettingsLauncher {
public:
    enum class Panel {
        // Whether and how the desktop shows this application's notifications.
        notifications,
        // Where a keyboard shortcut is bound to the code helper `quillpost-autofill`.
        keyboardShortcuts,
    };

    virtual ~SystemSettingsLauncher() = default;
    // Whether an installed settings program has the panel.
    virtual bool canOpen(Panel panel) const = 0;
    // Starts that program on the panel; false when none is installed or it could not start.
    virtual bool open(Panel panel) = 0;
};

}  // namespace quill
