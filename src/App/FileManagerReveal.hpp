#pragma once

// Shows a file selected in the user's file manager (org.freedesktop.FileManager1), or,
// when no file manager answers that, opens the folder holding it.

#include <filesystem>
#include <functional>
#include <string>

namespace quill {

struct FileManagerReveal {
    FileManagerReveal() = delete;

    // Receives the folder's file URI when the file manager cannot select the file.
    using FolderOpener = std::function<void(const std::string& folderURI)>;

    // Opens a folder URI with the default application; failures are ignored (there is
    // nothing more to fall back to).
    static void openWithDefaultApplication(const std::string& uri);

    // Asynchronous; returns at once. Main actor.
    static void showItem(const std::filesystem::path& file, FolderOpener openFolder = openWithDefaultApplication);
};

}  // namespace quill
