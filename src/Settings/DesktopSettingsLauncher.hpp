#pragma once

// The settings panels of the installed desktop: GNOME's control centre
// (`gnome-control-center notifications|keyboard`) or KDE's system settings
// (`systemsettings kcm_notifications|kcm_keys`), the running desktop's own first when both are
// installed. The program is started directly with a fixed argument list: no shell, nothing
// from the user or from mail in the command.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Settings/SystemSettingsLauncher.hpp"

namespace quill {

class DesktopSettingsLauncher final : public SystemSettingsLauncher {
public:
    // The full path of an installed program of this name; none when it is not installed.
    using ProgramLookup = std::function<std::optional<std::string>(const std::string& name)>;

    // By default programs are looked up in the search path, and the running desktop is read
    // from XDG_CURRENT_DESKTOP.
    DesktopSettingsLauncher();
    DesktopSettingsLauncher(ProgramLookup lookup, std::string currentDesktop);

    bool canOpen(Panel panel) const override;
    bool open(Panel panel) override;

    // The program's path and its arguments for the panel; none when nothing installed has it.
    std::optional<std::vector<std::string>> command(Panel panel) const;

private:
    struct Program {
        std::string path;
        bool isKde = false;
    };
    // The settings program to use, looked up once: the window asks at every refresh.
    const std::optional<Program>& program() const;

    ProgramLookup lookup_;
    std::string currentDesktop_;
    mutable bool lookedUp_ = false;
    mutable std::optional<Program> program_;
};

}  // namespace quill
