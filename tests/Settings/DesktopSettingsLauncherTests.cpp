// The desktop's settings programs, stood in for by scripts of the test's own that record how
// they were started.

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "Settings/DesktopSettingsLauncher.hpp"
#include "support/FileContents.hpp"
#include "support/MainLoopHarness.hpp"
#include "support/TempDir.hpp"

using namespace quill;
using Panel = SystemSettingsLauncher::Panel;

namespace {

// Programs "installed" in a folder whose name a shell would split and run a second command
// from: started without a shell, the program gets exactly its arguments and nothing else runs.
struct Installed {
    // Declared before bin and record because both are built from it, and members are initialized
    // in the order they are declared.
    test::TempDir dir;
    std::filesystem::path bin = dir / "bin dir; touch injected";
    std::filesystem::path record = dir / "started";

    explicit Installed(const std::vector<std::string>& programs) {
        std::filesystem::create_directories(bin);
        for (const std::string& name : programs) {
            std::filesystem::path path = bin / name;
            // printf repeats its format for each argument, so the script records its own path and
            // then every argument, each closed by a bar. It writes to a .tmp name and renames that
            // at the end, so a record that exists is complete. The temporary stream closes at the
            // end of this statement, before the script can be started.
            std::ofstream(path) << "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" > \"" << record.string() << ".tmp\"\n"
                                << "mv \"" << record.string() << ".tmp\" \"" << record.string() << "\"\n";
            // A new file is not executable by default; owner_all adds the permission to run it.
            std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        }
    }
    DesktopSettingsLauncher launcher(const std::string& desktop) {
        // The lookup answers from bin alone, so the settings programs of the machine running the
        // test play no part. It captures this, so the launcher must not outlive its Installed.
        return DesktopSettingsLauncher(
            [this](const std::string& name) -> std::optional<std::string> {
                if (std::filesystem::exists(bin / name)) return (bin / name).string();
                return std::nullopt;
            },
            desktop);
    }
    // What the started program was given, "path|argument|".
    std::string started() {
        // The program runs as a process of its own, so its record may appear some time after
        // open() returns.
        test::runMainLoopUntil([&] { return std::filesystem::exists(record); });
        return test::fileContents(record).value_or("");
    }
};

}  // namespace

TEST(DesktopSettingsLauncher, OpensThePanelOfTheInstalledSettingsProgram) {
    struct Case {
        const char* name;
        std::vector<std::string> installed;
        const char* desktop;
        Panel panel;
        const char* program;  // none: nothing can open the panel
        const char* argument;
    } cases[] = {
        {"GNOME, notifications", {"gnome-control-center"}, "GNOME", Panel::notifications, "gnome-control-center", "notifications"},
        {"GNOME, shortcuts", {"gnome-control-center"}, "ubuntu:GNOME", Panel::keyboardShortcuts, "gnome-control-center", "keyboard"},
        {"KDE, notifications", {"systemsettings"}, "KDE", Panel::notifications, "systemsettings", "kcm_notifications"},
        {"KDE, shortcuts", {"systemsettings"}, "KDE", Panel::keyboardShortcuts, "systemsettings", "kcm_keys"},
        {"both installed on KDE: its own", {"gnome-control-center", "systemsettings"}, "KDE", Panel::notifications, "systemsettings", "kcm_notifications"},
        {"both installed elsewhere: GNOME's", {"gnome-control-center", "systemsettings"}, "XFCE", Panel::notifications, "gnome-control-center", "notifications"},
        {"only KDE's on another desktop", {"systemsettings"}, "", Panel::keyboardShortcuts, "systemsettings", "kcm_keys"},
        {"neither installed", {}, "GNOME", Panel::notifications, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        // Each case gets a new folder, so a record left by an earlier case cannot end the wait in
        // started().
        Installed installed(c.installed);
        DesktopSettingsLauncher launcher = installed.launcher(c.desktop);
        EXPECT_EQ(launcher.canOpen(c.panel), c.program != nullptr) << c.name;
        // The expected text below is built from c.program, so a case with a null program has to
        // end here.
        if (!c.program) {
            EXPECT_FALSE(launcher.open(c.panel)) << c.name;
            continue;
        }
        ASSERT_TRUE(launcher.open(c.panel)) << c.name;
        // For the first case this is the full path of gnome-control-center, then
        // "|notifications|". A further argument, or a path split at its space, would change the
        // text.
        EXPECT_EQ(installed.started(), (installed.bin / c.program).string() + "|" + c.argument + "|") << c.name;
        EXPECT_FALSE(std::filesystem::exists(installed.dir / "injected")) << c.name;
        EXPECT_FALSE(std::filesystem::exists("injected")) << c.name;
    }
}
