#pragma once

// The launcher badge through the Unity launcher-entry protocol, which GNOME docks and
// KDE's task manager follow: the signal com.canonical.Unity.LauncherEntry.Update on the
// session bus, naming the application by its desktop file.

#include <giomm/dbusconnection.h>

#include <string>

#include "App/BadgeSink.hpp"

namespace quill {

class LauncherEntryBadgeSink final : public BadgeSink {
public:
    static constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";
    static constexpr const char* kSignal = "Update";

    // `desktopFileID` such as "com.vantrell.QuillpostForGmail.desktop". Without a session
    // bus the badge goes nowhere.
    explicit LauncherEntryBadgeSink(std::string desktopFileID);
    void setCount(std::int64_t count) override;

    const std::string& applicationURI() const { return applicationURI_; }
    const std::string& objectPath() const { return objectPath_; }

private:
    std::string applicationURI_;
    std::string objectPath_;
    Glib::RefPtr<Gio::DBus::Connection> connection_;
};

}  // namespace quill
