#pragma once

// The desktop's folder chooser for attachment downloads, awaited: the chosen folder, or
// none when the user cancelled or chose something that is not a local folder.

#include <gtkmm.h>

#include <filesystem>
#include <optional>
#include <string>

#include "Platform/Concurrency/Task.hpp"

namespace quill::FolderChooserDialog {

// Modal to the window holding `anchor` (when it is in one).
Task<std::optional<std::filesystem::path>> choose(Gtk::Widget& anchor, std::string title, std::string message);

}  // namespace quill::FolderChooserDialog
