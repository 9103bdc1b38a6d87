/*
 * Finds the settings program of the installed desktop and starts it on a given panel. `program`
 * makes the choice once and caches it, `command` turns it into an argument list, and `canOpen` and
 * `open` both build on `command`, so a panel is offered exactly when there is something to start.
 * The caching happens in const methods through mutable members and takes no lock.
 */
#include "Settings/DesktopSettingsLauncher.hpp"

#include <gio/gio.h>

#include <utility>

#include "Platform/Log/Log.hpp"

namespace quill {

namespace {

const Logger logger("Settings");

// Keeps each desktop's program name together with its panel arguments, so the two cannot be mixed.
struct SettingsProgram {
    const char* name;
    // The argument that opens each panel.
    const char* notificationsPanel;
    const char* keyboardShortcutsPanel;
};

constexpr SettingsProgram kGnome{"gnome-control-center", "notifications", "keyboard"};
constexpr SettingsProgram kKde{"systemsettings", "kcm_notifications", "kcm_keys"};

std::optional<std::string> findInSearchPath(const std::string& name) {
    gchar* found = g_find_program_in_path(name.c_str());
    if (!found) return std::nullopt;
    // GLib allocates the path, so it is copied and then released with `g_free`.
    std::string path(found);
    g_free(found);
    return path;
}

// XDG_CURRENT_DESKTOP names the desktop and what it derives from, separated by colons.
bool namesKde(const std::string& desktops) {
    std::size_t start = 0;
    // Compares whole entries, not substrings. For "ubuntu:GNOME" it tests positions 0 to 6, then 7
    // to 12, and stops when `start` reaches 13. An empty string gets one comparison, which fails.
    while (start <= desktops.size()) {
        std::size_t end = desktops.find(':', start);
        if (end == std::string::npos) end = desktops.size();
        if (desktops.compare(start, end - start, "KDE") == 0) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

// The variable is checked for null first, since a `std::string` cannot be built from a null
// pointer.
DesktopSettingsLauncher::DesktopSettingsLauncher()
    : DesktopSettingsLauncher(findInSearchPath, g_getenv("XDG_CURRENT_DESKTOP") ? g_getenv("XDG_CURRENT_DESKTOP") : "") {}

DesktopSettingsLauncher::DesktopSettingsLauncher(ProgramLookup lookup, std::string currentDesktop)
    : lookup_(std::move(lookup)), currentDesktop_(std::move(currentDesktop)) {}

const std::optional<DesktopSettingsLauncher::Program>& DesktopSettingsLauncher::program() const {
    // Marked as looked up before the search, so finding nothing is remembered too; a program
    // installed later is not noticed by this object.
    if (!std::exchange(lookedUp_, true)) {
        bool kdeFirst = namesKde(currentDesktop_);
        // Tries the running desktop's program first and the other one second. An unknown or empty
        // desktop name gives the order GNOME, KDE.
        for (bool kde : {kdeFirst, !kdeFirst}) {
            if (auto path = lookup_(kde ? kKde.name : kGnome.name)) {
                program_ = Program{*path, kde};
                break;
            }
        }
    }
    return program_;
}

std::optional<std::vector<std::string>> DesktopSettingsLauncher::command(Panel panel) const {
    const auto& found = program();
    if (!found) return std::nullopt;
    const SettingsProgram& names = found->isKde ? kKde : kGnome;
    return std::vector<std::string>{
        found->path, panel == Panel::notifications ? names.notificationsPanel : names.keyboardShortcutsPanel};
}

bool DesktopSettingsLauncher::canOpen(Panel panel) const { return command(panel).has_value(); }

bool DesktopSettingsLauncher::open(Panel panel) {
    auto arguments = command(panel);
    if (!arguments) return false;
    // The pointers borrow from the strings in `arguments`, which must stay unchanged until the
    // process has been started.
    std::vector<const gchar*> argv;
    for (const std::string& argument : *arguments) argv.push_back(argument.c_str());
    // GLib finds the end of the list by this null.
    argv.push_back(nullptr);
    GError* error = nullptr;
    // Started on its own, never through a shell; GLib reaps it when it ends.
    GSubprocess* process = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_NONE, &error);
    if (!process) {
        logger.error("Opening the desktop's settings failed — %{public}s", error ? error->message : "unknown error");
        g_clear_error(&error);
        return false;
    }
    // Drops only our reference; the started program keeps running.
    g_object_unref(process);
    // True means that the program was started, not that the panel appeared.
    return true;
}

}  // namespace quill
